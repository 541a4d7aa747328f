/*
 * Checks the two steps behind a device key: reading an install identity from text, and deriving a
 * key from that identity and a machine identity. Parsing turns several spellings of a UUID into
 * one lower-case hyphenated form, so the spelling does not affect what is derived from it.
 * Derivation must be repeatable and must depend on both inputs.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "library/device.h"

namespace tarnix::library::device {
namespace {

TEST(ParseUuid, AcceptsEveryTextFormAndCanonicalises) {
  const std::string canonical = "0f8e3c2a-9b1d-4e6f-8a7b-1c2d3e4f5a6b";
  // Upper case, missing hyphens, surrounding braces and outer whitespace are all accepted and give
  // the same canonical text.
  for (const std::string& text : {canonical, std::string("0F8E3C2A-9B1D-4E6F-8A7B-1C2D3E4F5A6B"),
                                  std::string("0f8e3c2a9b1d4e6f8a7b1c2d3e4f5a6b"),
                                  std::string("{0f8e3c2a-9b1d-4e6f-8a7b-1c2d3e4f5a6b}"),
                                  std::string("\n\n  0f8e3c2a-9b1d-4e6f-8a7b-1c2d3e4f5a6b \n\n"),
                                  std::string("0f8e3c2a9b1d4e6f8a7b1c2d3e4f5a6b\n")}) {
    EXPECT_EQ(parse_uuid(text), canonical) << text;
  }
  // The near misses are a last group one digit short or long, underscores for hyphens, and a "g"
  // among the hex digits.
  for (const std::string& text :
       {std::string(""), std::string("uninitialized\n"), std::string("not a uuid"),
        std::string("0f8e3c2a-9b1d-4e6f-8a7b-1c2d3e4f5a6"),
        std::string("0f8e3c2a-9b1d-4e6f-8a7b-1c2d3e4f5a6bb"),
        std::string("0f8e3c2a_9b1d_4e6f_8a7b_1c2d3e4f5a6b"),
        std::string("0f8e3c2a-9b1d-4e6f-8a7b-1c2d3e4f5a6g"), std::string("{0f8e3c2a}")}) {
    EXPECT_EQ(parse_uuid(text), std::nullopt) << text;
  }
}

TEST(DeriveDeviceKey, IsVersionedHexOfBothIdentities) {
  const std::string install = "0f8e3c2a-9b1d-4e6f-8a7b-1c2d3e4f5a6b";
  const std::string machine = "linux:11111111-2222-4333-8444-555555555555";
  const std::string key = derive_device_key(install, machine);
  // 67 is the three characters of "v2:" plus 64 hex digits.
  ASSERT_EQ(key.size(), 67u);
  // Fixed forever: every stored intent carries keys derived this way.
  EXPECT_EQ(key, "v2:43529646895f52382b20d1b1fc3a6954b3e7c903ef657bc0edb9943d7d942b35");
  EXPECT_TRUE(key.starts_with("v2:"));
  // The search starts at index 3 to skip the prefix, whose "v" is not a hex digit.
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef", 3), std::string::npos);
  EXPECT_EQ(key, derive_device_key(install, machine));
  // This and the next check change the last digit of one identity at a time, so a key that ignored
  // either input would fail.
  EXPECT_NE(key, derive_device_key(install, "linux:11111111-2222-4333-8444-555555555556"));
  EXPECT_NE(key, derive_device_key("0f8e3c2a-9b1d-4e6f-8a7b-1c2d3e4f5a6c", machine));
  // The separator keeps the two identities apart.
  EXPECT_NE(derive_device_key("ab", "c"), derive_device_key("a", "bc"));
}

}  // namespace
}  // namespace tarnix::library::device
