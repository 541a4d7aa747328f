/*
 * Checks that encoded turns each byte that is neither unreserved nor in the caller's keep set into
 * % and two upper-case hex digits.
 */
#include "util/percent_encoding.h"

#include <gtest/gtest.h>

namespace tarnix::percent_encoding {
namespace {

TEST(PercentEncoding, KeepsUnreservedAndTheAskedCharactersOnly) {
  struct Case {
    std::string_view text;
    std::string_view keep;
    std::string_view expected;
  };
  // The encoding goes byte by byte, so \xff needs no valid UTF-8 around it. The explicit length 7
  // carries the view past the embedded NUL.
  const Case cases[] = {
      {"AZaz09-._~", "", "AZaz09-._~"},
      {"/home/ann/My Skills", "", "%2Fhome%2Fann%2FMy%20Skills"},
      {"/home/ann/My Skills", "/", "/home/ann/My%20Skills"},
      {"a@b?c#d%e", "@", "a@b%3Fc%23d%25e"},
      {"技能\xff", "", "%E6%8A%80%E8%83%BD%FF"},
      {std::string_view("nul\0end", 7), "", "nul%00end"},
      {"", "/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(encoded(c.text, c.keep), c.expected) << c.text;
}

}  // namespace
}  // namespace tarnix::percent_encoding
