// A large text is redacted in parts side by side, cut at line starts that no
// rule reads across: on mixed text whose constructs run over several lines
// (private keys, labels with their value on the next line, folded values,
// .netrc entries, tables, wrapped tokens, JSON strings with escaped line
// breaks, continued commands and headers, elements whose content runs over
// lines), the parted scan gives the bytes a
// whole scan gives, however many parts it is cut into. The lines that only
// the home folder and path rules can change are passed over by the others:
// the bytes are those every rule on every line gives.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "redact/redact.h"

namespace tarnix::redact {
namespace {

constexpr const char* kPartsTestHome = "/home/someone";

// Blocks of text, each ending with a line feed, several of which hold a
// secret that only a rule reading over lines finds.
class MultiLineMix {
 public:
  // With `open_keys`, some private keys have no end line: such a key takes
  // the rest of the text, which is then never cut.
  MultiLineMix(unsigned seed, bool open_keys) : random_(seed), open_keys_(open_keys) {}

  std::string make(std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += block();
    return text;
  }

 private:
  int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  std::string token(int size) {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    for (int i = 0; i < size; ++i) out.push_back(kChars[pick(62)]);
    return out;
  }
  std::string base64_line(int size) {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (int i = 0; i < size; ++i) out.push_back(kChars[pick(64)]);
    return out;
  }
  std::string n() { return std::to_string(pick(100000)); }
  std::string eol() { return pick(8) == 0 ? "\r\n" : "\n"; }

  std::string block() {
    switch (pick(28)) {
      case 0: {
        std::string key = "-----BEGIN RSA PRIVATE KEY-----" + eol();
        for (int i = pick(30); i >= 0; --i) key += base64_line(64) + eol();
        return key + "-----END RSA PRIVATE KEY-----" + eol();
      }
      case 1: {
        std::string key = "PuTTY-User-Key-File-3: ssh-rsa\nPrivate-Lines: 3\n";
        for (int i = 0; i < 3; ++i) key += base64_line(64) + "\n";
        return key + "Private-MAC: " + token(40) + "\n";
      }
      case 2:
        return "{\"msg\":\"line one\\npassword: " + token(12) + "\\nuser: " + n() +
               "\\nsecond line\",\"level\":\"warn\"}" + eol();
      case 3:
        return "| Name | Value |" + eol() + "|------|-------|" + eol() + "| DB_PASSWORD | " +
               token(10) + " |" + eol() + "| region | eu-" + n() + " |" + eol();
      case 4:
        return "Password:" + std::string(pick(2) == 0 ? "  " : "") + eol() + token(14) + eol();
      case 5:
        return "Your API key is:" + eol() + eol() + "  " + token(32) + eol();
      case 6:
        return "新密码如下：" + eol() + token(9) + eol();
      case 7:
        return "Recovery codes:\n" + n() + "-" + n() + "\n" + n() + "-" + n() + "\n" + n() + "-" +
               n() + "\n";
      case 8:
        return "password: |" + eol() + "  " + token(12) + eol() + "  " + token(8) + eol() +
               "user: bob" + eol();
      case 9:
        return "secret: >-\n    " + token(16) + "\n\n    " + token(6) + "\nnext: 1\n";
      case 10:
        return "machine example.com\n  login bob\n  password " + token(10) + "\n";
      case 11:
        return "token: eyJhbGciOiJIUzI1NiJ9." + base64_line(40) + "\n  " + base64_line(30) + "." +
               base64_line(20) + "\n";
      case 12:
        return "curl --password \\\n  " + token(12) + " https://example.com/x?id=" + n() + "\n";
      case 13:
        return pick(2) == 0 ? "Authorization: Basic " + base64_line(20) + "\n " + base64_line(12) +
                                  "\nHost: h\n"
                            : "sent Bearer " + eol() + token(30) + eol();
      case 14:
        return "config:\n  api_key: " + token(24) + "\n  timeout: " + n() + "\n";
      case 15:
        return "aws_secret_access_key =\n" + token(40) + "\n";
      case 16:
        return "[2026-12-17T03:00:03Z ERROR tarnix_lib::http] request failed: " +
               std::string("{\"headers\":{\"Authorization\":\"Bearer ") + token(40) +
               "\"},\"status\":401}" + eol();
      case 17:
        return "echo start,\ncontinued=" + token(20) + ";\nvalue.\n.next " + n() + "\n";
      case 18:
        return "key = \\\n  " + token(16) + "\nother \\\n  line\n";
      case 19:
        return "  indented " + n() + " under " + std::string(kPartsTestHome) + "/.agents/skills/x" +
               n() + "\n\tand a tab\n";
      case 20:
        return "GET https://api.example.com/v1/items?page=" + n() + "&token=" + token(16) +
               " answered 200" + eol();
      case 21:
        return "mysql -u root -p" + token(10) + " -h db" + eol();
      case 22:
        return "\n\n";
      case 23:
        // An element's content runs on to the next '<', over lines.
        return pick(2) == 0 ? "<ns:apiKey>\n" + token(20) + "\n" + token(20) + "\n</ns:apiKey>\n"
                            : "note <password>" + token(12) + "\nmore text\nand more\n";
      case 24:
        // A key without its end line takes the rest of the text.
        return open_keys_ && pick(4) == 0 ? "-----BEGIN PRIVATE KEY-----\n" + base64_line(64) + "\n"
                                          : block();
      case 25:
        // A line left as "key=[redacted]", and a line whose query is cut,
        // before lines that read the line above them.
        return "[2026-12-17T03:00:03Z ERROR tarnix_lib::http] request failed: token=" + token(8) +
               " status 401" + eol() + (pick(2) == 0 ? "Password:" + eol() + token(12) : n()) +
               eol();
      case 26:
        return "GET https://api.example.com/v1/items/" + n() + "?page=" + n() + " answered 503" +
               eol() + (pick(2) == 0 ? "  continued " + n() : "| password |" + eol() + "| x |") +
               eol();
      default:
        return "[2026-12-17T03:00:00Z INFO tarnix_lib::library::deploy] deployed skill-" + n() +
               " into " + std::string(kPartsTestHome) + "/code/skill-" + n() + " and /tmp/out-" +
               n() + "/x" + eol();
    }
  }

