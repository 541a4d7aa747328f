// minisign verification against signatures made with a key of the test's own.
#include "platform/signature.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/minisign.h"
#include "support/temp_dir.h"

namespace tarnix::platform::signature {
namespace {

using testing::MinisignKey;

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Replaces the trusted comment of a signature file, keeping its global signature.
std::string with_comment(std::string file, std::string_view comment) {
  const auto start = file.find("\ntrusted comment: ") + 18;
  const auto end = file.find('\n', start);
  return file.replace(start, end - start, comment);
}

TEST(Signature, VerifiesOnlyTheSignedBytesWithTheTrustedKey) {
  const MinisignKey key;
  const auto trusted = parse_public_key(key.public_key_base64());
  ASSERT_TRUE(trusted) << trusted.error();
  const std::string data = "package bytes";
  const MinisignKey other;
  const auto forged = key.with_same_id();
  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    std::string error;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"prehashed", key.sign(data, true), data, ""},
      {"legacy", key.sign(data, false), data, ""},
      {"altered bytes", key.sign(data, true), data + "!", "does not match its signature"},
      {"altered bytes, legacy", key.sign(data, false), "Package bytes",
       "does not match its signature"},
      {"another key", other.sign(data), data, "different key"},
      {"another key under the same id", forged.sign(data), data, "does not match its signature"},
      {"altered trusted comment", with_comment(key.sign(data), "timestamp:1"), data,
       "trusted comment does not match"},
      {"not a signature file", "hello", data, "invalid signature"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const auto in_memory = verify(*trusted, c.signature, bytes(c.data));
    const auto path = dir / "file";
    std::ofstream(path, std::ios::binary) << c.data;
    const auto from_file = verify_file(*trusted, c.signature, path);
    for (const Result<std::string>* result : {&in_memory, &from_file}) {
      if (c.error.empty()) {
        ASSERT_TRUE(*result) << c.name << ": " << result->error();
        // The trusted comment the global signature vouches for.
        EXPECT_EQ(**result, "timestamp:1700000000\tfile:package") << c.name;
      } else {
        ASSERT_FALSE(*result) << c.name;
        EXPECT_NE(result->error().text().find(c.error), std::string::npos)
            << c.name << ": " << result->error();
      }
    }
  }
}

TEST(Signature, RefusesMalformedPublicKeys) {
  const MinisignKey key;
  for (const std::string& text :
       {std::string(""), std::string("not base64!"), MinisignKey::b64("no comment\nabc\n"),
        MinisignKey::b64("untrusted comment: x\n" + MinisignKey::b64("Ed12345678") + "\n")}) {
    const auto parsed = parse_public_key(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().text().starts_with("invalid public key: ")) << parsed.error().text();
  }
  EXPECT_TRUE(parse_public_key("  " + key.public_key_base64() + "\n"));
  EXPECT_EQ(key.public_key_base64().size(), 152u);
}

}  // namespace
}  // namespace tarnix::platform::signature
