#include "redact/redact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/secret_shapes.h"

namespace tarnix::redact {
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
      {"/Users/alice and /Users/bob/x", none, "/Users/alice and <path>/x"},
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

// Credentials as real logs carry them, as free text (a log line, or a JSON
// string's text), and ordinary text that must stay as it is.
TEST(RedactText, CredentialsInLogs) {
  const std::optional<std::string> none;
  const TextCase cases[] = {
      // OAuth form bodies.
      {"POST /token body=grant_type=refresh_token&refresh_token=RT1&client_secret=CS1", none,
       "POST /token "
       "body=grant_type=refresh_token&refresh_token=[redacted]&client_secret=[redacted]"},
      {"client_id=app&password=\"pa ss\"&scope=all", none,
       "client_id=app&password=\"[redacted]\"&scope=all"},
      // JSON text in a log line, plain and escaped inside a JSON string.
      {R"(refresh failed {"refreshToken":"RT2","user":"bob"})", none,
       R"(refresh failed {"refreshToken":"[redacted]","user":"bob"})"},
      {R"({"password": "hunter2", "access_token": 12345, "n": 1})", none,
       R"({"password": "[redacted]", "access_token": "[redacted]", "n": 1})"},
      {R"(body="{\"access_token\":\"AT1\",\"expires_in\":3600}")", none,
       R"(body="{\"access_token\":\"[redacted]\",\"expires_in\":3600}")"},
      {R"({"credentials":{"user":"a","pass":"P0"},"ok":true})", none,
       R"({"credentials":"[redacted]","ok":true})"},
      // Cookies and API keys as header text and as header lists of pairs.
      {"Cookie: sid=C1; theme=dark", none, "Cookie: [redacted]"},
      {"set-cookie: sid=C2; Path=/; HttpOnly\nnext", none, "set-cookie: [redacted]\nnext"},
      {"x-api-key: K1 sent", none, "x-api-key: [redacted] sent"},
      // In JSON text the escape \n ends the header's line; an escaped
      // backslash before an 'n' is part of the value.
      {R"(Cookie: sid=C4\nnext)", none, R"(Cookie: [redacted]\nnext)"},
      {R"(Cookie: sid=C5\\nid=C6 done)", none, "Cookie: [redacted]"},
      {R"(Cookie: sid=C7\\\nnext)", none, R"(Cookie: [redacted]\nnext)"},
      {R"(headers=[["Cookie","sid=C3"],["x-api-key", "K2"],["Accept","*/*"]])", none,
       R"(headers=[["Cookie","[redacted]"],["x-api-key", "[redacted]"],["Accept","*/*"]])"},
      // Addresses of other schemes.
      {"connect postgres://app:PG1@db.local:5432/main?sslmode=require", none,
       "connect postgres://<redacted>@db.local:5432/main?<redacted>"},
      {"ftp://user:FTP1@files.example.com/pub", none, "ftp://<redacted>@files.example.com/pub"},
      {"open wss://rt.example.com/socket?token=WS1 now", none,
       "open wss://rt.example.com/socket?<redacted> now"},
      // Authorization schemes, and Bearer with other separators.
      {"Authorization: Basic dXNlcjpwYXNz", none, "Authorization: Basic [redacted]"},
      {"Authorization: Bearer:B1", none, "Authorization: Bearer:[redacted]"},
      {"Bearer\nB2 and bearer%20B3 and Bearer\xC2\xA0"
       "B4 and Bearer\\nB5",
       none,
       "Bearer\n[redacted] and bearer%20[redacted] and Bearer\xC2\xA0[redacted] and "
       "Bearer\\n[redacted]"},
      // Further key names.
      {"auth=A1 passwd=A2 pwd: A3 private_key=A4", none,
       "auth=[redacted] passwd=[redacted] pwd: [redacted] private_key=[redacted]"},
      {R"({"session":"S1","sessionId":"S2","sig":"S3","credentials":"S4"})", none,
       R"({"session":"[redacted]","sessionId":"[redacted]","sig":"[redacted]","credentials":"[redacted]"})"},
      {"blob.core/c/f sig=SG1&se=2025", none, "blob.core/c/f sig=[redacted]&se=2025"},
      // Secrets of well-known shapes, and e-mail addresses.
      {"key sk-abcdefghijklmnop0123456789 used", none, "key [redacted] used"},
      {"(sk-proj-Ab3dEf6hIj9kLm2nOp5qRs8tUv_x-Y)", none, "([redacted])"},
      {"ghp_0123456789abcdefghijABCDEFGHIJ012345 gho_abcdefghijklmnopqrstuvwxyz0123456789", none,
       "[redacted] [redacted]"},
      {"github_pat_11ABCDEFG0123456789_abcdefghijklmnop", none, "[redacted]"},
      {"aws AKIAIOSFODNN7EXAMPLE ok", none, "aws [redacted] ok"},
      {"id eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.sflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c "
       "end",
       none, "id [redacted] end"},
      {"mail alice.smith+tag@example.co.uk.", none, "mail [redacted]."},
      // Ordinary text stays.
      {"session started", none, "session started"},
      {"installed sig-tools from github", none, "installed sig-tools from github"},
      {"sig-tools: 3 files, author: Bob, max_count=3", none,
       "sig-tools: 3 files, author: Bob, max_count=3"},
      {"sk-learn and task-sk-0123", none, "sk-learn and task-sk-0123"},
      {"git@github.com:owner/repo.git lodash@4.17.21 @scope/pkg", none,
       "git@github.com:owner/repo.git lodash@4.17.21 @scope/pkg"},
      {"at 12:30:45, ratio=1:2, {\"count\":2,\"name\":\"x\"}", none,
       "at 12:30:45, ratio=1:2, {\"count\":2,\"name\":\"x\"}"},
      {"[tarnix_lib::auth::session] signed in", none, "[tarnix_lib::auth::session] signed in"},
  };
  for (const auto& c : cases) {
    const std::string once = redact_text(c.input, c.home);
    EXPECT_EQ(once, c.expected) << c.input;
    // The bundle redacts some texts twice: a second pass keeps the result.
    EXPECT_EQ(redact_text(once, c.home), once) << c.input;
  }
}

// Lines of a megabyte built to make a backtracking or rescanning matcher
// slow: each pass must stay linear, so these take milliseconds.
TEST(RedactText, MegabyteLinesOfRepeatedTriggers) {
  constexpr std::size_t kLine = 1 << 20;
  const auto repeat = [&](std::string_view unit) {
    std::string out;
    while (out.size() < kLine) out.append(unit);
    return out;
  };
  const std::optional<std::string> home = std::string("/home/u");
  for (std::string_view unit : {"http://x",
                                "a://b/?",
                                "bearer ",
                                "\"token\":",
                                "\\\"token\\\":",
                                "[\"cookie\",",
                                "a@b.",
                                "eyJabcdefgh.",
                                "sk-0123",
                                "/home/",
                                "%2Fhome%2F",
                                "\\u0041",
                                "--token ",
                                "<password>",
                                "machine password ",
                                "key:\n ",
                                "密码是",
                                "ab_0123456789abcdefgh_",
                                "eyJabcdefgh\n",
                                "Private-Lines: 1\n",
                                "-----BEGIN PRIVATE KEY",
                                "\"kty\":\"d\":",
                                "Authorization: x\"",
                                "| token | x ",
                                "|---|\n",
                                "| a | b |\n",
                                "[1] ",
                                "[1] *:1:",
                                "a.b:1:c:d:",
                                "ENV ENV "}) {
    const std::string line = repeat(unit);
    const std::string out = redact_text(line, home);
    EXPECT_LE(out.size(), line.size() * 2) << unit;
  }
  // One credential value that runs the whole line is one marker.
  EXPECT_EQ(redact_text("password=" + std::string(kLine, 'x'), home), "password=[redacted]");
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

// Secrets as they were found in bundles that kept them: vendor token shapes,
// private keys, keys written with blanks or two words, pass phrases, codes,
// secrets in address paths and percent-encoded addresses; and look-alikes
// that are no secret.
TEST(RedactText, SecretShapesKeysAndLookAlikes) {
  const std::optional<std::string> none;
  const TextCase cases[] = {
      {"slack xoxb-123456789012-1234567890123-AbCdEfGhIjKlMnOpQrStUvWx ok", none,
       "slack [redacted] ok"},
      {"xoxp-1234567890-1234567890-1234567890-abcdef0123456789", none, "[redacted]"},
      {"stripe sk_live_51H8abcdefGHIJKLMNopqrstuv", none, "stripe [redacted]"},
      {"key=AIzaSyA1b2C3d4E5f6G7h8I9j0KlMnOpQrStUvW;", none, "key=[redacted];"},
      {"glpat-AbCdEfGhIjKlMnOpQrSt and npm_AbCdEfGhIjKlMnOpQrStUvWxYz0123456789", none,
       "[redacted] and [redacted]"},
      {"hf_AbCdEfGhIjKlMnOpQrStUvWxYz01234567", none, "[redacted]"},
      {"SG.AbCdEfGhIjKlMnOpQr.StUvWxYz0123456789AbCdEfGhIjKl", none, "[redacted]"},
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA7x\nQ2Vb/9+z\n-----END RSA PRIVATE "
       "KEY-----\nnext",
       none, "-----BEGIN RSA PRIVATE KEY-----[redacted]-----END RSA PRIVATE KEY-----\nnext"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\\nb3BlbnNzaC1rZXktdjE=\\n", none,
       "-----BEGIN OPENSSH PRIVATE KEY-----[redacted]"},
      {"aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCY", none,
       "aws_secret_access_key = [redacted]"},
      {"curl -H Basic dXNlcjpwYXNzd29yZA== http", none, "curl -H Basic [redacted] http"},
      {"mysql -u root -pS3cr3t! -h db", none, "mysql -u root -p[redacted] -h db"},
      {"api key: AK-778899 used", none, "api key: [redacted] used"},
      {"password: correct horse battery staple\nuser: bob", none,
       "password: [redacted]\nuser: bob"},
      {"pwd: A3 B3 private_key=A4", none, "pwd: [redacted] private_key=[redacted]"},
      {"redirect example.com/cb?code=4/0AbCdEf&state=s1 device_code=GmRhmhcxhwAzkoEqiMEg_Dny", none,
       "redirect example.com/cb?code=[redacted]&state=s1 device_code=[redacted]"},
      {"post https://hooks.slack.com/services/T0001/B0002/XXXXabcdYYYY ok", none,
       "post https://hooks.slack.com/services/[redacted] ok"},
      {"api.telegram.org/bot123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw/sendMessage", none,
       "api.telegram.org/bot[redacted]/sendMessage"},
      {"u=https%3A%2F%2Fbob%3Ahunter2%40git.example.com%2Frepo", none,
       "u=https%3A%2F%2F<redacted>%40git.example.com%2Frepo"},
      {"to=alice%40example.com&x=1", none, "to=[redacted]&x=1"},
      {R"({"name":"X-Api-Key","value":"K9"},{"name":"Accept","value":"*/*"})", none,
       R"({"name":"X-Api-Key","value":"[redacted]"},{"name":"Accept","value":"*/*"})"},
      {R"({"code":"4/P7q7W91","authKey":"ak1","passcode":"123456"})", none,
       R"({"code":"[redacted]","authKey":"[redacted]","passcode":"[redacted]"})"},
      {R"(log "a\neyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.sig")", none, R"(log "a\n[redacted]")"},
      {"密码: 天王盖地虎 123\n下一行", none, "密码: [redacted]\n下一行"},
      {"数据库密码：abc123", none, "数据库密码：[redacted]"},
      // No secrets.
      {"max_tokens=4096, \"max_tokens\": 512", none, "max_tokens=4096, \"max_tokens\": 512"},
      {R"({"code":"NOT_FOUND","status":404} exit code=2)", none,
       R"({"code":"NOT_FOUND","status":404} exit code=2)"},
      {"Basic usage: run it", none, "Basic usage: run it"},
      {"mysql -h db -P 3306 -p", none, "mysql -h db -P 3306 -p"},
      {"sort key: name, npm_config_cache=x, SG.small", none,
       "sort key: name, npm_config_cache=x, SG.small"},
      {"token count = 3", none, "token count = 3"},
  };
  for (const auto& c : cases) {
    const std::string once = redact_text(c.input, c.home);
    EXPECT_EQ(once, c.expected) << c.input;
    EXPECT_EQ(redact_text(once, c.home), once) << c.input;
  }
}

TEST(RedactJsonValue, HeaderPairsKeyNamesAndJsonText) {
  auto value = nlohmann::json::parse(R"({
    "headers": [["Cookie", "sid=1"], ["Accept", "*/*"], ["x-api-key", {"k": 1}], ["a", "b", "c"]],
    "session": "s", "sessionStarted": true, "sig-tools": 1, "author": "Bob", "auth": {"u": 1},
    "body": "{\"refreshToken\":\"r\",\"grant_type\":\"refresh_token\"}",
    "log": "contact bob@example.com with sk-abcdefghijklmnop0123456789",
    "har": [{"name": "Authorization", "value": "Basic x"}, {"name": "Accept", "value": "*/*"}],
    "oauth": {"code": "4/P7q7W91", "error": {"code": "E_DENIED"}, "max_tokens": 4096}
  })");
  redact_json_value(value, std::nullopt);
  const auto expected = nlohmann::json::parse(R"({
    "headers": [["Cookie", "[redacted]"], ["Accept", "*/*"], ["x-api-key", "[redacted]"],
                ["a", "b", "c"]],
    "session": "[redacted]", "sessionStarted": true, "sig-tools": 1, "author": "Bob",
    "auth": "[redacted]",
    "body": "{\"refreshToken\":\"[redacted]\",\"grant_type\":\"refresh_token\"}",
    "log": "contact [redacted] with [redacted]",
    "har": [{"name": "Authorization", "value": "[redacted]"}, {"name": "Accept", "value": "*/*"}],
    "oauth": {"code": "[redacted]", "error": {"code": "E_DENIED"}, "max_tokens": 4096}
  })");
  EXPECT_EQ(value, expected);
}