  std::mt19937 random_;
  bool open_keys_;
};

// `text` redacted whole keeps no `secret`, and reads the same cut into two
// to eight parts.
void expect_masked_alike_in_parts(const std::string& text, std::string_view secret) {
  const std::optional<std::string> none;
  const std::string whole = redact_text(text, none);
  EXPECT_EQ(whole.find(secret), std::string::npos) << whole;
  for (std::size_t parts = 2; parts <= 8; ++parts)
    EXPECT_EQ(redact_text_in_parts(text, none, parts), whole) << text << " in " << parts;
}

TEST(RedactInParts, AnyNumberOfPartsGivesTheWholeScansBytes) {
  const std::optional<std::string> home = std::string(kPartsTestHome);
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const std::string text = MultiLineMix(seed, seed > 4).make(24 << 10);
    const std::string whole = redact_text_in_parts(text, home, 1);
    ASSERT_NE(whole, text) << "seed " << seed;
    // Many parts: a cut near nearly every line start the rule allows.
    for (const std::size_t parts : {2, 3, 7, 16, 61, 250}) {
      const std::string parted = redact_text_in_parts(text, home, parts);
      if (parted == whole) continue;
      std::size_t at = 0;
      while (at < parted.size() && at < whole.size() && parted[at] == whole[at]) ++at;
      const std::size_t from = at > 80 ? at - 80 : 0;
      ADD_FAILURE() << "seed " << seed << ", " << parts << " parts differ at byte " << at
                    << "\nparted: " << parted.substr(from, 200)
                    << "\nwhole:  " << whole.substr(from, 200);
      break;
    }
  }
}

// A private key without its end line takes everything after it, however
// far: no part starts there.
TEST(RedactInParts, AKeyWithoutItsEndTakesTheRestOfTheText) {
  const std::optional<std::string> home = std::string(kPartsTestHome);
  std::string text = "start\n-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n";
  for (int line = 0; text.size() < (64u << 10); ++line)
    text += "[INFO] step " + std::to_string(line) + " done\n";
  const std::string whole = redact_text_in_parts(text, home, 1);
  EXPECT_EQ(whole, "start\n-----BEGIN PRIVATE KEY-----[redacted]");
  for (const std::size_t parts : {2, 8, 64})
    EXPECT_EQ(redact_text_in_parts(text, home, parts), whole);
}

// A text above the size from which redact_text() cuts it into parts of its
// own accord.
TEST(RedactInParts, ALargeTextRedactedAsAWhole) {
  const std::optional<std::string> home = std::string(kPartsTestHome);
  const std::string text = MultiLineMix(42, false).make((4u << 20) + (128u << 10));
  const std::string parted = redact_text(text, home);
  const std::string whole = redact_text_in_parts(text, home, 1);
  EXPECT_TRUE(parted == whole) << parted.size() << " bytes against " << whole.size();
  EXPECT_EQ(parted.find(std::string(kPartsTestHome) + "/"), std::string::npos);
}

// Where `a` and `b` first differ, with the text around it.
std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t from = at > 80 ? at - 80 : 0;
  return "at byte " + std::to_string(at) + "\nquiet lines passed over: " + a.substr(from, 200) +
         "\nevery rule on every line: " + b.substr(from, 200);
}

