// Redaction of what leaves the machine: error reports, telemetry, the
// diagnostics summary and bundle.
//
// One detector, pure functions of their input and the user's home
// directory text. It takes out the home directory, the user or volume
// component of absolute paths, the user name, password, query and fragment
// of addresses of any scheme, every value after a credential word of any
// language (key=value, key: value, JSON members, headers, YAML, XML, command
// lines and their options, .netrc, .pgpass, Markdown tables, configuration
// directives and statements, the line after a label such as "Password:"),
// bearer and other authorization credentials, private keys, tokens of
// vendors' shapes, any token of 20 characters or more that reads as random
// (unless it is a labelled digest, a UUID or a request id) and e-mail
// addresses. It runs as one left-to-right scan, linear in its input.
//
// The engine (scan.cpp: the left-to-right scan; stable.cpp: the passes that
// keep redacting twice the same as once; parts.cpp: large texts in parts;
// quiet.cpp: the lines no rule but the folder rules can start on) asks the
// families of rules, one file each (addresses, keys, key_values, labels,
// commands, settings, sql, tables, tokens, randomness, label_values,
// personal, paths, places). rules.h is how they see each other and
// words.h holds their word lists.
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
inline constexpr std::array<std::string_view, 25> kCredentialKeyWords = {
    "token",      "password",       "passwd",       "passphrase", "passcode",
    "secret",     "authorization",  "apikey",       "authkey",    "cookie",
    "credential", "privatekey",     "sessionid",    "privkey",    "mnemonic",
    "seedphrase", "recoveryphrase", "recoverycode", "backupcode", "otpseed",
    "passwort",   "kennwort",       "wachtwoord",   "senha",      "contrasena"};
inline constexpr std::array<std::string_view, 12> kCredentialKeyNames = {
    "auth", "pwd", "session", "sid",   "sig",  "signature",
    "pass", "pw",  "passkey", "creds", "cred", "psk"};

// True when `key` names a credential, as above.
bool names_credential(std::string_view key);

// The text with what the detector finds replaced: JSON escapes decoded
// first (\uXXXX and \/, so that "tok\u0065n" reads "token"; escapes of
// control characters, '"' and '\' stay); then, in one scan:
//  - the home folder, as written or with any of its bytes percent-encoded
//    (even inside a longer name), becomes "<home>"; an absent or empty home
//    skips it;
//  - each kPathPrefixes entry (plain or percent-encoded) and the component
//    after it, up to its separator, become "<path>";
//  - an address's user name and password become "<redacted>" and its query
//    or fragment "?<redacted>" or "#<redacted>": the rest of the word (split
//    at spaces and line feeds) when the address begins it, else up to the
//    next '"' that no backslash escapes;
//  - secrets and e-mail addresses become "[redacted]", the text around them
//    (a key, its separator, quotation marks) kept.
// Redacting the result again changes nothing.
//   home "/Users/al": "/Users/alice/x" -> "<home>ice/x"
//   "/Users/bob/x" -> "<path>/x";  "password: hunter2" -> "password: [redacted]"
//   "postgres://u:pw@db/x?token=1" -> "postgres://<redacted>@db/x?<redacted>"
//   "max_tokens=4096", "sha256: <64 hex digits>", "req_011CS..." stay.
std::string redact_text(std::string_view text, const std::optional<std::string>& home);

// redact_text() with the text cut into at most `parts` parts, whatever its
// size: redact_text() scans a text of 4 MiB or more in parts side by side,
// each starting at a line start that no rule reads across, found near an
// even share of the text. With `parts` 1 the text is scanned whole. Both
// give the same bytes; tests and the fuzz target hold them to it.
std::string redact_text_in_parts(std::string_view text, const std::optional<std::string>& home,
                                 std::size_t parts);

// redact_text() with every rule asked on every line, none passed over as
// quiet (a line that holds nothing any rule but the home folder's and the
// path prefixes' starts from); the same bytes. Tests hold the two to it.
std::string redact_text_every_rule(std::string_view text, const std::optional<std::string>& home);

// True when redact_text() would take out anything other than a path (the
// home folder, another user's folder), an e-mail address, an address's
// query or a user name without a password: a credential, a private key or a
// token. Values in an address's query count by their own keys.
bool contains_secret(std::string_view text);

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