// Every shape of the corpus: a secret leaves no trace, an ordinary figure
// stays whole, and a second pass keeps the result.
TEST(RedactText, SecretShapesCorpus) {
  for (const auto& shape : testing::secret_shapes()) {
    const std::string once = redact_text(shape.text, std::nullopt);
    if (shape.keep)
      EXPECT_NE(once.find(shape.needle), std::string::npos) << shape.text << " -> " << once;
    else
      EXPECT_EQ(once.find(shape.needle), std::string::npos) << shape.text << " -> " << once;
    EXPECT_EQ(redact_text(once, std::nullopt), once) << shape.text;
  }
}

// The home directory written with its bytes percent-encoded or its slashes
// escaped as JSON writes them.
TEST(RedactText, HomeInEncodedForms) {
  const std::optional<std::string> home = std::string("/home/alice");
  const TextCase cases[] = {
      {"open file%3A%2F%2F%2Fhome%2Falice%2Fnotes", home, "open file%3A%2F%2F<home>%2Fnotes"},
      {"p=%2fhome%2falice%2fx&q=1", home, "p=<home>%2fx&q=1"},
      {"p=%2Fhome%2F%61lice%2Fx", home, "p=<home>%2Fx"},
      {"{\"p\":\"\\/home\\/alice\\/x\"}", home, "{\"p\":\"<home>/x\"}"},
      {"%2Fhome%2Falicia%2Fx", home, "<path>%2Fx"},
      {"%2Fhome%2Fbob%2Fx and %2Fhome%2Fbob", home, "<path>%2Fx and %2Fhome%2Fbob"},
      {"100%25 done, %2 left", home, "100%25 done, %2 left"},
      // A home that is the root alone hides no one: the slashes stay, and
      // a second pass finds nothing new.
      {"copied /etc/hosts to /srv/x", std::string("/"), "copied /etc/hosts to /srv/x"},
      {"PRIVATE KEY o|1:\n00:+-/-01---Z", std::string("/"), "PRIVATE KEY o|1:\n00:+-/-01---Z"},
  };
  for (const auto& c : cases) {
    const std::string once = redact_text(c.input, c.home);
    EXPECT_EQ(once, c.expected) << c.input;
    EXPECT_EQ(redact_text(once, c.home), once) << c.input;
  }
}

