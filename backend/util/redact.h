// Redaction of what leaves the machine in a diagnostics bundle.
//
// Pure functions of their input and the user's home directory text: they
// take out the home directory, the user or volume component of absolute
// paths, the user name, password, query and fragment of addresses of any
// scheme, the values of keys that name credentials by their form (in JSON
// values and in free text: form bodies, JSON text, headers, YAML, XML,
// command lines, .netrc, labels of the interface's languages), bearer and
// other authorization credentials, private keys, prefixed high-entropy
// tokens of any vendor, secrets of well-known shapes and e-mail addresses.
// Each pass is a hand-written scanner, linear in the length of its input.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarnix::redact {

// The path prefixes whose following component is replaced, in the order
// they are applied. A prefix holding a backslash has the backslash as its
// separator, the others the slash.
inline constexpr std::array<std::string_view, 14> kPathPrefixes = {
    "/Users/", "/home/", "/Volumes/", "/private/",   "/opt/",       "/var/",       "/etc/",
    "/tmp/",   "/root/", "/usr/",     "C:\\Users\\", "D:\\Users\\", "E:\\Users\\", "F:\\Users\\"};

// A key names a credential when its ASCII-lower-cased form, without '_',
// '-', '.' and spaces, contains one of kCredentialKeyWords, or when its last
// word (words split at other characters and at camelCase humps; words that
// say how the value is written, such as "data", "b64" or "value", passed
// over) is one of kCredentialKeyNames, ends in "pass" (not "bypass",
// "compass", ...) or "pw", or is "key" or "keys" (not after "sort",
// "primary", "cache", "shortcut", ...).
//   accessToken, client_secret, X-Api-Key, Set-Cookie, private_key,
//   sessionId, user_pwd, x-auth, sig, authKey, passcode, pass, DB_PASS, pw,
//   AccountKey, Ocp-Apim-Subscription-Key, client-key-data: credentials;
//   session_count, sig-tools, author, sort key, bypass: not.
// A value under such a key is kept when the key's last word makes it a
// count ("max_tokens=4096", "token_count: 3") and the value is digits, when
// the last word makes it a digest's label ("token_sha256") and the value is
// 32 or more hexadecimal digits, and when the key only says "key" and the
// value is a plain lower-case word ("key: name") or, without digits, the
// name of a credential (key="DbPassword", whose secret is the value beside
// it).
inline constexpr std::array<std::string_view, 13> kCredentialKeyWords = {
    "token",  "password", "passwd", "passphrase", "passcode",   "secret",   "authorization",
    "apikey", "authkey",  "cookie", "credential", "privatekey", "sessionid"};
inline constexpr std::array<std::string_view, 11> kCredentialKeyNames = {
    "auth", "pwd", "session", "sid", "sig", "signature", "pass", "pw", "passkey", "creds", "cred"};

// True when `key` names a credential, as above.
bool names_credential(std::string_view key);

// JSON escapes decoded first (\uXXXX and \/, so that "tok\u0065n" reads
// "token"; escapes of control characters, '"' and '\' stay), then the home
// rule, the bodies of private keys (any "BEGIN ... PRIVATE KEY" container,
// PGP and SSH2 blocks, PuTTY key files), redact_after_prefix() for each of
// kPathPrefixes in order and the same prefixes percent-encoded,
// redact_url_queries(), user names and passwords of percent-encoded
// addresses, secrets in address paths, redact_credential_values(), client
// passwords ("mysql -pX", "sshpass -p X"), values after credential words of
// the interface's languages followed by ':', '=', '：', '＝' or a particle
// ("密码是X", "パスワードは X", "비밀번호는 X"), values after a blank or in
// markup ("--password X", .netrc's "password X", "<password>X</password>",
// <add key="DbPassword" value="X"/>), redact_bearer_tokens(), Basic
// credentials, redact_token_shapes() and redact_emails(). The home rule
// replaces every occurrence of `home`, as written or with any of its bytes
// percent-encoded (left to right, without overlaps, even inside a longer
// name), by "<home>"; an absent or empty home skips it.
//   home "/Users/al": "/Users/alice/x" -> "<home>ice/x"
//   home "/home/al": "p=%2Fhome%2Fal%2Fx" -> "p=<home>%2Fx"
std::string redact_text(std::string_view text, const std::optional<std::string>& home);

// True when `text` holds a secret that redact_text() would take out: a
// private key, a value under a credential word, a password on a command
// line, an authorization credential or a token of a known shape. Home
// folders, paths, address queries and e-mail addresses alone are no secret.
bool contains_secret(std::string_view text);

// Each occurrence of `prefix`, the component after it (whatever characters
// it holds, up to the next separator) and that separator become "<path>" and
// the separator; a prefix with no separator after it is left as it is, with
// everything after it.
//   "/Users/bob/x" -> "<path>/x";  "/Users/bob" -> "/Users/bob"
//   "/Users/alice and /Users/bob/x" -> "<path>/Users/bob/x"
std::string redact_after_prefix(std::string_view text, std::string_view prefix);

