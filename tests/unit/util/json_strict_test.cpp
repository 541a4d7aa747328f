/*
 * Feeds JSON texts to the strict parsers, sorted, ordered and compact, and demands one verdict
 * from them: the same value or the same refusal. The main table also sends each text through the
 * compact parser's stream form in several chunk sizes, so where a read ends must not matter.
 * Accepted values are measured against nlohmann's own parse of the text. Further tests cover byte
 * lists that span many reads, a stream that fails, typed readers over byte strings, key order, and
 * nesting at and just past 512 levels.
 */
#include "util/json_strict.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "util/json.h"

namespace tarnix::json_strict {
namespace {

struct Case {
  std::string text;
  std::string error;  // empty: accepted; "parse error": any syntax error
};

// An object of `count` keys "k0", "k1", ... (values their numbers), with
// `tail` (members after a comma) before its end: enough keys that a reader
// looks them up otherwise than a small object's.
std::string many_keys(int count, const std::string& tail = {}) {
  // `many_keys(2, "\"x\":1")` gives `{"k0":0,"k1":1,"x":1}`. With a tail the count must be at
  // least 1, or the object would begin with a comma.
  std::string text = "{";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  if (!tail.empty()) text += "," + tail;
  return text + "}";
}

class ParseStrictTest : public ::testing::TestWithParam<Case> {};

// The `error` field picks the branch: empty compares values, "parse error" leaves the wording open
// but wants the parsers to agree on it, and other texts must match exactly.
TEST_P(ParseStrictTest, AcceptsOrRejects) {
  const Case& c = GetParam();
  const auto value = parse_strict(c.text);
  const auto ordered = parse_strict_ordered(c.text);
  const auto compact = parse_strict_compact(c.text);
  // Read from a stream, in pieces of any size, the same comes out.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                  std::size_t{64}, std::size_t{1} << 16}) {
    // Chunks of 1 split every token and multi-byte character, while 65536 is more than the longest
    // text of the table, many_keys(3000), which stays under 40000 bytes. The sizes between put the
    // borders in other places.
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    std::istringstream in(c.text);
    const auto streamed = parse_strict_compact(in, chunk);
    // Must stop on a mismatch, since the lines below read a value or an error from `streamed`
    // going by what `compact` holds.
    ASSERT_EQ(streamed.has_value(), compact.has_value());
    if (compact) {
      EXPECT_EQ(*streamed, *compact);
      // Byte strings are expanded before the dump, because nlohmann writes a binary value as an
      // object with `bytes` and `subtype` and not as a plain array.
      EXPECT_EQ(json::expand_byte_strings(*streamed).dump(),
                json::expand_byte_strings(*compact).dump());
    } else {
      EXPECT_EQ(streamed.error(), compact.error());
      EXPECT_EQ(streamed.error().kind(), compact.error().kind());
    }
  }
  if (c.error.empty()) {
    ASSERT_TRUE(value) << value.error();
    ASSERT_TRUE(ordered) << ordered.error();
    ASSERT_TRUE(compact) << compact.error();
    // Compared as values, since this parser's objects are sorted by key. The ordered one is
    // compared by its dump on the next line, where the order of keys shows.
    EXPECT_EQ(*value, nlohmann::json::parse(c.text));
    EXPECT_EQ(ordered->dump(), nlohmann::ordered_json::parse(c.text).dump());
    // Byte lists read back as the arrays the text held, keys in text order.
    EXPECT_EQ(json::expand_byte_strings(*compact).dump(), ordered->dump());
  } else if (c.error == "parse error") {
    ASSERT_FALSE(value);
    ASSERT_FALSE(ordered);
    ASSERT_FALSE(compact);
    EXPECT_NE(value.error().text().find("parse error"), std::string::npos) << value.error().text();
    // Equal errors mean the compact parser can't report its own position or wording for a syntax
    // error, even when it lies in or behind a byte list.
    EXPECT_EQ(value.error(), ordered.error());
    EXPECT_EQ(compact.error(), ordered.error());
    for (const auto* error : {&value.error(), &ordered.error(), &compact.error()})
      EXPECT_EQ(error->kind(), ErrorKind::InvalidInput);
  } else {
    ASSERT_FALSE(value);
    ASSERT_FALSE(ordered);
    ASSERT_FALSE(compact);
    // Too deep a text is refused; a duplicate key makes it malformed.
    const ErrorKind kind = c.error == kTooDeepText ? ErrorKind::Refused : ErrorKind::InvalidInput;
    for (const auto* error : {&value.error(), &ordered.error(), &compact.error()})
      EXPECT_EQ(error->kind(), kind);
    EXPECT_EQ(value.error().text(), c.error);
    EXPECT_EQ(ordered.error().text(), c.error);
    EXPECT_EQ(compact.error().text(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseStrictTest,
    ::testing::Values(
        Case{"{}", ""}, Case{"[]", ""}, Case{"null", ""}, Case{"\"x\"", ""}, Case{"1.5", ""},
        Case{" \n\t{\"a\":1,\"b\":[1,2,{\"c\":null}]}\r\n ", ""}, Case{"{\"a\":{\"a\":1}}", ""},
        Case{"[{\"k\":1},{\"k\":2}]", ""}, Case{"[0,255,7]", ""}, Case{"[256,1]", ""},
        Case{"[1,256]", ""}, Case{"[1,-1]", ""}, Case{"[1,\"a\"]", ""}, Case{"[1,1.0]", ""},
        Case{"[[1,2],[3],[]]", ""}, Case{"{\"b\":[1,2,{\"c\":[3]}],\"a\":[]}", ""},
        Case{"[1,[2,300],null]", ""}, Case{"{\"f\":[1,2],\"f\":[3]}", "duplicate field `f`"},
        Case{"[1,2", "parse error"}, Case{"{\"a\":{\"x\":1},\"b\":{\"x\":2}}", ""},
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
        Case{"{\"a\":1 \"a\":2}", "parse error"},
        // Byte lists spaced in any way, and errors in and after them, where
        // the error's line and column count every byte before it.
        Case{"{\"b\":[ 1, 2,3 ,4\n, 5 ],\"c\":[7 , 8]}", ""}, Case{"[1, 2, 3, x]", "parse error"},
        Case{"{\"b\":[1,2,3],\n \"c\":[1,2,,3]}", "parse error"},
        Case{"[1,2,3,300,\"a\",[4,5]", "parse error"}, Case{"[1,2,3 4]", "parse error"},
        Case{"{\"b\":[1,2],\"b\":[3]}", "duplicate field `b`"}, Case{"[01]", "parse error"},
        Case{"[1,2,01]", "parse error"}, Case{"[1,2,1.5]", ""}, Case{"[9,25,255,2e2,-0]", ""},
        Case{"[ ]", ""}, Case{"[[1,2],[],3,[4]]", ""}, Case{"{\"a\":[1,2]} [", "parse error"},
        Case{"[1,2]]", "parse error"}, Case{"[1,2,\"\\u00e9\\n\"]", ""},
        Case{"[1,2,tru]", "parse error"}, Case{"[1,2,\"\xFF\"]", "parse error"},
        Case{std::string(600, '[') + "1", "JSON 嵌套层级过深（超过 512 层）"},
        Case{"[1,x" + std::string(600, '['), "JSON 嵌套层级过深（超过 512 层）"},
        Case{std::string(512, '[') + std::string(512, ']'), ""},
        // Objects with many keys, whose keys are found by hashing: their
        // order is kept, and a repeated key is refused wherever it lies,
        // also once the key table has grown several times.
        Case{many_keys(17), ""}, Case{many_keys(3000), ""},
        Case{"[" + many_keys(40) + "," + many_keys(40) + "]", ""},
        Case{"{\"in\":" + many_keys(300) + ",\"k0\":1}", ""},
        Case{many_keys(16, "\"k0\":1"), "duplicate field `k0`"},
        Case{many_keys(3000, "\"k2999\":1"), "duplicate field `k2999`"},
        Case{many_keys(3000, "\"k0\":1"), "duplicate field `k0`"},
        Case{many_keys(3000, "\"\\u006b1234\":1"), "duplicate field `k1234`"},
        Case{many_keys(200, "\"k\":[1,2],\"k\":3"), "duplicate field `k`"},
        Case{"[1," + many_keys(500, "\"x\":" + many_keys(20, "\"k19\":0")) + "]",
             "duplicate field `k19`"},
        Case{many_keys(100, "\"k7\":1,\"k8\":"), "duplicate field `k7`"},
        Case{many_keys(100, "\"new\":1 \"k7\":1"), "parse error"}));

// A download's byte lists, long enough to span many reads, then `tail`.
std::string long_byte_lists(const std::string& tail) {
  // The `files` array and the outer object are left open, so the tail has to begin with `]` and
  // normally end with `}`. The three lists make several hundred thousand bytes, far more than the
  // largest chunk of 65536.
  std::string text = "{\"files\":[";
  for (int file = 0; file < 3; ++file) {
    text += file ? ",{\"path\":\"f" : "{\"path\":\"f";
    text += std::to_string(file) + "\",\"content\":[";
    for (int i = 0; i < 70000; ++i) {
      // The middle file gets a space and a line break before every thousandth value, 69 in all, so
      // a reader that skips through byte lists must still count lines and columns for errors in
      // the tail.
      if (i) text += file == 1 && i % 1000 == 0 ? " ,\n" : ",";
      // The remainder keeps each value within 0 to 255, so the lists stay byte lists. Steps of 7
      // run through all 256 values, mixing numbers of one to three digits: file 0 starts 0, 7, 14,
      // 21.
      text += std::to_string((i * 7 + file) % 256);
    }
    text += "]}";
  }
  return text + tail;
}

TEST(ParseStrictCompact, StreamGivesTheRefusalsOfTheTextInMemoryAfterLongByteLists) {
  const std::string too_deep = "JSON 嵌套层级过深（超过 512 层）";
  // Each tail continues behind the long lists. `"files":[]` repeats a key whose first use lies
  // hundreds of thousands of bytes back, 600 brackets inside the object pass the 512 levels, a
  // lone `]` leaves the object open, and `\x` is no JSON escape.
  const struct {
    std::string tail;
    std::string error;  // empty: accepted; "parse error": the in-memory text's own
  } cases[] = {
      {"],\"n\":1}", ""},
      {"],\"n\":1} x", "parse error"},
      {"],\"files\":[]}", "duplicate field `files`"},
      {"],\"n\":[1,2,,3]}", "parse error"},
      {"],\"n\":" + std::string(600, '[') + "}", too_deep},
      {"]", "parse error"},
      {"],\"n\":[1,2,\"\\x\"]}", "parse error"},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters because the deeply nested tail runs to more than 600.
    SCOPED_TRACE(c.tail.substr(0, 40));
    const std::string text = long_byte_lists(c.tail);
    // The in-memory parse is the yardstick for all chunk sizes, so it is made once for each text.
    const auto in_memory = parse_strict_compact(text);
    for (const std::size_t chunk : {std::size_t{5}, std::size_t{4096}, std::size_t{1} << 16}) {
      std::istringstream in(text);
      const auto streamed = parse_strict_compact(in, chunk);
      if (c.error.empty()) {
        ASSERT_TRUE(in_memory) << in_memory.error();
        ASSERT_TRUE(streamed) << streamed.error();
        EXPECT_EQ(*streamed, *in_memory);
        // Looks at the file with the spaced separators: its list must be held as one byte string
        // of 70000 bytes, although it was read in many pieces and has line breaks between its
        // numbers.
        EXPECT_TRUE((*streamed)["files"][1]["content"].is_binary());
        EXPECT_EQ((*streamed)["files"][1]["content"].get_binary().size(), 70000u);
      } else {
        ASSERT_FALSE(in_memory);
        ASSERT_FALSE(streamed);
        // Compares the whole error with the in-memory one, so a syntax error must be the same
        // however the text was cut into reads.
        EXPECT_EQ(streamed.error(), in_memory.error());
        if (c.error != "parse error") {
          EXPECT_EQ(streamed.error().text(), c.error);
        } else {
          EXPECT_NE(streamed.error().text().find("parse error"), std::string::npos)
              << streamed.error().text();
        }
      }
    }
  }
}

TEST(ParseStrictCompact, StreamThatCannotBeReadIsRefused) {
  std::istringstream in("{\"a\":[1,2,3]}");
  // The text itself is valid and the stream is marked bad before the first read, so the refusal
  // can only come from the stream's state. A reader that took this for the end of input would
  // report a syntax error instead.
  in.setstate(std::ios::badbit);
  const auto value = parse_strict_compact(in, 4);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().text(), kUnreadableText);
}

TEST(ParseStrictCompact, HoldsByteListsAsByteStringsThatReadersTakeAsSequences) {
  // `content` becomes a byte string, while `n` stays an array because 300 is no byte, and `e`
  // stays one because it is empty. `s` is read below as 64-bit integers, to show that a list of
  // small numbers isn't tied to the byte reader.
  const auto value = parse_strict_compact(
      R"({"files":[{"path":"a","content":[104,105]}],"n":[1,300],"e":[],"s":[5]})");
  ASSERT_TRUE(value) << value.error();
  const auto& content = (*value)["files"][0]["content"];
  ASSERT_TRUE(content.is_binary());
  EXPECT_TRUE((*value)["n"].is_array());
  EXPECT_TRUE((*value)["e"].is_array());

  auto bytes = json::FromJson<std::vector<std::uint8_t>>::read(content);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{104, 105}));
  auto numbers = json::FromJson<std::vector<std::int64_t>>::read((*value)["s"]);
  ASSERT_TRUE(numbers) << numbers.error();
  EXPECT_EQ(*numbers, (std::vector<std::int64_t>{5}));
  // Wrong types are refused with the texts a plain array gets.
  for (const char* text : {"[104,105]", "[1,300]", "[\"a\"]"}) {
    // The same text is read once from a plain parse and once from the compact one, and the outcome
    // must not tell them apart. `[104,105]` fails as strings but passes as bytes, `[1,300]` fails
    // as both, and `["a"]` passes as strings only.
    const auto plain = json::FromJson<std::vector<std::string>>::read(json::Json::parse(text));
    const auto held = json::FromJson<std::vector<std::string>>::read(*parse_strict_compact(text));
    EXPECT_EQ(held.has_value(), plain.has_value()) << text;
    // An error exists only when the read failed, so the texts are compared only then.
    if (!plain) {
      EXPECT_EQ(held.error(), plain.error());
    }
    const auto plain_bytes =
        json::FromJson<std::vector<std::uint8_t>>::read(json::Json::parse(text));
    const auto held_bytes =
        json::FromJson<std::vector<std::uint8_t>>::read(*parse_strict_compact(text));
    EXPECT_EQ(held_bytes.has_value(), plain_bytes.has_value()) << text;
    if (!plain_bytes) {
      EXPECT_EQ(held_bytes.error(), plain_bytes.error());
    }
  }
  // The refusal speaks of a sequence, so the byte string used to hold the list doesn't show in
  // messages.
  EXPECT_EQ(json::FromJson<std::string>::read(content).error().text(),
            "invalid type: sequence, expected a string");
  // A command that reads plain JSON gets the array back.
  EXPECT_EQ(json::FromJson<json::Json>::read(*value)->dump(),
            R"({"files":[{"path":"a","content":[104,105]}],"n":[1,300],"e":[],"s":[5]})");
}

TEST(ParseStrict, ErrorTextIsReadable) {
  const auto value = parse_strict("{\"a\": tru}");
  ASSERT_FALSE(value);
  // Only the line is pinned, so the rest of the wording may change.
  EXPECT_NE(value.error().text().find("line 1"), std::string::npos) << value.error().text();
}

TEST(ParseStrict, OrderedKeepsKeyOrder) {
  const auto value = parse_strict_ordered("{\"b\":1,\"a\":{\"z\":2,\"y\":3}}");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value->dump(), "{\"b\":1,\"a\":{\"z\":2,\"y\":3}}");
  // The sorted parser gives `a` before `b` for the same kind of input, so code that must write
  // keys back in their old order needs the ordered one.
  const auto sorted = parse_strict("{\"b\":1,\"a\":2}");
  ASSERT_TRUE(sorted);
  EXPECT_EQ(sorted->dump(), "{\"a\":2,\"b\":1}");
}

