/*
 * Pins down how parse_frontmatter reads the block between two "---" lines at the start of a text.
 * Each test runs a table of labelled texts and compares the whole SkillMetadata, so a field that
 * is set by mistake fails a case just as a missing one does. The tests go from texts without a
 * block, through line and key handling, to quotes and repeated keys.
 */
#include "records/frontmatter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnix::records {
namespace {

struct Case {
  const char* label;
  std::string text;
  SkillMetadata expected;
};

// Arguments left out, or given as {}, stay absent, which differs from a present but empty string.
SkillMetadata meta(std::optional<std::string> name, std::optional<std::string> slug = {},
                   std::optional<std::string> icon = {},
                   std::optional<std::string> description = {},
                   std::optional<std::string> version = {}) {
  // The order must match SkillMetadata's own. All five values have the same type, so a swap would
  // still compile.
  return {std::move(name), std::move(slug), std::move(icon), std::move(description),
          std::move(version)};
}

// The opening line must come first and be exactly three dashes; even a byte-order mark before it
// turns the block off. A block closed at once ends there, so the key line after it is not read.
TEST(ParseFrontmatter, NoFrontMatterLeavesEveryFieldAbsent) {
  const std::vector<Case> cases = {
      {"empty text", "", {}},
      {"first line is a key line", "name: a\n---\n", {}},
      {"text before the opening line", "intro\n---\nname: a\n---\n", {}},
      {"byte-order mark before the opening line", "\xEF\xBB\xBF---\nname: a\n---\n", {}},
      {"opening line alone", "---", {}},
      {"opening line and closing line", "---\n---\nname: a\n", {}},
      {"four dashes", "----\nname: a\n----\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_frontmatter(c.text), c.expected) << c.label;
}

// Lines are read one by one with no YAML nesting. Indentation is trimmed, so "  version: 3.0.0"
// under "metadata:" sets version, and "  name: inner" under "description: >" sets name while
// description stays ">". Only the first colon splits a line, and a missing closing line is no
// error.
TEST(ParseFrontmatter, ReadsKeyLinesUpToTheClosingLine) {
  const std::vector<Case> cases = {
      {"all five keys",
       "---\nname: Demo\nslug: demo\nicon: icon.png\ndescription: Does things\nversion: "
       "1.2.0\n---\n"
       "# Body\n",
       meta("Demo", "demo", "icon.png", "Does things", "1.2.0")},
      {"unclosed front matter reads to the end", "---\nname: a\nversion: 2",
       meta("a", {}, {}, {}, "2")},
      {"body lines never set a field", "---\nname: a\n---\nname: b\nslug: s\n", meta("a")},
      {"opening and closing lines trimmed", "  ---\t\nname: a\n \t--- \nslug: s\n", meta("a")},
      {"CR LF line endings", "---\r\nname: a\r\nslug: s\r\n---\r\nicon: x\r\n", meta("a", "s")},
      {"no blank after the colon", "---\nname:a\n---\n", meta("a")},
      {"key case matters", "---\nName: A\nNAME: B\n---\n", {}},
      {"unknown keys and lines without colon ignored", "---\nauthor: me\njust text\nname: a\n---\n",
       meta("a")},
      {"value keeps further colons", "---\ndescription: Use it: carefully: now\n---\n",
       meta({}, {}, {}, "Use it: carefully: now")},
      {"number sign is part of the value", "---\nslug: a # not a comment\n---\n",
       meta({}, "a # not a comment")},
      {"indented key still counts", "---\nmetadata:\n  version: 3.0.0\n---\n",
       meta({}, {}, {}, {}, "3.0.0")},
      {"block indicator is the value, continuation lines skipped",
       "---\ndescription: |\n  first line\n  second line\n---\n", meta({}, {}, {}, "|")},
      {"continuation line with a colon is a key line of its own",
       "---\ndescription: >\n  name: inner\n---\n", meta("inner", {}, {}, ">")},
      {"unicode white space trimmed", "---\nname:\u3000 Demo \u00A0\n---\n", meta("Demo")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_frontmatter(c.text), c.expected) << c.label;
}

// Quotes and blanks are stripped from both ends in any mix, so '"'Demo"' gives Demo, while the
// apostrophe inside "It's mine" stays. The emptiness check comes after stripping: name: "'" counts
// as empty and does not overwrite an earlier value.
TEST(ParseFrontmatter, QuotesAndRepeatedKeys) {
  const std::vector<Case> cases = {
      {"double quotes", "---\nname: \"Demo\"\n---\n", meta("Demo")},
      {"apostrophes", "---\nname: 'Demo'\n---\n", meta("Demo")},
      {"unmatched quote", "---\nname: \"Demo\n---\n", meta("Demo")},
      {"mixed quotes, several deep", "---\nname: '\"'Demo\"' \n---\n", meta("Demo")},
      {"blank inside quotes trimmed", "---\nname: \" Demo \"\n---\n", meta("Demo")},
      {"inner quotes kept", "---\nname: \"It's mine\"\n---\n", meta("It's mine")},
      {"second line wins", "---\nname: first\nname: second\n---\n", meta("second")},
      {"empty value keeps the earlier one", "---\nname: first\nname:\n---\n", meta("first")},
      {"quotes-only value keeps the earlier one", "---\nname: first\nname: \"'\"\n---\n",
       meta("first")},
      {"empty value alone leaves the field absent", "---\nname: ''\n---\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_frontmatter(c.text), c.expected) << c.label;
}

}  // namespace
}  // namespace tarnix::records
