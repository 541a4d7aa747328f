/*
 * Checks the SHA-256 hasher, whole and fed in pieces, together with its hex and base64 output.
 * Known digests anchor the results, and further tests cover reuse after finishing, moving a hasher
 * in mid-digest, and the switch to the cryptographic library once enough has been hashed.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace tarnix::platform::sha256 {
namespace {

struct Vector {
  std::string input;
  std::string digest;
};

const std::string kMillionA(1000000, 'a');

class Sha256Test : public ::testing::TestWithParam<Vector> {};

TEST_P(Sha256Test, MatchesFipsVector) {
  const Vector& v = GetParam();
  EXPECT_EQ(sha256_hex(v.input), v.digest);

  // Fed in uneven pieces the incremental digest is the same.
  Sha256 hasher;
  // Pieces grow as 1, 4, 13, 40, so their edges fall at varying places in the 64-byte blocks. The
  // 56-byte input is fed as 1, 4, 13 and the remaining 38. For the empty input the loop does not
  // run, and finishing without any update is tested.
  std::size_t pos = 0, piece = 1;
  while (pos < v.input.size()) {
    const std::size_t n = std::min(piece, v.input.size() - pos);
    hasher.update(std::string_view(v.input).substr(pos, n));
    pos += n;
    piece = piece * 3 + 1;
  }
  EXPECT_EQ(hasher.finish_hex(), v.digest);
}

INSTANTIATE_TEST_SUITE_P(
    Fips, Sha256Test,
    ::testing::Values(
        Vector{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Vector{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Vector{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Vector{kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}));

// Whether the cryptographic plugin is loaded into this process.
bool crypto_plugin_loaded() {
  // Linux lists the files mapped into the process here. If the file cannot be opened the answer is
  // false, so it is the later expectation of true that shows the lookup works.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("brevandor-crypto") != std::string::npos) return true;
  }
  return false;
}

// A process that hashes a little does not load the cryptographic library;
// one that hashes more turns to it in the middle of a digest, which comes
// out the same (each test runs in a process of its own).
TEST(Sha256, SmallWorkIsHashedWithoutLoadingTheLibrary) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 kept;  // fed before and after the turn
  kept.update(std::string(100 * 1024, 'a'));
  // This needs a process of its own: the million-byte vector in another test could have loaded the
  // library already. Here 100 KiB and three bytes have been hashed, which must stay below the
  // turning point.
  EXPECT_FALSE(crypto_plugin_loaded());

  Sha256 hasher;
  for (int piece = 0; piece < 4; ++piece) hasher.update(std::string(100 * 1024, 'a'));
  EXPECT_EQ(hasher.finish_hex(),
            "0ce9f6786b0f584936e883c50916bc5e2d0795b94220417cb338d3f4e0788946");
  EXPECT_TRUE(crypto_plugin_loaded());
  // Together with the first 100 KiB this makes 400 KiB, the same input as above, so the digest
  // must match although the library was loaded between the updates.
  for (int piece = 1; piece < 4; ++piece) kept.update(std::string(100 * 1024, 'a'));
  EXPECT_EQ(kept.finish_hex(), "0ce9f6786b0f584936e883c50916bc5e2d0795b94220417cb338d3f4e0788946");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, FinishResetsForReuse) {
  Sha256 hasher;
  hasher.update("ab");
  hasher.update("c");
  const std::string raw = hasher.finish_raw();
  EXPECT_EQ(raw.size(), 32u);
  EXPECT_EQ(hex(raw), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Nothing was fed since finish_raw, so this is the digest of empty input; leftover state would
  // give another value.
  EXPECT_EQ(hasher.finish_hex(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, MovedHasherKeepsItsState) {
  Sha256 first;
  first.update("ab");
  Sha256 second = std::move(first);
  second.update("c");
  EXPECT_EQ(second.finish_hex(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, HashesBinaryBytes) {
  // The explicit length keeps the NUL bytes, as the literal alone would make an empty string.
  const std::string bytes("\0\xff\x00", 3);
  Sha256 hasher;
  hasher.update(bytes);
  EXPECT_EQ(hasher.finish_hex(), sha256_hex(bytes));
  // A trailing zero byte must change the digest.
  EXPECT_NE(sha256_hex(bytes), sha256_hex(std::string("\0\xff", 2)));
}

struct B64 {
  std::string input;
  std::string encoded;
};

class Base64Test : public ::testing::TestWithParam<B64> {};

TEST_P(Base64Test, EncodesStandardWithPadding) {
  EXPECT_EQ(base64(GetParam().input), GetParam().encoded);
}

// One byte left over gives two padding signs, two bytes give one. The rows with high bytes reach
// the characters / and +, which the URL alphabet replaces.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Test,
                         ::testing::Values(B64{"", ""}, B64{"f", "Zg=="}, B64{"fo", "Zm8="},
                                           B64{"foo", "Zm9v"}, B64{"foob", "Zm9vYg=="},
                                           B64{"fooba", "Zm9vYmE="}, B64{"foobar", "Zm9vYmFy"},
                                           B64{"\xff\xfe", "//4="}, B64{"\xfb\xff", "+/8="},
                                           B64{std::string("\0\0\0", 3), "AAAA"}));

TEST(Base64, OfDigestIsTheScriptHashForm) {
  Sha256 hasher;
  hasher.update("abc");
  // The 32 raw bytes are encoded, not their hex text, which gives 44 characters with one padding
  // sign.
  EXPECT_EQ(base64(hasher.finish_raw()), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

}  // namespace
}  // namespace tarnix::platform::sha256
