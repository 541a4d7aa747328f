#include "commands/diagnostics/redact.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnix::commands::diagnostics {
namespace {

struct TextCase {
  const char* input;
  std::optional<std::string> home;
  const char* expected;
};

TEST(RedactText, PathsAddressesAndTokens) {
  const std::optional<std::string> none;
  const TextCase cases[] = {
      {"/Users/alice/Documents/a.txt", "/Users/alice", "<home>/Documents/a.txt"},
      {"/Users/alice/x", "/Users/al", "<home>ice/x"},
      {"/Users/alice/Documents/a.txt", none, "<path>/Documents/a.txt"},
      {"see /Users/bob", none, "see /Users/bob"},
      {"/Users/alice and /Users/bob/x", none, "<path>/Users/bob/x"},
      {"C:\\Users\\bob\\AppData\\x", none, "<path>\\AppData\\x"},
      {"C:/Users/bob/x", none, "C:<path>/x"},
      {"/private/var/folders/x", none, "<path>/folders/x"},
      {"/opt/tool/var/log/x", none, "<path><path>/x"},
      {"go https://example.com/items?page=2&sort=name now", none,
       "go https://example.com/items?<redacted> now"},
      {"https://example.com/items", none, "https://example.com/items"},
      {"https://h/tmp/a/b?q=1", none, "https://h<path>/b?<redacted>"},
      {"a  b\nc  https://h/p?x=1\r\nd\n", none, "a  b\nc  https://h/p?<redacted>\nd\n"},
      // Fragments, user names and passwords, addresses inside a word or in
      // capitals, and bearer tokens.
      {"https://h/cb#access_token=abc", none, "https://h/cb#<redacted>"},
      {"https://h/p#frag?x=1", none, "https://h/p#<redacted>"},
      {"https://user:pass@h/p", none, "https://<redacted>@h/p"},
      {"https://user@h", none, "https://<redacted>@h"},
      {"(https://h/a?token=1)", none, "(https://h/a?<redacted>"},
      {"\"HTTPS://h/a?token=1\"", none, "\"HTTPS://h/a?<redacted>\""},
      {"https://a/x,https://u:p@b/y?k=v", none, "https://a/x,https://<redacted>@b/y?<redacted>"},
      {"{\"u\":\"https://h/a?q=\\\"x\\\"\",\"w\":\"https://v@h#f\"}", none,
       "{\"u\":\"https://h/a?<redacted>\",\"w\":\"https://<redacted>@h#<redacted>\"}"},
      {"Authorization: Bearer eyJhbGciOi.J9x-y_z~+/==, next", none,
       "Authorization: Bearer [redacted], next"},
      {"auth=\"bearer\tabc123\"", none, "auth=\"bearer\t[redacted]\""},
      {"unbearer abc", none, "unbearer abc"},
      {"", none, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_text(c.input, c.home), c.expected) << c.input;
}

TEST(RedactJsonValue, CredentialKeysAndStrings) {
  auto value = nlohmann::json::parse(R"({
    "accessToken": "t1", "Authorization": "Basic x", "user_password": 5,
    "X-Api-Key": "k1", "cookie": "sid=abc", "Set-Cookie": {"a": 1},
    "url": "https://h/p?q=1", "path": "/home/u/f", "n": 3, "ok": true, "nil": null,
    "list": ["/Users/bob/x", {"token": [1]}], "/home/u/key": "v"
  })");
  redact_json_value(value, std::string("/home/u"));
  const auto expected = nlohmann::json::parse(R"({
    "accessToken": "[redacted]", "Authorization": "[redacted]", "user_password": "[redacted]",
    "X-Api-Key": "[redacted]", "cookie": "[redacted]", "Set-Cookie": "[redacted]",
    "url": "https://h/p?<redacted>", "path": "<home>/f", "n": 3, "ok": true, "nil": null,
    "list": ["<path>/x", {"token": "[redacted]"}], "/home/u/key": "v"
  })");
  EXPECT_EQ(value, expected);
}

}  // namespace
}  // namespace tarnix::commands::diagnostics
