/*
 * Pins the content hash of a manifest's file list by building the expected input bytes by hand and
 * hashing them with OpenSSL directly. For each file, in list order, the input is the path, a NUL,
 * the blob hash as text, a NUL, and the size as eight little-endian bytes. The second test then
 * changes one thing at a time to show what does and does not move the hash.
 */
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "content/manifest.h"

namespace tarnix::content {
namespace {

// SHA-256 straight from OpenSSL, as lowercase hex.
std::string openssl_sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : digest) {
    // High half first: the byte 0xe3 becomes "e3".
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

records::ManifestFile file(std::string path, char digit, std::uint64_t size) {
  records::ManifestFile f;
  f.path = std::move(path);
  f.blob_hash = std::string(64, digit);
  f.size = size;
  return f;
}

TEST(ContentHash, FollowsTheRecipeByteForByte) {
  // No files means no input bytes, so this is the SHA-256 of the empty string.
  EXPECT_EQ(compute_content_hash({}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  const std::vector<records::ManifestFile> files = {
      file("SKILL.md", 'a', 300), file("docs/说明.md", 'b', 0x0102030405060708ull)};
  std::string expected;
  expected += "SKILL.md";
  expected += '\0';
  expected += std::string(64, 'a');
  expected += '\0';
  // 300 is 0x012c, so the low byte 2c comes first. The explicit length 8 keeps the zero bytes.
  expected += std::string("\x2c\x01\x00\x00\x00\x00\x00\x00", 8);
  expected += "docs/说明.md";
  expected += '\0';
  expected += std::string(64, 'b');
  expected += '\0';
  // Eight different bytes in the size make a swapped or dropped byte show up.
  expected += std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8);
  EXPECT_EQ(compute_content_hash(files), openssl_sha256(expected));
}

TEST(ContentHash, DependsOnPathBlobSizeAndOrderOnly) {
  std::vector<records::ManifestFile> files = {file("a.md", 'a', 1), file("b.sh", 'b', 2)};
  const std::string base = compute_content_hash(files);

  auto changed = files;
  changed[1].mime = "text/plain";
  changed[1].executable = true;
  EXPECT_EQ(compute_content_hash(changed), base);

  changed = files;
  std::swap(changed[0], changed[1]);
  EXPECT_NE(compute_content_hash(changed), base);

  changed = files;
  changed[0].size = 2;
  EXPECT_NE(compute_content_hash(changed), base);

  // The blob hash is hashed as its text: an uppercase form is another hash.
  changed = files;
  changed[0].blob_hash = std::string(64, 'A');
  EXPECT_NE(compute_content_hash(changed), base);
}

}  // namespace
}  // namespace tarnix::content
