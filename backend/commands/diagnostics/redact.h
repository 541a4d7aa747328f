// Redaction of what leaves the machine in a diagnostics bundle.
//
// Pure functions of their input and the user's home directory text: they
// take out the home directory, the user or volume component of absolute
// paths, the user name, password, query and fragment of web addresses,
// bearer tokens in free text, and the values of JSON members whose keys name
// credentials.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarnix::commands::diagnostics {

// The path prefixes whose following component is replaced, in the order
// they are applied. A prefix holding a backslash has the backslash as its
// separator, the others the slash.
inline constexpr std::array<std::string_view, 14> kPathPrefixes = {
    "/Users/", "/home/", "/Volumes/", "/private/",   "/opt/",       "/var/",       "/etc/",
    "/tmp/",   "/root/", "/usr/",     "C:\\Users\\", "D:\\Users\\", "E:\\Users\\", "F:\\Users\\"};

// Words that mark a JSON member's key as a credential when its lower-cased
// (ASCII) form contains one of them.
inline constexpr std::array<std::string_view, 8> kCredentialKeyWords = {
    "token", "password", "secret", "authorization", "api_key", "apikey", "api-key", "cookie"};

// The home rule, then redact_after_prefix() for each of kPathPrefixes in
// order, then redact_url_queries(), then redact_bearer_tokens(). The home
// rule replaces every occurrence of `home` (exact, left to right, without
// overlaps, even inside a longer name) by "<home>"; an absent or empty home
// skips it.
//   home "/Users/al": "/Users/alice/x" -> "<home>ice/x"
std::string redact_text(std::string_view text, const std::optional<std::string>& home);

// Each occurrence of `prefix`, the component after it (whatever characters
// it holds, up to the next separator) and that separator become "<path>" and
// the separator; a prefix with no separator after it is left as it is, with
// everything after it.
//   "/Users/bob/x" -> "<path>/x";  "/Users/bob" -> "/Users/bob"
//   "/Users/alice and /Users/bob/x" -> "<path>/Users/bob/x"
std::string redact_after_prefix(std::string_view text, std::string_view prefix);

// Web addresses in free text, line by line and word by word (words are
// split at single spaces; line feeds and the spacing are kept). In a word,
// every "http://" or "https://" (any letter case, also inside the word)
// starts an address:
//  - a user name or password in it ("https://user:pass@host") becomes
//    "https://<redacted>@host";
//  - from its first "?" or "#" on, the address becomes "?<redacted>" or
//    "#<redacted>": the rest of the word when the address begins the word,
//    else up to the next '"' that no backslash escapes (the end of a quoted
//    address), or the rest of the word when there is none.
//   "https://h/items?page=2" -> "https://h/items?<redacted>"
//   "(https://h/a#access_token=x)" -> "(https://h/a#<redacted>"
//   {"u":"https://h/a?q=1","v":2} -> {"u":"https://h/a?<redacted>","v":2}
std::string redact_url_queries(std::string_view text);

// "Bearer" (any letter case, not preceded by a letter or digit), blanks, and
// the token after them: the token (the characters A-Z a-z 0-9 - . _ ~ + /
// and trailing "=") becomes "[redacted]".
//   "Authorization: Bearer abc.def=" -> "Authorization: Bearer [redacted]"
std::string redact_bearer_tokens(std::string_view text);

// Redacts `value` in place: a string through redact_text(); arrays element
// by element; an object member whose key names a credential (see
// kCredentialKeyWords) gets the string "[redacted]" whatever its value, the
// others are redacted in turn. Keys, null, booleans and numbers are kept.
void redact_json_value(nlohmann::json& value, const std::optional<std::string>& home);

}  // namespace tarnix::commands::diagnostics