// Arrays and objects nested `depth` levels deep, with `inner` at the bottom.
std::string nested(std::size_t depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
  // `depth` counts repeats of `open`, not levels: `[{"k":` opens two at a time, so 256 repeats
  // make 512 levels. An empty `close` leaves the text unfinished.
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
  // The cases sit on both sides of the limit: 512 levels pass and 513 fail, for arrays, objects
  // and a mix, where one more bracket around 256 pairs makes 513. The last two go to 55000 and
  // 110000 levels, where a parser that recursed for each level could run out of stack.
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
      // check_depth sees only the text and must agree with the parsers on both outcomes, so it can
      // be called ahead of a parse without changing the verdict.
      EXPECT_TRUE(check_depth(c.text));
    } else {
      ASSERT_FALSE(value) << c.text.size();
      ASSERT_FALSE(ordered);
      EXPECT_EQ(value.error().text(), too_deep);
      EXPECT_EQ(ordered.error().text(), too_deep);
      ASSERT_FALSE(check_depth(c.text));
      EXPECT_EQ(check_depth(c.text).error().text(), too_deep);
    }
  }
}

TEST(ParseStrict, ReturnsTheValue) {
  const auto value = parse_strict("{\"n\":42,\"s\":\"x\",\"l\":[true,null]}");
  ASSERT_TRUE(value);
  // `value` is const, so `[]` can't add a missing key here; the keys must be in the parsed object.
  EXPECT_EQ((*value)["n"], 42);
  EXPECT_EQ((*value)["s"], "x");
  EXPECT_EQ((*value)["l"][0], true);
  EXPECT_TRUE((*value)["l"][1].is_null());
}

}  // namespace
}  // namespace tarnix::json_strict