// The new rules' exact output, where the place of the marker matters: what
// stays around a secret is what diagnostics read.
TEST(RedactText, FormRulesKeepTheirSurroundings) {
  const std::optional<std::string> none;
  const TextCase cases[] = {
      {"Authorization: Digest username=\"bob\", response=\"abc\"\nnext", none,
       "Authorization: Digest [redacted]\nnext"},
      {"{\"m\":\"Authorization: NTLM abc=\",\"n\":1}", none,
       "{\"m\":\"Authorization: NTLM [redacted]\",\"n\":1}"},
      {"password: >\n  Hunter2\n  more\nuser: bob", none, "password: >\n  [redacted]\nuser: bob"},
      {"key:\nnext: 1", none, "key:\nnext: 1"},
      {"run --password Hunter2 --verbose", none, "run --password [redacted] --verbose"},
      {"docker login --password-stdin < f", none, "docker login --password-stdin < f"},
      {"machine h login bob password Hunter2\n", none, "machine h login bob password [redacted]\n"},
      {"the password is wrong", none, "the password is wrong"},
      {"<password>Hunter2</password><user>bob</user>", none,
       "<password>[redacted]</password><user>bob</user>"},
      {"密码是abc，请保存\n下一行", none, "密码是[redacted]\n下一行"},
      {"https://bob:pa#ss@host/x?y=1", none, "https://<redacted>@host/x?<redacted>"},
      {"id pk_live_51H8abcdEFGHijklMNOP0123.", none, "id [redacted]."},
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----\nabc\n-----END PGP PRIVATE KEY BLOCK-----", none,
       "-----BEGIN PGP PRIVATE KEY BLOCK-----[redacted]-----END PGP PRIVATE KEY BLOCK-----"},
      {"the PRIVATE KEY ----- is here", none, "the PRIVATE KEY ----- is here"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_text(c.input, c.home), c.expected) << c.input;
}

