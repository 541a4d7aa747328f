#include "util/sha256_constexpr.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sha256.h"

namespace tarnix {
namespace {

static_assert(sha256_constexpr::hex("abc").view() ==
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

// Every length around the padding's block boundaries, against the library's
// digest; and CRLF read as LF by hex_lf only.
TEST(Sha256Constexpr, SameDigestAsTheLibrary) {
  for (std::size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i * 7 % 26);
    EXPECT_EQ(sha256_constexpr::hex(text).view(), platform::sha256::sha256_hex(text)) << length;
  }
  EXPECT_EQ(sha256_constexpr::hex("\xEF\xBB\xBF\xFF\x80").view(),
            platform::sha256::sha256_hex("\xEF\xBB\xBF\xFF\x80"));
  EXPECT_EQ(sha256_constexpr::hex_lf("a\r\nb\r\r\n\rc\r").view(),
            platform::sha256::sha256_hex("a\nb\r\n\rc\r"));
  EXPECT_EQ(sha256_constexpr::hex("a\r\nb").view(), platform::sha256::sha256_hex("a\r\nb"));
}

// Fed in pieces of every size around a block, the incremental form gives
// the same raw digest as the library.
TEST(Sha256Constexpr, PiecesGiveTheSameRawDigest) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>(i * 31 % 251);
  for (std::size_t piece : {1, 63, 64, 65, 999}) {
    sha256_constexpr::State state;
    for (std::size_t at = 0; at < text.size(); at += piece) state.add(text.substr(at, piece));
    const auto raw = state.finish_raw();
    EXPECT_EQ(
        platform::sha256::hex(std::string(reinterpret_cast<const char*>(raw.data()), raw.size())),
        platform::sha256::sha256_hex(text))
        << piece;
  }
}

}  // namespace
}  // namespace tarnix
