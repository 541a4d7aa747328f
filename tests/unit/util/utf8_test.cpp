/*
 * Checks UTF-8 repair and validation, white space trimming, length counting and shortening. Inputs
 * are mostly written as escaped bytes, so that broken sequences can be given exactly. Repair,
 * trimming and lengths each pair a case struct with a parameterised test and a table, while the
 * white space property and elide loop over inline lists. The repair test also ties lossy and
 * is_valid together, so a change to what counts as valid has to be made in both.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnix::utf8 {
namespace {

// A std::string rather than a plain literal, so that the table rows can join it to literals with
// +.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct LossyCase {
  std::string input;
  std::string expected;
};

class LossyTest : public ::testing::TestWithParam<LossyCase> {};

TEST_P(LossyTest, ReplacesEachMaximalSubpartOnce) {
  const LossyCase& c = GetParam();
  EXPECT_EQ(lossy(c.input), c.expected);
  EXPECT_TRUE(is_valid(lossy(c.input)));
  // Input is valid exactly when repair leaves it alone, so each row tests is_valid too without a
  // field for it.
  EXPECT_EQ(is_valid(c.input), c.input == c.expected);
}

// A sequence that starts well but is cut short gives one replacement, as \xE6\x83 before a space
// does. A byte that cannot continue what came before is judged afresh: \xF4\xBF gives two, since
// after F4 only 80 to 8F may follow, and \xE0\x80\x80 gives three, since after E0 only A0 to BF
// may. Literals are split before foo, bar and baz because a hex escape swallows every hex digit
// after it, so \x80bar would read as \x80ba and r. The row with a NUL passes its length, as the
// constructor would otherwise stop at that byte.
INSTANTIATE_TEST_SUITE_P(
    Table, LossyTest,
    ::testing::Values(
        LossyCase{"", ""}, LossyCase{"hello", "hello"},
        LossyCase{"\xE0\xB8\xA8\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2\xE4\xB8\xAD\xE5\x8D\x8E"
                  "Vi\xE1\xBB\x87t Nam",
                  "\xE0\xB8\xA8\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2\xE4\xB8\xAD\xE5\x8D\x8E"
                  "Vi\xE1\xBB\x87t Nam"},
        // The vectors of Rust's from_utf8_lossy tests.
        LossyCase{"Hello\xC2 There\xFF Goodbye", "Hello" + R + " There" + R + " Goodbye"},
        LossyCase{"Hello\xC0\x80 There\xE6\x83 Goodbye",
                  "Hello" + R + R + " There" + R + " Goodbye"},
        LossyCase{"\xF5"
                  "foo\xF5\x80"
                  "bar",
                  R + "foo" + R + R + "bar"},
        LossyCase{"\xF1"
                  "foo\xF1\x80"
                  "bar\xF1\x80\x80"
                  "baz",
                  R + "foo" + R + "bar" + R + "baz"},
        LossyCase{"\xF4"
                  "foo\xF4\x80"
                  "bar\xF4\xBF"
                  "baz",
                  R + "foo" + R + "bar" + R + R + "baz"},
        LossyCase{"\xF0\x80\x80\x80"
                  "foo\xF0\x90\x80\x80"
                  "bar",
                  R + R + R + R +
                      "foo\xF0\x90\x80\x80"
                      "bar"},
        LossyCase{"\xF0\x90\x80"
                  "foo",
                  R + "foo"},
        LossyCase{"\xED\xA0\x80"
                  "foo\xED\xBF\xBF"
                  "bar",
                  R + R + R + "foo" + R + R + R + "bar"},
        // Overlongs, surrogates, beyond U+10FFFF, truncation at the end.
        LossyCase{"\xC0\xAF", R + R}, LossyCase{"\xC1\xBF", R + R},
        LossyCase{"\xE0\x80\x80", R + R + R}, LossyCase{"\xE0\x9F\xBF", R + R + R},
        LossyCase{"\xED\x9F\xBF", "\xED\x9F\xBF"}, LossyCase{"\xEE\x80\x80", "\xEE\x80\x80"},
        LossyCase{"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        LossyCase{"\xF4\x90\x80\x80", R + R + R + R},
        LossyCase{"\xF8\x88\x80\x80\x80", R + R + R + R + R}, LossyCase{"a\xF0\x9F\x98", "a" + R},
        LossyCase{"\xE4\xB8", R}, LossyCase{"\x80\x80", R + R}, LossyCase{"\xC3", R},
        LossyCase{"\xFE\xFF", R + R}, LossyCase{std::string("a\0b", 3), std::string("a\0b", 3)},
        LossyCase{"\xF0\x9F\x98\x80\xE4\xB8\x80", "\xF0\x9F\x98\x80\xE4\xB8\x80"}));

// start and end name the side that is trimmed, not the side that is kept: for "  a b  ", start is
// "a b  " and end is "  a b".
struct TrimCase {
  std::string input;
  std::string both, start, end;
};

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, TrimsUnicodeWhiteSpace) {
  const TrimCase& c = GetParam();
  EXPECT_EQ(trim(c.input), c.both);
  EXPECT_EQ(trim_start(c.input), c.start);
  EXPECT_EQ(trim_end(c.input), c.end);
}

// Many of these spaces take two or three bytes, so trimming has to remove whole code points from
// either end. Space inside the text stays, and text made of white space alone becomes empty in all
// three forms.
INSTANTIATE_TEST_SUITE_P(
    Table, TrimTest,
    ::testing::Values(TrimCase{"", "", "", ""}, TrimCase{"abc", "abc", "abc", "abc"},
                      TrimCase{"  a b  ", "a b", "a b  ", "  a b"},
                      TrimCase{"\t\n\v\f\r x \r\n", "x", "x \r\n", "\t\n\v\f\r x"},
                      // U+3000 ideographic space, U+00A0 no-break space, U+0085 next line.
                      TrimCase{"\xE3\x80\x80\xC2\xA0\xC2\x85"
                               "abc\xE3\x80\x80",
                               "abc", "abc\xE3\x80\x80",
                               "\xE3\x80\x80\xC2\xA0\xC2\x85"
                               "abc"},
                      // U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F.
                      TrimCase{"\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A"
                               "x\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF"
                               "\xE2\x81\x9F",
                               "x", "x\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F",
                               "\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A"
                               "x"},
                      // U+200B zero width space and U+FEFF are not White_Space.
                      TrimCase{"\xE2\x80\x8B"
                               "x\xEF\xBB\xBF",
                               "\xE2\x80\x8B"
                               "x\xEF\xBB\xBF",
                               "\xE2\x80\x8B"
                               "x\xEF\xBB\xBF",
                               "\xE2\x80\x8B"
                               "x\xEF\xBB\xBF"},
                      TrimCase{" \xE3\x80\x80 \n", "", "", ""},
                      // Invalid bytes stop trimming and are kept.
                      TrimCase{" \xFF ", "\xFF", "\xFF ", " \xFF"},
                      TrimCase{" \x80", "\x80", "\x80", " \x80"},
                      TrimCase{" \xE4\xB8\xAD ", "\xE4\xB8\xAD", "\xE4\xB8\xAD ",
                               " \xE4\xB8\xAD"}));

TEST(Utf8WhiteSpace, MatchesThePropertyList) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A,
                     0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    // C++20 deletes stream output for char32_t on a char stream, so the cast is what lets the code
    // point be printed, here in hexadecimal.
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Several of these sit right beside a white space character, to catch a range that is one too
  // wide: 0x08 and 0x0E enclose 0x09 to 0x0D, and 0x200B follows 0x200A.
  for (char32_t c :
       {0x08, 0x0E, 0x1C, 0x1F, 0x21, 0x84, 0x180E, 0x200B, 0x200C, 0x2060, 0xFEFF, 0x3001}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

struct LengthCase {
  std::string text;
  std::size_t chars, utf16;
};

class LengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(LengthTest, CountsCodePointsAndUtf16Units) {
  EXPECT_EQ(char_count(GetParam().text), GetParam().chars);
  EXPECT_EQ(utf16_length(GetParam().text), GetParam().utf16);
}

// The two counts differ only for four-byte sequences, which are one code point but a surrogate
// pair in UTF-16. The row with a one-byte, a four-byte and a three-byte character therefore has 3
// code points and 1 + 2 + 1 = 4 units.
INSTANTIATE_TEST_SUITE_P(Table, LengthTest,
                         ::testing::Values(LengthCase{"", 0, 0}, LengthCase{"abc", 3, 3},
                                           LengthCase{"\xC3\xA9", 1, 1},
                                           LengthCase{"\xE4\xB8\xAD\xE6\x96\x87", 2, 2},
                                           LengthCase{"\xF0\x9F\x98\x80", 1, 2},
                                           LengthCase{"a\xF0\x9F\x98\x80\xE4\xB8\xAD", 3, 4},
                                           LengthCase{"\xF4\x8F\xBF\xBF\xF0\x90\x80\x80", 2, 4}));

TEST(Utf8Elide, CutsAfterWholeCodePoints) {
  struct Case {
    std::string text;
    std::size_t max_chars;
    std::string expected;
  };
  // The limit counts code points of the text and leaves out the added ellipsis, so "abcd" at 3
  // becomes "abc…", four characters long. Text that just fits is unchanged, and a limit of 0
  // leaves the ellipsis alone.
  const Case cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc…"},
      {"abc", 0, "…"},
      {"日本語", 3, "日本語"},
      {"日本語!", 2, "日本…"},
      {"a\xF0\x9F\x98\x80"
       "b",
       1, "a…"},
      {"a\xF0\x9F\x98\x80"
       "b",
       2, "a\xF0\x9F\x98\x80…"},
  };
  for (const auto& c : cases) EXPECT_EQ(elide(c.text, c.max_chars), c.expected) << c.text;
}

}  // namespace
}  // namespace tarnix::utf8