// A log line's prefix (time, level, source) is no part of what the line
// says: what a rule reads at a line's start it reads after the prefix. A
// Markdown table's header names what its columns hold.
TEST(RedactText, LogPrefixesAndTableColumns) {
  const std::optional<std::string> none;
  const TextCase cases[] = {
      {"[2025-01-01T00:00:00.000Z][WARN][tarnix_lib::cloud] | DB_PASSWORD | Pw1x |", none,
       "[2025-01-01T00:00:00.000Z][WARN][tarnix_lib::cloud] | DB_PASSWORD | [redacted] |"},
      {"Dec 17 09:19:47 host app[412]: ENV DB_PASSWORD Pw2x", none,
       "Dec 17 09:19:47 host app[412]: ENV DB_PASSWORD [redacted]"},
      {"2025-01-01 12:00:00,123 - app.db - ERROR - db:5432:app:bob:Pw3x", none,
       "2025-01-01 12:00:00,123 - app.db - ERROR - db:5432:app:bob:[redacted]"},
      {"<34>Dec 17 09:19:47 host sshd[1]: *:*:*:postgres:Pw4x", none,
       "<34>Dec 17 09:19:47 host sshd[1]: *:*:*:postgres:[redacted]"},
      {"[12:00:01][INFO] Password:\n[12:00:01][INFO] Pw9x", none,
       "[12:00:01][INFO] Password:\n[12:00:01][INFO] [redacted]"},
      // A column whose header names a credential, the header kept.
      {"| user | password | note |\n|---|:---:|---|\n| bob | Pw5x | old |\n| amy | Pw6x | |", none,
       "| user | password | note |\n|---|:---:|---|\n| bob | [redacted] | old |\n"
       "| amy | [redacted] | |"},
      {"| Name | Password | Notes |\n|---|---|---|", none,
       "| Name | Password | Notes |\n|---|---|---|"},
      {"| Key | Value |\n|---|---|\n| API_KEY | Tok0x |\n| sort | name |", none,
       "| Key | Value |\n|---|---|\n| API_KEY | [redacted] |\n| sort | name |"},
      {"| model | max_tokens |\n|---|---|\n| m1 | 4096 |", none,
       "| model | max_tokens |\n|---|---|\n| m1 | 4096 |"},
      {"[INFO] | host | token |\n[INFO] |---|---|\n[INFO] | a | Tok7x |", none,
       "[INFO] | host | token |\n[INFO] |---|---|\n[INFO] | a | [redacted] |"},
      // Text before a row that closes with '|'.
      {"saw: | api_key | Key8x |", none, "saw: | api_key | [redacted] |"},
      // A line with text before its bars is no delimiter row, before or after
      // its value is masked: the row above it is no header.
      {"| name | password |\n|---|---|\n| bob | Pw5x |\nkey: ||", none,
       "| name | password |\n|---|---|\n| bob | [redacted] |\nkey: [redacted]"},
      // A replacement that begins a line is what the line says, no field of
      // a log prefix: the value after a label is masked already.
      {"Password:\n[redacted] b", none, "Password:\n[redacted] b"},
      {"[12:00:01][INFO] Password:\n[12:00:01][INFO] [redacted] Pw9x", none,
       "[12:00:01][INFO] Password:\n[12:00:01][INFO] [redacted] Pw9x"},
      {"apiKey\"Bearer:\nD b", none, "apiKey\"Bearer:\n[redacted] b"},
      // A delimiter row after a label is no value: the row above it stays a
      // header.
      {"Password:\n|---|---|", none, "Password:\n|---|---|"},
      {"| a | password:\n|---|---|\n| b | Pw7x |", none,
       "| a | password:\n|---|---|\n| b | [redacted] |"},
      // What only looks like a prefix or an entry stays.
      {"[12:00:01][INFO] built at 12:30:45 in 3 s", none,
       "[12:00:01][INFO] built at 12:30:45 in 3 s"},
      {"ERROR: ENV is not set", none, "ERROR: ENV is not set"},
  };
  for (const auto& c : cases) {
    const std::string once = redact_text(c.input, c.home);
    EXPECT_EQ(once, c.expected) << c.input;
    EXPECT_EQ(redact_text(once, c.home), once) << c.input;
  }
}

// Structured events carry the same keys as members, header pairs and named
// headers, in any letter case; a member that only says "key" keeps a plain
// word and an object.
TEST(RedactJsonValue, KeysByForm) {
  auto value = nlohmann::json::parse(R"({
    "DB_PASS": "p1", "pw": "p2", "AccountKey": "Zm9v", "client-key-data": "LS0t",
    "headers": [["Ocp-Apim-Subscription-Key", "k1"], ["Accept", "*/*"]],
    "har": [{"Name": "x-goog-api-key", "Value": "k2"}, {"key": "SMTP_PASS", "val": "k3"}],
    "jwk": {"kty": "RSA", "n": "pub", "e": "AQAB", "d": "priv", "p": "p", "q": "q"},
    "sort": {"key": "name"}, "key": {"id": 1}, "max_tokens": 4096, "passed": 3,
    "content_hash": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
    "note": "tok\\u0065n=abc"
  })");
  redact_json_value(value, std::nullopt);
  const auto expected = nlohmann::json::parse(R"({
    "DB_PASS": "[redacted]", "pw": "[redacted]", "AccountKey": "[redacted]",
    "client-key-data": "[redacted]",
    "headers": [["Ocp-Apim-Subscription-Key", "[redacted]"], ["Accept", "*/*"]],
    "har": [{"Name": "x-goog-api-key", "Value": "[redacted]"},
            {"key": "SMTP_PASS", "val": "[redacted]"}],
    "jwk": {"kty": "RSA", "n": "pub", "e": "AQAB", "d": "[redacted]", "p": "[redacted]",
            "q": "[redacted]"},
    "sort": {"key": "name"}, "key": {"id": 1}, "max_tokens": 4096, "passed": 3,
    "content_hash": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
    "note": "token=[redacted]"
  })");
  EXPECT_EQ(value, expected);
}

TEST(ContainsSecret, SecretsButNotPathsAddressesOrMail) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=\n-----END OPENSSH PRIVATE KEY-----",
       true},
      {"password: hunter2-correct", true},
      {"API_KEY=9f8e7d6c5b4a39281706f5e4d3c2b1a0", true},
      {"Authorization: Bearer abcdefghijklmnop", true},
      {"token ghp_abcdefghijklmnopqrstuvwxyz0123456789", true},
      {"see /home/alice/notes and https://h/items?page=2", false},
      {"write to alice@example.com", false},
      {"# Usage\n\nRun the script with --verbose and a count of 3.", false},
      {"", false},
  };
  for (const auto& [text, secret] : cases) EXPECT_EQ(contains_secret(text), secret) << text;
}