// A carriage return alone on a here-document's command line, which an
// address's fragment takes in on the first pass, leaves its body whole: no
// part starts inside it.
TEST(RedactInParts, AHereDocumentBodyAfterALoneCarriageReturnIsNotCut) {
  for (const std::string text :
       {"read -r <<EOT https://h/#x\r TOKEN\nHunter2xyz\nmore\nEOT\n",
        "cat <<EOF > https://h/#a\r .pgpass\nHunter2xyz\nEOF\n", "<<y://#\r PASS\n\\"})
    expect_masked_alike_in_parts(text, "Hunter2xyz");
}

// A replacement that takes a '<' inside a start tag leaves the tag whole on
// the next pass: the content of the element it opens, naming a credential,
// runs on over the lines after it, and no part starts there.
TEST(RedactInParts, AnElementWhoseTagAReplacementClosesIsNotCut) {
  const std::string text =
      "x <apiKey a=\"token\":\"Ab3dEf6hIj9kLm2n<x\">\nHunter2xyz\nmore text\n"
      "and more\n";
  expect_masked_alike_in_parts(text, "Hunter2xyz");
}

// An expect script's prompt for a secret behind text that only reads as
// a log prefix once a value in it is masked: the answer on the next line is
// masked on the second pass, and no part starts there.
TEST(RedactInParts, AnExpectPromptAfterMaskedTextIsNotCut) {
  const std::string text =
      "start\n[2026-12-1 <dc:pw@host.example expect \"Password: \"\nexp_send \"Dt8xyz\\n\"\n";
  expect_masked_alike_in_parts(text, "Dt8xyz");
}

// A quotation mark that none before it closes does not carry the command
// a here-string is fed to back over a line break: the line reads the same
// when a part starts with it.
TEST(RedactInParts, AnOpenQuoteReadsNoCommandOverALineBreak) {
  const std::optional<std::string> none;
  for (const std::string text :
       {"passwd\n\"<<<e", "docker login --password-stdin\nsay \"<<< x1\n"}) {
    const std::string whole = redact_text(text, none);
    EXPECT_EQ(whole, text);
    for (std::size_t parts = 2; parts <= 8; ++parts)
      EXPECT_EQ(redact_text_in_parts(text, none, parts), whole) << text << " in " << parts;
  }
  // A quoted text over lines that a pipe feeds to such a command: no part
  // starts inside it.
  const std::string quoted =
      "start\nprintf 'Hunter2xyz\nmore words\n' | smbpasswd -s -a bob\nend\n";
  expect_masked_alike_in_parts(quoted, "Hunter2xyz");
}

// Lines that hold nothing but the home folder and paths are passed over by
// every other rule: on text whose constructs run over lines, and on lines
// one word or character away from a rule, the bytes are those every rule
// reading every line gives.
TEST(RedactQuietLines, MixedTextReadsAsEveryRuleReadsIt) {
  const std::optional<std::string> home = std::string(kPartsTestHome);
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const std::string text = MultiLineMix(seed, seed > 4).make(24 << 10);
    const std::string quiet = redact_text(text, home);
    const std::string every = redact_text_every_rule(text, home);
    EXPECT_TRUE(quiet == every) << "seed " << seed << " " << first_difference(quiet, every);
    EXPECT_TRUE(redact_text(quiet, home) == quiet) << "seed " << seed;
  }
}