// Addresses in free text, line by line and word by word (words are split
// at single spaces; line feeds and the spacing are kept). In a word, every
// "://" after a scheme name (a letter, then letters, digits, '+', '-', '.';
// any scheme: https, wss, ftp, postgres, ...) starts an address:
//  - a user name or password in it ("https://user:pass@host") becomes
//    "https://<redacted>@host";
//  - from its first "?" or "#" on, the address becomes "?<redacted>" or
//    "#<redacted>": the rest of the word when the address begins the word,
//    else up to the next '"' that no backslash escapes (the end of a quoted
//    address), or the rest of the word when there is none.
//   "https://h/items?page=2" -> "https://h/items?<redacted>"
//   "(https://h/a#access_token=x)" -> "(https://h/a#<redacted>"
//   "postgres://u:pw@db/x?token=1" -> "postgres://<redacted>@db/x?<redacted>"
//   {"u":"https://h/a?q=1","v":2} -> {"u":"https://h/a?<redacted>","v":2}
std::string redact_url_queries(std::string_view text);

// Values of credential keys (names_credential()) in free text become
// "[redacted]":
//  - key=value and key: value (also key：value, key＝value, key是value),
//    the key unquoted: the value up to a blank, line break or one of
//    & , ; " ' \ < > ) ] }, or its content when it is quoted; for a key
//    holding "cookie" or "authorization" (a header) the rest of the line (or
//    of the quoted string the header is written in), after the scheme word
//    of an authorization of any scheme ("Basic ", "Digest ",
//    "AWS4-HMAC-SHA256 "); a value on the lines after the key (a YAML block
//    after '|' or '>', or lines indented deeper than the key's);
//  - "key": value and \"key\": value (JSON text, also escaped inside a JSON
//    string): a string's content, or a bare or bracketed value as a whole,
//    which becomes the string "[redacted]";
//  - ["key", "value"] (a header list of pairs): the second string's content;
//  - {"name": "key", "value": value} (or "key", "header" for "name"): the
//    value's; the private members of a JSON web key ("d", "p", "q", ...) on
//    a line that names its "kty".
// A value that is "bearer" and a token is left to redact_bearer_tokens().
//   "grant_type=refresh_token&refresh_token=r1&client_secret=s1"
//     -> "grant_type=refresh_token&refresh_token=[redacted]&client_secret=[redacted]"
//   {"password":{"a":1},"n":2} -> {"password":"[redacted]","n":2}
//   "Cookie: a=1; b=2" -> "Cookie: [redacted]"
std::string redact_credential_values(std::string_view text);

// "Bearer" (any letter case, not preceded by a letter or digit), separators
// (blanks, line breaks, ':', "%20", U+00A0, the escapes \n \r \t), and the
// token after them: the token (the characters A-Z a-z 0-9 - . _ ~ + / and
// trailing "=") becomes "[redacted]".
//   "Authorization: Bearer abc.def=" -> "Authorization: Bearer [redacted]"
//   "bearer%20abc" -> "bearer%20[redacted]"
std::string redact_bearer_tokens(std::string_view text);

// Secrets of well-known shapes, not preceded by a letter, digit, '_', '-'
// or '.', become "[redacted]": "sk-" and 20 or more of A-Z a-z 0-9 _ - with
// at least two digits (sk-proj-..., sk-ant-...); "ghp_", "gho_", "ghu_",
// "ghs_", "ghr_" and 20 or more letters and digits; "github_pat_" and 20 or
// more letters, digits and '_'; "AKIA" or "ASIA" and exactly 16 upper-case
// letters and digits; JSON web tokens: "eyJ" and base64url text, '.', 8 or
// more base64url characters and the optional '.' and signature, each of the
// first two parts 8 characters or more, its parts and dots possibly split
// over lines; secrets of other vendors' shapes (xox?-, sk_live_, AIza,
// glpat-, npm_, hf_, SG.); and any prefixed token: a short prefix (one to
// four words of letters and digits, 24 characters at most, not a digest's
// label such as "sha256"), '_', '-' or '.', and 16 or more letters and
// digits of high entropy (letters and digits mixed, or a quarter upper-case
// among lower-case, and 3 bits per character or more), to the end of its
// word.
//   "key sk-abcdefghij0123456789 ok" -> "key [redacted] ok";  "sk-learn" stays
std::string redact_token_shapes(std::string_view text);

// E-mail addresses become "[redacted]": a local part of up to 64 of
// A-Z a-z 0-9 . _ % + -, '@', and a domain with a dot whose last label is
// two letters or more. "git@host" (a repository address) and "pkg@1.2.3"
// stay.
//   "from alice.b@example.co.uk." -> "from [redacted]."
std::string redact_emails(std::string_view text);

// Redacts `value` in place: a string through redact_text(); arrays element
// by element, except that the second element of a two-element array whose
// first is a string naming a credential (a header pair such as
// ["Cookie", "sid=1"]) becomes "[redacted]"; an object member whose key
// names a credential (names_credential()) gets the string "[redacted]"
// (whatever its value, except the figures names_credential() keeps and,
// under a key that only says "key", an object or array, which is redacted
// in turn), and so do the "value" (or "val") of an object whose "name",
// "key" or "header" names a credential and the private members of a JSON
// web key (an object with "kty"); the others are redacted in turn. Keys,
// null, booleans and numbers are kept.
void redact_json_value(nlohmann::json& value, const std::optional<std::string>& home);

}  // namespace tarnix::redact