// A rule that masks a value on a later line than the words that point to
// it (a here-document's body, a value announced by the sentence before)
// leaves the text between them read as well: a second pass, which no
// longer sees the value, reads it the same.
TEST(RedactText, ValuesOnLaterLinesLeaveTheTextBeforeThemRead) {
  const std::optional<std::string> none;
  const TextCase cases[] = {
      {"mysql -u root <<EOF https://h/x#access_token=zzz\nS3cret\nEOF\n", none,
       "mysql -u root <<EOF https://h/x#<redacted>\n[redacted]\nEOF\n"},
      {"docker login --password-stdin <<END token=T1\nP4ss\nEND", none,
       "docker login --password-stdin <<END token=[redacted]\n[redacted]\nEND"},
      {"Here is your new password, sent to alice@example.com\nhunter2\n", none,
       "Here is your new password, sent to [redacted]\n[redacted]\n"},
      {"Use this token for https://bob:pw1@host/x\n\nTk9Lm2Qv7\n", none,
       "Use this token for https://<redacted>@host/x\n\n[redacted]\n"},
  };
  for (const auto& c : cases) {
    const std::string once = redact_text(c.input, c.home);
    EXPECT_EQ(once, c.expected) << c.input;
    EXPECT_EQ(redact_text(once, c.home), once) << c.input;
    EXPECT_EQ(redact_text_in_parts(c.input, c.home, 3), once) << c.input;
  }
}

// A value under a credential word alone on its line is one word of
// printable ASCII; a line another rule masked in part is read as it was
// (it held a byte of another script or a blank), and so is the value
// under a label line a replacement made shorter.
TEST(RedactText, ValueUnderALabelAloneReadsTheSameOnceMaskedInPart) {
  const std::optional<std::string> none;
  const TextCase cases[] = {
      {"パスワード\nJp7NextLn2\n", none, "パスワード\n[redacted]\n"},
      {"合言葉\nkey:' !\x84\xf5T\n", none, "合言葉\nkey:'[redacted]\n"},
      {"Xk9Lm2Qv7Rt4Wz8Pn3Hs6Jd5Yb1234 密码\nabc123\n", none, "[redacted] 密码\nabc123\n"},
      {"パスワード\nパスワードを入力してください。\n", none,
       "パスワード\nパスワードを入力してください。\n"},
  };
  for (const auto& c : cases) {
    const std::string once = redact_text(c.input, c.home);
    EXPECT_EQ(once, c.expected) << c.input;
    EXPECT_EQ(redact_text(once, c.home), once) << c.input;
    EXPECT_EQ(redact_text_every_rule(c.input, c.home), once) << c.input;
    EXPECT_EQ(redact_text_in_parts(c.input, c.home, 3), once) << c.input;
  }
}

// A table row that opens a private key or a here-document feeding a
// credential heads no table, though a delimiter row follows it: the body
// takes that row. The cell that opens the body stays for the body's rule.
TEST(RedactText, TableRowThatOpensABody) {
  const std::optional<std::string> none;
  const TextCase cases[] = {
      {"| name | password | cmd |\n|---|---|---|\n| bob | Pw5x | read -r API_TOKEN <<EOF\n"
       "|---|---|---|\nT0k9\nEOF\n",
       none,
       "| name | password | cmd |\n|---|---|---|\n| bob | [redacted] | read -r API_TOKEN <<EOF\n"
       "[redacted]\nEOF\n"},
      {"| password | cat <<EOF\n|---|---|\nS3cret\nEOF\n", none,
       "| password | cat <<EOF\n[redacted]\nEOF\n"},
      {"| name | password |\n|---|---|\n| bob | docker login --password-stdin <<EOF\nS3cretPw\nEOF",
       none,
       "| name | password |\n|---|---|\n| bob | docker login --password-stdin "
       "<<EOF\n[redacted]\nEOF"},
      {"| name | password |\n|---|---|\n| bob | -----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAK\n"
       "-----END RSA PRIVATE KEY-----",
       none,
       "| name | password |\n|---|---|\n| bob | -----BEGIN RSA PRIVATE "
       "KEY-----[redacted]-----END RSA PRIVATE KEY-----"},
      {"| DB_PASSWORD | -----BEGIN RSA PRIVATE KEY-----\n|---|---|\nMIIEowIBAAK\n", none,
       "| DB_PASSWORD | -----BEGIN RSA PRIVATE KEY-----[redacted]"},
  };
  for (const auto& c : cases) {
    const std::string once = redact_text(c.input, c.home);
    EXPECT_EQ(once, c.expected) << c.input;
    EXPECT_EQ(redact_text(once, c.home), once) << c.input;
  }
}

// A table's header is read with its folders taken out, as a second pass
// reads it: a name that fits a column's name only once its folder is
// replaced names the column on the first pass as well.
TEST(RedactText, TableHeaderReadsAsItDoesWithItsFoldersTakenOut) {
  const std::optional<std::string> home = "/home/bob";
  const std::string path_header = "| /tmp/" + std::string(60, 'A') + "/apiKey |";
  const std::string home_header = "| Path | Token for /home/bob/" + std::string(44, 'B') + "/x |";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {path_header + "\n|---|\n| Tok9Secret |\n", "| <path>/apiKey |\n|---|\n| [redacted] |\n"},
      {home_header + "\n|---|---|\n| a | Tok9Secret |",
       "| Path | Token for <home>/" + std::string(44, 'B') + "/x |\n|---|---|\n| a | [redacted] |"},
      {"| File (/home/amy/x) | Password |\n|---|---|\n| a | Pw5x |",
       "| File (<path>/x) | Password |\n|---|---|\n| a | [redacted] |"},
  };
  for (const auto& [input, expected] : cases) {
    const std::string once = redact_text(input, home);
    EXPECT_EQ(once, expected) << input;
    EXPECT_EQ(redact_text(once, home), once) << input;
  }
}