TEST(RedactQuietLines, LinesNextToARuleReadAsEveryRuleReadsThem) {
  const std::string h = kPartsTestHome;
  const std::string quiet =
      "[2026-12-17T03:00:00Z INFO tarnix_lib::library::deploy] deployed into " + h +
      "/.agents/skills/x and /tmp/out-3/y";
  const std::vector<std::string> cases = {
      quiet,
      // A path prefix whose component is what the home folder became.
      "/var/" + h + "/x", "/var//home/someone/x", h + "/bin:" + h + "/x " + h + "x/y",
      "/opt/<home>/x <path>/y", "copied /tmp/a/b and /usr/lib/c/d to /Users/bob/e",
      // Rules that need no credential key.
      "db.example.com:5432:mydb:alice:Hunter2xyz", "  db-1.example.com:5432:mydb:alice:Hunter2xyz",
      "at 12:30:00 db:5432:x:y:Hunter2xyz", "run -u alice:Hunter2xyz now", "mysql -pHunter2xyz db",
      "sshpass -p Hunter2xyz ssh host", "zip -P Hunter2xyz out.zip a", "redis-cli -a Hunter2xyz",
      "GRANT ALL TO bob IDENTIFIED BY Hunter2xyz", "Bearer abcdefghijklmnop123",
      "Basic YWxpY2U6aHVudGVyMg==", "hooks.slack.com/services/T0000/B0000/abcdefghij",
      "GET /bot123456:ABCDEFGHIJKLMNOPQRSTUVWXYZabcd1234 failed",
      "ghp_ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij", "id AKIAABCDEFGHIJKLMNOP here",
      "sk-abcdefghij1234567890klmnop", "npm_abcdefghijklmnopqrstuvwxyz0123456789",
      "commit Xk9Lm2Qv7Rt4Wz8Pn3Hs6Jd5Yb", "run Xk9Lm2Qv7Rt4Wz8Pn3Hs6Jd5Yb now",
      "ab3D/x9Kq/Zr7T/m2Pw/Yh4N/c8Vb/Qe5R", "requirepass Hunter2xyz", "masterauth Hunter2xyz",
      "ENV DB_PASSWORD Hunter2xyz", "aws configure set aws_secret_access_key Hunter2xyz",
      // Credential words split, joined or in other languages.
      "p.a.s.s.w.o.r.d = Hunter2xyz", "pass word: Hunter2xyz", "api key = Hunter2xyz",
      "the to ken is Hunter2xyz", "le mot de passe est Hunter2xyz", "la clave es Hunter2xyz",
      "le jeton: Hunter2xyz", "la chiave segreta è Hunter2xyz", "klucz: Hunter2xyz",
      "Passwort ist: Hunter2xyz", "x-code=Hunter2xyz", "auth_code=Hunter2xyz",
      // Constructs over lines, each ending in a line that alone is quiet.
      "Password:\nHunter2xyz", "Here is your new password\nHunter2xyz\n",
      "Use this token\n\nHunter2xyz\n", "docker login --password-stdin <<EOF\nHunter2xyz\nEOF",
      "read -r API_TOKEN <<-'END'\n\tHunter2xyz\n\tEND", "set -gx OPENAI_KEY Hunter2xyz",
      "setenv GITLAB_TOKEN Hunter2xyz", "Datenbank-Kennwort:\nHunter2xyz",
      "Your recovery codes:\nabcd-1234\nefgh-5678", "machine host login bob\npassword Hunter2xyz",
      "| user | password |\n|---|---|\n| bob | Hunter2xyz |", "<password>\nHunter2xyz\n</password>",
      "-----BEGIN RSA PRIVATE KEY-----\nMIIEabc\nshort\n-----END RSA PRIVATE KEY-----",
      "Authorization: Bearer\n  abcdefghijklmnop123", "key: |\n  Hunter2xyz\n  more",
      // Addresses, e-mail addresses, quotation marks and escapes.
      "x=1 alice@example.com", "see https://u:p@example.com/x?a=1 and /tmp/a/b",
      "GET https://api.example.com/v1/x?page=3&sort=name answered 503", "a http://x.org/y#frag b",
      "two https://a.com/b?c=1 and http://d.com/e?f=2", "https://a.com/x?y=1https://b.com/?z",
      "to=https://a.com/p?q=1 " + h + "/z?x", "file:///tmp/a/b?x=1",
      "https://example.com:8443/home/someone/x?y", "ftp://host/bot1:x",
      "https://a.com/?" + h + "/x", "https://a.com/x?" + h + " " + h + "/y", "%2Fhome%2Fbob%2Fx",
      "\"name\": \"x\"", "say \\u0070assword=Hunter2xyz"};
  for (const bool with_home : {true, false}) {
    const std::optional<std::string> home =
        with_home ? std::optional<std::string>(h) : std::nullopt;
    for (const std::string& line : cases) {
      for (const std::string& text : {line, line + "\n" + quiet, quiet + "\n" + line + "\n",
                                      quiet + "\n" + line + "\n" + quiet + "\n" + line}) {
        const std::string got = redact_text(text, home);
        const std::string every = redact_text_every_rule(text, home);
        EXPECT_TRUE(got == every) << text << "\n" << first_difference(got, every);
        EXPECT_EQ(redact_text(got, home), got) << text;
      }
    }
  }
  const std::optional<std::string> home = h;
  EXPECT_EQ(redact_text(quiet, home),
            "[2026-12-17T03:00:00Z INFO tarnix_lib::library::deploy] deployed into "
            "<home>/.agents/skills/x and <path>/y");
}

}  // namespace
}  // namespace tarnix::redact
