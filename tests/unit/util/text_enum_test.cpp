/*
 * Checks tables that pair enum values with texts and are read both ways. text goes from value to
 * text; find, parse and read_json go back, and on an unknown text they answer an empty optional,
 * an error with the caller's prefix, or an error that lists the accepted texts. Shade wraps its
 * enum in a struct while Pair is a plain enum class, so make is tried with both kinds.
 */
#include "util/text_enum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tarnix::text_enum {
namespace {

struct Shade {
  enum Value : std::uint8_t { Light, Dark, Sepia };
  Value value = Light;

  constexpr Shade() = default;
  // Lets a bare Shade::Dark stand where a Shade is expected, as in the lists below.
  constexpr Shade(Value v) : value(v) {}              // NOLINT(google-explicit-constructor)
  // Shade has no comparison of its own; == on two of them works through this conversion.
  constexpr operator Value() const { return value; }  // NOLINT(google-explicit-constructor)
};

// The order matters: the error of read_json lists the texts in it.
constexpr auto kShades =
    make<Shade>({{Shade::Light, "light"}, {Shade::Dark, "dark"}, {Shade::Sepia, "sepia_tone"}});

// Unlisted is left out of kPairs so that the test can reach the fallback to the first entry.
enum class Pair : std::uint8_t { Left, Right, Unlisted };
constexpr auto kPairs = make<Pair>({{Pair::Left, "left"}, {Pair::Right, "right"}});

TEST(TextEnum, EveryValueRoundTripsThroughItsText) {
  for (Shade shade : {Shade::Light, Shade::Dark, Shade::Sepia}) {
    const std::string_view text = kShades.text(shade);
    EXPECT_EQ(kShades.find(text), std::optional<Shade>(shade)) << text;
    EXPECT_EQ(kShades.parse(text, "未知色调: ").value(), shade) << text;
    EXPECT_EQ(kShades.read_json(json::Json(std::string(text))).value(), shade) << text;
  }
  EXPECT_EQ(kShades.text(Shade::Sepia), "sepia_tone");
  // Also proves that the table can be read at compile time.
  static_assert(kPairs.text(Pair::Right) == "right");
  // A value the table does not list reads as the first entry's text.
  EXPECT_EQ(kPairs.text(Pair::Unlisted), "left");
}

TEST(TextEnum, ParseFailsWithThePrefixAndTheTextReceived) {
  // The match is exact: case and outer spaces count, and "sepia" is no match for "sepia_tone".
  for (const char* text : {"Dark", " dark", "dark ", "", "sepia"}) {
    const auto parsed = kShades.parse(text, "未知色调: ");
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().text(), std::string("未知色调: ") + text);
    EXPECT_FALSE(kShades.find(text)) << text;
  }
  // A long text is echoed cut.
  const std::string huge(1 << 20, 'x');
  const auto parsed = kShades.parse(huge, "未知色调: ");
  ASSERT_FALSE(parsed);
  // Of the 1048576 characters received, kMaxEchoChars are kept and an ellipsis marks the cut, so a
  // huge input cannot make a huge message.
  EXPECT_EQ(parsed.error().text(), "未知色调: " + std::string(json::kMaxEchoChars, 'x') + "…");
  const auto read = kShades.read_json(json::Json(huge));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "unknown variant `" + std::string(json::kMaxEchoChars, 'x') +
                                     "…`, expected one of `light`, `dark`, `sepia_tone`");
}

TEST(TextEnum, JsonReaderNamesTheKindOrTheTexts) {
  struct Case {
    const char* json;
    std::string error;
  };
  // A string that is not in the table gets the list of texts; another JSON type is named instead,
  // an integer together with its value.
  const Case three[] = {
      {R"("dusk")", "unknown variant `dusk`, expected one of `light`, `dark`, `sepia_tone`"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {R"({"dark":1})", "invalid type: map, expected string or map"},
  };
  for (const auto& c : three) {
    const auto read = kShades.read_json(json::Json::parse(c.json));
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error().text(), c.error) << c.json;
  }
  const auto two = kPairs.read_json(json::Json("up"));
  ASSERT_FALSE(two);
  // Two texts are joined with "or", whereas the three of kShades follow "one of".
  EXPECT_EQ(two.error().text(), "unknown variant `up`, expected `left` or `right`");
}

}  // namespace
}  // namespace tarnix::text_enum