// A here-document fed to a credential command is read the same behind a
// log line's prefix (a time stamp, a level, a source) as without one.
TEST(RedactText, HereDocumentBehindALogPrefix) {
  const std::optional<std::string> none;
  const char* const prefixes[] = {
      "",
      "[2025-01-01T00:00:00.000Z][WARN][tarnix_lib::cloud] ",
      "2025-01-01 12:00:00,123 - app.db - ERROR - ",
      "Dec 17 09:19:47 host deploy[412]: ",
      "<34>Dec 17 09:19:47 host sshd[1]: ",
      "E1217 09:19:47.123456 12 main.go:42] ",
      "2025-01-01T12:00:00.123Z  INFO deploy: ",
      "[12:00:01][INFO] ",
  };
  const std::pair<const char*, const char*> commands[] = {
      {"password <<EOF\nHdPw4471\nEOF\nnext", "password <<EOF\n[redacted]\nEOF\nnext"},
      {"mysql -u root --password <<'END'\n  HdPw4471\nEND",
       "mysql -u root --password <<'END'\n[redacted]\nEND"},
      {"docker login -u bob --password-stdin <<-EOF\n\tHdPw4471\n\tEOF",
       "docker login -u bob --password-stdin <<-EOF\n[redacted]\n\tEOF"},
      {"passwd bob <<EOF\r\nHdPw4471\r\nHdPw4471\r\nEOF", "passwd bob <<EOF\r\n[redacted]\r\nEOF"},
  };
  for (const char* prefix : prefixes) {
    for (const auto& [command, expected] : commands) {
      const std::string input = std::string(prefix) + command;
      const std::string once = redact_text(input, none);
      EXPECT_EQ(once, std::string(prefix) + expected) << input;
      EXPECT_EQ(redact_text(once, none), once) << input;
      EXPECT_EQ(redact_text_in_parts(input, none, 3), once) << input;
    }
    // After a line that says "login", "password <<EOF" is no .netrc entry
    // whose password is "<<EOF": the body is the secret. A here-string's
    // word is.
    const std::string login = std::string(prefix) + "docker login -u bob r.example.com\n";
    const std::pair<std::string, std::string> after_login[] = {
        {login + prefix + "password <<EOF\nHdPw4471\nEOF",
         login + prefix + "password <<EOF\n[redacted]\nEOF"},
        {login + prefix + "password <<< HdPw4471", login + prefix + "password <<< [redacted]"},
    };
    for (const auto& [input, expected] : after_login) {
      const std::string once = redact_text(input, none);
      EXPECT_EQ(once, expected) << input;
      EXPECT_EQ(redact_text(once, none), once) << input;
    }
  }
}

// The value on the line under a credential word alone on its line is read
// the same on a second pass: a line that a replacement went into (here one
// that took a control byte, which had kept the line from being one word)
// is not taken whole then.
TEST(RedactText, ValueUnderACredentialWordAloneReadsTheSameTwice) {
  const std::optional<std::string> none;
  const TextCase cases[] = {
      {"凭据\nKey:\x7f", none, "凭据\nKey:[redacted]"},
      {"パスワード\nHunter2xyz\n", none, "パスワード\n[redacted]\n"},
  };
  for (const auto& c : cases) {
    const std::string once = redact_text(c.input, c.home);
    EXPECT_EQ(once, c.expected) << c.input;
    EXPECT_EQ(redact_text(once, c.home), once) << c.input;
  }
}

// The content of an element named by its key attribute, once replaced on
// a line of its own, stays as it is: a second pass does not take it with
// the line break before it.
TEST(RedactText, ElementContentReplacedOnItsOwnLineReadsTheSameTwice) {
  const std::optional<std::string> none;
  for (const char* input :
       {"<<l name=\"Pass\">\n<value>", "<entry key=\"db.password\">\n  Xq7vLm2\n</entry>"}) {
    const std::string once = redact_text(input, none);
    EXPECT_EQ(redact_text(once, none), once) << input;
  }
  EXPECT_EQ(redact_text("<entry key=\"db.password\">\n  Xq7vLm2\n</entry>", none),
            "<entry key=\"db.password\">[redacted]</entry>");
}

// A table row that ends with a label reads the line below it: once that
// line is masked as the label's value, the row reads the same on a second
// pass (under a "password" column it is a cell of that column then).
TEST(RedactText, TableRowAboveAMaskedValueReadsTheSameTwice) {
  const std::optional<std::string> none;
  for (const char* input : {"| password |\n|-\n| abc key:\n |-\n| x", "|pass:|-\n |-"}) {
    const std::string once = redact_text(input, none);
    EXPECT_NE(once, input);
    EXPECT_EQ(redact_text(once, none), once) << input;
  }
}

// A line left as "key=[redacted]" is read again unless the rest of it is
// quiet: here a here-document's command, whose body a second pass reads
// otherwise once the value is masked.
TEST(RedactText, LineLeftAsKeyAndMarkerReadsTheSameTwice) {
  const std::optional<std::string> none;
  const TextCase cases[] = {
      {"<<s PASS=u|\no", none, nullptr},
      {"request failed: token=abc52006 status 401\nPassword:\nHunter2xyz\n", none,
       "request failed: token=[redacted] status 401\nPassword:\n[redacted]\n"},
  };
  for (const auto& c : cases) {
    const std::string once = redact_text(c.input, c.home);
    if (c.expected) {
      EXPECT_EQ(once, c.expected) << c.input;
    }
    EXPECT_EQ(redact_text(once, c.home), once) << c.input;
  }
}

// A value that reads as random after a label is read the same on a second
// pass: one that a replacement follows at once ran on further before it.
TEST(RedactText, RandomValueAfterALabelReadsTheSameTwice) {
  const std::optional<std::string> none;
  for (const char* input : {"1=V61616V1=V6dV16V=V16V1V1=V6dV16V=V16VV16V", "a=Ab1=Xy7kLm2qRt"}) {
    const std::string once = redact_text(input, none);
    EXPECT_EQ(redact_text(once, none), once) << input;
  }
  EXPECT_EQ(redact_text("a=Ab1=Xy7kLm2qRt", none), "a=Ab1=[redacted]");
}

// A value that holds a credential word among other signs is a value, not
// the name of a credential: under a key that only says "key", an address
// whose query holds "토큰" ("token") is masked whole at once, not cut at its
// query first and then masked whole on a second pass.
TEST(RedactText, ValueHoldingACredentialWordAmongSignsIsNoLabel) {
  const std::optional<std::string> none;
  const TextCase cases[] = {
      {"key: |\n  ---tps://asp?pega\xed\x86\xa0\xed\x81\xb0XJl\n", std::string("/ho/alice"),
       "key: |\n  [redacted]\n"},
      {"key: |\n  abc?pega\xed\x86\xa0\xed\x81\xb0XJl\n", none, "key: |\n  [redacted]\n"},
      {"key = a/password\n", none, "key = [redacted]\n"},
      // A name is still a label.
      {"key: DB_PASSWORD\n", none, "key: DB_PASSWORD\n"},
      {"key: db.password\n", none, "key: db.password\n"},
  };
  for (const auto& c : cases) {
    const std::string once = redact_text(c.input, c.home);
    EXPECT_EQ(once, c.expected) << c.input;
    EXPECT_EQ(redact_text(once, c.home), once) << c.input;
  }
}

