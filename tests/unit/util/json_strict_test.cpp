#include "util/json_strict.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnix::json_strict {
namespace {

struct Case {
  std::string text;
  std::string error;  // empty: accepted; "parse error": any syntax error
};

class ParseStrictTest : public ::testing::TestWithParam<Case> {};

TEST_P(ParseStrictTest, AcceptsOrRejects) {
  const Case& c = GetParam();
  const auto value = parse_strict(c.text);
  const auto ordered = parse_strict_ordered(c.text);
  if (c.error.empty()) {
    ASSERT_TRUE(value) << value.error();
    ASSERT_TRUE(ordered) << ordered.error();
    EXPECT_EQ(*value, nlohmann::json::parse(c.text));
  } else if (c.error == "parse error") {
    ASSERT_FALSE(value);
    ASSERT_FALSE(ordered);
    EXPECT_NE(value.error().find("parse error"), std::string::npos) << value.error();
    EXPECT_EQ(value.error(), ordered.error());
  } else {
    ASSERT_FALSE(value);
    ASSERT_FALSE(ordered);
    EXPECT_EQ(value.error(), c.error);
    EXPECT_EQ(ordered.error(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseStrictTest,
    ::testing::Values(
        Case{"{}", ""}, Case{"[]", ""}, Case{"null", ""}, Case{"\"x\"", ""}, Case{"1.5", ""},
        Case{" \n\t{\"a\":1,\"b\":[1,2,{\"c\":null}]}\r\n ", ""}, Case{"{\"a\":{\"a\":1}}", ""},
        Case{"[{\"k\":1},{\"k\":2}]", ""}, Case{"{\"a\":{\"x\":1},\"b\":{\"x\":2}}", ""},
        Case{"{\"\xE4\xB8\xAD\":\"\xE6\x96\x87\"}", ""},
        Case{"{\"a\":1,\"a\":2}", "duplicate field `a`"},
        Case{"{\"a\":1,\"b\":2,\"a\":1}", "duplicate field `a`"},
        Case{"{\"x\":{\"b\":1,\"b\":2}}", "duplicate field `b`"},
        Case{"[1,[{\"k\":1,\"k\":1}]]", "duplicate field `k`"},
        Case{"{\"a\":1,\"\\u0061\":2}", "duplicate field `a`"},
        Case{"{\"\":1,\"\":2}", "duplicate field ``"},
        Case{"{\"first\":1,\"first\":2,\"second\":1,\"second\":2}", "duplicate field `first`"},
        // A duplicate before a syntax error is reported: it comes first.
        Case{"{\"a\":1,\"a\":2", "duplicate field `a`"}, Case{"", "parse error"},
        Case{"{", "parse error"}, Case{"{} x", "parse error"},
        Case{"{\"a\":1} {\"b\":2}", "parse error"}, Case{"[1,]", "parse error"},
        Case{"{\"a\":1,}", "parse error"}, Case{"/*c*/ 1", "parse error"},
        Case{"1 // c", "parse error"}, Case{"'x'", "parse error"}, Case{"NaN", "parse error"},
        Case{"\"\xFF\"", "parse error"}, Case{"\"\xED\xA0\x80\"", "parse error"},
        Case{"\"\\ud800\"", "parse error"}, Case{"{\"a\" 1}", "parse error"},
        // A syntax error before a would-be duplicate is the syntax error.
        Case{"{\"a\":1 \"a\":2}", "parse error"}));

TEST(ParseStrict, ErrorTextIsReadable) {
  const auto value = parse_strict("{\"a\": tru}");
  ASSERT_FALSE(value);
  EXPECT_NE(value.error().find("line 1"), std::string::npos) << value.error();
}

TEST(ParseStrict, OrderedKeepsKeyOrder) {
  const auto value = parse_strict_ordered("{\"b\":1,\"a\":{\"z\":2,\"y\":3}}");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value->dump(), "{\"b\":1,\"a\":{\"z\":2,\"y\":3}}");
  const auto sorted = parse_strict("{\"b\":1,\"a\":2}");
  ASSERT_TRUE(sorted);
  EXPECT_EQ(sorted->dump(), "{\"a\":2,\"b\":1}");
}

// Arrays and objects nested `depth` levels deep, with `inner` at the bottom.
std::string nested(std::size_t depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(ParseStrict, RefusesNestingDeeperThan512Levels) {
  const std::string too_deep = "JSON 嵌套层级过深（超过 512 层）";
  struct DepthCase {
    std::string text;
    bool accepted;
  };
  const DepthCase cases[] = {
      {nested(512, "[", "", "]"), true},
      {nested(513, "[", "", "]"), false},
      {nested(512, "{\"k\":", "1", "}"), true},
      {nested(513, "{\"k\":", "1", "}"), false},
      {nested(256, "[{\"k\":", "1", "}]"), true},
      {"[" + nested(256, "[{\"k\":", "1", "}]") + "]", false},
      // Brackets inside strings, escaped quotes included, are text.
      {nested(512, "[", "\"" + std::string(600, '[') + "\\\"{{\"", "]"), true},
      // Refused from the text alone, before any syntax error further on.
      {nested(55000, "[", "", "") + "x", false},
      {nested(55000, "{\"a\":[", "1", "]}"), false},
  };
  for (const auto& c : cases) {
    const auto value = parse_strict(c.text);
    const auto ordered = parse_strict_ordered(c.text);
    if (c.accepted) {
      EXPECT_TRUE(value) << value.error();
      EXPECT_TRUE(ordered) << ordered.error();
      EXPECT_TRUE(check_depth(c.text));
    } else {
      ASSERT_FALSE(value) << c.text.size();
      ASSERT_FALSE(ordered);
      EXPECT_EQ(value.error(), too_deep);
      EXPECT_EQ(ordered.error(), too_deep);
      ASSERT_FALSE(check_depth(c.text));
      EXPECT_EQ(check_depth(c.text).error(), too_deep);
    }
  }
}

TEST(ParseStrict, ReturnsTheValue) {
  const auto value = parse_strict("{\"n\":42,\"s\":\"x\",\"l\":[true,null]}");
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["n"], 42);
  EXPECT_EQ((*value)["s"], "x");
  EXPECT_EQ((*value)["l"][0], true);
  EXPECT_TRUE((*value)["l"][1].is_null());
}

}  // namespace
}  // namespace tarnix::json_strict
