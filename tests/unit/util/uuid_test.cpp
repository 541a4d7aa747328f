/*
 * Checks that generated identifiers are well formed, distinct and made without loading the
 * cryptographic plugin, and that is_uuid recognises the text form. The generator is sampled many
 * times because its output differs on each call. The recogniser is looser than the generator, so
 * the first test adds its own checks for lowercase, version and variant.
 */
#include "util/uuid.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace tarnix::uuid {
namespace {

TEST(Uuid, V4HasLowercaseFormVersionAndVariant) {
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuid_v4();
    // Stops the test on a wrong length, since the fixed positions 14 and 19 are read below.
    ASSERT_EQ(id.size(), 36u) << id;
    EXPECT_TRUE(is_uuid(id)) << id;
    for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    // Position 14 opens the third group (8 + 1 + 4 + 1) and position 19 the fourth.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b') << id;
  }
}

// Identifiers come from the kernel: making one does not load the
// cryptographic plugin (this test program links libcrypto for its own
// checks, so the plugin is what is looked for).
TEST(Uuid, V4LoadsNoCryptographicPlugin) {
  (void)uuid_v4();
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    EXPECT_EQ(line.find("brevandor-crypto"), std::string::npos) << line;
  }
}

TEST(Uuid, V4IsUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) seen.insert(uuid_v4());
  EXPECT_EQ(seen.size(), 10000u);
}

struct Case {
  const char* text;
  bool valid;
};

class IsUuidTest : public ::testing::TestWithParam<Case> {};

TEST_P(IsUuidTest, Recognises) {
  EXPECT_EQ(is_uuid(GetParam().text), GetParam().valid);
}

// Only the shape counts: either case, other versions and all zeros pass. Length alone is not
// enough, as the row with 8b2-15c6 has 36 characters but a misplaced dash.
INSTANTIATE_TEST_SUITE_P(Table, IsUuidTest,
                         ::testing::Values(Case{"3f2b8c1e-9a4d-4e7f-8b21-5c6d7e8f9a0b", true},
                                           Case{"3F2B8C1E-9A4D-4E7F-8B21-5C6D7E8F9A0B", true},
                                           Case{"3f2B8c1E-9a4d-1e7f-0b21-5c6d7e8f9a0b", true},
                                           Case{"00000000-0000-0000-0000-000000000000", true},
                                           Case{"", false},
                                           Case{"3f2b8c1e9a4d4e7f8b215c6d7e8f9a0b", false},
                                           Case{"3f2b8c1e-9a4d-4e7f-8b21-5c6d7e8f9a0", false},
                                           Case{"3f2b8c1e-9a4d-4e7f-8b21-5c6d7e8f9a0b0", false},
                                           Case{"3f2b8c1e-9a4d-4e7f-8b21_5c6d7e8f9a0b", false},
                                           Case{"3f2b8c1e-9a4d-4e7f-8b2-15c6d7e8f9a0b", false},
                                           Case{"g f2b8c1e-9a4d-4e7f-8b21-5c6d7e8f9a0", false},
                                           Case{"{3f2b8c1e-9a4d-4e7f-8b21-5c6d7e8f9a0}", false}));

}  // namespace
}  // namespace tarnix::uuid