// A table whose cells are parted by blanks, tabs, commas or semicolons has
// the cell under a column naming a credential taken out of every row, its
// header after a log prefix or not, until a line is no row of it; a text
// cut into parts reads it as a whole.
TEST(RedactText, ColumnsUnderACredentialHeaderInEveryRow) {
  const std::optional<std::string> none;
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"Host   User   Password\nweb1   app    Kq4Lm8Zx2\nweb2   app    Kr7Lp3Wy9\nsaw 2 hosts",
       "Host   User   Password\nweb1   app    [redacted]\nweb2   app    [redacted]\nsaw 2 hosts"},
      {"[2025-01-01T00:00:00.000Z][INFO][app] id,login,password\n1,ann,Cs8Vb2Nm4\n2,bob,Ct3Wm7Pq1",
       "[2025-01-01T00:00:00.000Z][INFO][app] "
       "id,login,password\n1,ann,[redacted]\n2,bob,[redacted]"},
      {"login\tsecret\tnote\nbob\tTv5Rq9Lp2\tok", "login\tsecret\tnote\nbob\t[redacted]\tok"},
      // A row of another shape ends the table; a yes or no stays.
      {"user;password\nbob;Sc3Mn7Bx5\nnot a row\ncarl;Sd4Kx8Lm2",
       "user;password\nbob;[redacted]\nnot a row\ncarl;Sd4Kx8Lm2"},
      {"name,password set\nbob,yes", "name,password set\nbob,yes"},
      {"Skill    Version\ndocx     1.4.0", "Skill    Version\ndocx     1.4.0"},
  };
  for (const Case& c : cases) {
    const std::string once = redact_text(c.input, none);
    EXPECT_EQ(once, c.expected) << c.input;
    EXPECT_EQ(redact_text(once, none), once) << c.input;
    for (const std::size_t parts : {2u, 3u, 5u})
      EXPECT_EQ(redact_text_in_parts(c.input, none, parts), once) << c.input;
  }
}

// Values after separators, labels and verbs of other forms, in configs,
// prose, SQL and shell lines; and the figures beside them that stay.
TEST(RedactText, ValuesAfterArrowsVerbsHeadersAndPhrases) {
  const std::optional<std::string> none;
  const TextCase cases[] = {
      // Arrows between a credential key and its value.
      {"webhook secret -> Vb7qLm2xTz9K now", none, "webhook secret -> [redacted] now"},
      {"api_token → qR4vX8mZ2pLw9TkN", none, "api_token → [redacted]"},
      {"node->next = prev", none, "node->next = prev"},
      // Multi-word local credential words joined by '_' as keys.
      {R"({"user":"ola","mot_de_passe":"Pm3#vLq8"})", none,
       R"({"user":"ola","mot_de_passe":"[redacted]"})"},
      {"رمز_المرور=Yt5vBq9LmZ", none, "رمز_المرور=[redacted]"},
      // A credential header set by a server's configuration; a header's
      // name as a value stays.
      {"add_header X-Auth-Token Qw8eRt5yUi2oPz;", none, "add_header X-Auth-Token [redacted];"},
      {"RequestHeader set Authorization \"Token r7Tk2LmQ9vXz4NbW\"", none,
       "RequestHeader set Authorization \"Token [redacted]\""},
      {"token_header: X-Auth-Token", none, "token_header: X-Auth-Token"},
      {"header X-Api-Key is missing", none, "header X-Api-Key is missing"},
      // Recovery phrases after labels of any language.
      {"backup phrase: ranch tiger oval mercy baby salad lava cloth orbit fancy joke mule", none,
       "backup phrase: [redacted]"},
      {"恢复词：ranch tiger oval mercy baby salad lava cloth orbit fancy joke mule", none,
       "恢复词：[redacted]"},
      {"error: ranch tiger oval mercy baby salad lava cloth orbit fancy joke mule", none,
       "error: ranch tiger oval mercy baby salad lava cloth orbit fancy joke mule"},
      // A credential changed to a value, in Chinese prose.
      {"数据库密码设置为 Hn4!qPz8Lw，请查收", none, "数据库密码设置为 [redacted]，请查收"},
      {"密码改成了 8 位", none, "密码改成了 8 位"},
      // SQL: values under credential columns, a random value in a table
      // named for secrets, and the passwords of SQL Server's procedures.
      {"INSERT INTO accounts (login, passwd) VALUES ('ola', 'Fz8#kq2L'), ('jan', 'Rt5!mm0P');",
       none,
       "INSERT INTO accounts (login, passwd) VALUES ('ola', '[redacted]'), ('jan', "
       "'[redacted]');"},
      {"insert into credentials (service, secret) values ('smtp', 'Lp9vQ2xWm7Kt');", none,
       "insert into credentials (service, secret) values ('smtp', '[redacted]');"},
      {"INSERT INTO settings (name, value) VALUES ('theme', 'Lp9vQ2xWm7Kt');", none,
       "INSERT INTO settings (name, value) VALUES ('theme', 'Lp9vQ2xWm7Kt');"},
      {"EXEC sp_addlogin @loginame = 'rpt', @passwd = 'W3x!pLq8';", none,
       "EXEC sp_addlogin @loginame = 'rpt', @passwd = '[redacted]';"},
      {"EXEC sp_password 'Old#Pass1', 'N3w!Pass2', 'sa';", none,
       "EXEC sp_password '[redacted]', '[redacted]', 'sa';"},
      // An SQL string's prefix (N'...' of national characters, E'...' with
      // escapes) leaves the whole string to be the value.
      {"ALTER LOGIN app WITH PASSWORD = N'Vq7!kd2Lx9', CHECK_POLICY = ON;", none,
       "ALTER LOGIN app WITH PASSWORD = N'[redacted]', CHECK_POLICY = ON;"},
      {"password=E'Rz4#mQ8\\tw'", none, "password=E'[redacted]'"},
      {"name = N'Ola'", none, "name = N'Ola'"},
      // A label made a count, a limit or a length by the word after it
      // gives a figure; a code or a password after the label alone is
      // still masked.
      {"PIN length: 6 digits, attempts left: 3", none, "PIN length: 6 digits, attempts left: 3"},
      {"토큰 한도: 8192, 사용량: 5120 (62%)", none, "토큰 한도: 8192, 사용량: 5120 (62%)"},
      {"密码长度：8", none, "密码长度：8"},
      {"PIN: 4821", none, "PIN: [redacted]"},
      {"토큰: Xk9#mLq2vT", none, "토큰: [redacted]"},
      {"password used: Hx7#kLm2q", none, "password used: [redacted]"},
      // A quoted name or a path among the words that qualify a label.
      {"Enter passphrase for key '/srv/keys/deploy_ed25519': Wq8!zLm3Tx", none,
       "Enter passphrase for key '/srv/keys/deploy_ed25519': [redacted]"},
      {"Enter passphrase for /srv/keys/id_rsa: Wq8!zLm3Tx", none,
       "Enter passphrase for /srv/keys/id_rsa: [redacted]"},
      {"Enter passphrase for key '/srv/keys/deploy_ed25519':", none,
       "Enter passphrase for key '/srv/keys/deploy_ed25519':"},
      {"token for https://example.com: abc", none, "token for https://example.com: abc"},
      // A property list's credential key and its string, on one line or two.
      {"<key>ClientSecret</key>\n\t<string>v8Qz2LmX4pTk</string>", none,
       "<key>ClientSecret</key>\n\t<string>[redacted]</string>"},
      {"<key>SessionToken</key><string>aB3dE5gH7</string><key>Title</key><string>Notes</string>",
       none,
       "<key>SessionToken</key><string>[redacted]</string><key>Title</key><string>Notes</string>"},
      // A single-quoted echo writes its '$' as it is.
      {"echo 'Tq$9vLm2Xz' | podman login -u ci --password-stdin quay.io", none,
       "echo '[redacted]' | podman login -u ci --password-stdin quay.io"},
      {"echo \"$REG_TOKEN\" | podman login -u ci --password-stdin quay.io", none,
       "echo \"$REG_TOKEN\" | podman login -u ci --password-stdin quay.io"},
      // A prompt's value glued to its colon; "pass phrase" in two words.
      {"Enter pass phrase for server.key:Zq7!mWx2", none,
       "Enter pass phrase for server.key:[redacted]"},
      {"Enter pass phrase:Zq7!mWx2", none, "Enter pass phrase:[redacted]"},
      // A digest after its algorithm's name and a blank stays.
      {"archive (SHA-512 "
       "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a089f86d081884c7d659a2feaa0"
       "c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08) verified",
       none,
       "archive (SHA-512 "
       "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a089f86d081884c7d659a2feaa0"
       "c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08) verified"},
      {"SHA-1: 2fd4e1c67a2d28fced849ee1bb76e7391b93eb12", none,
       "SHA-1: 2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
      // A value that only refers to a variable is no secret; a default
      // given in the reference is.
      {"token: ${GITEA_TOKEN}\npassword: $SMTP_PASSWORD", none,
       "token: ${GITEA_TOKEN}\npassword: $SMTP_PASSWORD"},
      {"with:\n  api-key: ${{ secrets.SONAR_TOKEN }}\n  secret: {{ vault_smtp_secret }}", none,
       "with:\n  api-key: ${{ secrets.SONAR_TOKEN }}\n  secret: {{ vault_smtp_secret }}"},
      {"password: ${SMTP_PASSWORD:-Lq7!vRz2}", none, "password: ${SMTP_PASSWORD:-[redacted]}"},
      {"password=$smtp_pw_x9", none, "password=[redacted]"},
      // A credential key, a copula and a value; a label qualified by a few
      // words; a code announced on the line before it.
      {"sso: client_secret was Kd7#pLm2Wq9z, retrying", none,
       "sso: client_secret was [redacted], retrying"},
      {"the wifi password at the cabin is Pine#Lake2291", none,
       "the wifi password at the cabin is [redacted]"},
      {"senha da fila=Zr5*kmq8Lt2w", none, "senha da fila=[redacted]"},
      {"token body=abc", none, "token body=abc"},
      {"Mã xác minh của bạn là\n  Kq4Zt8Lm2Vx7", none, "Mã xác minh của bạn là\n  [redacted]"},
      // FTP clients' logins in their scripts.
      {"ftp -n host <<END\nuser deploy Lm4!xQz8Rt\nput a.tar\nEND", none,
       "ftp -n host <<END\nuser deploy [redacted]\nput a.tar\nEND"},
      {"lftp -e 'open -u sync,Tw9#qLp2Xz sftp://nas' ", none,
       "lftp -e 'open -u sync,[redacted] sftp://nas' "},
      {"ps -u root,daemon -o pid", none, "ps -u root,daemon -o pid"},
      // Figures after a credential word and a few more.
      {"token quota reached: used 4096 of 8192 tokens today", none,
       "token quota reached: used 4096 of 8192 tokens today"},
      // An SVG path's data is no random token.
      {"<path d=\"M3 10h4v4H3zm6-6h12v2H9zm0 6h12v2H9zm0 6h12v2H9z\"/>", none,
       "<path d=\"M3 10h4v4H3zm6-6h12v2H9zm0 6h12v2H9zm0 6h12v2H9z\"/>"},
  };
  for (const auto& c : cases) {
    const std::string once = redact_text(c.input, c.home);
    EXPECT_EQ(once, c.expected) << c.input;
    EXPECT_EQ(redact_text(once, c.home), once) << c.input;
  }
}

}  // namespace
}  // namespace tarnix::redact

// A text that ends inside a command's words is read within its bounds: the
// text is copied into a buffer of its own size, without the terminating
// byte a string keeps after it, so that the sanitizer sees a read past it.
TEST(RedactText, TextsEndingInsideACommandAreReadWithinTheirBounds) {
  for (const std::string_view text :
       {std::string_view("rsync --password-file=<(echo \""), std::string_view("echo "),
        std::string_view("x | echo '"), std::string_view("printf \"%s\" \"")}) {
    const auto buffer = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), buffer.get());
    const std::string_view exact(buffer.get(), text.size());
    const std::string out = tarnix::redact::redact_text(exact, std::nullopt);
    EXPECT_EQ(tarnix::redact::redact_text(out, std::nullopt), out) << text;
  }
}
