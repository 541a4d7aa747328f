#include "redact/redact.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "util/huge_pages.h"

namespace tarnix::redact {

namespace {

constexpr std::string_view kMarker = "[redacted]";

// Longest key a key/value rule looks back over, and longest scheme name.
constexpr std::size_t kMaxKeyLength = 64;
constexpr std::size_t kMaxSchemeLength = 32;
// Longest local part of an e-mail address.
constexpr std::size_t kMaxLocalPartLength = 64;

constexpr std::size_t npos = std::string_view::npos;

// Classes of ASCII characters, looked up rather than compared: the scan
// asks them of every byte.
enum CharClass : std::uint8_t {
  kAlphaClass = 1,
  kDigitClass = 2,
  kShapeClass = 4,   // letters, digits, '_', '-', '.'
  kRandomClass = 8,  // letters, digits, '_', '-', '+'
  kBase64UrlClass = 16,
};
constexpr std::array<std::uint8_t, 256> char_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t cls = 0;
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (alpha) cls |= kAlphaClass;
    if (digit) cls |= kDigitClass;
    if (alpha || digit || c == '_' || c == '-') cls |= kShapeClass | kRandomClass | kBase64UrlClass;
    if (c == '.') cls |= kShapeClass;
    if (c == '+') cls |= kRandomClass;
    classes[static_cast<std::size_t>(c)] = cls;
  }
  return classes;
}
constexpr std::array<std::uint8_t, 256> kCharClasses = char_classes();

inline bool has_class(char c, std::uint8_t cls) {
  return (kCharClasses[static_cast<unsigned char>(c)] & cls) != 0;
}

constexpr struct {
  bool operator()(char c) const { return has_class(c, kAlphaClass); }
} is_alpha;
constexpr struct {
  bool operator()(char c) const { return has_class(c, kAlphaClass | kDigitClass); }
} is_alnum;
constexpr struct {
  bool operator()(char c) const { return c >= 'A' && c <= 'Z'; }
} is_upper;
constexpr struct {
  bool operator()(char c) const { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
} is_lower_or_digit;

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(text[at + i]) != word[i]) return false;
  return true;
}

// Whether `text` holds `word` at `at`.
bool has_at(std::string_view text, std::size_t at, std::string_view word) {
  return at <= text.size() && text.size() - at >= word.size() &&
         text.substr(at, word.size()) == word;
}
// Whether `text` holds the literal `word` at `at`.
template <std::size_t N>
bool has_at(std::string_view text, std::size_t at, const char (&word)[N]) {
  constexpr std::size_t size = N - 1;
  return at <= text.size() && text.size() - at >= size &&
         std::memcmp(text.data() + at, word, size) == 0;
}

// The end of the run of characters satisfying `pred` that starts at `from`.
template <class Pred>
std::size_t run_end(std::string_view text, std::size_t from, Pred pred) {
  while (from < text.size() && pred(text[from])) ++from;
  return from;
}

// ---- Web addresses ----

constexpr struct {
  bool operator()(char c) const { return is_alnum(c) || c == '+' || c == '-' || c == '.'; }
} is_scheme_char;

// The start of the scheme name before the "://" at `sep`: the letters,
// digits, '+', '-' and '.' before it, from the first letter on, no further
// back than `floor`; npos when there is no such name.
std::size_t scheme_start(std::string_view word, std::size_t floor, std::size_t sep) {
  std::size_t start = sep;
  while (start > floor && sep - start < kMaxSchemeLength && is_scheme_char(word[start - 1]))
    --start;
  while (start < sep && !is_alpha(word[start])) ++start;
  return start < sep ? start : npos;
}

// The first '"' at or after `from` that no backslash escapes; npos if none.
std::size_t unescaped_quote(std::string_view word, std::size_t from) {
  for (std::size_t i = from; i < word.size(); ++i) {
    if (word[i] == '\\')
      ++i;
    else if (word[i] == '"')
      return i;
  }
  return npos;
}

// ---- Credential keys ----

// The words of a key, lower-cased into one buffer: words are split at
// characters other than letters and digits (bytes of other scripts stay in
// their word), before an upper-case letter that follows a lower-case letter
// or a digit, and before the last upper-case letter of a run that a
// lower-case letter follows ("APIKey" -> "api", "key").
struct KeyWords {
  // Keys of up to kInline bytes (nearly all) are held without allocating
  // (and without clearing: only what add() and key_words() wrote is read).
  static constexpr std::size_t kInline = 96;
  std::array<char, kInline> inline_lower;
  std::string heap_lower;
  std::size_t length = 0;
  std::array<std::pair<std::uint16_t, std::uint16_t>, kInline / 2> inline_spans;
  std::vector<std::pair<std::size_t, std::size_t>> heap_spans;
  std::size_t count = 0;

  std::size_t size() const { return count; }
  std::string_view lowered() const {
    return length <= kInline ? std::string_view(inline_lower.data(), length)
                             : std::string_view(heap_lower);
  }
  std::string_view operator[](std::size_t i) const {
    const std::string_view lower = lowered();
    if (!heap_spans.empty())
      return lower.substr(heap_spans[i].first, heap_spans[i].second - heap_spans[i].first);
    return lower.substr(inline_spans[i].first, inline_spans[i].second - inline_spans[i].first);
  }
  void add(std::size_t begin, std::size_t end) {
    if (length <= kInline)
      inline_spans[count] = {static_cast<std::uint16_t>(begin), static_cast<std::uint16_t>(end)};
    else
      heap_spans.emplace_back(begin, end);
    ++count;
  }
};

constexpr struct {
  bool operator()(char c) const { return is_alnum(c) || static_cast<unsigned char>(c) >= 0x80; }
} is_word_byte;

KeyWords key_words(std::string_view key) {
  KeyWords out;
  out.length = key.size();
  if (key.size() <= KeyWords::kInline)
    for (std::size_t i = 0; i < key.size(); ++i) out.inline_lower[i] = lower(key[i]);
  else
    out.heap_lower = ascii_lower(key);
  std::size_t start = 0;
  const auto close = [&](std::size_t end) {
    if (end > start) out.add(start, end);
  };
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (!is_word_byte(c)) {
      close(i);
      start = i + 1;
    } else if (i > start && is_upper(c) &&
               (is_lower_or_digit(key[i - 1]) || (is_upper(key[i - 1]) && i + 1 < key.size() &&
                                                  key[i + 1] >= 'a' && key[i + 1] <= 'z'))) {
      close(i);
      start = i;
    }
  }
  close(key.size());
  return out;
}

// The last word of `key` (key_words()), or "" when it has none.
std::string last_key_word(std::string_view key) {
  const KeyWords words = key_words(key);
  return words.size() == 0 ? std::string() : std::string(words[words.size() - 1]);
}

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Words that say how a credential is written down, after the word naming it
// ("client-key-data", "password_b64").
constexpr std::array<std::string_view, 20> kContainerWords = {
    "data",      "value",     "val",       "b64",   "base64", "hex",     "str",
    "string",    "text",      "raw",       "bytes", "enc",    "pem",     "der",
    "encrypted", "plaintext", "cleartext", "plain", "blob",   "material"};
// Last words of a key whose value is the name a credential goes by: a
// header's, a field's, a variable's.
constexpr auto kCredentialNameWords = std::to_array<std::string_view>(
    {"header", "field", "param", "parameter", "var", "variable", "env", "name", "label"});
// Words that make a key a count, a limit or a rate: its number is no secret
// ("max_tokens", "token_count", "token_expires_in").
constexpr auto kCountWords = std::to_array<std::string_view>(
    {"tokens", "count", "counts", "len", "length", "size", "limit", "limits", "max", "min", "num",
     "number", "total", "ttl", "expiry", "expires", "age", "timeout", "index", "idx", "used",
     "remaining", "per", "rate", "seconds", "duration", "lifetime", "validity", "attempts",
     // Credentials counted ("Secrets: 0 found", "passwords: 3", "keys: 12
     // of 50 used").
     "secrets", "passwords", "credentials", "keys"});
// Words that make a key a digest's label ("content_hash", "token_sha256").
constexpr std::array<std::string_view, 12> kHashWords = {"hash", "hashes", "digest", "checksum",
                                                         "sha1", "sha256", "sha384", "sha512",
                                                         "md5",  "blake3", "etag",   "fingerprint"};
// Words before "key" that make it an ordinary key: of a sort, a table, a
// map, a shortcut.
constexpr std::array<std::string_view, 26> kOrdinaryKeyQualifiers = {
    "sort",  "primary",   "foreign", "shortcut",  "hot",        "cache",  "map",
    "dict",  "partition", "row",     "column",    "index",      "lookup", "group",
    "i18n",  "message",   "route",   "unique",    "react",      "object", "state",
    "store", "event",     "setting", "composite", "idempotency"};
// English words that end in "pass" without naming one.
constexpr std::array<std::string_view, 7> kPassLookAlikes = {
    "bypass", "compass", "surpass", "overpass", "underpass", "trespass", "encompass"};
// Words that hold a credential word without naming a credential: a
// tokenizer splits text into tokens.
constexpr std::array<std::string_view, 8> kNotCredentialWords = {
    "tokenizer",    "tokenizers", "tokenize",   "tokenized",
    "tokenization", "tokenizing", "detokenize", "detokenizer"};

// Credential words of the interface's languages and of other languages
// people write labels in, and the separators and particles that may follow
// them.
constexpr auto kLocalCredentialTerms = std::to_array<std::string_view>({"密码",
                                                                        "密碼",
                                                                        "密钥",
                                                                        "密鑰",
                                                                        "秘钥",
                                                                        "秘鑰",
                                                                        "密匙",
                                                                        "口令",
                                                                        "令牌",
                                                                        "授权码",
                                                                        "授權碼",
                                                                        "凭据",
                                                                        "憑據",
                                                                        "凭证",
                                                                        "憑證",
                                                                        "私钥",
                                                                        "私鑰",
                                                                        "验证码",
                                                                        "驗證碼",
                                                                        "访问令牌",
                                                                        "存取權杖",
                                                                        "助记词",
                                                                        "助記詞",
                                                                        "恢复短语",
                                                                        "恢復短語",
                                                                        "パスワード",
                                                                        "暗証番号",
                                                                        "秘密鍵",
                                                                        "トークン",
                                                                        "シークレット",
                                                                        "認証情報",
                                                                        "資格情報",
                                                                        "パスフレーズ",
                                                                        "シードフレーズ",
                                                                        "アクセスキー",
                                                                        "認証キー",
                                                                        "APIキー",
                                                                        "合言葉",
                                                                        "暗号キー",
                                                                        "비밀번호",
                                                                        "비번",
                                                                        "패스워드",
                                                                        "암호",
                                                                        "토큰",
                                                                        "비밀키",
                                                                        "비밀 키",
                                                                        "시크릿",
                                                                        "인증키",
                                                                        "인증 키",
                                                                        "액세스 키",
                                                                        "API 키",
                                                                        "contraseña",
                                                                        "Contraseña",
                                                                        "пароль",
                                                                        "Пароль",
                                                                        "ПАРОЛЬ",
                                                                        "mot de passe",
                                                                        "Mot de passe",
                                                                        "hasło",
                                                                        "Hasło",
                                                                        "şifre",
                                                                        "Şifre",
                                                                        "κωδικός",
                                                                        "ключ",
                                                                        "Ключ",
                                                                        "секрет",
                                                                        "Секрет",
                                                                        "токен",
                                                                        "Токен",
                                                                        "парольная фраза",
                                                                        "認証コード",
                                                                        "確認コード",
                                                                        "ワンタイムパスワード",
                                                                        "인증 코드",
                                                                        "인증코드",
                                                                        "인증번호",
                                                                        "код подтверждения",
                                                                        "Код подтверждения",
                                                                        "одноразовый код",
                                                                        "Одноразовый код",
                                                                        "PIN-код",
                                                                        "ПИН-код"});
// Password words of more of the world's most spoken languages.
constexpr auto kWorldPasswordWords = std::to_array<std::string_view>({
    "पासवर्ड",
    "कूटशब्द",
    "পাসওয়ার্ড",
    "পাসওয়ার্ড",
    "پاس ورڈ",
    "كلمة المرور",
    "كلمة السر",
    "رمز المرور",
    "رمز عبور",
    "گذرواژه",
    "పాస్‌వర్డ్",
    "పాస్వర్డ్",
    "கடவுச்சொல்",
    "પાસવર્ડ",
    "ಪಾಸ್‌ವರ್ಡ್",
    "ಪಾಸ್ವರ್ಡ್",
    "ਪਾਸਵਰਡ",
    "รหัสผ่าน",
    "የይለፍ ቃል",
    "Κωδικός",
    "ΚΩΔΙΚΟΣ",
    "συνθηματικό",
    "Συνθηματικό",
    "סיסמה",
    "סיסמא",
    "парола",
    "Парола",
    "лозинка",
    "Лозинка",
    "құпия сөз",
    "нууц үг",
    "šifra",
    "Šifra",
    "şifrə",
    "Şifrə",
});
template <std::size_t A, std::size_t B>
constexpr std::array<std::string_view, A + B> joined_words(
    const std::array<std::string_view, A>& first, const std::array<std::string_view, B>& second) {
  std::array<std::string_view, A + B> out{};
  for (std::size_t i = 0; i < A; ++i) out[i] = first[i];
  for (std::size_t i = 0; i < B; ++i) out[A + i] = second[i];
  return out;
}
constexpr auto kLocalCredentialWords = joined_words(kLocalCredentialTerms, kWorldPasswordWords);
constexpr std::array<std::string_view, 9> kLocalParticles = {"是", "为", "為", "は", "が",
                                                             "은", "는", "이", "가"};
constexpr std::array<std::string_view, 4> kLocalSeparators = {":", "=", "：", "＝"};
// Words that join a label to its value ("ist", "est", "es", "è", "é",
// "is", "это", a long dash), written in lower case.
constexpr auto kLabelCopulas = std::to_array<std::string_view>(
    {"ist", "lautet", "war", "est", "était", "es", "era", "è", "e'", "é", "is", "was", "are", "är",
     "er", "jest", "to", "это", "—", "–",
     // Vietnamese, Finnish, Czech and the South Slavic languages, Romanian,
     // Indonesian and Malay, Swahili, Greek, Arabic.
     "là", "on", "je", "este", "adalah", "ialah", "ni", "είναι", "هي", "هو"});
// Labels of secrets in languages written in Latin letters, in lower case:
// password, pass phrase, secret, token and key words of English, German,
// French, Spanish, Italian, Portuguese, Dutch, Polish, Turkish and the
// Scandinavian languages. Labels that are credential keys as well
// (names_credential()) are read here only when a copula follows them.
constexpr auto kLatinLabelWords = std::to_array<std::string_view>(
    {"password", "passphrase", "passcode", "passwort", "kennwort", "wachtwoord", "senha",
     "contraseña", "contrasena", "mot de passe", "secret", "secret key", "token", "api key",
     "access key", "private key", "schlüssel", "api-schlüssel", "geheimnis", "clé", "clef", "jeton",
     "clave", "secreto", "chiave", "segreto", "chave", "segredo", "palavra-passe", "sleutel",
     "hasło", "klucz", "parola", "şifre", "anahtar", "lösenord", "passord", "adgangskode",
     // Password words of other languages written in Latin letters.
     "mật khẩu", "mat khau", "jelszó", "jelszo", "heslo", "salasana", "tunnussana", "parolă",
     "kata sandi", "kata laluan", "nenosiri", "neno la siri", "kalmar sirri", "tembung sandi",
     "lozinka", "geslo", "slaptažodis", "parool", "contrasenya", "pasahitza", "wagwoord",
     "lykilorð", "fjalëkalimi", "haslo", "sifre", "sifra",
     // Short password words, and the key of a wireless network.
     "pw", "pwd", "wifi key", "wi-fi key", "wlan key", "wlan-key", "network key", "wireless key",
     "wpa key", "wifi pass", "wi-fi pass", "wlan pass", "wifi password", "wi-fi password",
     // Codes and keys that open an account: one-time and recovery codes,
     // PINs and wallet phrases.
     "verification code", "security code", "auth code", "one-time code", "one-time passcode",
     "sign-in code", "sign in code", "signin code", "access code", "confirmation code",
     "authentication code", "mfa code", "login code", "2fa code", "backup code", "backup codes",
     "recovery code", "recovery codes", "recovery key", "seed phrase", "pin", "pin2", "puk", "puk2",
     "cvv", "cvv2", "cvc", "cvc2", "otp", "bestätigungscode", "sicherheitscode",
     "verifizierungscode", "wiederherstellungsschlüssel", "code de vérification",
     "code de sécurité", "código de verificación", "código de seguridad", "código de verificação",
     "codice di verifica", "codice otp", "kod weryfikacyjny", "verificatiecode", "doğrulama kodu",
     "verifieringskod", "bekreftelseskode", "mã truy cập", "mã xác minh", "mã xác thực",
     "mã bảo mật"});
// The labels of kLatinLabelWords that name a code, a PIN, a recovery key or
// a wallet phrase: a value may follow them without a separator ("Security
// code 661902"), or on the line after them alone ("Backup codes").
constexpr auto kCodeLabelWords = std::to_array<std::string_view>({"verification code",
                                                                  "security code",
                                                                  "auth code",
                                                                  "one-time code",
                                                                  "one-time passcode",
                                                                  "passcode",
                                                                  "sign-in code",
                                                                  "sign in code",
                                                                  "signin code",
                                                                  "access code",
                                                                  "confirmation code",
                                                                  "authentication code",
                                                                  "mfa code",
                                                                  "login code",
                                                                  "2fa code",
                                                                  "backup code",
                                                                  "backup codes",
                                                                  "recovery code",
                                                                  "recovery codes",
                                                                  "recovery key",
                                                                  "seed phrase",
                                                                  "recovery phrase",
                                                                  "pin",
                                                                  "pin2",
                                                                  "puk",
                                                                  "puk2",
                                                                  "cvv",
                                                                  "cvv2",
                                                                  "cvc",
                                                                  "cvc2",
                                                                  "otp",
                                                                  "bestätigungscode",
                                                                  "sicherheitscode",
                                                                  "verifizierungscode",
                                                                  "wiederherstellungsschlüssel",
                                                                  "code de vérification",
                                                                  "code de sécurité",
                                                                  "código de verificación",
                                                                  "código de seguridad",
                                                                  "código de verificação",
                                                                  "codice di verifica",
                                                                  "codice otp",
                                                                  "kod weryfikacyjny",
                                                                  "verificatiecode",
                                                                  "doğrulama kodu",
                                                                  "verifieringskod",
                                                                  "bekreftelseskode",
                                                                  "mã truy cập",
                                                                  "mã xác minh",
                                                                  "mã xác thực",
                                                                  "mã bảo mật"});

// Which words of kLocalCredentialWords are written in ASCII alone.
constexpr std::array<bool, kLocalCredentialWords.size()> local_words_in_ascii() {
  std::array<bool, kLocalCredentialWords.size()> ascii{};
  for (std::size_t i = 0; i < kLocalCredentialWords.size(); ++i) {
    ascii[i] = true;
    for (const char c : kLocalCredentialWords[i])
      if (static_cast<unsigned char>(c) >= 0x80) ascii[i] = false;
  }
  return ascii;
}
constexpr auto kLocalWordInAscii = local_words_in_ascii();

// The places in kLocalCredentialWords of the words written as several words.
constexpr std::size_t kLocalWordsOfWordsCount = [] {
  std::size_t n = 0;
  for (std::string_view word : kLocalCredentialWords) n += word.find(' ') != npos ? 1 : 0;
  return n;
}();
constexpr auto kLocalWordsOfWords = [] {
  std::array<std::size_t, kLocalWordsOfWordsCount> places{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < kLocalCredentialWords.size(); ++i)
    if (kLocalCredentialWords[i].find(' ') != npos) places[n++] = i;
  return places;
}();

// Whether `key` holds a credential word of kLocalCredentialWords.
bool holds_local_credential_word(std::string_view key) {
  // A key in ASCII can only hold the words written in ASCII.
  const bool ascii = std::none_of(key.begin(), key.end(),
                                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  for (std::size_t i = 0; i < kLocalCredentialWords.size(); ++i)
    if ((!ascii || kLocalWordInAscii[i]) && key.find(kLocalCredentialWords[i]) != npos) return true;
  // A word of several words with '_' or '-' in place of its blanks, as a
  // key of JSON or of a configuration writes it ("كلمة_المرور").
  if (key.find_first_of("_-") == npos) return false;
  const auto joined_at = [&](std::size_t at, std::string_view word) {
    for (std::size_t k = 0; k < word.size(); ++k) {
      const char c = key[at + k];
      if (word[k] == ' ' ? c != '_' && c != '-' : c != word[k]) return false;
    }
    return true;
  };
  for (const std::size_t i : kLocalWordsOfWords) {
    if (ascii && !kLocalWordInAscii[i]) continue;
    const std::string_view word = kLocalCredentialWords[i];
    for (std::size_t at = key.find(word[0]); at != npos && at + word.size() <= key.size();
         at = key.find(word[0], at + 1))
      if (joined_at(at, word)) return true;
  }
  return false;
}

// Parts of every word and name a credential key is known by ("tok" of
// token, "pw" of pwd, ...): a key holding none of them (in any letter case,
// its words run together) and only ASCII names none.
// What could_name_credential() asks of each byte: 1 when a fragment may
// start with it (in either letter case), 2 when it alone answers yes (a
// blank, a byte of another script).
constexpr std::array<std::uint8_t, 256> fragment_starts() {
  std::array<std::uint8_t, 256> on{};
  for (const char c : std::string_view("tpsakcmrow")) {
    on[static_cast<unsigned char>(c)] = 1;
    on[static_cast<unsigned char>(c - 'a' + 'A')] = 1;
  }
  on[' '] = 2;
  for (int c = 0x80; c < 256; ++c) on[static_cast<std::size_t>(c)] = 2;
  return on;
}
constexpr std::array<std::uint8_t, 256> kFragmentStarts = fragment_starts();

bool could_name_credential(std::string_view key) {
  if (key.size() > 96) return true;
  // A key of words in ASCII ("api key", "pass word") is read with its words
  // run together: every word and name above holds a part in them, and so
  // does every credential word of another language written in ASCII alone
  // ("mot de passe").
  if (std::memchr(key.data(), ' ', key.size()) != nullptr) {
    std::array<char, 96> joined;
    std::size_t size = 0;
    for (const char c : key) {
      if (static_cast<unsigned char>(c) >= 0x80) return true;
      if (is_alnum(c)) joined[size++] = c;
    }
    return could_name_credential(std::string_view(joined.data(), size));
  }
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    const std::uint8_t start = kFragmentStarts[static_cast<unsigned char>(c)];
    if (start == 0) continue;
    if (start == 2) return true;
    if (i + 1 >= key.size()) break;
    const char a = lower(c);
    const char b = lower(key[i + 1]);
    const char d = i + 2 < key.size() ? lower(key[i + 2]) : '\0';
    switch (a) {
      case 't':
        if (b == 'o' && d == 'k') return true;
        break;
      case 'p':
        if (b == 'w' || (b == 'a' && d == 's') || (b == 's' && d == 'k') || (b == 'r' && d == 'i'))
          return true;
        break;
      case 's':
        if ((b == 'e' && (d == 'c' || d == 's' || d == 'e' || d == 'n')) ||
            (b == 'i' && (d == 'd' || d == 'g')))
          return true;
        break;
      case 'a':
        if (b == 'u' && d == 't') return true;
        break;
      case 'k':
        if (b == 'e' && (d == 'y' || d == 'n')) return true;
        break;
      case 'c':
        if ((b == 'o' && (d == 'o' || d == 'd' || d == 'n')) || (b == 'r' && d == 'e')) return true;
        break;
      case 'm':
        if (b == 'n' && d == 'e') return true;
        break;
      case 'r':
        if (b == 'e' && d == 'c') return true;
        break;
      case 'o':
        if (b == 't' && d == 'p') return true;
        break;
      case 'w':
        if (b == 'a' && d == 'c') return true;
        break;
      default:
        break;
    }
  }
  return false;
}

enum class KeyClass { None, Weak, Strong };

// How surely `key` names a credential: Strong for the words of
// kCredentialKeyWords anywhere in it (its words joined, those of
// kNotCredentialWords left out), for a credential word of another language
// and for a last word (container words aside) of kCredentialKeyNames or one
// ending in "pass" or "pw"; Weak for a last word "key" or "keys" (not a
// sort key, a cache key, ...), whose value is judged by its form; None
// otherwise.
KeyClass classify_possible_key(std::string_view key);

KeyClass classify_key(std::string_view key) {
  if (!could_name_credential(key)) return KeyClass::None;
  return classify_possible_key(key);
}

bool is_code_key(std::string_view key);

// What classify_possible_key() and is_code_key() answer for a key, kept for
// the next time the same key is asked about on this thread: a text names
// the same few keys over and over.
struct KeyVerdict {
  static constexpr std::size_t kMaxKey = 40;
  std::array<char, kMaxKey> key;
  std::uint8_t size = 0xFF;  // none held
  KeyClass key_class = KeyClass::None;
  bool code = false;
};
KeyClass classify_possible_key_afresh(std::string_view key);

// The verdict on `key`, from the memory of recent keys when it is there.
const KeyVerdict& key_verdict(std::string_view key, KeyVerdict& scratch) {
  constexpr std::size_t kSlots = 128;
  thread_local std::array<KeyVerdict, kSlots> recent;
  KeyVerdict* slot = &scratch;
  if (key.size() <= KeyVerdict::kMaxKey) {
    std::uint32_t hash = 2166136261U;
    for (const char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
    slot = &recent[(hash ^ (hash >> 15)) % kSlots];
    if (slot->size == key.size() && std::memcmp(slot->key.data(), key.data(), key.size()) == 0)
      return *slot;
    slot->size = 0xFF;  // held again only once worked out
    std::memcpy(slot->key.data(), key.data(), key.size());
  }
  slot->key_class = classify_possible_key_afresh(key);
  slot->code = is_code_key(key);
  slot->size = key.size() <= KeyVerdict::kMaxKey ? static_cast<std::uint8_t>(key.size()) : 0xFF;
  return *slot;
}

KeyClass classify_possible_key(std::string_view key) {
  KeyVerdict scratch;
  return key_verdict(key, scratch).key_class;
}

// classify_possible_key(), worked out.
KeyClass classify_possible_key_afresh(std::string_view key) {
  const KeyWords words = key_words(key);
  std::string squashed;
  squashed.reserve(key.size());
  bool other_script = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].starts_with("tok") && one_of(words[i], kNotCredentialWords)) continue;
    squashed.append(words[i]);
  }
  for (const char c : key) other_script |= static_cast<unsigned char>(c) >= 0x80 || c == ' ';
  for (std::string_view word : kCredentialKeyWords)
    if (squashed.find(word) != npos) return KeyClass::Strong;
  if ((other_script || key.find('_') != npos) && holds_local_credential_word(key))
    return KeyClass::Strong;
  std::size_t last = words.size();
  while (last > 1 && words.size() - last < 2 && one_of(words[last - 1], kContainerWords)) --last;
  if (last == 0) return KeyClass::None;
  const std::string_view word = words[last - 1];
  if (one_of(word, kCredentialKeyNames)) return KeyClass::Strong;
  if ((word.ends_with("pass") && !one_of(word, kPassLookAlikes)) || word.ends_with("pw"))
    return KeyClass::Strong;
  if (word == "key" || word == "keys") {
    if (last > 1 && one_of(words[last - 2], kOrdinaryKeyQualifiers)) return KeyClass::None;
    return KeyClass::Weak;
  }
  return KeyClass::None;
}

// A key whose last word is "code" (code, device_code, authCode) holds an
// authorisation code, unless its value reads as an error code.
bool is_code_key(std::string_view key) {
  return last_key_word(key) == "code";
}

// An error or status code: upper-case letters, digits, '_', '-' and '.',
// or nothing at all ("NOT_FOUND", "E_PERM", "404").
bool is_constant_like(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    return is_upper(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
  });
}

bool is_digits(std::string_view value) {
  return !value.empty() &&
         std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits in groups of three parted by ',' after a first group of one to
// three ("210,443", "1,000,000").
bool is_grouped_digits(std::string_view value) {
  const std::size_t first = value.find(',');
  if (first == npos || first == 0 || first > 3 || !is_digits(value.substr(0, first))) return false;
  for (std::size_t at = first; at < value.size(); at += 4)
    if (value[at] != ',' || value.size() - at < 4 || !is_digits(value.substr(at + 1, 3)))
      return false;
  return true;
}

// A figure: digits with at most one decimal point ("4096", "38.5"), the
// whole part maybe in groups of thousands ("210,443", "1,250.5").
bool is_number(std::string_view value) {
  const std::size_t dot = value.find('.');
  if (value.find(',') < dot)
    return is_grouped_digits(value.substr(0, dot)) &&
           (dot == npos || is_digits(value.substr(dot + 1)));
  if (dot == npos) return is_digits(value);
  return is_digits(value.substr(0, dot)) && is_digits(value.substr(dot + 1)) &&
         value.find('.', dot + 1) == npos;
}

constexpr struct {
  bool operator()(char c) const {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
} is_hex;

// A digest as diagnostics show one: 32 or more hexadecimal digits, after an
// optional algorithm label ("sha256:", "sha512-").
bool is_digest(std::string_view value) {
  if (const std::size_t sep = value.find_first_of(":-"); sep != npos && sep <= 8)
    value.remove_prefix(sep + 1);
  return value.size() >= 32 && std::all_of(value.begin(), value.end(), is_hex);
}

// A plain word: lower-case letters, '_', '-' and '.' (a field name, a mode),
// at most 40 of them; what a key that only says "key" holds when it holds no
// secret ("sort key: name").
bool is_plain_word(std::string_view value) {
  return !value.empty() && value.size() <= 40 &&
         std::all_of(value.begin(), value.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || c == '_' || c == '-' || c == '.';
         });
}

constexpr struct {
  bool operator()(char c) const { return is_alnum(c) || c == '_' || c == '-' || c == '.'; }
} is_key_char;

// A value that is itself the name of a credential (a label such as
// key="DbPassword" or {"key": "SMTP_PASS", "value": ...}, whose secret is
// the value beside it): up to 64 letters (of any script), '_', '-' and '.'.
// Nothing else: a value that holds a credential word among other signs (an
// address whose query holds one) is a value, and would read differently
// once a replacement took that part.
bool is_credential_label(std::string_view value) {
  return !value.empty() && value.size() <= kMaxKeyLength &&
         std::all_of(value.begin(), value.end(),
                     [](char c) {
                       return is_alpha(c) || c == '_' || c == '-' || c == '.' ||
                              static_cast<unsigned char>(c) >= 0x80;
                     }) &&
         names_credential(value);
}

// Whether a key may hold a credential, before its value is known.
bool may_name_credential(std::string_view key) {
  if (!could_name_credential(key)) return false;
  KeyVerdict scratch;
  const KeyVerdict& verdict = key_verdict(key, scratch);
  return verdict.key_class != KeyClass::None || verdict.code;
}

// The end of the reference to a variable that starts at `v`: "${NAME}",
// "$NAME" (a name in capitals, digits and '_'), and a template's
// expression "{{ name.path }}" or "${{ secrets.NAME }}" (names, dots and
// blanks, on one line); `v` when none starts there.
std::size_t reference_end(std::string_view text, std::size_t v) {
  constexpr std::size_t kMaxReference = 128;
  if (v >= text.size()) return v;
  std::size_t p = v;
  if (text[p] == '$') ++p;
  if (has_at(text, p, "{{")) {
    const std::size_t limit = std::min(text.size(), p + kMaxReference);
    const std::size_t inner = run_end(text.substr(0, limit), p + 2, [](char c) {
      return is_alnum(c) || c == '_' || c == '.' || c == '-' || c == ' ' || c == '\t';
    });
    if (inner == p + 2 || !has_at(text, inner, "}}")) return v;
    const std::string_view words = text.substr(p + 2, inner - p - 2);
    if (std::none_of(words.begin(), words.end(), is_alpha)) return v;
    return inner + 2;
  }
  if (p == v) return v;
  if (p < text.size() && text[p] == '{') {
    const std::size_t name_end =
        run_end(text, p + 1, [](char c) { return is_alnum(c) || c == '_'; });
    if (name_end == p + 1 || name_end - p > kMaxReference || name_end >= text.size() ||
        text[name_end] != '}')
      return v;
    return name_end + 1;
  }
  if (p >= text.size() || !(is_upper(text[p]) || text[p] == '_')) return v;
  const std::size_t name_end =
      run_end(text, p, [](char c) { return is_upper(c) || (c >= '0' && c <= '9') || c == '_'; });
  if (name_end < text.size() && (is_alnum(text[name_end]))) return v;
  return name_end;
}

// Whether `value` is wholly a reference to a variable (reference_end()).
bool is_variable_reference(std::string_view value) {
  return !value.empty() && (value[0] == '$' || value[0] == '{') &&
         reference_end(value, 0) == value.size();
}

// Whether the value of `key` is a credential: a credential key's value,
// except a count ("max_tokens": 4096), a digest under a digest's label and
// a plain word under a key that only says "key"; and an authorisation code.
bool is_credential_value(std::string_view key, std::string_view value) {
  if (!value.empty() && (value[0] == '$' || value[0] == '{') && is_variable_reference(value))
    return false;
  const KeyClass key_class = classify_key(key);
  if (key_class == KeyClass::None) return is_code_key(key) && !is_constant_like(value);
  const KeyWords words = key_words(key);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (one_of(words[i], kCountWords) && is_number(value)) return false;
    if (one_of(words[i], kHashWords) && is_digest(value)) return false;
  }
  // A key that names where a credential is sent or read ("api_key_header",
  // "token_env") holds the name of a header or a variable there.
  if (words.size() > 1 && one_of(words[words.size() - 1], kCredentialNameWords) &&
      is_credential_label(value))
    return false;
  return !(key_class == KeyClass::Weak && (is_plain_word(value) || is_credential_label(value)));
}

// ---- Key/value pairs in free text ----

constexpr struct {
  bool operator()(char c) const { return c == ' ' || c == '\t'; }
} is_blank;

// A credential value found in free text: text[begin, end) becomes
// `replacement`.
// What a replacement takes out: the home folder, another user's folder, an
// e-mail address, the query or user name of an address, or a secret.
enum class Kind { Home, Path, Email, Address, Secret };

struct Found {
  std::size_t begin;
  std::size_t end;
  std::string replacement;
  Kind kind = Kind::Secret;
};

// The end of the JSON-like bracketed value that opens at `open`: after the
// bracket that closes it, or at the end of the line when none does. Quoted
// parts are skipped; `escaped` reads \" as the quotation mark.
std::size_t bracket_end(std::string_view text, std::size_t open, bool escaped) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') return i;
    if (c == '\\') {
      if (escaped && i + 1 < text.size() && text[i + 1] == '"') in_string = !in_string;
      ++i;
      continue;
    }
    if (in_string) {
      if (c == '"' && !escaped) in_string = false;
      continue;
    }
    if (c == '"' && !escaped) {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return text.size();
}

// The end of the quoted text whose content starts at `from`: the closing
// quotation mark `quote` (\" when `escaped`), or the end of the line.
std::size_t quoted_end(std::string_view text, std::size_t from, char quote, bool escaped) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') return i;
    if (c == '\\') {
      if (escaped && i + 1 < text.size() && text[i + 1] == quote) return i;
      ++i;
      continue;
    }
    if (c == quote && !escaped) return i;
  }
  return text.size();
}

// The word "bearer" (any letter case) at `at`, not followed by a letter or
// digit.
bool starts_bearer(std::string_view text, std::size_t at) {
  return starts_with_ci(text, at, "bearer") && (at + 6 == text.size() || !is_alnum(text[at + 6]));
}

bool holds_marker(std::string_view text, std::size_t at) {
  return text.substr(at).starts_with(kMarker) || has_at(text, at, "<redacted>");
}

// The value after a quoted key ("key": value, \"key\": value, or the second
// element of a ["key", "value"] pair when `pair`), starting at `v`.
std::optional<Found> quoted_key_value(std::string_view text, std::size_t v, bool escaped, bool pair,
                                      std::string_view key) {
  const std::string quote = escaped ? "\\\"" : "\"";
  if (text.substr(v).starts_with(quote)) {
    const std::size_t content = v + quote.size();
    const std::size_t end = quoted_end(text, content, '"', escaped);
    if (!is_credential_value(key, text.substr(content, end - content))) return std::nullopt;
    return Found{content, end, std::string(kMarker)};
  }
  if (pair || holds_marker(text, v)) return std::nullopt;
  std::size_t end;
  if (text[v] == '{' || text[v] == '[') {
    end = bracket_end(text, v, escaped);
  } else {
    end = v;
    while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']' &&
           text[end] != '\\' && !std::isspace(static_cast<unsigned char>(text[end])))
      ++end;
  }
  if (end == v || !is_credential_value(key, text.substr(v, end - v))) return std::nullopt;
  return Found{v, end, quote + std::string(kMarker) + quote};
}

// Whether a password's value may run over several words: a key naming a
// password or pass phrase.
bool holds_phrase(std::string_view lower_key) {
  for (std::string_view word : {"pass", "pwd", "mnemonic", "seed", "phrase", "recovery", "codes"})
    if (lower_key.find(word) != npos) return true;
  return false;
}

// Whether the word at `at` opens a new key/value pair ("user:", "k=v").
bool opens_pair(std::string_view text, std::size_t at) {
  const std::size_t end = run_end(text, at, is_key_char);
  return end > at && end < text.size() && (text[end] == '=' || text[end] == ':');
}

// The end of the line that `from` is on: its line feed or carriage return,
// or the escape \n or \r written in JSON text. Escapes are read from
// `from` on, two characters each: an escaped backslash before an 'n'
// (\\n in the JSON source: a backslash, then the letter) ends no line.
std::size_t line_end_or_escape(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') return i;
    if (c == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == 'n' || text[i + 1] == 'r') return i;
      if (text[i + 1] != '\n' && text[i + 1] != '\r') ++i;
    }
  }
  return text.size();
}

// Whether the place `at` lies inside a quoted string that opened on its line
// (an odd number of unescaped '"' between the line's start, or 4 KiB back,
// and `at`).
bool inside_quotes(std::string_view text, std::size_t at) {
  constexpr std::size_t kReach = 4096;
  const std::size_t floor = at > kReach ? at - kReach : 0;
  std::size_t start = at;
  while (start > floor && text[start - 1] != '\n') --start;
  bool inside = false;
  for (std::size_t i = start; i < at; ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      inside = !inside;
  }
  return inside;
}

// A value written on the lines after its key (YAML): the key's line ends
// after the separator, or after a block indicator ('|' or '>' with its
// modifiers), and the value is the following lines indented deeper than the
// key's line (blank lines among them kept).
//   "password: >\n  hunter2\nuser: bob" -> "password: >\n  [redacted]\nuser: bob"
std::optional<Found> folded_value(std::string_view text, std::size_t k, std::size_t v,
                                  std::string_view key) {
  std::size_t i = v;
  if (i < text.size() && (text[i] == '|' || text[i] == '>')) {
    ++i;
    while (i < text.size() &&
           (text[i] == '+' || text[i] == '-' || (text[i] >= '1' && text[i] <= '9')))
      ++i;
    i = run_end(text, i, is_blank);
  }
  if (i < text.size() && text[i] == '\r') ++i;
  if (i >= text.size() || text[i] != '\n') return std::nullopt;
  std::size_t line_start = k;
  while (line_start > 0 && text[line_start - 1] != '\n') --line_start;
  const std::size_t indent = run_end(text, line_start, is_blank) - line_start;
  std::size_t begin = npos;
  std::size_t end = npos;
  std::size_t first_line_end = npos;
  for (std::size_t p = i + 1; p < text.size();) {
    std::size_t le = text.find('\n', p);
    if (le == npos) le = text.size();
    const std::size_t first = run_end(text, p, is_blank);
    const std::size_t content_end = le > p && text[le - 1] == '\r' ? le - 1 : le;
    if (first >= content_end) {
      p = le + 1;
      continue;
    }
    if (first - p <= indent) break;
    if (begin == npos) {
      begin = first;
      first_line_end = content_end;
    }
    end = content_end;
    p = le + 1;
  }
  if (begin == npos || holds_marker(text, begin)) return std::nullopt;
  if (!is_credential_value(key, text.substr(begin, first_line_end - begin))) return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

constexpr struct {
  bool operator()(char c) const { return is_alnum(c) || c == '-' || c == '_'; }
} is_scheme_word_char;

std::optional<Found> sql_password_call_at(std::string_view text, std::size_t at);

// The value after an unquoted key (key=value, key: value), starting at `v`.
// The size of the prefix of a Python string literal that starts at `v`
// (b, r, u, f and their pairs rb, br, fr, rf, of either case) when a
// quotation mark follows it, or of an SQL one (N'...' of national
// characters, PostgreSQL's E'...' with escapes); 0 otherwise.
std::size_t string_prefix_size(std::string_view text, std::size_t v) {
  if (v + 1 < text.size() && text[v + 1] == '\'' &&
      ((text[v] | 0x20) == 'n' || (text[v] | 0x20) == 'e'))
    return 1;
  const auto prefix = [](char c) {
    c = static_cast<char>(c | 0x20);
    return c == 'b' || c == 'r' || c == 'u' || c == 'f';
  };
  std::size_t at = v;
  while (at < text.size() && at - v < 2 && prefix(text[at])) ++at;
  if (at == v || at == text.size() || (text[at] != '\'' && text[at] != '"')) return 0;
  if (at - v == 2) {
    const char a = static_cast<char>(text[v] | 0x20);
    const char b = static_cast<char>(text[v + 1] | 0x20);
    if (!(a == 'r' || b == 'r') || a == b || a == 'u' || b == 'u') return 0;
  }
  return at - v;
}

std::optional<Found> bare_key_value(std::string_view text, std::size_t v, std::string_view key) {
  const auto k = static_cast<std::size_t>(key.data() - text.data());
  if (holds_marker(text, v)) return std::nullopt;
  // A block indicator is no value: the lines after it are.
  if (text[v] == '|' || text[v] == '>') {
    const std::size_t after = run_end(text, v + 1, [](char c) {
      return c == '+' || c == '-' || (c >= '1' && c <= '9') || is_blank(c);
    });
    if (after == text.size() || text[after] == '\r' || text[after] == '\n')
      return folded_value(text, k, v, key);
  }
  if (auto folded = folded_value(text, k, v, key)) return folded;
  // A value on the lines after is folded_value()'s or none.
  if (text[v] == '\r' || text[v] == '\n') return std::nullopt;
  // A Python string's prefix (b'...', rb"...", f"..."): the string is the
  // value.
  v += string_prefix_size(text, v);
  // A reference to a variable names the value, unless it gives a default
  // ("${DB_PASSWORD:-X}"): the default is the value then.
  if (k >= 2 && has_at(text, k - 2, "${") && (text[v] == '-' || text[v] == '=')) {
    const std::size_t d = v + 1;
    std::size_t close = d;
    while (close < text.size() && text[close] != '}' && text[close] != '\n' && text[close] != '\r')
      ++close;
    if (close == text.size() || text[close] != '}' || close == d || holds_marker(text, d) ||
        is_variable_reference(text.substr(d, close - d)) ||
        !is_credential_value(key, text.substr(d, close - d)))
      return std::nullopt;
    return Found{d, close, std::string(kMarker)};
  }
  if (text[v] == '$' || text[v] == '{') {
    if (const std::size_t ref = reference_end(text, v); ref != v) {
      if (ref == text.size() || is_blank(text[ref]) ||
          std::string_view("\r\n&,;\"'\\<>)]}#").find(text[ref]) != npos)
        return std::nullopt;
    } else if (has_at(text, v, "${")) {
      const std::size_t name_end =
          run_end(text, v + 2, [](char c) { return is_alnum(c) || c == '_'; });
      std::size_t d = name_end;
      if (d < text.size() && text[d] == ':') ++d;
      if (name_end > v + 2 && d < text.size() && (text[d] == '-' || text[d] == '=')) {
        ++d;
        std::size_t close = d;
        while (close < text.size() && text[close] != '}' && text[close] != '\n' &&
               text[close] != '\r')
          ++close;
        if (close == text.size() || text[close] != '}' || close == d || holds_marker(text, d) ||
            is_variable_reference(text.substr(d, close - d)))
          return std::nullopt;
        return Found{d, close, std::string(kMarker)};
      }
    }
  }
  // A triple-quoted string ('secret = """X"""'), closed on its line.
  if (has_at(text, v, "\"\"\"") || has_at(text, v, "'''")) {
    const std::string_view triple = text.substr(v, 3);
    const std::size_t close = text.find(triple, v + 3);
    if (close == npos || close > line_end_or_escape(text, v) || close == v + 3 ||
        holds_marker(text, v + 3) || !is_credential_value(key, text.substr(v + 3, close - (v + 3))))
      return std::nullopt;
    return Found{v + 3, close, std::string(kMarker)};
  }
  if (text[v] == '"' || text[v] == '\'') {
    if (starts_bearer(text, v + 1)) return std::nullopt;
    const std::size_t end = quoted_end(text, v + 1, text[v], false);
    if (!is_credential_value(key, text.substr(v + 1, end - (v + 1)))) return std::nullopt;
    return Found{v + 1, end, std::string(kMarker)};
  }
  // "Bearer" and its token are the bearer rule's.
  if (starts_bearer(text, v)) return std::nullopt;
  const std::string lower_key = ascii_lower(key);
  constexpr std::string_view kValueStops = " \t\r\n&,;\"'\\<>)]}";
  std::size_t end;
  if (lower_key.find("cookie") != npos || lower_key.find("authorization") != npos) {
    // A header value: after the scheme word of an authorization of any
    // scheme ("Basic ...", "Digest ...", "AWS4-HMAC-SHA256 ..."), the rest
    // of the line, or of the quoted string the header is written in.
    if (lower_key.find("authorization") != npos) {
      const std::size_t word_end = run_end(text, v, is_scheme_word_char);
      if (word_end > v && word_end < text.size() && is_blank(text[word_end]))
        v = run_end(text, word_end, is_blank);
      if (v == text.size() || holds_marker(text, v)) return std::nullopt;
    }
    if (k > 0 && text[k - 1] == '\'') {
      end = quoted_end(text, v, '\'', false);
    } else if (inside_quotes(text, k)) {
      end = quoted_end(text, v, '"', false);
      end = std::min(end, line_end_or_escape(text, v));
    } else {
      end = line_end_or_escape(text, v);
      // A header folded over lines that begin with a blank.
      for (;;) {
        std::size_t next = end;
        if (next < text.size() && text[next] == '\r') ++next;
        if (next >= text.size() || text[next] != '\n' || next + 1 == text.size() ||
            !is_blank(text[next + 1]))
          break;
        const std::size_t content = run_end(text, next + 1, is_blank);
        if (content == text.size() || text[content] == '\r' || text[content] == '\n') break;
        end = line_end_or_escape(text, content);
      }
    }
  } else {
    end = text.find_first_of(kValueStops, v);
    if (end == npos) end = text.size();
    // A pass phrase written without quotation marks: the words after the
    // first one belong to it, up to the next key/value pair or the line's
    // end.
    if (holds_phrase(lower_key)) {
      while (end < text.size() && is_blank(text[end])) {
        const std::size_t next = run_end(text, end, is_blank);
        if (next == text.size() || kValueStops.find(text[next]) != npos || opens_pair(text, next))
          break;
        end = text.find_first_of(kValueStops, next);
        if (end == npos) end = text.size();
      }
    }
  }
  // A call ("now()", "os.getenv('TOKEN')", "getpass()") computes the value
  // or names where it comes from, unless it is SQL's password function,
  // whose argument is the password.
  if (end > v && text[end - 1] == '(' && end < text.size() &&
      (text[end] == '\'' || text[end] == '"' || text[end] == ')' || is_alnum(text[end]) ||
       text[end] == '_'))
    return sql_password_call_at(text, v);
  if (end == v || !is_credential_value(key, text.substr(v, end - v))) return std::nullopt;
  return Found{v, end, std::string(kMarker)};
}

// The start of the unquoted key that ends at `end` (a run of key
// characters), no further back than `floor`; `end` when there is none.
std::size_t key_start(std::string_view text, std::size_t floor, std::size_t end) {
  std::size_t k = end;
  while (k > floor && end - k <= kMaxKeyLength && is_key_char(text[k - 1])) --k;
  return k;
}

// The credential key's name inside the object the quoted key "value" at
// `open` belongs to: the "name" (or "key", "header") member of
// {"name":"X-Api-Key","value":...} (a header as HTTP archives write it);
// empty when there is none.
std::string_view named_header(std::string_view text, std::size_t floor, std::size_t open,
                              bool escaped) {
  constexpr std::size_t kReach = 256;
  std::size_t brace = open;
  while (brace > floor && open - brace < kReach && text[brace - 1] != '{' &&
         text[brace - 1] != '}' && text[brace - 1] != '\n')
    --brace;
  if (brace == floor || text[brace - 1] != '{') return {};
  const std::string quote = escaped ? "\\\"" : "\"";
  const std::string_view object = text.substr(brace, open - brace);
  std::size_t name = npos;
  std::size_t label_size = 0;
  for (std::string_view label : {"name", "key", "header"}) {
    name = object.find(quote + std::string(label) + quote);
    label_size = label.size();
    if (name != npos) break;
  }
  if (name == npos) return {};
  std::size_t at = name + label_size + 2 * quote.size();
  at = run_end(object, at, is_blank);
  if (at == object.size() || object[at] != ':') return {};
  at = run_end(object, at + 1, is_blank);
  if (!object.substr(at).starts_with(quote)) return {};
  at += quote.size();
  const std::size_t end = object.find(quote, at);
  if (end == npos) return {};
  return object.substr(at, end - at);
}

// The members of a JSON web key that hold its private part.
constexpr std::array<std::string_view, 8> kJwkPrivateMembers = {"d",  "p",  "q", "dp",
                                                                "dq", "qi", "k", "oth"};

// Whether the quoted key at `open` is a private member of a JSON web key:
// one of kJwkPrivateMembers on a line that names a key type ("kty") before
// it, no further back than 4 KiB.
bool is_jwk_private_member(std::string_view text, std::size_t open, std::string_view key) {
  if (!one_of(key, kJwkPrivateMembers)) return false;
  constexpr std::size_t kReach = 4096;
  const std::size_t floor = open > kReach ? open - kReach : 0;
  const std::string_view before = text.substr(floor, open - floor);
  // The last "kty" before, found by its 'k' (memrchr is fast where rfind
  // compares at every place).
  std::size_t end = before.size();
  while (end >= 3) {
    const void* k = memrchr(before.data(), 'k', end - 2);
    if (k == nullptr) return false;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(k) - before.data());
    if (before.substr(at, 3) == "kty") return before.substr(at).find('\n') == npos;
    end = at + 2;
  }
  return false;
}

// The second argument of a call whose first is a credential key, both
// quoted, at the ',' at `sep`: os.Setenv("SECRET_TOKEN", "X"),
// setenv("API_KEY", "X", 1), config.set('password', 'X'),
// headers.put("X-Api-Key", "X"). A variable or a call as the value is kept,
// and so is a key that names no credential (setenv("PATH", "/usr/bin", 1)).
std::optional<Found> call_argument_value_at(std::string_view text, std::size_t floor,
                                            std::size_t sep) {
  std::size_t close = sep;
  while (close > floor && sep - close < 8 && is_blank(text[close - 1])) --close;
  if (close == floor || (text[close - 1] != '"' && text[close - 1] != '\'')) return std::nullopt;
  const char quote = text[--close];
  std::size_t open = close;
  while (open > floor && close - open <= kMaxKeyLength && is_key_char(text[open - 1])) --open;
  if (open == close || open == floor || text[open - 1] != quote) return std::nullopt;
  std::size_t paren = open - 1;
  while (paren > floor && open - 1 - paren < 8 && is_blank(text[paren - 1])) --paren;
  if (paren < floor + 2 || text[paren - 1] != '(') return std::nullopt;
  const char name = text[paren - 2];
  if (!(is_alnum(name) || name == '_')) return std::nullopt;
  const std::string_view key = text.substr(open, close - open);
  if (!may_name_credential(key)) return std::nullopt;
  const std::size_t v = run_end(text, sep + 1, is_blank);
  if (v >= text.size() || (text[v] != '"' && text[v] != '\'')) return std::nullopt;
  const std::size_t end = quoted_end(text, v + 1, text[v], false);
  if (end == v + 1 || end == text.size() || holds_marker(text, v + 1) ||
      !is_credential_value(key, text.substr(v + 1, end - v - 1)))
    return std::nullopt;
  return Found{v + 1, end, std::string(kMarker)};
}

// The credential value whose key ends at the separator that starts at
// text[sep] and is `sep_size` bytes long (':', '=', ',', or the full-width
// '：', '＝' and '是' after an unquoted key), looking no further back than
// `floor`; nothing when the key is not a credential key or the place is not
// a key/value pair.
std::optional<Found> credential_value_at(std::string_view text, std::size_t floor, std::size_t sep,
                                         std::size_t sep_size) {
  const char c = sep_size == 1 ? text[sep] : '=';
  std::size_t v = run_end(text, sep + sep_size, is_blank);
  if (v == text.size()) return std::nullopt;

  // An unquoted key before the separator, blanks allowed between them
  // ("aws_secret_access_key = ...").
  std::size_t key_end = sep;
  // Make's and Go's assignments: "?=", "+=", ":=", "::=".
  if (c == '=' && sep_size == 1 && sep > floor) {
    while (key_end > floor && sep - key_end < 2 && text[key_end - 1] == ':') --key_end;
    if (key_end == sep && (text[sep - 1] == '?' || text[sep - 1] == '+')) --key_end;
  }
  if (c != ',')
    while (key_end > floor && sep - key_end < 8 && is_blank(text[key_end - 1])) --key_end;
  std::size_t k = key_start(text, floor, key_end);
  if (k < key_end) {
    if (c == ',' || key_end - k > kMaxKeyLength) return std::nullopt;
    // Not a scheme ("https://") nor a path of names ("a::b").
    if (c == ':' && (has_at(text, sep + 1, "//") || text.substr(sep + 1).starts_with(':')))
      return std::nullopt;
    std::string_view key = text.substr(k, key_end - k);
    bool may = may_name_credential(key);
    // A key of two words ("api key: ...", "sort key: ...").
    if ((!may || classify_key(key) == KeyClass::Weak) && k > floor + 1 && text[k - 1] == ' ') {
      const std::size_t first = key_start(text, floor, k - 1);
      // "pass phrase" is one credential word written as two.
      const bool pass_phrase = !may && key_end - k == 6 && starts_with_ci(text, k, "phrase") &&
                               k - 1 - first == 4 && starts_with_ci(text, first, "pass");
      if (first < k - 1 &&
          (pass_phrase || !may_name_credential(text.substr(first, k - 1 - first)))) {
        key = text.substr(first, key_end - first);
        may = may_name_credential(key);
      }
    }
    if (!may) return std::nullopt;
    return bare_key_value(text, v, key);
  }

  // A quoted key: "key" or, inside a JSON string, \"key\".
  if (c == '=' || key_end != sep) return std::nullopt;
  std::size_t close = sep;
  while (close > floor && sep - close < 8 && is_blank(text[close - 1])) --close;
  if (close == floor || text[close - 1] != '"') return std::nullopt;
  --close;
  const bool escaped = close > floor && text[close - 1] == '\\';
  const std::size_t quoted_end_at = escaped ? close - 1 : close;
  std::size_t open = quoted_end_at;
  while (open > floor && quoted_end_at - open <= kMaxKeyLength && text[open - 1] != '"' &&
         text[open - 1] != '\\' && text[open - 1] != '\n')
    --open;
  if (open == floor || text[open - 1] != '"') return std::nullopt;
  std::size_t before = open - 1;  // the opening quotation mark
  if (escaped) {
    if (before == floor || text[before - 1] != '\\') return std::nullopt;
    --before;
  }
  if (c == ',') {
    // Only the first element of a two-element array is a header name.
    const std::size_t quote = before;
    while (before > floor && quote - before < 8 && is_blank(text[before - 1])) --before;
    if (before == floor || text[before - 1] != '[') return std::nullopt;
  }
  std::string_view key = text.substr(open, quoted_end_at - open);
  if (c == ':' && key.size() == 5 && starts_with_ci(key, 0, "value") && !may_name_credential(key)) {
    const std::string_view header = named_header(text, floor, before, escaped);
    if (!header.empty() && names_credential(header)) key = header;
  }
  if (c == ':' && is_jwk_private_member(text, open, key)) key = "private_key";
  if (!may_name_credential(key)) return std::nullopt;
  return quoted_key_value(text, v, escaped, c == ',', key);
}

// ---- Bearer tokens ----

constexpr struct {
  bool operator()(char c) const {
    return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
  }
} is_token_char;

// The end of the separators after "bearer" that start at `at`: blanks, line
// breaks, colons, "%20", no-break spaces and the escapes \n \r \t.
std::size_t bearer_separator_end(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const std::string_view rest = text.substr(at);
    if (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n' || rest[0] == ':')
      at += 1;
    else if (has_at(text, at, "%20") || has_at(text, at, "\xC2\xA0") || has_at(text, at, "\\n") ||
             has_at(text, at, "\\r") || has_at(text, at, "\\t"))
      at += rest[0] == '%' ? 3 : 2;
    else
      break;
  }
  return at;
}

// ---- Token shapes ----

constexpr struct {
  bool operator()(char c) const { return has_class(c, kShapeClass); }
} is_shape_char;
constexpr struct {
  bool operator()(char c) const { return has_class(c, kBase64UrlClass); }
} is_base64url;
constexpr struct {
  bool operator()(char c) const { return is_upper(c) || (c >= '0' && c <= '9'); }
} is_upper_or_digit;

// The end of the line break (a line feed, a carriage return and line feed,
// or the escape \n or \r\n of JSON text) and the indentation after it that
// start at `at`; `at` when there is no line break there.
std::size_t line_break_end(std::string_view text, std::size_t at) {
  std::size_t p = at;
  if (p < text.size() && text[p] == '\r') ++p;
  if (p < text.size() && text[p] == '\n') {
    ++p;
  } else {
    p = at;
    if (has_at(text, p, "\\r")) p += 2;
    if (!has_at(text, p, "\\n")) return at;
    p += 2;
  }
  return run_end(text, p, is_blank);
}

// The end of the base64url run that starts at `from`, followed over at most
// kMaxBreaks line breaks onto lines that go on with base64url characters
// (a token wrapped by a log's line width).
std::size_t wrapped_run_end(std::string_view text, std::size_t from, bool to_line_end) {
  constexpr int kMaxBreaks = 8;
  std::size_t end = run_end(text, from, is_base64url);
  for (int breaks = 0; breaks < kMaxBreaks && end > from; ++breaks) {
    const std::size_t next = line_break_end(text, end);
    if (next == end || next == text.size() || !is_base64url(text[next])) break;
    const std::size_t next_end = run_end(text, next, is_base64url);
    // A signature goes on only over a line that holds nothing else, another
    // part only over one that it ends or whose '.' ends it ("...\npassword=x"
    // is no part of a token).
    if (to_line_end && line_break_end(text, next_end) == next_end && next_end != text.size()) break;
    if (!to_line_end && next_end != text.size() && text[next_end] != '.' &&
        line_break_end(text, next_end) == next_end)
      break;
    end = next_end;
  }
  return end;
}

// The end of a JSON web token starting at `at` ("eyJ", base64url text, '.',
// 8 or more base64url characters, and the optional '.' and signature; the
// first two parts 8 characters or more), its parts and dots possibly split
// over lines; `at` when none starts there.
std::size_t jwt_end(std::string_view text, std::size_t at) {
  const std::size_t header_end = wrapped_run_end(text, at, false);
  if (header_end - at < 8) return at;
  std::size_t dot = line_break_end(text, header_end);
  if (dot == text.size() || text[dot] != '.') return at;
  // A part on the line after a dot belongs to the token only when it ends
  // its line or a dot ends it ("eyJ...\n.password=x" holds no token's part).
  const auto ends_part = [&](std::size_t end) {
    return end == text.size() || text[end] == '.' || line_break_end(text, end) != end;
  };
  const std::size_t payload = line_break_end(text, dot + 1);
  const std::size_t payload_end = wrapped_run_end(text, payload, false);
  if (payload_end - payload < 8) return at;
  if (payload != dot + 1 && !ends_part(payload_end)) return at;
  dot = line_break_end(text, payload_end);
  if (dot == text.size() || text[dot] != '.') return payload_end;
  const std::size_t signature = line_break_end(text, dot + 1);
  if (signature == text.size() || !is_base64url(text[signature])) return dot + 1;
  const std::size_t signature_end = wrapped_run_end(text, signature, true);
  if (signature != dot + 1 && !ends_part(signature_end)) return dot + 1;
  return signature_end;
}

// The last words of prefixes that label a digest, not a secret
// ("sha256-...", "md5_...").
constexpr std::array<std::string_view, 13> kDigestPrefixes = {
    "sha1",    "sha224", "sha256", "sha384", "sha512", "md5",   "blake2b",
    "blake2s", "blake3", "hash",   "digest", "crc32",  "commit"};

// Whether `body` reads as random: 16 or more letters and digits with both
// letters and digits (or, without digits, a quarter or more upper-case
// letters among lower-case ones, unlike a camelCase name) and a Shannon
// entropy of 3 bits per character or more.
bool is_high_entropy(std::string_view body) {
  if (body.size() < 16) return false;
  std::array<std::uint16_t, 256> counts{};
  std::size_t digits = 0;
  std::size_t uppers = 0;
  std::size_t lowers = 0;
  for (const char c : body) {
    ++counts[static_cast<unsigned char>(c)];
    if (c >= '0' && c <= '9')
      ++digits;
    else if (is_upper(c))
      ++uppers;
    else
      ++lowers;
  }
  if (digits == body.size() || uppers + lowers < 2) return false;
  if (digits == 0 && (lowers == 0 || uppers * 4 < body.size())) return false;
  double entropy = 0;
  const auto n = static_cast<double>(body.size());
  for (const int count : counts) {
    if (count == 0) continue;
    const double p = count / n;
    entropy -= p * std::log2(p);
  }
  return entropy >= 3.0;
}

// The end of a prefixed token starting at `at`: a short prefix (one to four
// words of letters and digits, the first starting with a letter, 24
// characters at most, not a digest's label), a separator ('_', '-' or '.'),
// and a run of letters and digits that is_high_entropy(); the token runs on
// to the end of its word (letters, digits, '_', '-', '.', and trailing
// '='). "pk_live_...", "dop_v1_...", "AGE-SECRET-KEY-1...". `at` when none
// starts there.
std::size_t prefixed_token_end(std::string_view text, std::size_t at) {
  constexpr std::size_t kMaxPrefix = 24;
  constexpr int kMaxPrefixWords = 4;
  // A letter after a backslash ends an escape ("\\n"), it starts no word.
  if (at >= text.size() || !is_alpha(text[at]) || (at > 0 && text[at - 1] == '\\')) return at;
  std::size_t word = at;
  for (int words = 0; words < kMaxPrefixWords; ++words) {
    const std::size_t word_end = run_end(text, word, is_alnum);
    if (word_end - at > kMaxPrefix || word_end == text.size()) return at;
    const char sep = text[word_end];
    if (sep != '_' && sep != '-' && sep != '.') return at;
    const std::string_view last_word = text.substr(word, word_end - word);
    const auto same = [&](std::string_view label) {
      if (label.size() != last_word.size()) return false;
      for (std::size_t i = 0; i < label.size(); ++i)
        if (lower(last_word[i]) != label[i]) return false;
      return true;
    };
    const std::size_t body = word_end + 1;
    const std::size_t body_end = run_end(text, body, is_alnum);
    if (std::any_of(kDigestPrefixes.begin(), kDigestPrefixes.end(), same) ||
        (words == 0 && same("req")))
      return at;
    if (is_high_entropy(text.substr(body, body_end - body))) {
      std::size_t end = run_end(text, body_end, is_shape_char);
      while (end > body_end && text[end - 1] == '.') --end;
      return run_end(text, end, [](char c) { return c == '='; });
    }
    if (body_end == body) return at;
    word = body;
  }
  return at;
}

// The end of a secret of a known shape starting at `at`, or `at` when none
// starts there.
std::size_t token_shape_end(std::string_view text, std::size_t at) {
  switch (text[at]) {
    case 's':
    case 'g':
    case 'A':
    case 'x':
    case 'r':
    case 'n':
    case 'h':
    case 'S':
    case 'e':
      break;
    default:
      return prefixed_token_end(text, at);
  }
  const std::string_view rest = text.substr(at);
  const auto boundary = [&](std::size_t end) {
    return end == text.size() || !is_shape_char(text[end]);
  };
  if (has_at(text, at, "sk-")) {
    const std::size_t end = run_end(text, at + 3, is_base64url);
    std::size_t digits = 0;
    for (std::size_t i = at + 3; i < end; ++i) digits += text[i] >= '0' && text[i] <= '9' ? 1 : 0;
    if (end - (at + 3) >= 20 && digits >= 2) return end;
  } else if (has_at(text, at, "github_pat_")) {
    const std::size_t end = run_end(text, at + 11, [](char c) { return is_alnum(c) || c == '_'; });
    if (end - (at + 11) >= 20) return end;
  } else if (rest.size() > 4 && has_at(text, at, "gh") &&
             std::string_view("pousr").find(rest[2]) != npos && rest[3] == '_') {
    const std::size_t end = run_end(text, at + 4, is_alnum);
    if (end - (at + 4) >= 20) return end;
  } else if (has_at(text, at, "AKIA") || has_at(text, at, "ASIA")) {
    const std::size_t end = run_end(text, at + 4, is_upper_or_digit);
    if (end - (at + 4) == 16 && boundary(end)) return end;
  } else if (rest.size() > 5 && has_at(text, at, "xox") &&
             std::string_view("abposr").find(rest[3]) != npos && rest[4] == '-') {
    // Slack tokens: xoxb-, xoxp-, ...
    const std::size_t end = run_end(text, at + 5, is_base64url);
    if (end - (at + 5) >= 10) return end;
  } else if (has_at(text, at, "sk_live_") || has_at(text, at, "sk_test_") ||
             has_at(text, at, "rk_live_") || has_at(text, at, "rk_test_")) {
    const std::size_t end = run_end(text, at + 8, is_alnum);
    if (end - (at + 8) >= 16) return end;
  } else if (has_at(text, at, "AIza")) {
    const std::size_t end = run_end(text, at + 4, is_base64url);
    if (end - (at + 4) >= 30) return end;
  } else if (has_at(text, at, "glpat-")) {
    const std::size_t end = run_end(text, at + 6, is_base64url);
    if (end - (at + 6) >= 20) return end;
  } else if (has_at(text, at, "npm_")) {
    const std::size_t end = run_end(text, at + 4, is_alnum);
    if (end - (at + 4) >= 30) return end;
  } else if (has_at(text, at, "hf_")) {
    const std::size_t end = run_end(text, at + 3, is_alnum);
    if (end - (at + 3) >= 30) return end;
  } else if (has_at(text, at, "SG.")) {
    // SendGrid: SG.<id>.<secret>
    const std::size_t id_end = run_end(text, at + 3, is_base64url);
    if (id_end - (at + 3) < 16 || id_end == text.size() || text[id_end] != '.') return at;
    const std::size_t end = run_end(text, id_end + 1, is_base64url);
    if (end - (id_end + 1) >= 16) return end;
  } else if (has_at(text, at, "eyJ")) {
    if (const std::size_t end = jwt_end(text, at); end != at) return end;
  }
  return prefixed_token_end(text, at);
}

// ---- E-mail addresses ----

constexpr struct {
  bool operator()(char c) const {
    return is_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
  }
} is_local_part_char;
constexpr struct {
  bool operator()(char c) const { return is_alnum(c) || c == '.' || c == '-'; }
} is_domain_char;

// The extent of the e-mail address around the '@' at `at`, no further back
// than `floor`; nothing when it is not one. The domain needs a dot and a
// top-level label of two letters or more.
std::optional<std::pair<std::size_t, std::size_t>> email_around(std::string_view text,
                                                                std::size_t floor, std::size_t at,
                                                                std::size_t at_size) {
  std::size_t begin = at;
  while (begin > floor && at - begin <= kMaxLocalPartLength && is_local_part_char(text[begin - 1]))
    --begin;
  if (at - begin > kMaxLocalPartLength) return std::nullopt;
  while (begin < at && text[begin] == '.') ++begin;
  // "git@host:owner/repo" names a repository, not a person.
  if (begin == at || text.substr(begin, at - begin) == "git") return std::nullopt;
  std::size_t end = run_end(text, at + at_size, is_domain_char);
  while (end > at + at_size && (text[end - 1] == '.' || text[end - 1] == '-')) --end;
  const std::string_view domain = text.substr(at + at_size, end - (at + at_size));
  const std::size_t dot = domain.rfind('.');
  if (dot == npos || dot == 0) return std::nullopt;
  const std::string_view top = domain.substr(dot + 1);
  if (top.size() < 2 || run_end(top, 0, is_alpha) != top.size()) return std::nullopt;
  return std::pair{begin, end};
}

// ---- Secrets a key or a shape alone does not show ----

// Whether `token` is standard base64 whose bytes hold a ':' (the user:password
// of a Basic authorization).
bool is_basic_credentials(std::string_view token) {
  if (token.size() < 8 || token.size() % 4 != 0) return false;
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : token) {
    int value;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+')
      value = 62;
    else if (c == '/')
      value = 63;
    else if (c == '=')
      break;
    else
      return false;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return bytes.find(':') != npos;
}

constexpr struct {
  bool operator()(char c) const { return is_alnum(c) || c == '+' || c == '/' || c == '='; }
} is_base64_char;

// The end of a private key's header line whose "PRIVATE KEY" starts at
// `at`: "-----BEGIN ... PRIVATE KEY-----" (PEM, PKCS #8, OpenSSH),
// "-----BEGIN PGP PRIVATE KEY BLOCK-----", "---- BEGIN SSH2 ENCRYPTED PRIVATE
// KEY ----": "BEGIN" and four or more dashes before it on its line, dashes
// after it. npos when `at` opens no such line.
std::size_t private_key_header_end(std::string_view text, std::size_t at) {
  constexpr std::size_t kReach = 48;
  const std::size_t floor = at > kReach ? at - kReach : 0;
  const std::string_view before = text.substr(floor, at - floor);
  const std::size_t begin = before.rfind("BEGIN");
  if (begin == npos || before.substr(begin).find_first_of("\n-") != npos) return npos;
  std::size_t dashes = floor + begin;
  if (dashes > 0 && text[dashes - 1] == ' ') --dashes;
  if (dashes < 4 || text.substr(dashes - 4, 4) != "----") return npos;
  std::size_t end = at + std::string_view("PRIVATE KEY").size();
  if (has_at(text, end, " BLOCK")) end += 6;
  end = run_end(text, end, is_blank);
  const std::size_t after = run_end(text, end, [](char c) { return c == '-'; });
  return after - end >= 4 ? after : npos;
}

constexpr struct {
  bool operator()(char c) const { return is_alnum(c) || c == '+' || c == '/' || c == '='; }
} is_base64_line_char;

// The first of `list` that `text` holds at `at`, or "".
template <std::size_t N>
std::string_view match_at(std::string_view text, std::size_t at,
                          const std::array<std::string_view, N>& list) {
  if (at + 1 >= text.size()) {
    for (std::string_view item : list)
      if (text.substr(at).starts_with(item)) return item;
    return {};
  }
  for (std::string_view item : list)
    if (item.size() > 1 && item[0] == text[at] && item[1] == text[at + 1] &&
        text.substr(at).starts_with(item))
      return item;
  for (std::string_view item : list)
    if (item.size() == 1 && item[0] == text[at]) return item;
  return {};
}

// The places of the words of a list by their first byte, each byte's words
// in the list's order: words[order[first[b]] .. order[first[b + 1] - 1]]
// start with byte b.
template <std::size_t N>
struct FirstByteIndex {
  std::array<std::uint16_t, N> order{};
  std::array<std::uint16_t, 257> first{};
};
template <std::size_t N>
constexpr FirstByteIndex<N> first_byte_index(const std::array<std::string_view, N>& list) {
  FirstByteIndex<N> made{};
  std::size_t n = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    made.first[b] = static_cast<std::uint16_t>(n);
    for (std::size_t k = 0; k < N; ++k)
      if (!list[k].empty() && static_cast<unsigned char>(list[k][0]) == b)
        made.order[n++] = static_cast<std::uint16_t>(k);
  }
  made.first[256] = static_cast<std::uint16_t>(n);
  return made;
}

// match_at() over a list of non-empty words with its FirstByteIndex: only
// the words that start with the byte at `at` are compared.
template <std::size_t N>
std::string_view match_indexed_at(std::string_view text, std::size_t at,
                                  const std::array<std::string_view, N>& list,
                                  const FirstByteIndex<N>& index) {
  if (at + 1 >= text.size()) return match_at(text, at, list);
  const auto b = static_cast<unsigned char>(text[at]);
  const std::size_t from = index.first[b];
  const std::size_t to = index.first[b + 1];
  for (std::size_t k = from; k < to; ++k) {
    const std::string_view item = list[index.order[k]];
    if (item.size() > 1 && item[1] == text[at + 1] && text.substr(at).starts_with(item))
      return item;
  }
  for (std::size_t k = from; k < to; ++k)
    if (list[index.order[k]].size() == 1) return list[index.order[k]];
  return {};
}
constexpr auto kLocalCredentialIndex = first_byte_index(kLocalCredentialWords);

// JSON escapes in free text decoded, so that the rules below see what they
// spell: \uXXXX (a surrogate pair as one character) becomes the character,
// \/ becomes '/'. Escapes of control characters, '"' and '\' stay, and so
// does an escaped backslash with what follows it.
//   "tok\u0065n=x" -> "token=x"
std::string decode_json_escapes(std::string_view text) {
  if (text.find('\\') == npos) return std::string(text);
  const auto hex4 = [&](std::size_t at) -> long {
    if (at + 4 > text.size()) return -1;
    long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const char c = text[i];
      if (!is_hex(c)) return -1;
      value = value * 16 + (c <= '9' ? c - '0' : (lower(c) - 'a' + 10));
    }
    return value;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out.push_back(c);
      continue;
    }
    const char next = text[i + 1];
    if (next == '\\') {
      out.append("\\\\");
      ++i;
    } else if (next == '/') {
      out.push_back('/');
      ++i;
    } else if (next == 'u') {
      long cp = hex4(i + 2);
      std::size_t used = 6;
      if (cp >= 0xD800 && cp <= 0xDBFF && has_at(text, i + 6, "\\u")) {
        const long low = hex4(i + 8);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          used = 12;
        }
      }
      if (cp < 0x20 || cp == '"' || cp == '\\' || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out.push_back(c);
        continue;
      }
      const auto u = static_cast<unsigned long>(cp);
      if (u < 0x80) {
        out.push_back(static_cast<char>(u));
      } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      } else if (u < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xF0 | (u >> 18)));
        out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      }
      i += used - 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The end of `literal` written at `at` with any of its bytes percent-encoded
// ("%2F" for '/', either letter case); npos when it is not there.
std::size_t encoded_match_end(std::string_view text, std::size_t at, std::string_view literal) {
  std::size_t i = at;
  for (const char b : literal) {
    if (i < text.size() && text[i] == b) {
      ++i;
    } else if (i + 2 < text.size() && text[i] == '%' && is_hex(text[i + 1]) &&
               is_hex(text[i + 2])) {
      const auto digit = [](char h) { return h <= '9' ? h - '0' : lower(h) - 'a' + 10; };
      if (digit(text[i + 1]) * 16 + digit(text[i + 2]) != static_cast<unsigned char>(b))
        return npos;
      i += 3;
    } else {
      return npos;
    }
  }
  return i;
}

// ---- Values after a blank: command-line options, .netrc, XML ----

bool opens_word(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  const char c = text[at - 1];
  return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '(' ||
         c == '[' || c == '`';
}

// Last words of an option that names where a secret is, not the secret.
constexpr std::array<std::string_view, 12> kSecretSourceWords = {
    "stdin",  "file", "path", "env",    "cmd",  "command",
    "prompt", "dir",  "fd",   "helper", "type", "mode"};

// The blanks after an option, a line continuation ("\" and a line break)
// among them; `at` when there are none.
std::size_t option_gap_end(std::string_view text, std::size_t at) {
  std::size_t p = run_end(text, at, is_blank);
  if (p < text.size() && text[p] == '\\') {
    std::size_t q = p + 1;
    if (q < text.size() && text[q] == '\r') ++q;
    if (q < text.size() && text[q] == '\n') p = run_end(text, q + 1, is_blank);
  }
  return p;
}

// The value of a word after a blank at `v`: a quoted one's content, or the
// word up to a blank, a line break or a quotation mark.
std::pair<std::size_t, std::size_t> spaced_value(std::string_view text, std::size_t v) {
  if (text[v] == '"' || text[v] == '\'') return {v + 1, quoted_end(text, v + 1, text[v], false)};
  std::size_t end = v;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
         text[end] != '"' && text[end] != '\'' && text[end] != ';')
    ++end;
  return {v, end};
}

// A command-line option naming a credential and its value after a blank
// ("--password X", "--token 'X'", "--api-key \\\n X"), or curl's user and
// password ("-u user:pass", "--user user:pass"), at the '-' at `at`.
std::optional<Found> option_value(std::string_view text, std::size_t at) {
  if (!opens_word(text, at)) return std::nullopt;
  const std::size_t name = run_end(text, at, [](char c) { return c == '-'; });
  if (name - at > 2) return std::nullopt;
  const std::size_t name_end = run_end(text, name, is_key_char);
  if (name_end == name) return std::nullopt;
  const std::string_view option = text.substr(name, name_end - name);
  const bool user = (name - at == 1 && option == "u") || (name - at == 2 && option == "user");
  if (!user) {
    if (option.size() < 2 || !names_credential(option)) return std::nullopt;
    if (one_of(last_key_word(option), kSecretSourceWords)) return std::nullopt;
  }
  const std::size_t v = option_gap_end(text, name_end);
  if (v == name_end || v == text.size()) return std::nullopt;
  // A PowerShell subexpression is read by the rules of what it runs.
  if (std::string_view("-<>|&;(\r\n").find(text[v]) != npos || holds_marker(text, v))
    return std::nullopt;
  const auto [begin, end] = spaced_value(text, v);
  if (end == begin) return std::nullopt;
  const std::string_view value = text.substr(begin, end - begin);
  // lftp's "open -u user,password host".
  if (user && value.find(':') == npos && value.find(',') != npos && at >= 5) {
    std::size_t word_end = at;
    while (word_end > 0 && is_blank(text[word_end - 1])) --word_end;
    std::size_t word = word_end;
    while (word > 0 && is_alpha(text[word - 1])) --word;
    const std::string command = ascii_lower(text.substr(word, word_end - word));
    const std::size_t comma = begin + value.find(',');
    if ((command == "open" || command == "lftp") && comma + 1 < end &&
        !holds_marker(text, comma + 1))
      return Found{comma + 1, end, std::string(kMarker)};
  }
  if (user ? value.find(':') == npos : !is_credential_value(option, value)) return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

std::optional<Found> heredoc_body_at(std::string_view text, std::size_t at,
                                     bool once_masked = false, bool opener_only = false);

// A .netrc entry's password: "password X" or "passwd X" after "machine",
// "login" or "default" in the 256 characters before it.
std::optional<Found> netrc_value(std::string_view text, std::size_t at) {
  if (!opens_word(text, at)) return std::nullopt;
  const std::size_t word_end = run_end(text, at, is_alpha);
  const std::string word = ascii_lower(text.substr(at, word_end - at));
  if (word != "password" && word != "passwd") return std::nullopt;
  const std::size_t v = run_end(text, word_end, is_blank);
  // A separator is the key/value rules' ("PASSWORD = 'X'" after SQL's
  // "CREATE LOGIN").
  if (v == word_end || v == text.size() || std::isspace(static_cast<unsigned char>(text[v])) ||
      text[v] == '=' || text[v] == ':' || holds_marker(text, v))
    return std::nullopt;
  constexpr std::size_t kReach = 256;
  const std::size_t floor = at > kReach ? at - kReach : 0;
  const std::string lower_before = ascii_lower(text.substr(floor, at - floor));
  bool entry = false;
  for (std::string_view token : {"machine ", "login ", "default "})
    if (lower_before.find(token) != npos) entry = true;
  if (!entry) return std::nullopt;
  // "password <<EOF" opens a here-document, whose body the here-document
  // rule takes: its opener is no password. After a here-string's "<<<",
  // the word it feeds is.
  if (heredoc_body_at(text, v, false, true)) return std::nullopt;
  std::size_t value = v;
  if (has_at(text, v, "<<<")) {
    value = run_end(text, v + 3, is_blank);
    if (value == text.size() || std::isspace(static_cast<unsigned char>(text[value])) ||
        holds_marker(text, value))
      return std::nullopt;
  }
  const auto [begin, end] = spaced_value(text, value);
  if (end == begin) return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// An XML element or attribute holding a credential, at the '<' at `at`:
// the content of an element whose name names one ("<password>X</password>",
// "<ns:apiKey>X</ns:apiKey>"), the value="..." of an element whose
// key="..." or name="..." names one (<add key="DbPassword" value="X"/>),
// and the content of such an element without a value attribute (<entry
// key="jdbc.password">X</entry>, as Java's properties in XML are written),
// or of the <value> element right inside it.
constexpr std::size_t kMaxTag = 1024;

// The value of the attribute key="..." or name="..." (or in single
// quotation marks) among a tag's `attributes` when it names a credential;
// empty otherwise. The attribute's name stands after a blank.
std::string_view credential_attribute(std::string_view attributes) {
  for (std::string_view label : {"key=", "name="}) {
    for (std::size_t label_at = attributes.find(label); label_at != npos;
         label_at = attributes.find(label, label_at + 1)) {
      if (label_at == 0 || !std::isspace(static_cast<unsigned char>(attributes[label_at - 1])))
        continue;
      const std::size_t open = label_at + label.size();
      if (open >= attributes.size() || (attributes[open] != '"' && attributes[open] != '\''))
        continue;
      const std::size_t key_end = attributes.find(attributes[open], open + 1);
      if (key_end == npos) continue;
      const std::string_view key = attributes.substr(open + 1, key_end - open - 1);
      if (names_credential(key)) return key;
    }
  }
  return {};
}

// Where the value="..." attribute (or in single quotation marks) among a
// tag's `attributes` opens: the offset of its value's first character, or
// npos when there is none.
std::size_t value_attribute(std::string_view attributes) {
  for (std::size_t at = attributes.find("value="); at != npos;
       at = attributes.find("value=", at + 1)) {
    if (at == 0 || !std::isspace(static_cast<unsigned char>(attributes[at - 1]))) continue;
    if (at + 6 < attributes.size() && (attributes[at + 6] == '"' || attributes[at + 6] == '\''))
      return at + 7;
  }
  return npos;
}

// Where the content of the element whose start tag opens at the '<' at
// `at` begins, when the tag's name (after any namespace prefix) names a
// credential, or its key or name attribute does and no value attribute
// stands beside it, and the tag closes on its line; npos otherwise. The
// content runs to the next '<', over lines. `over_replaced`: the tag read
// past a '<' in it, as it reads once a replacement took that '<'.
std::size_t credential_element_content(std::string_view text, std::size_t at,
                                       bool over_replaced = false) {
  const std::size_t name = at + 1;
  const std::size_t name_end =
      run_end(text, name, [](char c) { return is_key_char(c) || c == ':'; });
  if (name_end == name || name_end == text.size()) return npos;
  std::string_view tag = text.substr(name, name_end - name);
  if (const std::size_t colon = tag.rfind(':'); colon != npos) tag.remove_prefix(colon + 1);
  std::size_t close = name_end;
  while (close < text.size() && close - at < kMaxTag && text[close] != '>' &&
         (over_replaced || text[close] != '<') && text[close] != '\n')
    ++close;
  if (close == text.size() || text[close] != '>' || text[close - 1] == '/') return npos;
  if (names_credential(tag)) return close + 1;
  const std::string_view attributes = text.substr(name_end, close - name_end);
  if (!credential_attribute(attributes).empty() && value_attribute(attributes) == npos)
    return close + 1;
  return npos;
}

// The value of a property list's entry whose <key> names a credential, its
// key's content starting at `begin`: the content of the <string> or <data>
// element after "</key>", on the same line or the next ones
// ("<key>APIToken</key>\n<string>X</string>").
std::optional<Found> property_list_value(std::string_view text, std::size_t begin) {
  const std::size_t key_end = text.find('<', begin);
  if (key_end == npos || key_end == begin || key_end - begin > kMaxKeyLength ||
      !has_at(text, key_end, "</key>"))
    return std::nullopt;
  const std::string_view key = text.substr(begin, key_end - begin);
  std::size_t p = key_end + 6;
  const std::size_t limit = std::min(text.size(), p + 256);
  while (p < limit && std::isspace(static_cast<unsigned char>(text[p])) != 0) ++p;
  std::size_t v = npos;
  if (has_at(text, p, "<string>")) v = p + 8;
  if (has_at(text, p, "<data>")) v = p + 6;
  if (v == npos || !names_credential(key)) return std::nullopt;
  std::size_t end = text.find('<', v);
  if (end == npos) end = text.size();
  const std::size_t content =
      run_end(text, v, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
  if (end == v || holds_marker(text, content) || !is_credential_value(key, text.substr(v, end - v)))
    return std::nullopt;
  return Found{v, end, std::string(kMarker)};
}

std::optional<Found> xml_value(std::string_view text, std::size_t at) {
  const std::size_t name = at + 1;
  std::size_t name_end = run_end(text, name, [](char c) { return is_key_char(c) || c == ':'; });
  if (name_end == name || name_end == text.size()) return std::nullopt;
  std::string_view tag = text.substr(name, name_end - name);
  if (const std::size_t colon = tag.rfind(':'); colon != npos) tag.remove_prefix(colon + 1);
  std::size_t close = name_end;
  while (close < text.size() && close - at < kMaxTag && text[close] != '>' && text[close] != '<' &&
         text[close] != '\n')
    ++close;
  if (close == text.size() || text[close] != '>') return std::nullopt;
  const std::string_view attributes = text.substr(name_end, close - name_end);
  if (tag == "key" && attributes.empty()) return property_list_value(text, close + 1);
  // key="..." value="...", or key="..." and the element's content.
  std::string_view key = credential_attribute(attributes);
  if (!key.empty()) {
    if (const std::size_t value_at = value_attribute(attributes); value_at != npos) {
      const std::size_t begin = name_end + value_at;
      const std::size_t end = text.find(text[begin - 1], begin);
      if (end == npos || end > close || end == begin || holds_marker(text, begin))
        return std::nullopt;
      return Found{begin, end, std::string(kMarker)};
    }
  } else if (names_credential(tag)) {
    key = tag;
  }
  if (key.empty() || text[close - 1] == '/') return std::nullopt;
  std::size_t begin = close + 1;
  std::size_t end = text.find('<', begin);
  if (end == npos) end = text.size();
  // A value element of its own inside the named one, blanks aside (.NET's
  // <setting name="Password"><value>X</value></setting>).
  if (key != tag && has_at(text, end, "<value>") &&
      std::all_of(text.begin() + static_cast<std::ptrdiff_t>(begin),
                  text.begin() + static_cast<std::ptrdiff_t>(end),
                  [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; })) {
    begin = end + 7;
    end = text.find('<', begin);
    if (end == npos) end = text.size();
  }
  // Content already replaced, maybe on a line of its own, stays as it is.
  const std::size_t content =
      run_end(text, begin, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
  if (end == begin || holds_marker(text, content) ||
      !is_credential_value(key, text.substr(begin, end - begin)))
    return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// ---- Recognisers at a place ----
//
// Each recogniser looks at the place `at` of the text and answers the part
// to replace, or nothing. None looks further back than `floor` (the end of
// the last replacement) for what it replaces; each looks forward only over
// the shape it recognises, so the scanner below stays linear.

// "Basic" and the base64 user:password after it, without a header name.
std::optional<Found> basic_credentials_at(std::string_view text, std::size_t at) {
  if (!starts_with_ci(text, at, "basic")) return std::nullopt;
  const std::size_t token = run_end(text, at + 5, is_blank);
  if (token == at + 5) return std::nullopt;
  const std::size_t end = run_end(text, token, is_base64_char);
  if (!is_basic_credentials(text.substr(token, end - token))) return std::nullopt;
  return Found{token, end, std::string(kMarker)};
}

// "Bearer" (not after a letter or digit), separators, and the token after
// them.
std::optional<Found> bearer_at(std::string_view text, std::size_t at) {
  if (!starts_with_ci(text, at, "bearer")) return std::nullopt;
  const std::size_t token = bearer_separator_end(text, at + 6);
  if (token == at + 6) return std::nullopt;
  std::size_t end = run_end(text, token, is_token_char);
  if (end == token || holds_marker(text, token)) return std::nullopt;
  end = run_end(text, end, [](char c) { return c == '='; });
  // A key and its value after "Bearer" and a line break ("Bearer\npassword=x"):
  // the value goes too.
  if (end > token && text[end - 1] == '=') end = run_end(text, end, is_token_char);
  return Found{token, end, std::string(kMarker)};
}

// The body of a private key in its text container, from its header line
// (whose "PRIVATE KEY" starts at `at`) up to its end line ("-----END ",
// "---- END ") or, without one, to the end of the text.
std::optional<Found> private_key_at(std::string_view text, std::size_t at) {
  if (!has_at(text, at, "PRIVATE KEY")) return std::nullopt;
  const std::size_t body = private_key_header_end(text, at);
  if (body == npos || holds_marker(text, body)) return std::nullopt;
  std::size_t end = std::min(text.find("-----END ", body), text.find("---- END ", body));
  if (end == npos) end = text.size();
  return Found{body, end, std::string(kMarker)};
}

// The end of the line break at `q` (a line feed, a carriage return and line
// feed, or the escapes \n and \r\n); npos when there is none.
std::size_t putty_break_end(std::string_view text, std::size_t q) {
  if (q < text.size() && text[q] == '\r') ++q;
  if (q < text.size() && text[q] == '\n') return q + 1;
  if (has_at(text, q, "\\r")) q += 2;
  if (has_at(text, q, "\\n")) return q + 2;
  return npos;
}

// The private part of a PuTTY key file: the lines of base64 after
// "Private-Lines: N" (at `at`), and the value of the "Private-MAC:" or
// "Private-Hash:" line after them.
std::optional<Found> putty_key_at(std::string_view text, std::size_t at) {
  constexpr std::string_view kLines = "Private-Lines:";
  if (!text.substr(at).starts_with(kLines)) return std::nullopt;
  std::size_t p = run_end(text, at + kLines.size(), is_blank);
  p = run_end(text, p, [](char c) { return c >= '0' && c <= '9'; });
  const std::size_t body = putty_break_end(text, p);
  if (body == npos || holds_marker(text, body)) return std::nullopt;
  std::size_t end = body;
  for (std::size_t line = body;;) {
    const std::size_t line_end = run_end(text, line, is_base64_line_char);
    if (line_end == line) break;
    end = line_end;
    const std::size_t next = putty_break_end(text, line_end);
    if (next == npos) break;
    line = next;
  }
  if (end == body) return std::nullopt;
  std::string replacement(kMarker);
  if (const std::size_t next = putty_break_end(text, end); next != npos) {
    for (std::string_view mac : {"Private-MAC:", "Private-Hash:"}) {
      if (!text.substr(next).starts_with(mac)) continue;
      const std::size_t value = run_end(text, next + mac.size(), is_blank);
      replacement.append(text.substr(end, value - end)).append(kMarker);
      end = run_end(text, value, is_alnum);
      break;
    }
  }
  return Found{body, end, std::move(replacement)};
}

// Secrets carried in an address's path: Slack's incoming webhooks
// (hooks.slack.com/services/T../B../secret, at `at`) and Telegram's bot
// tokens (/bot123456:ABC..., at the '/').
std::optional<Found> path_secret_at(std::string_view text, std::size_t at) {
  constexpr std::string_view kSlack = "hooks.slack.com/services/";
  if (text.substr(at).starts_with(kSlack)) {
    const std::size_t secret = at + kSlack.size();
    const std::size_t end =
        run_end(text, secret, [](char c) { return is_base64url(c) || c == '/'; });
    if (end == secret || holds_marker(text, secret)) return std::nullopt;
    return Found{secret, end, std::string(kMarker)};
  }
  if (!has_at(text, at, "/bot")) return std::nullopt;
  const std::size_t id = at + 4;
  const std::size_t colon = run_end(text, id, [](char c) { return c >= '0' && c <= '9'; });
  if (colon == id || colon == text.size() || text[colon] != ':') return std::nullopt;
  const std::size_t end = run_end(text, colon + 1, is_base64url);
  if (end - (colon + 1) < 30) return std::nullopt;
  return Found{id, end, std::string(kMarker)};
}

// Whether only blanks stand before `at` on its line.
bool opens_line(std::string_view text, std::size_t at) {
  while (at > 0 && is_blank(text[at - 1])) --at;
  return at == 0 || text[at - 1] == '\n';
}

// The start of the line `at` is on, no further back than `floor`.
std::size_t line_start_of(std::string_view text, std::size_t floor, std::size_t at) {
  if (at <= floor) return at;
  const void* feed = ::memrchr(text.data() + floor, '\n', at - floor);
  return feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1 : floor;
}

// The end of the line `from` is on (its '\r' or '\n'), or the text's end:
// the line feed found first, then a carriage return before it.
std::size_t line_end_of(std::string_view text, std::size_t from) {
  if (from >= text.size()) return from;
  const char* start = text.data() + from;
  const void* feed = std::memchr(start, '\n', text.size() - from);
  const std::size_t limit =
      feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) : text.size() - from;
  const void* cr = std::memchr(start, '\r', limit);
  return from + (cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - start) : limit);
}

// Where the words of a line that a rule reads from `start` to `at` begin:
// after the last replacement among them, if any. What a replacement took
// out may have joined lines, and a rule must not read a joined line
// differently the second time.
std::size_t after_last_marker(std::string_view text, std::size_t start, std::size_t at) {
  const std::size_t marker = text.substr(start, at - start).rfind(kMarker);
  return marker == npos ? start : start + marker + kMarker.size();
}

// Whether `name` is written on the line before `at` as a program's name: a
// word of its own or the last part of a path ("/usr/bin/mysql"), looking no
// further back than 512 bytes.
bool program_before(std::string_view text, std::size_t at, std::string_view name) {
  constexpr std::size_t kReach = 512;
  const std::size_t floor = at > kReach ? at - kReach : 0;
  const std::size_t start = line_start_of(text, floor, at);
  const std::string_view line = text.substr(start, at - start);
  for (std::size_t p = line.find(name); p != npos; p = line.find(name, p + 1)) {
    const bool begins = p == 0 || is_blank(line[p - 1]) || line[p - 1] == '/' ||
                        line[p - 1] == '"' || line[p - 1] == '\'' || line[p - 1] == '(';
    const std::size_t e = p + name.size();
    if (begins && (e == line.size() || is_blank(line[e]))) return true;
  }
  return false;
}

// Programs that take a password after a short option of their own.
struct ClientOption {
  std::string_view program;
  char option;
  bool attached;  // "-pSECRET"
  bool spaced;    // "-p SECRET"
  char after;     // "-U user%SECRET", "-u user,SECRET": the part after it (0: all)
};
constexpr auto kClientOptions = std::to_array<ClientOption>({
    {"mysql", 'p', true, false, 0},        {"mysqldump", 'p', true, false, 0},
    {"mysqladmin", 'p', true, false, 0},   {"mariadb", 'p', true, false, 0},
    {"mariadb-dump", 'p', true, false, 0}, {"sshpass", 'p', true, true, 0},
    {"ldapsearch", 'w', false, true, 0},   {"ldapmodify", 'w', false, true, 0},
    {"ldapadd", 'w', false, true, 0},      {"ldapdelete", 'w', false, true, 0},
    {"ldapwhoami", 'w', false, true, 0},   {"ldappasswd", 'w', false, true, 0},
    {"ldapcompare", 'w', false, true, 0},  {"ldapmodrdn", 'w', false, true, 0},
    {"ldapexop", 'w', false, true, 0},     {"zip", 'P', false, true, 0},
    {"unzip", 'P', false, true, 0},        {"zipcloak", 'P', false, true, 0},
    {"7z", 'p', true, false, 0},           {"7za", 'p', true, false, 0},
    {"7zz", 'p', true, false, 0},          {"rar", 'p', true, false, 0},
    {"unrar", 'p', true, false, 0},        {"redis-cli", 'a', false, true, 0},
    {"mongo", 'p', false, true, 0},        {"mongosh", 'p', false, true, 0},
    {"mongodump", 'p', false, true, 0},    {"mongorestore", 'p', false, true, 0},
    {"mongoexport", 'p', false, true, 0},  {"mongoimport", 'p', false, true, 0},
    {"login", 'p', false, true, 0},        {"smbclient", 'U', false, true, '%'},
    {"rpcclient", 'U', false, true, '%'},  {"smbcacls", 'U', false, true, '%'},
    {"smbget", 'U', false, true, '%'},     {"openssl", 'k', false, true, 0},
    {"ssh-keygen", 'N', false, true, 0},   {"ssh-keygen", 'P', false, true, 0},
    {"sqlcmd", 'P', false, true, 0},       {"bcp", 'P', false, true, 0},
    {"osql", 'P', false, true, 0},         {"lftp", 'u', false, true, ','},
    {"psexec", 'p', false, true, 0},       {"winexe", 'U', false, true, '%'},
});

// A password given to a program of kClientOptions after its option, at the
// '-' at `at`: "mysql -pX", "sshpass -p X", "ldapsearch -w X", "zip -P X",
// "7z a -pX", "redis-cli -a X", "docker login -p X", "smbclient -U user%X",
// "openssl enc -k X", "ssh-keygen -N X", "lftp -u user,X".
std::optional<Found> client_password_at(std::string_view text, std::size_t at) {
  if (at + 2 > text.size() || (at > 0 && !is_blank(text[at - 1]))) return std::nullopt;
  const char option = text[at + 1];
  const std::size_t after = at + 2;
  const bool bare = after == text.size() || is_blank(text[after]);
  for (const ClientOption& client : kClientOptions) {
    if (client.option != option) continue;
    if (!(bare ? client.spaced : client.attached)) continue;
    if (!program_before(text, at, client.program)) continue;
    const std::size_t v = bare ? run_end(text, after, is_blank) : after;
    if (v == text.size() || text[v] == '-' || text[v] == '\r' || text[v] == '\n' ||
        holds_marker(text, v))
      return std::nullopt;
    auto [begin, end] = spaced_value(text, v);
    if (client.after != 0) {
      const std::size_t sep = text.substr(begin, end - begin).find(client.after);
      if (sep == npos) return std::nullopt;
      begin += sep + 1;
    }
    if (end == begin || holds_marker(text, begin)) return std::nullopt;
    return Found{begin, end, std::string(kMarker)};
  }
  return std::nullopt;
}

// ---- Passwords given to commands as arguments or on standard input ----

// Whether a word of `letters` letters and digits from the first letter
// `first` (lower-cased) may name a command command_argument_at() reads:
// htpasswd, rabbitmqctl, net, mysqladmin, mc, sqlplus, schtasks, ConvertTo-.
constexpr bool names_argument_command(char first, std::size_t letters) {
  switch (first) {
    case 'h':
      return letters == 8;
    case 'r':
      return letters == 11;
    case 'n':
      return letters == 3;
    case 'm':
      return letters == 10 || letters == 2;
    case 's':
      return letters == 7 || letters == 8;
    case 'c':
      return letters == 9;
    default:
      return false;
  }
}

// The words of a command line from `from` up to the end of its command (a
// '|', ';', '&', line break or closing ')' outside quotes), each a
// [begin, end) of its text, quotes kept out.
struct CommandWords {
  std::array<std::pair<std::size_t, std::size_t>, 16> words{};
  std::size_t count = 0;
  std::size_t end = 0;  // where the command ends
};
CommandWords command_words(std::string_view text, std::size_t from) {
  constexpr std::size_t kReach = 512;
  const std::size_t limit = std::min(text.size(), from + kReach);
  CommandWords out;
  std::size_t p = from;
  while (out.count < out.words.size()) {
    p = run_end(text.substr(0, limit), p, is_blank);
    if (p >= limit) break;
    const char c = text[p];
    if (c == '|' || c == ';' || c == '&' || c == '\n' || c == '\r' || c == ')' || c == '<' ||
        c == '>')
      break;
    const auto [begin, end] = spaced_value(text.substr(0, limit), p);
    out.words[out.count++] = {begin, end};
    p = end;
    if (p < limit && (text[p] == '"' || text[p] == '\'')) ++p;
    if (p == begin) break;
  }
  out.end = p;
  return out;
}

// Whether the word [begin, end) of `text` is `name` in any letter case.
bool word_is(std::string_view text, std::pair<std::size_t, std::size_t> word,
             std::string_view name) {
  return word.second - word.first == name.size() && starts_with_ci(text, word.first, name);
}

// Whether the command-line word `word` is an option ("--password-file",
// "-passin", "--key-file=-") whose name, its dashes and any "=value"
// aside, names a credential, or a password's source ("pass" and "in",
// "out", "file" or "fd").
bool option_names_credential(std::string_view word) {
  if (!word.starts_with('-')) return false;
  std::string_view name = word.substr(std::min(word.size(), word.find_first_not_of('-')));
  name = name.substr(0, name.find('='));
  if (name.empty()) return false;
  // OpenSSL's "-passin" and "-passout", "--passfile", "--passfd".
  const std::string lower = ascii_lower(name);
  for (std::string_view rest : {"in", "out", "file", "fd"})
    if (lower.size() == 4 + rest.size() && lower.starts_with("pass") && lower.ends_with(rest))
      return true;
  return names_credential(name);
}

// Whether an option's value names standard input: "-", "stdin",
// "/dev/stdin", "/dev/fd/0", "fd:0", "file:/dev/stdin".
bool names_stdin(std::string_view value) {
  const std::string lower = ascii_lower(value);
  for (std::string_view name : {"-", "stdin", "/dev/stdin", "/dev/fd/0", "fd:0", "file:/dev/stdin"})
    if (lower == name) return true;
  return false;
}

// Programs that read a password or token from standard input, or options
// that make a program do so ("--password-stdin", "--with-token",
// "--passphrase-fd 0", "vault login -", a credential option whose value is
// standard input or that ends the command).
bool reads_secret_from_stdin(std::string_view text, const CommandWords& command) {
  constexpr auto kReaders = std::to_array<std::string_view>(
      {"chpasswd", "chgpasswd", "passwd", "smbpasswd", "cryptsetup", "pdbedit", "saslpasswd2"});
  for (std::size_t k = 1; k < command.count; ++k)
    if (word_is(text, command.words[k], "--help")) return false;
  for (std::size_t k = 0; k < command.count; ++k) {
    const auto [begin, end] = command.words[k];
    const std::string_view word = text.substr(begin, end - begin);
    std::string_view name = word;
    if (const std::size_t slash = name.rfind('/'); slash != npos) name = name.substr(slash + 1);
    if (k == 0 || (k == 1 && word_is(text, command.words[0], "sudo")))
      for (std::string_view reader : kReaders)
        if (word_is(text, {begin + (word.size() - name.size()), end}, reader)) return true;
    if (!word.starts_with("-")) {
      // "vault login -", "docker secret create NAME -"
      if (word == "login" && k + 1 < command.count &&
          text.substr(command.words[k + 1].first, 1) == "-" &&
          command.words[k + 1].second - command.words[k + 1].first == 1)
        return true;
      continue;
    }
    const std::string lower = ascii_lower(word);
    if (lower == "--with-token" || lower.find("passphrase-fd") != npos) return true;
    // "sudo -S", "sudo -kS", "sudo --stdin": sudo's own password.
    if (word_is(text, command.words[0], "sudo") &&
        (lower == "--stdin" || (!word.starts_with("--") && word.substr(1).find('S') != npos &&
                                word.find_first_not_of("-ABbEeHhiKkLlnPSsVv") == npos)))
      return true;
    if (lower.find("stdin") != npos && names_credential(lower.substr(0, lower.find("stdin"))))
      return true;
    // A credential option whose value is standard input ("--password-file
    // /dev/stdin", "-passin stdin", "--key-file=-"), or that ends the
    // command and takes what feeds it ("... | mysql -u root --password").
    if (option_names_credential(word)) {
      if (const std::size_t eq = word.find('='); eq != npos) {
        if (names_stdin(word.substr(eq + 1))) return true;
      } else if (k + 1 == command.count) {
        return true;
      } else if (names_stdin(
                     text.substr(command.words[k + 1].first,
                                 command.words[k + 1].second - command.words[k + 1].first))) {
        return true;
      }
    }
  }
  return false;
}

// The start of the command `at` is in: after the '|', ';', '&', '(' or
// line break before it on its line, its blanks skipped, looking no further
// back than 512 bytes. Those inside quotes do not end it ("sh -c \"echo X
// | chpasswd\"", a quoted text over lines); a quotation mark that none
// before it closes quotes nothing.
std::size_t command_start_before(std::string_view text, std::size_t at) {
  constexpr std::size_t kReach = 512;
  const std::size_t floor = at > kReach ? at - kReach : 0;
  std::size_t p = at;
  std::size_t unquoted = npos;  // where it ends when no quotation mark counts
  char quote = 0;
  while (p > floor) {
    const char c = text[p - 1];
    const bool ends =
        c == '|' || c == ';' || c == '&' || c == '(' || c == '\n' || c == '\r' || c == '`';
    if (ends && unquoted == npos) unquoted = p;
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (ends) {
      break;
    }
    --p;
  }
  if (quote != 0 && unquoted != npos) p = unquoted;
  return run_end(text, p, is_blank);
}

// The literal text a command writes to a pipe: the arguments of "echo",
// "printf" (those after its format, or the format alone), "Write-Output"
// or "Write-Host", its options aside; nothing when any is a variable or a
// command's output ("$TOKEN", "$(cat f)").
std::optional<Found> echoed_value(std::string_view text, std::size_t start) {
  const CommandWords command = command_words(text, start);
  if (command.count < 2) return std::nullopt;
  std::size_t first = 1;
  const bool printf = word_is(text, command.words[0], "printf");
  if (word_is(text, command.words[0], "echo")) {
    while (first < command.count && command.words[first].first < text.size() &&
           text[command.words[first].first] == '-' &&
           command.words[first].second - command.words[first].first <= 4)
      ++first;
  } else if (!printf && !word_is(text, command.words[0], "write-output") &&
             !word_is(text, command.words[0], "write-host")) {
    return std::nullopt;
  }
  if (printf && command.count > 2) first = 2;
  if (first >= command.count) return std::nullopt;
  const std::size_t begin = command.words[first].first;
  const std::size_t end = command.words[command.count - 1].second;
  // A variable's value is not written here; within single quotation marks
  // a '$' is a character like any other.
  for (std::size_t k = first; k < command.count; ++k) {
    const auto [b, e] = command.words[k];
    const bool literal = b > 0 && text[b - 1] == '\'' && e < text.size() && text[e] == '\'';
    if (!literal && text.substr(b, e - b).find('$') != npos) return std::nullopt;
  }
  if (end <= begin || holds_marker(text, begin)) return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// A value piped into a command that reads a credential from standard
// input, at the '|' at `at`: "echo X | docker login --password-stdin",
// "printf '%s' X | helm registry login -u bob --password-stdin",
// "echo user:X | chpasswd", "echo X | passwd --stdin bob".
std::optional<Found> piped_secret_at(std::string_view text, std::size_t at) {
  if ((at + 1 < text.size() && text[at + 1] == '|') || (at > 0 && text[at - 1] == '|'))
    return std::nullopt;
  const CommandWords reader = command_words(text, at + 1);
  if (reader.count == 0 || !reads_secret_from_stdin(text, reader)) return std::nullopt;
  // The last command that writes text before the '|', also when it stands
  // inside quotes or after a prefix ("sh -c \"echo X | chpasswd\"", "RUN echo X
  // | ...", "run: echo X | ...").
  const std::size_t start = command_start_before(text, at);
  const std::string lower = ascii_lower(text.substr(start, at - start));
  std::size_t writer = npos;
  for (std::string_view word : {"echo", "printf", "write-output", "write-host"}) {
    for (std::size_t p = lower.rfind(word); p != npos;
         p = p == 0 ? npos : lower.rfind(word, p - 1)) {
      const std::size_t e = p + word.size();
      if ((p == 0 || !is_word_byte(lower[p - 1])) && e < lower.size() && is_blank(lower[e])) {
        if (writer == npos || p > writer) writer = p;
        break;
      }
    }
  }
  if (writer == npos) return std::nullopt;
  return echoed_value(text, start + writer);
}

// A here-string fed to a command that reads a credential from standard
// input, at its "<<<": "docker login --password-stdin <<< X",
// "cat <<< 'user:X' | chpasswd".
std::optional<Found> here_string_at(std::string_view text, std::size_t at) {
  const std::size_t v = run_end(text, at + 3, is_blank);
  if (v >= text.size() || text[v] == '$' || text[v] == '\n' || text[v] == '\r') return std::nullopt;
  const CommandWords before = command_words(text, command_start_before(text, at));
  bool reads = reads_secret_from_stdin(text, before);
  if (!reads) {
    const CommandWords rest = command_words(text, v);
    std::size_t pipe = run_end(text, rest.end, is_blank);
    if (rest.count > 0 && pipe < text.size() && text[pipe] == '|' &&
        (pipe + 1 >= text.size() || text[pipe + 1] != '|'))
      reads = reads_secret_from_stdin(text, command_words(text, pipe + 1));
  }
  if (!reads) return std::nullopt;
  const auto [begin, end] = spaced_value(text, v);
  if (end <= begin || holds_marker(text, begin) ||
      text.substr(begin, end - begin).find('$') != npos)
    return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// A value written by a process substitution into a credential option or
// into the standard input of a command that reads a credential from it,
// at the "<(" at `at`: "rsync --password-file=<(echo X)", "sshpass -f
// <(printf '%s' X) ssh host", "docker login --password-stdin < <(echo X)".
// The text echo or printf writes (echoed_value()).
std::optional<Found> process_substitution_at(std::string_view text, std::size_t at) {
  constexpr std::size_t kMaxOption = 64;
  std::size_t before = at;
  const bool attached = before > 0 && text[before - 1] == '=';
  if (attached) {
    --before;
  } else {
    before = at;
    while (before > 0 && is_blank(text[before - 1])) --before;
    if (before == at) return std::nullopt;
  }
  bool feeds = false;
  if (!attached && before > 0 && text[before - 1] == '<') {
    // "< <(...)": the command's standard input.
    if (before >= 2 && text[before - 2] == '<') return std::nullopt;
    feeds =
        reads_secret_from_stdin(text, command_words(text, command_start_before(text, before - 1)));
  } else {
    std::size_t start = before;
    while (start > 0 && before - start < kMaxOption &&
           !std::isspace(static_cast<unsigned char>(text[start - 1])) && text[start - 1] != '(' &&
           text[start - 1] != ';' && text[start - 1] != '|' && text[start - 1] != '&')
      --start;
    const std::string_view option = text.substr(start, before - start + (attached ? 1 : 0));
    feeds = option_names_credential(option) ||
            (option == "-f" && program_before(text, start, "sshpass"));
  }
  if (!feeds) return std::nullopt;
  // The substitution's command ends at its ')' outside quotation marks.
  std::size_t close = at + 2;
  for (char quote = 0; close < text.size() && text[close] != '\n' && text[close] != '\r'; ++close) {
    const char c = text[close];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ')') {
      break;
    }
  }
  return echoed_value(text.substr(0, close), run_end(text, at + 2, is_blank));
}

// A password a command takes as a plain argument, at the command's name at
// `at`: "htpasswd -b FILE USER X" (-nb: "USER X"), "rabbitmqctl add_user
// USER X" and "change_password USER X", "net user USER X", "mysqladmin
// password X", "net use Z: \\srv\share X /user:bob", "schtasks ... /rp X",
// "mc alias set NAME URL KEY X", "sqlplus user/X@db",
// "ConvertTo-SecureString 'X' -AsPlainText".
std::optional<Found> command_argument_at(std::string_view text, std::size_t at) {
  constexpr auto kNames =
      std::to_array<std::string_view>({"htpasswd", "rabbitmqctl", "net", "mysqladmin", "mc",
                                       "sqlplus", "convertto-securestring", "schtasks"});
  if (std::none_of(kNames.begin(), kNames.end(), [&](std::string_view name) {
        const std::size_t after = at + name.size();
        return starts_with_ci(text, at, name) && after < text.size() && is_blank(text[after]);
      }))
    return std::nullopt;
  if (at > 0 && !is_blank(text[at - 1]) &&
      std::string_view("/(|;&`\"'=").find(text[at - 1]) == npos)
    return std::nullopt;
  const CommandWords command = command_words(text, at);
  if (command.count < 2 || command.words[0].first != at) return std::nullopt;
  const auto word = [&](std::size_t k) {
    return text.substr(command.words[k].first, command.words[k].second - command.words[k].first);
  };
  // The `nth` word (from 1) after `from` that is no option.
  const auto positional = [&](std::size_t from, std::size_t nth) -> std::optional<std::size_t> {
    for (std::size_t k = from; k < command.count; ++k) {
      if (word(k).starts_with("-") && word(k).size() > 1) continue;
      if (--nth == 0) return k;
    }
    return std::nullopt;
  };
  std::optional<std::size_t> value;
  const std::string name = ascii_lower(word(0));
  if (name == "htpasswd") {
    std::string flags;
    for (std::size_t k = 1; k < command.count; ++k)
      if (word(k).starts_with("-") && !word(k).starts_with("--")) flags += word(k).substr(1);
    if (flags.find('b') == npos) return std::nullopt;
    value = positional(1, flags.find('n') != npos ? 2 : 3);
  } else if (name == "rabbitmqctl") {
    for (std::size_t k = 1; k + 2 < command.count && !value; ++k)
      if (word(k) == "add_user" || word(k) == "change_password") value = positional(k + 1, 2);
  } else if (name == "net") {
    if (command.count >= 4 && ascii_lower(word(1)) == "user") {
      value = positional(2, 2);
      if (value && (word(*value).starts_with("/") || word(*value) == "*")) value.reset();
    } else if (command.count >= 3 && ascii_lower(word(1)) == "use") {
      // "net use [DEVICE] [\\HOST\SHARE] [PASSWORD] [/user:NAME] ...": the
      // first word that is no option, device, share nor address.
      for (std::size_t k = 2; k < command.count && !value; ++k) {
        const std::string_view w = word(k);
        const bool device = w == "*" || (w.size() == 2 && is_alpha(w[0]) && w[1] == ':');
        if (!(w.starts_with("/") || w.starts_with("-") || device || w.starts_with("\\\\") ||
              w.find("://") != npos))
          value = k;
      }
    }
  } else if (name == "schtasks") {
    // "schtasks /create ... /ru USER /rp PASSWORD", "/u USER /p PASSWORD".
    for (std::size_t k = 1; k + 1 < command.count && !value; ++k)
      if (ascii_lower(word(k)) == "/rp" || ascii_lower(word(k)) == "/p") value = k + 1;
  } else if (name == "mysqladmin") {
    for (std::size_t k = 1; k + 1 < command.count && !value; ++k)
      if (word(k) == "password") value = k + 1;
  } else if (name == "mc") {
    if (command.count >= 7 &&
        ((word(1) == "alias" && word(2) == "set") || (word(1) == "config" && word(2) == "host")))
      value = positional(word(1) == "alias" ? 3 : 4, 4);
  } else if (name == "sqlplus") {
    if (const auto k = positional(1, 1)) {
      const std::string_view login = word(*k);
      const std::size_t slash = login.find('/');
      if (slash == npos || slash + 1 >= login.size() || login[slash + 1] == '@')
        return std::nullopt;
      const std::size_t stop = login.find('@', slash);
      const std::size_t begin = command.words[*k].first + slash + 1;
      const std::size_t end =
          stop == npos ? command.words[*k].second : command.words[*k].first + stop;
      if (holds_marker(text, begin)) return std::nullopt;
      return Found{begin, end, std::string(kMarker)};
    }
  } else if (name == "convertto-securestring") {
    for (std::size_t k = 1; k < command.count && !value; ++k) {
      if (ascii_lower(word(k)) == "-string" && k + 1 < command.count)
        value = k + 1;
      else if (!word(k).starts_with("-"))
        value = k;
    }
  }
  if (!value || *value >= command.count) return std::nullopt;
  const auto [begin, end] = command.words[*value];
  if (end <= begin || holds_marker(text, begin) ||
      text.substr(begin, end - begin).find('$') != npos)
    return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// The user name and password of a percent-encoded address
// ("https%3A%2F%2Fuser%3Apass%40host"), at the '%' at `at`.
std::optional<Found> encoded_userinfo_at(std::string_view text, std::size_t at) {
  if (!starts_with_ci(text, at, "%3a%2f%2f")) return std::nullopt;
  const std::size_t host = at + 9;
  std::size_t end = host;
  std::size_t last_at = npos;
  while (end < text.size()) {
    const char c = text[end];
    if (c == '/' || c == '?' || c == '&' || c == '#' || c == '"' || c == '\\' ||
        std::isspace(static_cast<unsigned char>(c)) || starts_with_ci(text, end, "%2f") ||
        starts_with_ci(text, end, "%3f"))
      break;
    if (starts_with_ci(text, end, "%40")) last_at = end;
    ++end;
  }
  if (last_at == npos || holds_marker(text, host)) return std::nullopt;
  const bool password = ascii_lower(text.substr(host, last_at - host)).find("%3a") != npos;
  return Found{host, last_at, "<redacted>", password ? Kind::Secret : Kind::Address};
}

// Whether a value reads as nothing but a secret: 8 to 128 characters with
// no blank, letters and digits, and upper- and lower-case letters or a sign
// a password holds ("Lp6!harvestQ2"); never an address or a path.
bool reads_as_secret(std::string_view value) {
  while (!value.empty() && (value.back() == '.' || value.back() == ',' || value.back() == ')'))
    value.remove_suffix(1);
  if (value.size() < 8 || value.size() > 128) return false;
  if (value.find("://") != npos || value.find('/') != npos || value.find('\\') != npos)
    return false;
  bool upper = false, lower_case = false, digit = false, sign = false;
  for (char c : value) {
    if (c >= 'A' && c <= 'Z')
      upper = true;
    else if (c >= 'a' && c <= 'z')
      lower_case = true;
    else if (c >= '0' && c <= '9')
      digit = true;
    else if (std::string_view("!#$%&*@^~+?").find(c) != npos)
      sign = true;
    else if (c != '-' && c != '_' && c != '.')
      return false;
  }
  return (upper || lower_case) && digit && ((upper && lower_case) || sign);
}

// A value that reads as nothing but a secret (reads_as_secret()) among the
// first `limit` words of the line from `v` on, the words before it words
// alone (letters of any script, '\'' and '-'), quotation marks around it
// left out. Nothing past a replacement, a sign that ends a clause or a
// word of other characters.
std::optional<Found> secret_among_words(std::string_view text, std::size_t v, int limit) {
  static constexpr std::array<std::string_view, 8> kQuotes = {"«", "»",  "„", "“",
                                                              "”", "\"", "'", "`"};
  const auto quote_at = [&](std::size_t at) -> std::size_t {
    for (std::string_view quote : kQuotes)
      if (has_at(text, at, quote)) return quote.size();
    return 0;
  };
  for (int words = 0; words < limit; ++words) {
    v = run_end(text, v, is_blank);
    if (v >= text.size() || text[v] == '\n' || text[v] == '\r' || holds_marker(text, v))
      return std::nullopt;
    const std::size_t end =
        run_end(text, v, [](char c) { return !is_blank(c) && c != '\n' && c != '\r'; });
    std::size_t b = v;
    while (b < end && quote_at(b) > 0) b += quote_at(b);
    std::size_t e = end;
    for (bool trimmed = true; trimmed && e > b;) {
      trimmed = false;
      if (std::string_view(".,;:!?)").find(text[e - 1]) != npos) {
        --e;
        trimmed = true;
      }
      for (std::string_view quote : kQuotes)
        if (e - b > quote.size() && text.substr(e - quote.size(), quote.size()) == quote) {
          e -= quote.size();
          trimmed = true;
        }
    }
    if (e > b && holds_marker(text, b)) return std::nullopt;
    const std::string_view value = text.substr(b, e - b);
    if (e > b && reads_as_secret(value)) return Found{b, e, std::string(kMarker)};
    const bool plain =
        e > b && std::all_of(value.begin(), value.end(), [](char c) {
          return is_alpha(c) || c == '\'' || c == '-' || static_cast<unsigned char>(c) >= 0x80;
        });
    if (!plain || e != end) return std::nullopt;
    v = end;
  }
  return std::nullopt;
}

// The value after a label, its word ending at `v`: a particle ("是", "は",
// "는", ...), a copula (kLabelCopulas) or neither, then a separator (':',
// '=', '：', '＝') or none. After a particle or a separator, the rest of the
// line up to a '"' or '\\'; after a copula alone, the next word or quoted
// text, unless it is a plain word of lower-case letters ("the password is
// wrong"). Nothing when neither a particle, a copula nor a separator
// follows, or when `needs_copula` and no copula does.
// Where a separator (':', '=', '：', '＝') stands after a blank and a few
// words that qualify a label, or a short remark in brackets: "Senha do
// banco = X",
// "Password for the database: X", "API-Token (prod): X". Nothing when
// `v` holds no such words, or none is followed by a separator.
// Prepositions that open the words qualifying a label ("senha do banco",
// "password for prod").
constexpr auto kQualifierPrepositions = std::to_array<std::string_view>(
    {"do",   "da",  "dos", "das", "de", "del",  "della", "di",  "du",  "des", "der", "für", "van",
     "voor", "for", "of",  "on",  "at", "para", "pour",  "per", "dla", "för", "til", "na"});

std::optional<std::size_t> qualified_separator_at(std::string_view text, std::size_t v) {
  constexpr std::size_t kMaxQualifier = 32;
  std::size_t p = v;
  const bool wide = has_at(text, p, "（");
  if (p < text.size() && (text[p] == '(' || wide)) {
    const std::size_t close = wide ? text.find("）", p) : text.find(')', p);
    if (close == npos || close - p > kMaxQualifier ||
        text.substr(p, close - p).find_first_of("\r\n:=\"'") != npos)
      return std::nullopt;
    p = run_end(text, close + (wide ? std::string_view("）").size() : 1), is_blank);
  } else {
    // A quoted name or a path among the words ("passphrase for key
    // '/home/u/.ssh/id_ed25519':") counts as one word of any length up to
    // kMaxNamed; it holds no line break, and a path no ':' nor '='.
    constexpr std::size_t kMaxNamed = 256;
    std::size_t named = 0;  // bytes of such words
    for (int words = 0; words < 4; ++words) {
      std::size_t end = p;
      if (p < text.size() && (text[p] == '\'' || text[p] == '"')) {
        const std::size_t close =
            text.substr(0, std::min(text.size(), p + kMaxNamed + 1)).find(text[p], p + 1);
        if (close == npos || text.substr(p, close - p).find_first_of("\r\n") != npos) break;
        end = close + 1;
        named += end - p;
      } else if (p < text.size() && (text[p] == '/' || text[p] == '~')) {
        end = run_end(text, p, [](char c) {
          return !is_blank(c) && c != ':' && c != '=' && c != '\r' && c != '\n' && c != '"' &&
                 c != '\'';
        });
        if (end - p > kMaxNamed) break;
        named += end - p;
      } else {
        end = run_end(text, p, [](char c) {
          return is_alnum(c) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
        });
      }
      if (end == p) break;
      p = run_end(text, end, is_blank);
      if (!match_at(text, p, kLocalSeparators).empty()) break;
    }
    if (p == v || p - v - named > kMaxQualifier) return std::nullopt;
  }
  // ':' before a blank or the line's end, '=' between blanks: not a key
  // of its own ("token body=x") nor an address ("for https://x").
  const std::string_view sep = match_at(text, p, kLocalSeparators);
  if (sep.empty()) return std::nullopt;
  const std::size_t after = p + sep.size();
  // A full-width separator is written without a blank after it.
  const bool spaced_after = after >= text.size() || is_blank(text[after]) || text[after] == '\n' ||
                            text[after] == '\r' || sep.size() > 1;
  // '=' glued to the last word only after a qualifier that opens with a
  // preposition ("senha do banco=X"), not after a word that is a key of its
  // own ("token body=x").
  bool prepositional = false;
  if (sep == "=") {
    const std::size_t first_end = run_end(text, v, is_alpha);
    const std::string first = ascii_lower(text.substr(v, first_end - v));
    prepositional = first_end < p && one_of(std::string_view(first), kQualifierPrepositions);
  }
  if (sep == "=" && !is_blank(text[p - 1]) && !prepositional) return std::nullopt;
  if (!spaced_after && !prepositional) return std::nullopt;
  return p;
}

// Whether a value read after qualifying words is a figure or a name rather
// than a secret: digits with the marks of numbers, dates, times and
// comparisons ("4096", "2026-12-31", "210,443 > 200,000"), or lower-case
// letters with '-', '_' and '.'
// ("my-app-secret", "bcrypt").
bool qualified_value_kept(std::string_view value) {
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  if (value.empty()) return true;
  const bool figure = std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == ',' || c == ':' || c == '-' || c == '/' ||
           c == 'T' || c == 'Z' || c == '+' || c == ' ' || c == '<' || c == '>' || c == '%';
  });
  const bool name = std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '.';
  });
  // A measured figure: a number and its unit in lower-case words ("10000
  // requests/min", "512 MB", "30 days").
  const std::size_t number =
      run_end(value, 0, [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == ','; });
  // Further words are words or numbers alone ("0 findings in 37 files").
  bool measured = number > 0 && number < value.size() && is_blank(value[number]);
  for (std::size_t p = number; measured && p < value.size();) {
    p = run_end(value, p, is_blank);
    const std::size_t e = run_end(value, p, [](char c) { return !is_blank(c); });
    const std::string_view w = value.substr(p, e - p);
    measured = std::all_of(w.begin(), w.end(),
                           [](char c) {
                             return is_alpha(c) || c == '/' || c == '%' || c == '-' || c == '.';
                           }) ||
               std::all_of(w.begin(), w.end(),
                           [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == ','; });
    p = e;
  }
  // Words and at least two numbers ("used 118000 of 128000 tokens").
  int numbers = 0;
  bool words = true;
  for (std::size_t p = 0; words && p < value.size();) {
    p = run_end(value, p, is_blank);
    const std::size_t e = run_end(value, p, [](char c) { return !is_blank(c); });
    const std::string_view w = value.substr(p, e - p);
    if (w.empty()) break;
    if (std::all_of(w.begin(), w.end(), [](char c) { return (c >= '0' && c <= '9') || c == ','; }))
      ++numbers;
    else
      words = std::all_of(w.begin(), w.end(), [](char c) { return (c >= 'a' && c <= 'z'); });
    p = e;
  }
  return figure || name || measured || (words && numbers >= 2);
}

// Counters of characters and places in Chinese, Japanese and Korean
// ("8자", "8文字", "8位", "8个字符", "6자리").
constexpr auto kCharacterCounters = std::to_array<std::string_view>(
    {"자리", "자", "글자", "文字", "桁", "个字符", "個字元", "个字", "字符", "字元", "字", "位"});

// Whether a number and a counter of characters start at `v`: a rule for a
// password's length ("비밀번호는 8자 이상이어야 합니다", "パスワードは8文字以上"),
// not a password.
bool counted_rule_at(std::string_view text, std::size_t v) {
  const std::size_t digits = run_end(text, v, [](char c) { return c >= '0' && c <= '9'; });
  if (digits == v || digits - v > 3) return false;
  return !match_at(text, run_end(text, digits, is_blank), kCharacterCounters).empty();
}

// Verbs of Chinese that say a credential was changed to a value ("密码改成了
// X", "口令设置为 X"), each maybe followed by "了".
constexpr auto kChangeVerbs = std::to_array<std::string_view>(
    {"改成",   "改为",   "改為",   "换成",   "換成",   "设为",   "設為",   "设置为", "設置為",
     "设置成", "設置成", "设成",   "設成",   "变成",   "變成",   "变为",   "變為",   "更改为",
     "更改為", "修改为", "修改為", "修改成", "重置为", "重置為", "更新为", "更新為"});

// The value after a change verb (kChangeVerbs) at `v`: the word up to a
// blank, a line break, a quotation mark or a mark that ends a clause
// ("，", "。", "；", "、"); nothing when no such verb stands there.
std::optional<Found> changed_value(std::string_view text, std::size_t v) {
  const std::string_view verb = match_at(text, v, kChangeVerbs);
  if (verb.empty()) return std::nullopt;
  v += verb.size();
  if (has_at(text, v, "了")) v += std::string_view("了").size();
  v = run_end(text, v, is_blank);
  std::size_t end = v;
  while (end < text.size() && !is_blank(text[end]) && text[end] != '\r' && text[end] != '\n' &&
         text[end] != '"' && !has_at(text, end, "，") && !has_at(text, end, "。") &&
         !has_at(text, end, "；") && !has_at(text, end, "、") && !has_at(text, end, "）"))
    ++end;
  if (end == v || holds_marker(text, v) || counted_rule_at(text, v)) return std::nullopt;
  return Found{v, end, std::string(kMarker)};
}

std::optional<Found> labelled_value(std::string_view text, std::size_t v, bool needs_copula) {
  const std::size_t label_end = v;
  v = run_end(text, v, is_blank);
  if (static_cast<unsigned char>(text[std::min(v, text.size() - 1)]) >= 0x80)
    if (auto found = changed_value(text, v)) return found;
  bool joined = false;
  bool copula = false;
  bool qualified = false;
  if (const std::string_view particle = match_at(text, v, kLocalParticles); !particle.empty()) {
    v = run_end(text, v + particle.size(), is_blank);
    joined = true;
  } else {
    // The copula, right after the label or after one word that qualifies
    // it ("la chiave segreta è").
    const auto copula_end = [&](std::size_t at) -> std::size_t {
      for (std::string_view word : kLabelCopulas) {
        if (!starts_with_ci(text, at, word)) continue;
        const std::size_t after = at + word.size();
        if (after < text.size() && !is_blank(text[after]) && text[after] != ':' &&
            text[after] != '\n' && text[after] != '\r')
          continue;
        return after;
      }
      return npos;
    };
    std::size_t after = copula_end(v);
    // Up to three words that qualify it ("Mật khẩu của bạn là").
    const bool separated = !match_at(text, v, kLocalSeparators).empty();
    for (std::size_t word = v, words = 0; after == npos && !separated && words < 3; ++words) {
      const std::size_t qualifier = run_end(text, word, [](char c) {
        return is_alpha(c) || c == '\'' || static_cast<unsigned char>(c) >= 0x80;
      });
      const std::size_t next = run_end(text, qualifier, is_blank);
      if (qualifier == word || qualifier - v > 24 || next == qualifier) break;
      after = copula_end(next);
      word = next;
    }
    if (after != npos) {
      v = run_end(text, after, is_blank);
      copula = true;
    } else if ((v > label_end || has_at(text, v, "（")) &&
               match_at(text, v, kLocalSeparators).empty()) {
      // The key rules read a label right before its separator; one
      // qualified by a few words or a remark is read here.
      if (const auto sep = qualified_separator_at(text, v)) {
        v = *sep;
        qualified = true;
      }
    }
  }
  // A suffix the label's word takes in its sentence ("şifresi", "şifreniz").
  if (!copula && !qualified && !joined && v == label_end) {
    const std::size_t suffix = run_end(
        text, v, [](char c) { return is_alpha(c) || static_cast<unsigned char>(c) >= 0x80; });
    if (suffix > v && suffix - v <= 6 && suffix < text.size() && is_blank(text[suffix]))
      v = run_end(text, suffix, is_blank);
  }
  if (!copula && !qualified && !joined && v > label_end && v < text.size() &&
      match_at(text, v, kLocalSeparators).empty()) {
    // A label, a blank, maybe a few words, and a value that reads as
    // nothing but a secret ("पासवर्ड Yw9#kamal4Nsx", "using secret
    // \"fjR2!kq09Lzm\"", "a senha nova do roteador ficou Caju#8842Verde").
    if (auto found = secret_among_words(text, v, 5)) return found;
  }
  if (needs_copula && !copula && !qualified) return std::nullopt;
  if (const std::string_view sep = match_at(text, v, kLocalSeparators); !sep.empty()) {
    v = run_end(text, v + sep.size(), is_blank);
    joined = true;
  }
  if (joined) {
    const std::size_t found = text.find_first_of("\r\n\"\\", v);
    const std::size_t end = found == npos ? text.size() : found;
    if (end == v || holds_marker(text, v) || counted_rule_at(text, v)) return std::nullopt;
    if (qualified && qualified_value_kept(text.substr(v, end - v))) return std::nullopt;
    return Found{v, end, std::string(kMarker)};
  }
  if (!copula || v >= text.size() || text[v] == '\r' || text[v] == '\n') return std::nullopt;
  // French and other quotation marks ("est « X »").
  for (std::string_view quote : {"«", "»", "„", "“"})
    if (has_at(text, v, quote)) {
      v = run_end(text, v + quote.size(), is_blank);
      break;
    }
  if (v >= text.size()) return std::nullopt;
  const auto [begin, end] = spaced_value(text, v);
  if (end == begin || holds_marker(text, begin)) return std::nullopt;
  const std::string_view word = text.substr(begin, end - begin);
  const auto plain_word = [](std::string_view w) {
    return std::all_of(w.begin(), w.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80 || c == '.' ||
             c == ',' || c == '!';
    });
  };
  // A word or two that say when or how ("is now X", "is still X"), then a
  // value that reads as nothing but a secret.
  if (plain_word(word) && begin == v) return secret_among_words(text, v, 3);
  return Found{begin, end, std::string(kMarker)};
}

// Words of other languages that make a credential word before them a
// count, a limit or a length ("토큰 한도", "密码长度", "PINの桁数").
constexpr auto kLocalCountWords = std::to_array<std::string_view>(
    {"한도",  "길이",   "개수",     "자리",     "사용량",    "上限",       "限制",
     "长度",  "長度",   "数量",     "數量",     "个数",      "個數",       "長さ",
     "制限",  "文字数", "桁数",     "Länge",    "länge",     "Длина",      "длина",
     "Лимит", "лимит",  "longitud", "longueur", "lunghezza", "comprimento"});

// Whether a count word follows the label that ends at `after` (past blanks,
// '_' and '-': "PIN length", "토큰 한도", "password_max") and a number of
// seven digits at most is what the label then gives, after its separator:
// "PIN length: 6 digits", "토큰 한도: 8192". The number is a figure, not a
// code nor a secret.
bool counted_number_after(std::string_view text, std::size_t after) {
  std::size_t p = after;
  while (p < text.size() && p - after < 4 &&
         (is_blank(text[p]) || text[p] == '_' || text[p] == '-'))
    ++p;
  if (p == after || p >= text.size()) return false;
  std::size_t word_end = run_end(text, p, is_alpha);
  bool counts = false;
  if (word_end > p && word_end - p <= 12 &&
      (word_end == text.size() || static_cast<unsigned char>(text[word_end]) < 0x80)) {
    counts = one_of(std::string_view(ascii_lower(text.substr(p, word_end - p))), kCountWords);
  }
  for (std::size_t k = 0; !counts && k < kLocalCountWords.size(); ++k) {
    if (has_at(text, p, kLocalCountWords[k])) {
      counts = true;
      word_end = p + kLocalCountWords[k].size();
    }
  }
  if (!counts) return false;
  // The separator and the blanks around it, then the number.
  std::size_t v = run_end(text, word_end, is_blank);
  if (has_at(text, v, "：") || has_at(text, v, "＝")) {
    v += 3;
  } else if (v < text.size() && (text[v] == ':' || text[v] == '=')) {
    ++v;
  }
  v = run_end(text, v, is_blank);
  const std::size_t digits_end = run_end(text, v, [](char c) { return c >= '0' && c <= '9'; });
  return digits_end > v && digits_end - v <= 7 &&
         (digits_end == text.size() || !(is_alpha(text[digits_end]) || text[digits_end] == '_'));
}

// A value after a credential word of kLocalCredentialWords, followed by a
// separator (':', '=', '：', '＝'), a particle ("是", "は", "는", ...), a
// copula ("это", "—", ...) or some of them (labelled_value()).
//   "密码: 天王盖地虎" -> "密码: [redacted]";  "密码是abc" -> "密码是[redacted]"
//   "Пароль — Qw3rty" -> "Пароль — [redacted]"
std::optional<Found> local_credential_at(std::string_view text, std::size_t at) {
  const std::string_view word =
      match_indexed_at(text, at, kLocalCredentialWords, kLocalCredentialIndex);
  if (word.empty() || counted_number_after(text, at + word.size())) return std::nullopt;
  return labelled_value(text, at + word.size(), false);
}

// The words of kLatinLabelWords by the pair of their first two bytes: for
// each pair, a place in `words` (0 for none), where bit k of the mask says
// whether word k starts with it.
struct LatinLabelPairs {
  static constexpr std::size_t kMaskWords = (kLatinLabelWords.size() + 63) / 64;
  std::array<std::uint8_t, 1 << 16> slot{};
  std::array<std::array<std::uint64_t, kMaskWords>, kLatinLabelWords.size() + 1> words{};
};
constexpr LatinLabelPairs latin_label_pairs() {
  LatinLabelPairs made{};
  std::size_t used = 0;
  for (std::size_t k = 0; k < kLatinLabelWords.size(); ++k) {
    const std::string_view word = kLatinLabelWords[k];
    auto& slot =
        made.slot[static_cast<unsigned char>(word[0]) << 8 | static_cast<unsigned char>(word[1])];
    if (slot == 0) slot = static_cast<std::uint8_t>(++used);
    made.words[slot][k / 64] |= std::uint64_t{1} << (k % 64);
  }
  return made;
}
constexpr LatinLabelPairs kLatinLabelPairs = latin_label_pairs();

// The place of the words of kLatinLabelWords that may start at `at` in
// kLatinLabelPairs.words (by their first two bytes, lower-cased), 0 for
// none.
std::size_t latin_label_slot(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return 0;
  return kLatinLabelPairs.slot[static_cast<unsigned char>(lower(text[at])) << 8 |
                               static_cast<unsigned char>(lower(text[at + 1]))];
}

// Whether a word of kLatinLabelWords may start at `at` (trigram_marked()).
bool may_start_latin_label(std::string_view text, std::size_t at);

// The end of a code written in groups of digits parted by one blank ("937
// 204", "1234 5678") whose first group [begin, end) is: after the last
// group of two to four digits that follows; `end` when [begin, end) is no
// such group or none follows.
std::size_t digit_groups_end(std::string_view text, std::size_t begin, std::size_t end) {
  const auto group = [&](std::size_t b, std::size_t e) {
    return e - b >= 2 && e - b <= 4 &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(b),
                       text.begin() + static_cast<std::ptrdiff_t>(e),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!group(begin, end)) return end;
  for (int groups = 1; groups < 8 && end + 1 < text.size() && text[end] == ' ';) {
    const std::size_t next = run_end(text, end + 1, [](char c) { return c >= '0' && c <= '9'; });
    if (!group(end + 1, next) ||
        (next < text.size() && (is_word_byte(text[next]) || text[next] == '_' ||
                                (text[next] == '.' && next + 1 < text.size() &&
                                 text[next + 1] >= '0' && text[next + 1] <= '9'))))
      break;
    end = next;
    ++groups;
  }
  return end;
}

// Whether a label of kCodeLabelWords names a payment card's check value,
// a code of three digits ("CVV 381").
bool card_check_word(std::string_view word) {
  return word.size() >= 3 && (word.substr(0, 3) == "cvv" || word.substr(0, 3) == "cvc");
}

// A code right after a label of kCodeLabelWords and a blank, without a
// separator: a word of letters, digits and '-', or groups of digits
// (digit_groups_end()), holding `min_digits` digits or more ("Security code
// 661902", "PIN 4471", "recovery key ABCD-1234-EFGH-5678", "code 937 204").
std::optional<Found> code_after_label(std::string_view text, std::size_t after,
                                      std::ptrdiff_t min_digits) {
  const std::size_t v = run_end(text, after, is_blank);
  if (v == after || v >= text.size() || holds_marker(text, v)) return std::nullopt;
  std::size_t end = run_end(text, v, [](char c) { return is_alnum(c) || c == '-'; });
  end = digit_groups_end(text, v, end);
  if (end < text.size() && (is_word_byte(text[end]) || text[end] == '_' || text[end] == '.'))
    return std::nullopt;
  const auto digits = std::count_if(text.begin() + static_cast<std::ptrdiff_t>(v),
                                    text.begin() + static_cast<std::ptrdiff_t>(end),
                                    [](char c) { return c >= '0' && c <= '9'; });
  if (digits < min_digits) return std::nullopt;
  return Found{v, end, std::string(kMarker)};
}

// Password words that a preposition may put before their value without a
// copula or a separator ("login with pw X"), and those prepositions.
constexpr auto kPrepositionLabels =
    std::to_array<std::string_view>({"pw", "pwd", "password", "passphrase", "passcode"});
constexpr auto kLabelPrepositions =
    std::to_array<std::string_view>({"with", "using", "via", "w/", "mit", "avec", "con", "com"});

// The value of the password word [at, after) right after it, when a
// preposition of kLabelPrepositions stands before the word ("login with pw
// X", "unlock using password X"): the next word, without a '.' or ',' that
// ends a sentence, when it holds a letter and a digit or a sign (not "with
// password reset").
std::optional<Found> password_after_preposition(std::string_view text, std::size_t at,
                                                std::size_t after, std::string_view word) {
  if (!one_of(word, kPrepositionLabels) || after >= text.size() || !is_blank(text[after]))
    return std::nullopt;
  std::size_t before = at;
  while (before > 0 && is_blank(text[before - 1])) --before;
  if (before == at) return std::nullopt;
  std::size_t start = before;
  while (start > 0 && (is_alpha(text[start - 1]) || text[start - 1] == '/')) --start;
  if (start > 0 && is_word_byte(text[start - 1])) return std::nullopt;
  if (!one_of(std::string_view(ascii_lower(text.substr(start, before - start))),
              kLabelPrepositions))
    return std::nullopt;
  const std::size_t v = run_end(text, after, is_blank);
  if (v >= text.size() || text[v] == '\r' || text[v] == '\n' || holds_marker(text, v))
    return std::nullopt;
  auto [b, e] = spaced_value(text, v);
  while (e > b && (text[e - 1] == '.' || text[e - 1] == ',')) --e;
  const std::string_view value = text.substr(b, e - b);
  if (value.size() < 4 || value.size() > 128 || holds_marker(text, b)) return std::nullopt;
  const bool letter = std::any_of(value.begin(), value.end(), is_alpha);
  const bool other = std::any_of(value.begin(), value.end(), [](char c) { return !is_alpha(c); });
  if (!letter || !other) return std::nullopt;
  return Found{b, e, std::string(kMarker)};
}

// A value after a label of kLatinLabelWords (any letter case, a word of its
// own) and a copula, a separator or both (labelled_value()): "Das Passwort
// ist: X", "la contraseña es X", "Schlüssel: X". A label that is a
// credential key as well needs the copula: the key rules read it otherwise.
// The words are tried in their order.
std::optional<Found> latin_label_at(std::string_view text, std::size_t at) {
  const std::size_t slot = latin_label_slot(text, at);
  if (slot == 0) return std::nullopt;
  for (std::size_t part = 0; part < LatinLabelPairs::kMaskWords; ++part) {
    for (std::uint64_t mask = kLatinLabelPairs.words[slot][part]; mask != 0; mask &= mask - 1) {
      const std::string_view word =
          kLatinLabelWords[part * 64 + static_cast<std::size_t>(std::countr_zero(mask))];
      if (!starts_with_ci(text, at, word)) continue;
      const std::size_t after = at + word.size();
      if (after < text.size() && (is_alnum(text[after]) || text[after] == '_' ||
                                  static_cast<unsigned char>(text[after]) >= 0x80))
        continue;
      if (counted_number_after(text, after)) continue;
      const bool code = one_of(word, kCodeLabelWords);
      if (auto found = labelled_value(text, after, !code && names_credential(word))) {
        // A code in groups of digits ("is 937 204").
        if (code) found->end = digit_groups_end(text, found->begin, found->end);
        // A code of four characters or more ("pin: 3" is a count); a card's
        // check value has three.
        if (code && std::count_if(text.begin() + static_cast<std::ptrdiff_t>(found->begin),
                                  text.begin() + static_cast<std::ptrdiff_t>(found->end),
                                  is_alnum) < (card_check_word(word) ? 3 : 4))
          return std::nullopt;
        return found;
      }
      if (code)
        if (auto found = code_after_label(text, after, card_check_word(word) ? 3 : 4)) return found;
      if (auto found = password_after_preposition(text, at, after, word)) return found;
    }
  }
  return std::nullopt;
}

// The first three bytes of a word, lower-cased, hashed into 16 bits: a
// word of a list can start at `at` only where its hash is marked. A word of
// two bytes ("pw") is marked with each ASCII byte that ends a word after it.
// The marks are bits, 8 KiB a table, so that a table stays in the nearest
// cache while a long text is read.
using TrigramTable = std::array<std::uint64_t, (1 << 16) / 64>;
constexpr std::size_t label_trigram(unsigned char a, unsigned char b, unsigned char c) {
  return ((static_cast<std::size_t>(a) * 131 + b) * 131 + c) & 0xFFFF;
}
constexpr void mark_trigram(TrigramTable& made, std::size_t hash) {
  made[hash / 64] |= std::uint64_t{1} << (hash % 64);
}
template <std::size_t N>
constexpr void mark_trigrams(TrigramTable& made, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words) {
    const auto a = static_cast<unsigned char>(word[0]);
    const auto b = static_cast<unsigned char>(word[1]);
    if (word.size() > 2) {
      mark_trigram(made, label_trigram(a, b, static_cast<unsigned char>(word[2])));
      continue;
    }
    for (int c = 0; c < 0x80; ++c)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'))
        mark_trigram(made, label_trigram(a, b, static_cast<unsigned char>(c)));
  }
}
constexpr TrigramTable latin_label_trigrams() {
  TrigramTable made{};
  mark_trigrams(made, kLatinLabelWords);
  return made;
}
constexpr TrigramTable kLatinLabelTrigrams = latin_label_trigrams();

bool trigram_marked(const TrigramTable& table, std::string_view text, std::size_t at) {
  if (at + 2 >= text.size()) return false;
  const std::size_t hash = label_trigram(static_cast<unsigned char>(lower(text[at])),
                                         static_cast<unsigned char>(lower(text[at + 1])),
                                         static_cast<unsigned char>(lower(text[at + 2])));
  return ((table[hash / 64] >> (hash % 64)) & 1U) != 0;
}

// Whether a word of kLatinLabelWords may start at `at`.
bool may_start_latin_label(std::string_view text, std::size_t at) {
  return trigram_marked(kLatinLabelTrigrams, text, at);
}

std::size_t content_start_of(std::string_view text, std::size_t start);
bool is_delimiter_row(std::string_view text, std::size_t start, std::size_t at);

// Words that say a label names a secret shown on the lines after it.
constexpr auto kLabelWords = std::to_array<std::string_view>(
    {"password", "passwd", "passphrase", "passcode", "passwort", "token", "api key", "apikey",
     "secret", "recovery code", "backup code", "private key", "access key", "credential",
     "seed phrase", "recovery phrase", "mnemonic"});

// Whether `word` stands in `lower` as a word of its own at least once.
bool holds_whole_word(std::string_view lower, std::string_view word) {
  for (std::size_t at = lower.find(word); at != npos; at = lower.find(word, at + 1)) {
    const std::size_t after = at + word.size();
    if ((at == 0 || !is_word_byte(lower[at - 1])) &&
        (after >= lower.size() || !is_word_byte(lower[after])))
      return true;
  }
  return false;
}

// Whether the label `label` (a line's text before its closing colon) names
// a secret.
bool label_names_secret(std::string_view label) {
  const std::string lower = ascii_lower(label);
  for (std::string_view word : kLabelWords)
    if (lower.find(word) != npos) return true;
  for (std::string_view word : kCodeLabelWords)
    if (holds_whole_word(lower, word)) return true;
  // The label words of other languages, as words of their own or as the
  // last part of a compound ("Zugangsschlüssel", "Datenbank-Kennwort"), not
  // as its first ("Schlüsselbund").
  for (std::string_view word : kLatinLabelWords)
    for (std::size_t at = lower.find(word); at != npos; at = lower.find(word, at + 1)) {
      const std::size_t after = at + word.size();
      if (after >= lower.size() || !is_word_byte(lower[after])) return true;
    }
  return holds_local_credential_word(label);
}

// Whether the line at `at` (its blanks skipped) is a separator line of
// three or more '-', '=', '_', '*' or '~' alone.
bool separator_line_at(std::string_view text, std::size_t at) {
  const std::size_t end = run_end(
      text, at, [](char c) { return c == '-' || c == '=' || c == '_' || c == '*' || c == '~'; });
  if (end - at < 3) return false;
  const std::size_t rest = run_end(text, end, is_blank);
  return rest >= text.size() || text[rest] == '\n' || text[rest] == '\r';
}

// The start of the line a value stands on after the line break at `p`:
// up to three blank or separator lines ("-----", "====") passed over.
std::size_t value_line_after(std::string_view text, std::size_t p) {
  std::size_t line = p + 1;
  for (int blank_lines = 0; blank_lines < 3; ++blank_lines) {
    const std::size_t first = run_end(text, line, is_blank);
    std::size_t q = separator_line_at(text, first) ? line_end_of(text, first) : first;
    if (q < text.size() && text[q] == '\r') ++q;
    if (q >= text.size() || text[q] != '\n') break;
    line = q + 1;
  }
  return line;
}

// A value on the line after a credential word of kLocalCredentialWords at
// `at` (`word_size` bytes long) that ends its line, a few characters at
// most before it on that line ("パスワード", "新しいパスワード", "סיסמה"),
// blank and separator lines between them allowed: that line's text, when
// it is one word of printable ASCII (not a sentence of the label's script).
std::optional<Found> local_label_alone_value(std::string_view text, std::size_t at,
                                             std::size_t word_size) {
  std::size_t p = run_end(text, at + word_size, is_blank);
  if (p < text.size() && text[p] == '\r') ++p;
  if (p >= text.size() || text[p] != '\n') return std::nullopt;
  constexpr std::size_t kMaxBefore = 30;
  const std::size_t floor = at > 320 ? at - 320 : 0;  // a log prefix and the label
  const std::size_t start = line_start_of(text, floor, at);
  if (start == floor && floor > 0 && text[floor - 1] != '\n') return std::nullopt;
  const std::size_t content = std::min(content_start_of(text, start), at);
  const std::string_view before = text.substr(content, at - content);
  // A replacement may have made the label's line shorter, or taken out
  // what kept its value's line from reading as a value: a line that holds
  // one is read as it was.
  const auto holds_replacement = [](std::string_view part) {
    return part.find(kMarker) != npos || part.find("<redacted>") != npos;
  };
  if (before.size() > kMaxBefore || before.find_first_of(":=|\"'") != npos ||
      before.find("：") != npos || holds_replacement(before))
    return std::nullopt;
  const std::size_t line = value_line_after(text, p);
  const std::size_t begin = content_start_of(text, line);
  std::size_t end = line_end_of(text, begin);
  while (end > begin && is_blank(text[end - 1])) --end;
  if (end == begin || end - begin > 128 || holds_replacement(text.substr(begin, end - begin)))
    return std::nullopt;
  if (std::any_of(text.begin() + static_cast<std::ptrdiff_t>(begin),
                  text.begin() + static_cast<std::ptrdiff_t>(end), [](char c) {
                    const auto u = static_cast<unsigned char>(c);
                    return u <= 0x20 || u >= 0x7F;
                  }))
    return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// Whether the line `line` ends (blanks aside) with a credential word of
// kLocalCredentialWords, whose value local_label_alone_value() reads on
// the next line.
bool ends_with_local_word(std::string_view line) {
  while (!line.empty() && (is_blank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
  return std::any_of(kLocalCredentialWords.begin(), kLocalCredentialWords.end(),
                     [&](std::string_view word) { return line.ends_with(word); });
}

// A value on the line after a label that names a secret and ends its line
// with a colon ("Password:", "Your API key is:", "新密码如下："), blank lines
// between them allowed: that line's text. A label about recovery codes
// takes the lines of one word each that follow.
std::optional<Found> next_line_value(std::string_view text, std::size_t floor, std::size_t sep,
                                     std::size_t sep_size) {
  constexpr std::size_t kMaxLabel = 120;
  std::size_t p = run_end(text, sep + sep_size, is_blank);
  if (p < text.size() && text[p] == '\r') ++p;
  if (p >= text.size() || text[p] != '\n') return std::nullopt;
  // The label is only read: it may lie before `floor`.
  static_cast<void>(floor);
  const std::size_t reach = sep > kMaxLabel ? sep - kMaxLabel : 0;
  const std::size_t start = after_last_marker(text, line_start_of(text, reach, sep), sep);
  if (!label_names_secret(text.substr(start, sep - start))) return std::nullopt;
  // A block of code opens after its header's colon ("def check_password(x):"),
  // in a log's record as well.
  {
    const std::string_view label = text.substr(start, sep - start);
    for (std::string_view keyword : {"def ", "function "})
      for (std::size_t at = label.find(keyword); at != npos; at = label.find(keyword, at + 1))
        if (at == 0 || !is_word_byte(label[at - 1])) return std::nullopt;
    const std::size_t word = run_end(text, content_start_of(text, start), is_blank);
    for (std::string_view keyword :
         {"class ", "if ", "elif ", "while ", "for ", "with ", "except "})
      if (word < sep && has_at(text, word, keyword)) return std::nullopt;
  }
  const std::size_t line = value_line_after(text, p);
  const std::size_t begin = content_start_of(text, line);
  std::size_t end = line_end_of(text, begin);
  if (end == begin || holds_marker(text, begin)) return std::nullopt;
  // A table's delimiter row is no value, and masked it would no longer make
  // the row above it the table's header.
  if (text[begin] == '|' && is_delimiter_row(text, line, begin)) return std::nullopt;
  const std::string lower_label = ascii_lower(text.substr(start, sep - start));
  if (lower_label.find("code") != npos) {
    // Further codes, one a line.
    for (int lines = 0; lines < 32; ++lines) {
      std::size_t q = end;
      if (q < text.size() && text[q] == '\r') ++q;
      if (q >= text.size() || text[q] != '\n') break;
      const std::size_t next = run_end(text, q + 1, is_blank);
      const std::size_t next_end = line_end_of(text, next);
      const std::string_view code = text.substr(next, next_end - next);
      if (code.empty() || code.find(' ') != npos || code.size() > 64) break;
      end = next_end;
    }
  }
  return Found{begin, end, std::string(kMarker)};
}

// Words of a sentence that hands over what follows it ("Here is your new
// password", "your API key is below", "Use this token").
constexpr auto kAnnouncingWords = std::to_array<std::string_view>(
    {"here", "here's", "below", "following", "new", "generated", "copy", "use", "save"});

// Whether the line `line` is a heading that names a code, a recovery key
// or a wallet phrase and little else ("Backup codes", "Your one-time
// passcode", "Seed phrase"): up to four words, one of kCodeLabelWords.
bool names_code_alone(std::string_view line) {
  constexpr std::size_t kMaxHeading = 64;
  if (line.size() > kMaxHeading || line.find_first_of("=:") != npos) return false;
  std::size_t words = 0;
  for (std::size_t p = 0; p < line.size();) {
    p = run_end(line, p, is_blank);
    if (p >= line.size()) break;
    ++words;
    p = run_end(line, p, [](char c) { return !is_blank(c); });
  }
  if (words == 0 || words > 4) return false;
  const std::string lower = ascii_lower(line);
  return std::any_of(kCodeLabelWords.begin(), kCodeLabelWords.end(),
                     [&](std::string_view word) { return holds_whole_word(lower, word); });
}

// Whether the line `line` is a sentence (without a closing colon, which
// next_line_value() reads) announcing a secret on the lines after it: a
// label word of kLabelWords and an announcing word, no '=' and a blank.
// With `once_masked`, whether it may become one once what it holds is
// masked (shorter, its '=' or blanks taken out): the words alone.
// Whether the lower-cased line `lower` ends with a label word and a copula
// ("ihr neues passwort lautet", "the api key is"): its value follows on
// the next line.
bool ends_with_label_copula(std::string_view lower) {
  while (!lower.empty() && is_blank(lower.back())) lower.remove_suffix(1);
  const auto ends_with_label = [&](std::string_view head, const auto& words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
      return head.size() >= word.size() && head.substr(head.size() - word.size()) == word &&
             (head.size() == word.size() || !is_word_byte(head[head.size() - word.size() - 1]));
    });
  };
  for (std::string_view copula : kLabelCopulas) {
    if (lower.size() <= copula.size() || !lower.ends_with(copula)) continue;
    std::string_view head = lower.substr(0, lower.size() - copula.size());
    if (!is_blank(head.back())) continue;
    while (!head.empty() && is_blank(head.back())) head.remove_suffix(1);
    // Up to two short words may qualify the label ("mật khẩu của bạn là").
    for (int qualifiers = 0; qualifiers < 3 && !head.empty(); ++qualifiers) {
      if (ends_with_label(head, kLabelWords) || ends_with_label(head, kLatinLabelWords))
        return true;
      std::size_t word = head.size();
      while (word > 0 && !is_blank(head[word - 1])) --word;
      if (word == 0 || head.size() - word > 12) break;
      head = head.substr(0, word);
      while (!head.empty() && is_blank(head.back())) head.remove_suffix(1);
    }
  }
  return false;
}

bool announces_secret(std::string_view line, bool once_masked = false) {
  constexpr std::size_t kMaxSentence = 160;
  // Neither a heading (names_code_alone() takes no '=') nor a sentence.
  if (!once_masked && (line.size() > kMaxSentence || line.find('=') != npos)) return false;
  if (names_code_alone(line)) return true;
  if (!once_masked && line.find(' ') == npos) return false;
  const std::string lower = ascii_lower(line);
  const auto holds_any = [&](const auto& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return holds_whole_word(lower, word); });
  };
  if (ends_with_label_copula(lower)) return true;
  const bool code = holds_any(kCodeLabelWords);
  if (!code && !holds_any(kLabelWords)) return false;
  // Masking what it holds may leave a heading.
  if (once_masked && code) return true;
  return holds_any(kAnnouncingWords);
}

// A value on its own line after a sentence that announces it
// (announces_secret()), one blank line between them allowed, when that
// line is one word-like token: no blank in it.
//   "Here is your new password\nhunter2" -> "...password\n[redacted]"
// Whether a word of kLabelWords or kCodeLabelWords may start at an index
// (label_trigram()).
constexpr TrigramTable announced_label_trigrams() {
  TrigramTable made{};
  mark_trigrams(made, kLabelWords);
  mark_trigrams(made, kCodeLabelWords);
  mark_trigrams(made, kLatinLabelWords);
  return made;
}
constexpr TrigramTable kAnnouncedLabelTrigrams = announced_label_trigrams();
// The words announced_value_at() reads, by their first byte.
constexpr auto kAnnouncedLabels =
    joined_words(joined_words(kLabelWords, kCodeLabelWords), kLatinLabelWords);
constexpr auto kAnnouncedLabelIndex = first_byte_index(kAnnouncedLabels);

std::optional<Found> announced_value_at(std::string_view text, std::size_t at) {
  if (!trigram_marked(kAnnouncedLabelTrigrams, text, at)) return std::nullopt;
  const auto label_at = [&](std::string_view word) {
    const std::size_t after = at + word.size();
    return starts_with_ci(text, at, word) && (after >= text.size() || !is_word_byte(text[after]));
  };
  // Only the words that start with the byte at `at`, lower-cased.
  const auto first = static_cast<unsigned char>(lower(text[at]));
  bool labelled = false;
  for (std::size_t k = kAnnouncedLabelIndex.first[first];
       k < kAnnouncedLabelIndex.first[first + 1] && !labelled; ++k)
    labelled = label_at(kAnnouncedLabels[kAnnouncedLabelIndex.order[k]]);
  if (!labelled) return std::nullopt;
  // The whole line, as safe_part_start() reads it: none that starts further
  // back.
  const std::size_t floor = at > 160 ? at - 160 : 0;
  const std::size_t start = line_start_of(text, floor, at);
  if (start == floor && floor > 0 && text[floor - 1] != '\n') return std::nullopt;
  const std::size_t end = line_end_of(text.substr(0, std::min(text.size(), at + 160)), at);
  if (end >= text.size() || (text[end] != '\n' && text[end] != '\r')) return std::nullopt;
  std::size_t last = end;
  while (last > start && is_blank(text[last - 1])) --last;
  if (last == start || text[last - 1] == ':' || has_at(text, last >= 3 ? last - 3 : last, "："))
    return std::nullopt;
  // A log line's prefix is no part of it.
  const std::size_t words =
      after_last_marker(text, std::min(content_start_of(text, start), last), last);
  const std::string_view announcing = text.substr(words, last - words);
  if (!announces_secret(announcing)) return std::nullopt;
  const bool heading = names_code_alone(announcing);
  // After "the password is" at a line's end, a plain word on the next line
  // is the sentence going on ("the password is\nrequired").
  const bool by_copula = ends_with_label_copula(ascii_lower(announcing));
  std::size_t line = end;
  for (int lines = 0; lines < 3; ++lines) {
    if (line < text.size() && text[line] == '\r') ++line;
    if (line >= text.size() || text[line] != '\n') return std::nullopt;
    const std::size_t first = run_end(text, line + 1, is_blank);
    if (first < text.size() && text[first] != '\r' && text[first] != '\n' &&
        !separator_line_at(text, first)) {
      std::size_t value_end = line_end_of(text, first);
      while (value_end > first && is_blank(text[value_end - 1])) --value_end;
      const std::string_view value = text.substr(first, value_end - first);
      // A line masked in part may have lost the blanks that kept it.
      if (value.find(kMarker) != npos || value.find("<redacted>") != npos ||
          std::none_of(value.begin(), value.end(), is_alnum))
        return std::nullopt;
      // Under a heading, a code holds digits, or a wallet phrase is twelve
      // words or more.
      const bool digits =
          std::any_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
      const auto words = std::count(value.begin(), value.end(), ' ') + 1;
      if (value.find_first_of(" \t") != npos ? !(heading && words >= 12 && !digits)
                                             : heading && !digits)
        return std::nullopt;
      if (by_copula && std::all_of(value.begin(), value.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || c == '.' || c == ',' || c == '!';
          }))
        return std::nullopt;
      return Found{first, value_end, std::string(kMarker)};
    }
    line = line_end_of(text, line + 1);
  }
  return std::nullopt;
}

// A .pgpass line ("host:port:database:user:password", the port digits or
// '*', no blanks) at `at`, where a word starts after a blank or begins its
// line's content: its password.
std::optional<Found> pgpass_line_at(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && !is_blank(text[end]) && text[end] != '\n' && text[end] != '\r') ++end;
  std::array<std::size_t, 4> colons{};
  std::size_t count = 0;
  for (std::size_t i = at; i < end; ++i) {
    const char c = text[i];
    // A replacement's brackets: what was redacted cannot tell the line's
    // form any more.
    if (is_blank(c) || c == '"' || c == '\'' || c == '[' || c == '<') return std::nullopt;
    if (c == ':') {
      if (count == colons.size()) return std::nullopt;
      colons[count++] = i;
    }
  }
  if (count != 4) return std::nullopt;
  const std::string_view port = text.substr(colons[0] + 1, colons[1] - colons[0] - 1);
  if (port != "*" && !is_digits(port)) return std::nullopt;
  if (colons[0] == at || colons[2] + 1 == colons[3] || colons[3] + 1 == end) return std::nullopt;
  if (holds_marker(text, colons[3] + 1)) return std::nullopt;
  return Found{colons[3] + 1, end, std::string(kMarker)};
}

// A quoted or bare value at `v` on its line: a quoted one's content, else
// the word.
std::optional<Found> word_value(std::string_view text, std::size_t v) {
  if (v >= text.size() || text[v] == '\r' || text[v] == '\n' || holds_marker(text, v))
    return std::nullopt;
  const auto [begin, end] = spaced_value(text, v);
  if (end == begin || holds_marker(text, begin)) return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// Directives that take a password after a blank: Redis's "requirepass X"
// and "masterauth X", at the word at `at`.
std::optional<Found> directive_value_at(std::string_view text, std::size_t at) {
  for (std::string_view word : {"requirepass", "masterauth"}) {
    if (!starts_with_ci(text, at, word)) continue;
    const std::size_t after = at + word.size();
    const std::size_t v = run_end(text, after, is_blank);
    if (v == after) return std::nullopt;
    return word_value(text, v);
  }
  return std::nullopt;
}

bool looks_random_value(std::string_view value);

// The value after the copula [begin, end) that follows a credential key
// ("client_secret is X, ..."), when it reads as nothing but a secret.
[[gnu::noinline]] std::optional<Found> value_after_copula(std::string_view text, std::size_t begin,
                                                          std::size_t end) {
  const std::string_view copula = text.substr(begin, end - begin);
  if (copula != "is" && copula != "was" && copula != "are") return std::nullopt;
  const std::size_t next = run_end(text, end, is_blank);
  if (next >= text.size() || text[next] == '\r' || text[next] == '\n') return std::nullopt;
  auto [b, e] = spaced_value(text, next);
  while (e > b && (text[e - 1] == ',' || text[e - 1] == '.')) --e;
  const std::string_view value = text.substr(b, e - b);
  if (e == b || holds_marker(text, b) || !(reads_as_secret(value) || looks_random_value(value)))
    return std::nullopt;
  return Found{b, e, std::string(kMarker)};
}

// A setting written as a key and its value parted by blanks, as many
// daemons' files write them ("auth_pass X" in keepalived.conf,
// "smtp_auth_token X"), at the key of words joined by '_' at `k` that opens
// its line's words or follows a blank: the value when the key names a
// credential and the value, bare or quoted, reads as drawn at random
// ("auth_type PASS" stays).
std::optional<Found> spaced_directive_at(std::string_view text, std::size_t k,
                                         std::size_t key_end) {
  if (k > 0 && !is_blank(text[k - 1]) && text[k - 1] != '\n' && text[k - 1] != '\r')
    return std::nullopt;
  if (key_end - k < 2 || key_end == text.size() || !is_blank(text[key_end])) return std::nullopt;
  const std::size_t v = run_end(text, key_end, is_blank);
  if (v == text.size() || text[v] == '\r' || text[v] == '\n' || holds_marker(text, v))
    return std::nullopt;
  if (!names_credential(text.substr(k, key_end - k))) return std::nullopt;
  const auto [begin, end] = spaced_value(text, v);
  if (end - begin <= 3 && end < text.size() && is_blank(text[end]))
    return value_after_copula(text, begin, end);
  if (end == begin || holds_marker(text, begin) ||
      !looks_random_value(text.substr(begin, end - begin)))
    return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// An HTTP header that names a credential, written as server configurations
// set one: its name (words parted by '-', or "Authorization"), blanks, and
// a value that looks drawn at random, maybe after an authorization scheme
// ("proxy_set_header X-Api-Key X;", "RequestHeader set Authorization
// \"Token X\""), at the name's start `k`. A name written as a value
// ("api_key_header: X-Api-Key") has none after it and stays.
[[gnu::noinline]] std::optional<Found> header_setting_at(std::string_view text, std::size_t k) {
  if (k == 0 || !is_blank(text[k - 1])) return std::nullopt;
  const std::size_t name_end = run_end(text, k, [](char x) { return is_alnum(x) || x == '-'; });
  if (name_end == text.size() || !is_blank(text[name_end])) return std::nullopt;
  const std::string_view name = text.substr(k, name_end - k);
  if (name.find('-') == npos && !starts_with_ci(name, 0, "authorization")) return std::nullopt;
  std::size_t v = run_end(text, name_end, is_blank);
  if (v == text.size() || holds_marker(text, v)) return std::nullopt;
  const bool quoted = text[v] == '"' || text[v] == '\'';
  auto [begin, end] = spaced_value(text, v);
  if (quoted) {
    // A scheme before the value inside the quotation marks.
    const std::size_t word = run_end(text, begin, is_alpha);
    if (word < end && is_blank(text[word]) && word - begin <= 8)
      begin = run_end(text, word, is_blank);
  }
  if (end == begin || holds_marker(text, begin) ||
      !looks_random_value(text.substr(begin, end - begin)) || !names_credential(name))
    return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// A setting of Gradle's and Kotlin's build scripts and of other DSLs: a
// camel-case key that names a credential, a blank and a quoted value
// ("storePassword 'X'", "keyPassword \"X\""), at the key [k, key_end) that
// opens its line's words or follows a blank.
[[gnu::always_inline]] inline std::optional<Found> camel_quoted_setting_at(std::string_view text,
                                                                           std::size_t k,
                                                                           std::size_t key_end) {
  if (k > 0 && !is_blank(text[k - 1]) && text[k - 1] != '\n' && text[k - 1] != '\r')
    return std::nullopt;
  if (key_end == text.size() || !is_blank(text[key_end])) return std::nullopt;
  const std::size_t v = run_end(text, key_end, is_blank);
  if (v == text.size() || (text[v] != '"' && text[v] != '\'')) return std::nullopt;
  bool camel = false;
  for (std::size_t i = k + 1; i < key_end && !camel; ++i)
    camel = is_upper(text[i]) && is_lower_or_digit(text[i - 1]);
  if (!camel) return std::nullopt;
  const std::string_view key = text.substr(k, key_end - k);
  if (!names_credential(key)) return std::nullopt;
  const std::size_t end = quoted_end(text, v + 1, text[v], false);
  if (end == v + 1 || end == text.size() || text[end] != text[v] || holds_marker(text, v + 1) ||
      !is_credential_value(key, text.substr(v + 1, end - (v + 1))))
    return std::nullopt;
  return Found{v + 1, end, std::string(kMarker)};
}

// Cisco IOS's secrets: "password" or "secret" at `at`, the digit of the
// secret's type (0 plain, 5, 7, 8 and 9 hashed) and the secret, in a line
// whose content (after a log prefix) the keyword opens, or after
// "username" on its line, or right after "enable" ("username admin privilege 15 password 0 X",
// "enable secret 5 $1$...", " password 7 0822455D0A16").
std::optional<Found> typed_secret_at(std::string_view text, std::size_t at, std::size_t word) {
  const std::size_t digit = at + word + 1;
  if (digit + 2 >= text.size() || text[at + word] != ' ' || text[digit + 1] != ' ' ||
      std::string_view("05789").find(text[digit]) == npos)
    return std::nullopt;
  const std::size_t line = line_start_of(text, 0, at);
  if (content_start_of(text, line) != at) {
    const bool user = text.substr(line, at - line).find("username ") != npos;
    const bool enable = at >= 7 && has_at(text, at - 7, "enable ");
    if (!user && !enable) return std::nullopt;
  }
  const std::size_t v = digit + 2;
  const std::size_t end =
      run_end(text, v, [](char c) { return !is_blank(c) && c != '\r' && c != '\n'; });
  if (end == v || holds_marker(text, v)) return std::nullopt;
  return Found{v, end, std::string(kMarker)};
}

// An app password as Google shows one, four groups of four lower-case
// letters, after "password", "passwd" or "pass" at `at` (a word of `word`
// letters) and blanks, as msmtp's and other mail clients' files write it
// ("password qwhz tkvp mrne ydcs"), on a line whose content (after a log
// prefix) the word opens (or "app" before it) and the groups end: the four groups.
std::optional<Found> app_password_at(std::string_view text, std::size_t at, std::size_t word) {
  if (!starts_with_ci(text, at, std::string_view("password").substr(0, word == 6 ? 4 : word)) ||
      (word == 6 && !starts_with_ci(text, at, "passwd")))
    return std::nullopt;
  const std::size_t v = run_end(text, at + word, is_blank);
  if (v == at + word || v + 19 > text.size()) return std::nullopt;
  for (std::size_t i = 0; i < 19; ++i) {
    const char c = text[v + i];
    if (i % 5 == 4 ? c != ' ' : !(c >= 'a' && c <= 'z')) return std::nullopt;
  }
  const std::size_t after = run_end(text, v + 19, is_blank);
  if (after < text.size() && text[after] != '\r' && text[after] != '\n') return std::nullopt;
  if (content_start_of(text, line_start_of(text, 0, at)) != at &&
      !(at >= 4 && starts_with_ci(text, at - 4, "app ")))
    return std::nullopt;
  return Found{v, v + 19, std::string(kMarker)};
}

// The end of a wallet's recovery phrase starting at `v`: 12, 15, 18, 21 or
// 24 words of two to eight lower-case letters parted by one blank, and no
// more; `v` when none starts there.
std::size_t seed_words_end(std::string_view text, std::size_t v) {
  std::size_t end = v;
  int words = 0;
  for (std::size_t p = v;;) {
    const std::size_t e = run_end(text, p, [](char c) { return c >= 'a' && c <= 'z'; });
    if (e - p < 2 || e - p > 8) break;
    ++words;
    end = e;
    if (e + 1 >= text.size() || text[e] != ' ' || !(text[e + 1] >= 'a' && text[e + 1] <= 'z'))
      break;
    p = e + 1;
  }
  if (end < text.size() && (is_word_byte(text[end]) || text[end] == '_')) return v;
  if (words != 12 && words != 15 && words != 18 && words != 21 && words != 24) return v;
  return end;
}

// The password of an FTP client's "user NAME PASSWORD" command, at the
// word "user" at `at` that opens its line's content: the line's third and
// last word, when it reads as a secret.
std::optional<Found> ftp_user_at(std::string_view text, std::size_t at) {
  if (!starts_with_ci(text, at, "user") || at + 5 >= text.size() || !is_blank(text[at + 4]))
    return std::nullopt;
  const std::size_t name = run_end(text, at + 4, is_blank);
  const auto word_char = [](char c) { return !is_blank(c) && c != '\r' && c != '\n'; };
  const std::size_t name_end = run_end(text, name, word_char);
  if (name_end == name || name_end >= text.size() || !is_blank(text[name_end])) return std::nullopt;
  const std::size_t pw = run_end(text, name_end, is_blank);
  const std::size_t pw_end = run_end(text, pw, word_char);
  if (pw_end == pw || holds_marker(text, pw)) return std::nullopt;
  const std::size_t after = run_end(text, pw_end, is_blank);
  if (after < text.size() && text[after] != '\r' && text[after] != '\n') return std::nullopt;
  const std::string_view value = text.substr(pw, pw_end - pw);
  if (!(reads_as_secret(value) || looks_random_value(value))) return std::nullopt;
  if (content_start_of(text, line_start_of(text, 0, at)) != at) return std::nullopt;
  return Found{pw, pw_end, std::string(kMarker)};
}

// The passwords of the "user NAME PASSWORD" commands in the body of a
// here-document fed to an FTP client, at its "<<" at `at` ("ftp -n host
// <<END" and the lines after it, up to its terminator or 64 lines).
std::vector<Found> ftp_script_logins(std::string_view text, std::size_t at) {
  std::vector<Found> found;
  const std::size_t start = line_start_of(text, at > 512 ? at - 512 : 0, at);
  const std::size_t command = content_start_of(text, start);
  if (command >= at) return found;
  const std::size_t command_end = run_end(text, command, is_alpha);
  const std::string name = ascii_lower(text.substr(command, command_end - command));
  if (name != "ftp" && name != "lftp" && name != "sftp" && name != "tnftp") return found;
  std::size_t p = at + 2;
  if (p < text.size() && text[p] == '-') ++p;
  p = run_end(text, p, [](char c) { return is_blank(c) || c == '\'' || c == '"'; });
  const std::size_t word_end = run_end(text, p, [](char c) { return is_alnum(c) || c == '_'; });
  const std::string_view word = text.substr(p, word_end - p);
  std::size_t line = line_end_of(text, at);
  for (int lines = 0; lines < 64 && line < text.size(); ++lines) {
    line += text[line] == '\r' && line + 1 < text.size() && text[line + 1] == '\n' ? 2 : 1;
    const std::size_t content = run_end(text, line, is_blank);
    const std::size_t e = line_end_of(text, line);
    if (!word.empty() && text.substr(content, e - content) == word) break;
    if (auto login = ftp_user_at(text, content)) found.push_back(std::move(*login));
    line = e;
  }
  return found;
}

// A wallet's recovery phrase right after "seed" or "mnemonic" at `at` (a
// word of `word` letters), a blank and maybe "is", "are" or "phrase": 12,
// 15, 18, 21 or 24 words of two to eight lower-case letters parted by one
// blank, and no more ("seed gravity machine north ... stay").
std::optional<Found> seed_words_at(std::string_view text, std::size_t at, std::size_t word) {
  if (!(word == 4 && starts_with_ci(text, at, "seed")) &&
      !(word == 8 && starts_with_ci(text, at, "mnemonic")))
    return std::nullopt;
  std::size_t v = at + word;
  if (v >= text.size() || text[v] != ' ') return std::nullopt;
  ++v;
  for (std::string_view joiner : {"is ", "are ", "phrase "})
    if (text.substr(v).starts_with(joiner)) v += joiner.size();
  const std::size_t end = seed_words_end(text, v);
  if (end == v) return std::nullopt;
  return Found{v, end, std::string(kMarker)};
}

// A command of Tasmota's Backlog, which runs commands parted by ';': a
// command at `k`, after "Backlog" on its line, that names a credential, maybe with the number of
// the setting it changes, a blank and the value up to the next ';' ("Backlog SSId1 Home; Password1
// X; MqttPassword Y").
std::optional<Found> backlog_command_at(std::string_view text, std::size_t k,
                                        std::size_t word_end) {
  if (k < 2 || text[k - 1] != ' ' || word_end == text.size() || text[word_end] != ' ')
    return std::nullopt;
  if (text[k - 2] != ';' && !(k >= 8 && starts_with_ci(text, k - 8, "backlog ")))
    return std::nullopt;
  const std::size_t line = line_start_of(text, 0, k);
  if (ascii_lower(text.substr(line, k - line)).find("backlog ") == npos) return std::nullopt;
  std::size_t name_end = word_end;
  while (name_end > k && text[name_end - 1] >= '0' && text[name_end - 1] <= '9') --name_end;
  if (name_end == k || !names_credential(text.substr(k, name_end - k))) return std::nullopt;
  const std::size_t v = run_end(text, word_end, is_blank);
  std::size_t end = v;
  while (end < text.size() && text[end] != ';' && text[end] != '\r' && text[end] != '\n') ++end;
  while (end > v && is_blank(text[end - 1])) --end;
  if (end == v || holds_marker(text, v)) return std::nullopt;
  return Found{v, end, std::string(kMarker)};
}

// A credential key and its value after a blank, at `k`, when what comes
// before names a setting: Dockerfile's "ENV DB_PASSWORD X" and
// "aws configure set aws_secret_access_key X".
std::optional<Found> spaced_setting_at(std::string_view text, std::size_t k) {
  const std::size_t key_end = run_end(text, k, is_key_char);
  if (key_end == k || key_end == text.size() || !is_blank(text[key_end])) return std::nullopt;
  const std::string_view key = text.substr(k, key_end - k);
  if (!names_credential(key)) return std::nullopt;
  const std::size_t v = run_end(text, key_end, is_blank);
  if (v == text.size() || text[v] == '=') return std::nullopt;
  auto found = word_value(text, v);
  if (found && text[v] != '"' && text[v] != '\'') found->end = line_end_of(text, v);
  return found;
}

std::optional<Found> setting_at(std::string_view text, std::size_t at) {
  if (has_at(text, at, "ENV ")) return spaced_setting_at(text, run_end(text, at + 4, is_blank));
  if (starts_with_ci(text, at, "configure set ")) {
    const std::size_t key = run_end(text, at + 14, is_blank);
    return spaced_setting_at(text, key);
  }
  return std::nullopt;
}

// Shell commands that give a variable its value after a blank, at the word
// at `at`: fish's "set -gx NAME X" (one or more options before the name),
// csh's "setenv NAME X" and PowerShell's
// "[Environment]::SetEnvironmentVariable('NAME', 'X', ...)"; the value when
// NAME is a credential key.
std::optional<Found> shell_variable_at(std::string_view text, std::size_t at) {
  if (has_at(text, at, "setenv") && at + 6 < text.size() && is_blank(text[at + 6]))
    return spaced_setting_at(text, run_end(text, at + 6, is_blank));
  if (has_at(text, at, "set") && at + 3 < text.size() && is_blank(text[at + 3])) {
    std::size_t k = run_end(text, at + 3, is_blank);
    int options = 0;
    while (k + 1 < text.size() && text[k] == '-' && (is_alpha(text[k + 1]) || text[k + 1] == '-')) {
      const std::size_t option_end =
          run_end(text, k + 1, [](char x) { return is_alpha(x) || x == '-'; });
      if (option_end >= text.size() || !is_blank(text[option_end])) return std::nullopt;
      k = run_end(text, option_end, is_blank);
      ++options;
    }
    if (options == 0) return std::nullopt;
    return spaced_setting_at(text, k);
  }
  if (starts_with_ci(text, at, "setenvironmentvariable")) {
    std::size_t p = run_end(text, at + 22, is_blank);
    if (p >= text.size() || text[p] != '(') return std::nullopt;
    p = run_end(text, p + 1, is_blank);
    if (p >= text.size() || (text[p] != '\'' && text[p] != '"')) return std::nullopt;
    const char quote = text[p];
    const std::size_t key_end = run_end(text, p + 1, is_key_char);
    if (key_end >= text.size() || text[key_end] != quote) return std::nullopt;
    if (!names_credential(text.substr(p + 1, key_end - p - 1))) return std::nullopt;
    p = run_end(text, key_end + 1, is_blank);
    if (p >= text.size() || text[p] != ',') return std::nullopt;
    return word_value(text, run_end(text, p + 1, is_blank));
  }
  return std::nullopt;
}

// SQL's "IDENTIFIED BY 'X'" and "IDENTIFIED WITH plugin BY 'X'", at the
// word "IDENTIFIED" at `at`.
std::optional<Found> identified_by_at(std::string_view text, std::size_t at) {
  constexpr std::size_t kReach = 96;
  if (!starts_with_ci(text, at, "identified ")) return std::nullopt;
  const std::size_t end = std::min(line_end_of(text, at), at + kReach);
  for (std::size_t p = at + 10; p + 4 <= end; ++p) {
    if (!is_blank(text[p]) || !starts_with_ci(text, p + 1, "by") || p + 3 >= text.size() ||
        !is_blank(text[p + 3]))
      continue;
    std::size_t v = run_end(text, p + 3, is_blank);
    // "IDENTIFIED BY PASSWORD '*hash'": the quoted hash, not the word.
    if (starts_with_ci(text, v, "password")) {
      const std::size_t quote = run_end(text, v + 8, is_blank);
      if (quote > v + 8 && quote < text.size() && (text[quote] == '\'' || text[quote] == '"'))
        v = quote;
    }
    return word_value(text, v);
  }
  return std::nullopt;
}

// The content of the string literal opening at `at` (after blanks), when
// it is one and holds no replacement.
std::optional<Found> sql_literal_at(std::string_view text, std::size_t at) {
  at = run_end(text, at, is_blank);
  if (at >= text.size() || (text[at] != '\'' && text[at] != '"')) return std::nullopt;
  const std::size_t end = quoted_end(text, at + 1, text[at], false);
  if (end == at + 1 || end == text.size() || holds_marker(text, at + 1)) return std::nullopt;
  return Found{at + 1, end, std::string(kMarker)};
}

// The literal given to SQL's password function at `at` (after blanks):
// "PASSWORD('X')" and "OLD_PASSWORD('X')".
std::optional<Found> sql_password_call_at(std::string_view text, std::size_t at) {
  at = run_end(text, at, is_blank);
  if (starts_with_ci(text, at, "old_")) at += 4;
  if (!starts_with_ci(text, at, "password")) return std::nullopt;
  const std::size_t open = run_end(text, at + 8, is_blank);
  if (open >= text.size() || text[open] != '(') return std::nullopt;
  return sql_literal_at(text, open + 1);
}

// The password SQL gives an account, at the word "password" at `at`: the
// literal right after the word ("WITH PASSWORD 'X'", "ENCRYPTED PASSWORD
// 'X'", "ALTER ROLE r PASSWORD 'X'"), the function's ("PASSWORD('X')",
// "SET PASSWORD = PASSWORD('X')"), and the value after an account's name
// ("SET PASSWORD FOR 'u'@'%' = 'X'"). A name, a parameter or a column
// ("password_hash", "PASSWORD = :pw") is no literal.
std::optional<Found> sql_password_at(std::string_view text, std::size_t at) {
  constexpr std::size_t kReach = 160;
  const std::size_t word_end = at + 8;
  if (!starts_with_ci(text, at, "password") ||
      (word_end < text.size() && (is_alnum(text[word_end]) || text[word_end] == '_')))
    return std::nullopt;
  if (word_end < text.size() && text[word_end] == '(') return sql_literal_at(text, word_end + 1);
  std::size_t p = run_end(text, word_end, is_blank);
  if (p == word_end || p >= text.size()) return std::nullopt;
  if (text[p] == '\'' || text[p] == '"') return sql_literal_at(text, p);
  if (text[p] == '=') return sql_password_call_at(text, p + 1);
  if (!starts_with_ci(text, p, "for") || p + 3 >= text.size() || !is_blank(text[p + 3]))
    return std::nullopt;
  // The account, quoted or not, up to the '=' on the line.
  const std::size_t end = std::min(line_end_of(text, p), p + kReach);
  for (std::size_t q = p + 4; q < end; ++q) {
    if (text[q] == '\'' || text[q] == '"' || text[q] == '`') {
      q = quoted_end(text, q + 1, text[q], false);
      if (q >= end) return std::nullopt;
      continue;
    }
    if (text[q] != '=') continue;
    if (auto call = sql_password_call_at(text, q + 1)) return call;
    return sql_literal_at(text, q + 1);
  }
  return std::nullopt;
}

// One value of a list of SQL values: [begin, end) of a literal's content
// or of the bare value (a number, NULL, a call), and whether it is quoted.
struct SqlValue {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool quoted = false;
};

// The values of the list that starts at `p` (after its '(' or, for a
// procedure's arguments, after the procedure's name), up to the ')' that
// closes it, a ';' or the line's end; a named argument's name ("@new =")
// passed over and given in `names`. At most 16 values; `closed` tells
// whether the list ended at its ')' or its statement's end.
struct SqlValues {
  std::array<SqlValue, 16> values{};
  std::array<std::string_view, 16> names{};
  std::size_t count = 0;
  std::size_t end = 0;
};
SqlValues sql_values(std::string_view text, std::size_t p, bool parenthesised) {
  SqlValues list;
  const std::size_t line_end = line_end_of(text, p);
  while (list.count < list.values.size()) {
    p = run_end(text, p, is_blank);
    if (p >= line_end) break;
    std::string_view name;
    if (text[p] == '@') {
      const std::size_t name_end = run_end(text, p + 1, is_key_char);
      const std::size_t eq = run_end(text, name_end, is_blank);
      if (eq < line_end && text[eq] == '=') {
        name = text.substr(p + 1, name_end - p - 1);
        p = run_end(text, eq + 1, is_blank);
      }
    }
    SqlValue value;
    if (p < line_end && (text[p] == '\'' || text[p] == '"')) {
      const char quote = text[p];
      std::size_t q = p + 1;
      while (q < line_end && !(text[q] == quote && (q + 1 >= line_end || text[q + 1] != quote)))
        q += text[q] == quote ? 2 : 1;
      if (q >= line_end) break;
      value = {p + 1, q, true};
      p = q + 1;
    } else {
      int depth = 0;
      std::size_t q = p;
      while (q < line_end &&
             !(depth == 0 && (text[q] == ',' || text[q] == ')' || text[q] == ';'))) {
        depth += text[q] == '(' ? 1 : text[q] == ')' ? -1 : 0;
        ++q;
      }
      std::size_t e = q;
      while (e > p && is_blank(text[e - 1])) --e;
      value = {p, e, false};
      p = q;
    }
    list.names[list.count] = name;
    list.values[list.count++] = value;
    p = run_end(text, p, is_blank);
    if (p < line_end && text[p] == ',') {
      ++p;
      continue;
    }
    if (p < line_end && (text[p] == ')' || (!parenthesised && text[p] == ';'))) ++p;
    break;
  }
  list.end = p;
  return list;
}

// Last words of a column that holds the secret of a row of a table named
// for secrets ("api_keys", "credentials").
constexpr auto kSecretColumnWords = std::to_array<std::string_view>(
    {"value", "key", "token", "secret", "data", "content", "material", "hash", "digest"});

// The values SQL's INSERT gives to columns that hold credentials, at the
// word "insert" at `at`: "INSERT INTO t (user, password) VALUES ('bob',
// 'X')" takes the value under a column that names a credential, and one
// that looks drawn at random under a column such as "value", "key" or
// "token" when the table's name names credentials ("INSERT INTO api_keys
// (owner, value) VALUES ('ana', 'X')"). A value that is no literal (a
// parameter, NULL, a call) is none. Every row of the VALUES list is read.
std::vector<Found> sql_insert_secrets(std::string_view text, std::size_t at) {
  std::vector<Found> found;
  if (!starts_with_ci(text, at, "insert") || at + 6 >= text.size() || !is_blank(text[at + 6]))
    return found;
  std::size_t p = run_end(text, at + 6, is_blank);
  if (starts_with_ci(text, p, "ignore ")) p = run_end(text, p + 7, is_blank);
  if (!starts_with_ci(text, p, "into") || p + 4 >= text.size() || !is_blank(text[p + 4]))
    return found;
  p = run_end(text, p + 4, is_blank);
  const std::size_t table_begin = p;
  p = run_end(text, p, [](char c) {
    return is_key_char(c) || c == '`' || c == '"' || c == '[' || c == ']';
  });
  if (p == table_begin) return found;
  std::string_view table = text.substr(table_begin, p - table_begin);
  if (const std::size_t dot = table.rfind('.'); dot != npos) table.remove_prefix(dot + 1);
  while (!table.empty() && std::string_view("`\"[]").find(table.front()) != npos)
    table.remove_prefix(1);
  while (!table.empty() && std::string_view("`\"[]").find(table.back()) != npos)
    table.remove_suffix(1);
  p = run_end(text, p, is_blank);
  if (p >= text.size() || text[p] != '(') return found;
  // The columns, each a name maybe quoted.
  std::array<std::string_view, 16> columns{};
  std::size_t count = 0;
  const std::size_t close = text.find(')', p);
  if (close == npos || close > line_end_of(text, p)) return found;
  for (std::size_t q = p + 1; q < close && count < columns.size();) {
    q = run_end(text, q, [](char c) { return is_blank(c) || c == '`' || c == '"' || c == '['; });
    const std::size_t e = run_end(text, q, is_key_char);
    columns[count++] = text.substr(q, e - q);
    q = text.find(',', e);
    if (q == npos || q > close) break;
    ++q;
  }
  const bool secret_table = names_credential(table);
  std::array<int, 16> kinds{};  // 0 none, 1 a credential column, 2 a secret table's value column
  bool any = false;
  for (std::size_t k = 0; k < count; ++k) {
    if (columns[k].empty()) continue;
    if (names_credential(columns[k]))
      kinds[k] = 1;
    else if (secret_table && one_of(last_key_word(columns[k]), kSecretColumnWords))
      kinds[k] = 2;
    any = any || kinds[k] != 0;
  }
  if (!any) return found;
  p = run_end(text, close + 1, is_blank);
  if (!starts_with_ci(text, p, "values")) return found;
  p = run_end(text, p + 6, is_blank);
  for (int rows = 0; rows < 64 && p < text.size() && text[p] == '('; ++rows) {
    const SqlValues row = sql_values(text, p + 1, true);
    if (row.count != count) break;
    for (std::size_t k = 0; k < count; ++k) {
      const SqlValue& v = row.values[k];
      if (kinds[k] == 0 || !v.quoted || v.end == v.begin || holds_marker(text, v.begin)) continue;
      const std::string_view value = text.substr(v.begin, v.end - v.begin);
      if (kinds[k] == 1 ? !is_credential_value(columns[k], value) : !looks_random_value(value))
        continue;
      found.push_back(Found{v.begin, v.end, std::string(kMarker)});
    }
    p = run_end(text, row.end, is_blank);
    if (p >= text.size() || text[p] != ',') break;
    p = run_end(text, p + 1, is_blank);
  }
  return found;
}

// The passwords given to SQL Server's procedures that set a login's
// password, at the procedure's name [at, name_end): "sp_addlogin 'login',
// 'X', ..." (its second argument, or @passwd) and "sp_password 'old', 'new'"
// (its first two, or @old and @new).
std::vector<Found> sql_procedure_secrets(std::string_view text, std::size_t at,
                                         std::size_t name_end) {
  std::vector<Found> found;
  const std::string name = ascii_lower(text.substr(at, name_end - at));
  const bool addlogin = name == "sp_addlogin";
  if (!addlogin && name != "sp_password") return found;
  if (name_end >= text.size() || !is_blank(text[name_end])) return found;
  const SqlValues args = sql_values(text, name_end, false);
  for (std::size_t k = 0; k < args.count; ++k) {
    const SqlValue& v = args.values[k];
    const std::string named = ascii_lower(args.names[k]);
    const bool secret = named.empty()
                            ? (addlogin ? k == 1 : k < 2)
                            : (addlogin ? named == "passwd" : named == "old" || named == "new");
    if (!secret || !v.quoted || v.end == v.begin || holds_marker(text, v.begin)) continue;
    found.push_back(Found{v.begin, v.end, std::string(kMarker)});
  }
  return found;
}

// PHP's define('DB_PASSWORD', 'X'), at the word "define" at `at`.
std::optional<Found> define_at(std::string_view text, std::size_t at) {
  if (!has_at(text, at, "define")) return std::nullopt;
  std::size_t p = run_end(text, at + 6, is_blank);
  if (p == text.size() || text[p] != '(') return std::nullopt;
  p = run_end(text, p + 1, is_blank);
  if (p == text.size() || (text[p] != '\'' && text[p] != '"')) return std::nullopt;
  const char quote = text[p];
  const std::size_t key_end = quoted_end(text, p + 1, quote, false);
  if (key_end == text.size() || key_end - (p + 1) > kMaxKeyLength) return std::nullopt;
  const std::string_view key = text.substr(p + 1, key_end - (p + 1));
  p = run_end(text, key_end + 1, is_blank);
  if (p == text.size() || text[p] != ',') return std::nullopt;
  p = run_end(text, p + 1, is_blank);
  if (p == text.size() || (text[p] != '\'' && text[p] != '"')) return std::nullopt;
  const std::size_t end = quoted_end(text, p + 1, text[p], false);
  if (!is_credential_value(key, text.substr(p + 1, end - (p + 1))) || holds_marker(text, p + 1))
    return std::nullopt;
  return Found{p + 1, end, std::string(kMarker)};
}

// Oracle's thin addresses, "jdbc:oracle:thin:user/password@host", at the
// ':' after "thin": the password.
std::optional<Found> oracle_thin_at(std::string_view text, std::size_t floor, std::size_t sep) {
  constexpr std::string_view kThin = "jdbc:oracle:thin";
  if (sep < floor + kThin.size() || !starts_with_ci(text, sep - kThin.size(), kThin))
    return std::nullopt;
  const auto user_char = [](char c) {
    return !std::isspace(static_cast<unsigned char>(c)) && c != '/' && c != '@' && c != '"' &&
           c != '\'';
  };
  const std::size_t slash = run_end(text, sep + 1, user_char);
  if (slash == text.size() || text[slash] != '/' || slash == sep + 1) return std::nullopt;
  const std::size_t at_sign = run_end(text, slash + 1, user_char);
  if (at_sign == text.size() || text[at_sign] != '@' || at_sign == slash + 1 ||
      holds_marker(text, slash + 1))
    return std::nullopt;
  return Found{slash + 1, at_sign, std::string(kMarker)};
}

// Whether a file's name, its folders aside, says it holds a user's name
// and password for a client to log in with: OpenVPN's auth-user-pass file
// and its kin ("auth.txt", "auth.conf", "auth-user-pass").
bool names_auth_file(std::string_view name) {
  const std::string lower_name = ascii_lower(name);
  const std::string_view stem = std::string_view(lower_name).substr(0, lower_name.find('.'));
  return (stem == "auth" && stem.size() < lower_name.size()) || stem == "auth-user-pass" ||
         stem == "auth_user_pass";
}

// The body of a here-document whose "<<" is at `at` ("<<EOF", "<<-'END'")
// when its command line names a credential ("docker login
// --password-stdin <<EOF", "read -r API_TOKEN <<EOT", "cat > .pgpass
// <<EOF"): the lines after it up to its terminator line, or to the end of
// the text when none follows. `opener_only`: whether `at` opens such a
// body, whatever the lines after it hold (an empty Found where the body
// begins).
std::optional<Found> heredoc_body_at(std::string_view text, std::size_t at, bool once_masked,
                                     bool opener_only) {
  constexpr std::size_t kMaxCommand = 512;
  if (!has_at(text, at, "<<") || has_at(text, at + 2, "<") || (at > 0 && text[at - 1] == '<'))
    return std::nullopt;
  // A '<' before a replacement ("<path>", "<home>", "<redacted>") opens
  // none: the text read no "<<" before it.
  for (std::string_view replacement : {"<path>", "<home>", "<redacted>"})
    if (text.substr(at + 1).starts_with(replacement)) return std::nullopt;
  std::size_t p = at + 2;
  const bool tabs = p < text.size() && text[p] == '-';
  if (tabs) ++p;
  p = run_end(text, p, is_blank);
  char quote = 0;
  if (p < text.size() && (text[p] == '\'' || text[p] == '"')) quote = text[p++];
  const std::size_t word_end = run_end(text, p, [](char c) { return is_alnum(c) || c == '_'; });
  if (word_end == p) return std::nullopt;
  const std::string_view word = text.substr(p, word_end - p);
  if (quote != 0 && (word_end >= text.size() || text[word_end] != quote)) return std::nullopt;
  const std::string_view command = text.substr(0, std::min(text.size(), word_end + kMaxCommand));
  std::size_t line_end = line_end_of(command, word_end);
  // A carriage return alone ends no line once a replacement took it in (an
  // address's fragment runs on to the next blank): `once_masked`, the line
  // runs on to its line feed.
  if (once_masked) {
    while (line_end < command.size() && command[line_end] == '\r' &&
           (line_end + 1 >= command.size() || command[line_end + 1] != '\n'))
      line_end = line_end_of(command, line_end + 1);
  }
  if (line_end >= text.size() || (text[line_end] != '\n' && text[line_end] != '\r'))
    return std::nullopt;
  // A line closing with '|' reads as a table's row (table_cell_at()),
  // unless what masks its end takes the '|' (`once_masked`: as it may read
  // then).
  if (!once_masked) {
    std::size_t last = line_end;
    while (last > word_end && is_blank(text[last - 1])) --last;
    if (last > word_end && text[last - 1] == '|') return std::nullopt;
  }
  const std::size_t start =
      after_last_marker(text, line_start_of(text, at > kMaxCommand ? at - kMaxCommand : 0, at), at);
  // The command's words, the terminator's aside.
  bool credential = false;
  const auto judge = [&](std::size_t from, std::size_t to) {
    std::size_t w = from;
    while (!credential && w < to) {
      w = run_end(text, w, [](char c) { return !is_key_char(c); });
      if (w >= to) break;
      const std::size_t e = std::min(to, run_end(text, w, is_key_char));
      credential =
          names_credential(text.substr(w, e - w)) || names_auth_file(text.substr(w, e - w));
      w = e;
    }
  };
  judge(start, at);
  judge(word_end + (quote != 0 ? 1 : 0), line_end);
  if (!credential) return std::nullopt;
  std::size_t begin = line_end;
  if (begin < text.size() && text[begin] == '\r') ++begin;
  if (begin >= text.size() || text[begin] != '\n') return std::nullopt;
  ++begin;
  if (opener_only) return Found{begin, begin, std::string()};
  // The terminator: a line of the word alone (after tabs for "<<-"). A body
  // without one within kMaxBody ends at the first line that starts past it.
  constexpr std::size_t kMaxBody = 8u << 10;
  std::size_t line = begin;
  std::size_t end = text.size();
  while (line < text.size()) {
    if (line - begin > kMaxBody) {
      end = line;
      break;
    }
    const std::size_t content = tabs ? run_end(text, line, [](char c) { return c == '\t'; }) : line;
    const std::size_t e = line_end_of(text, line);
    if (text.substr(content, e - content) == word) {
      end = line;
      break;
    }
    if (e >= text.size()) break;
    line = e + (text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n' ? 2 : 1);
  }
  while (end > begin && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  const std::size_t first = run_end(text, begin, [](char c) { return is_blank(c); });
  if (end <= begin || first >= end || holds_marker(text, first)) return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// ---- Log prefixes and Markdown tables ----

// Longest log prefix read before a line's content.
constexpr std::size_t kMaxLogPrefix = 160;

// Words a log line gives its level with, and the months of syslog's dates.
constexpr auto kLogLevelWords = std::to_array<std::string_view>(
    {"trace", "debug", "dbg", "info", "information", "notice", "note", "warn", "warning", "error",
     "err", "fatal", "critical", "crit", "severe", "panic", "alert", "emerg", "verbose"});
constexpr auto kMonthWords = std::to_array<std::string_view>(
    {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"});

// The end of a log line's source at `at`: a name (letters, digits, '_',
// '.', '/', '-', "::"), a process id in brackets, and a closing ':'
// ("tarnix_lib::cloud:", "sshd[412]:"); `at` when none ends there.
constexpr struct {
  bool operator()(char c) const {
    return is_alnum(c) || c == '_' || c == '.' || c == '/' || c == '-' || c == ':';
  }
} is_log_source_char;

std::size_t log_source_end(std::string_view text, std::size_t at, std::size_t limit) {
  std::size_t q = run_end(text, at, is_log_source_char);
  if (q < limit && text[q] == '[') {
    const std::size_t close = run_end(text, q + 1, [](char x) { return x >= '0' && x <= '9'; });
    if (close == q + 1 || close >= limit || text[close] != ']') return at;
    q = close + 1;
    if (q < limit && text[q] == ':') ++q;
  }
  if (q > limit || q == at || text[q - 1] != ':' || (q - at >= 2 && text[q - 2] == ':')) return at;
  if (q < text.size() && !is_blank(text[q])) return at;
  return q;
}

// The start of the content of the line that starts at `start`: after the
// blanks, and after a log prefix with the blanks that follow it. A log
// prefix is a run of fields (bracketed fields such as
// "[2025-01-01T00:00:00Z][WARN]", a syslog priority "<34>", time stamps,
// level words, a month and day, " - " between them) holding a bracket, a
// time stamp or a level word, and closed by an optional source
// ("tarnix_lib::cloud:", "host sshd[412]:"). What a line holds after its
// prefix is read as if it began the line.
//   "[2025-01-01T00:00:00Z][WARN][app] | DB_PASSWORD | x |" -> the '|'
//   "Dec 17 09:19:47 host sshd[412]: ENV X" -> "ENV X"
std::size_t content_start_of(std::string_view text, std::size_t start) {
  const std::size_t first = run_end(text, start, is_blank);
  const std::size_t limit = std::min(line_end_of(text, first), first + kMaxLogPrefix);
  std::size_t p = first;
  std::size_t end = first;
  bool marked = false;  // a bracket, a time stamp or a level word seen
  bool month = false;
  for (int fields = 0; fields < 12 && p < limit; ++fields) {
    // A replacement stands for content: "[redacted]" is no bracketed field.
    if (holds_marker(text, p)) break;
    const char c = text[p];
    std::size_t q = p;
    bool source = false;
    if (c == '[' || c == '<') {
      const std::size_t close = text.find(c == '[' ? ']' : '>', p + 1);
      if (close == npos || close >= limit) break;
      if (c == '<' && !is_digits(text.substr(p + 1, close - p - 1))) break;
      q = close + 1;
      marked = true;
    } else if (c >= '0' && c <= '9') {
      q = run_end(text, p, [](char x) {
        return (x >= '0' && x <= '9') || std::string_view("-:.,/+TZ").find(x) != npos;
      });
      const std::string_view field = text.substr(p, q - p);
      if (field.size() >= 5 && field.find_first_of(":-/") != npos)
        marked = true;
      else if (!(month && field.size() <= 2 && is_digits(field)))
        break;
    } else if (is_alpha(c)) {
      q = run_end(text, p, is_alpha);
      const std::string word = ascii_lower(text.substr(p, q - p));
      if (one_of(word, kLogLevelWords)) {
        marked = true;
      } else if (!marked && !month && one_of(word, kMonthWords) && q < limit && is_blank(text[q])) {
        month = true;
      } else if (marked) {
        // The source, perhaps after a host name; or a name between " - ".
        const std::size_t name_end = run_end(text, p, is_log_source_char);
        q = log_source_end(text, p, limit);
        if (q != p) {
          source = true;
        } else {
          const std::size_t next = run_end(text, name_end, is_blank);
          if (next == name_end || next + 1 >= limit) break;
          if (text[next] == '-' && is_blank(text[next + 1])) {
            q = name_end;
          } else {
            q = log_source_end(text, next, limit);
            if (q == next) break;
            source = true;
          }
        }
      } else {
        break;
      }
    } else if (c == '-' && marked && p + 1 < limit && is_blank(text[p + 1])) {
      q = p + 1;
    } else {
      break;
    }
    if (!source && q < limit && text[q] == ':') ++q;  // "[WARN]:", "ERROR:"
    if (q < text.size() && q < limit && !is_blank(text[q]) && text[q] != '[') break;
    if (q > limit) break;
    p = run_end(text, q, is_blank);
    if (marked) end = p;
    if (source) break;
  }
  return marked ? end : first;
}

// A Markdown table's delimiter row on the line that starts at `start`,
// whose first '|' is at `at`: cells of '-' and ':' only, each with a '-',
// and nothing before them but a log prefix (a line "key: ||" is no
// delimiter row, and reads as none once its value is masked).
bool is_delimiter_row(std::string_view text, std::size_t start, std::size_t at) {
  if (content_start_of(text, start) != at) return false;
  const std::size_t end = line_end_of(text, at);
  bool dash = false;
  bool cell = false;
  for (std::size_t i = at + 1; i < end; ++i) {
    const char c = text[i];
    if (c == '|') {
      if (cell && !dash) return false;
      cell = false;
      dash = false;
    } else if (c == '-') {
      dash = cell = true;
    } else if (c == ':') {
      cell = true;
    } else if (!is_blank(c)) {
      return false;
    }
  }
  return (!cell || dash) && end > at + 1;
}

// Whether the row on the line that starts at `start` (ending at `end`)
// opens a body that runs on over the lines after it: a private key's
// ("-----BEGIN ... PRIVATE KEY-----") or a here-document's that feeds a
// credential. The body takes a delimiter row under it, so the row heads
// no table: read as a header, its cells would be kept on the first pass
// and masked on the next, once the body's replacement took the delimiter.
bool row_opens_body(std::string_view text, std::size_t start, std::size_t end) {
  const std::string_view line = text.substr(start, end - start);
  for (std::size_t k = line.find("PRIVATE KEY"); k != npos; k = line.find("PRIVATE KEY", k + 1))
    if (auto body = private_key_at(text, start + k); body && body->end > end) return true;
  for (std::size_t k = line.find("<<"); k != npos; k = line.find("<<", k + 2))
    if (auto body = heredoc_body_at(text, start + k); body && body->end > end) return true;
  return false;
}

// Whether [begin, end), a table cell's content, opens a body on the lines
// after it: a private key's header line, or a here-document's "<<" whose
// command names a credential. The body's rule masks what follows; the cell
// masked would take the opener and leave the body in clear. Read the same
// once the body is masked.
bool cell_opens_body(std::string_view text, std::size_t begin, std::size_t end) {
  const std::string_view cell = text.substr(begin, end - begin);
  for (std::size_t k = cell.find("PRIVATE KEY"); k != npos; k = cell.find("PRIVATE KEY", k + 1))
    if (private_key_header_end(text, begin + k) != npos) return true;
  for (std::size_t k = cell.find("<<"); k != npos; k = cell.find("<<", k + 2))
    if (heredoc_body_at(text, begin + k, false, true)) return true;
  return false;
}

// The content of the cell that starts after the '|' at `bar`, without the
// blanks and the code or emphasis marks around it: [begin, end), and where
// the cell closes (its '|', or the line's end when none closes it).
struct TableCell {
  std::size_t begin;
  std::size_t end;
  std::size_t close;
};
TableCell table_cell_after(std::string_view text, std::size_t bar) {
  std::size_t close = text.find_first_of("|\r\n", bar + 1);
  if (close == npos) close = text.size();
  std::size_t b = bar + 1;
  std::size_t e = close;
  const auto trimmed = [](char c) { return is_blank(c) || c == '`' || c == '*'; };
  while (b < e && trimmed(text[b])) ++b;
  while (e > b && trimmed(text[e - 1])) --e;
  return {b, e, close};
}

// Whether a cell reads as a column's name: up to 32 letters, blanks, '_',
// '-' and '.', no digits ("Notes", "Last used").
bool reads_as_column_name(std::string_view cell) {
  if (cell.empty() || cell.size() > 32) return false;
  for (const char c : cell)
    if (!(is_alpha(c) || is_blank(c) || c == '_' || c == '-' || c == '.' ||
          static_cast<unsigned char>(c) >= 0x80))
      return false;
  return true;
}

// ---- Tables whose cells are parted by tabs, commas, semicolons or blanks ----

// How the cells of a table without bars are parted: a tab, a comma, a
// semicolon, or a run of two blanks or more (columns aligned by blanks).
enum class ColumnSep : std::uint8_t { None, Tab, Comma, Semicolon, Blanks };

constexpr std::size_t kMaxColumns = 16;
constexpr std::size_t kMaxHeaderLine = 160;

// The cells of the line [begin, end) parted by `sep`, their blanks trimmed.
struct ColumnCells {
  std::array<std::pair<std::size_t, std::size_t>, kMaxColumns> cells{};
  std::size_t count = 0;
};

// Splits [begin, end) into its cells; false when it holds more than
// kMaxColumns of them or fewer than two.
bool split_columns(std::string_view text, std::size_t begin, std::size_t end, ColumnSep sep,
                   ColumnCells& out) {
  out.count = 0;
  std::size_t p = begin;
  while (p < end && is_blank(text[p])) ++p;
  while (end > p && is_blank(text[end - 1])) --end;
  if (p == end) return false;
  const char mark = sep == ColumnSep::Tab ? '\t' : sep == ColumnSep::Comma ? ',' : ';';
  while (p <= end) {
    std::size_t q = p;
    if (sep == ColumnSep::Blanks) {
      while (q < end &&
             !(text[q] == '\t' || (text[q] == ' ' && q + 1 < end && is_blank(text[q + 1]))))
        ++q;
    } else {
      while (q < end && text[q] != mark) ++q;
    }
    std::size_t b = p;
    std::size_t e = q;
    while (b < e && is_blank(text[b])) ++b;
    while (e > b && is_blank(text[e - 1])) --e;
    if (out.count == kMaxColumns) return false;
    out.cells[out.count++] = {b, e};
    if (q >= end) break;
    p = q + 1;
    if (sep == ColumnSep::Blanks)
      while (p < end && is_blank(text[p])) ++p;
  }
  return out.count >= 2;
}

// Whether a cell only says whether something is there ("yes", "false",
// "-"), as under a column "password set".
bool answers_yes_or_no(std::string_view cell) {
  constexpr auto kAnswers = std::to_array<std::string_view>(
      {"yes", "no", "y", "n", "true", "false", "-", "none", "null", "n/a", "set", "unset"});
  const std::string lower = ascii_lower(cell);
  return std::find(kAnswers.begin(), kAnswers.end(), std::string_view(lower)) != kAnswers.end();
}

// Whether [begin, end) may head a table with a credential column: short,
// made only of the characters of column names and one kind of part; which
// kinds of part it holds are set in `seps` (bit per ColumnSep).
unsigned header_seps(std::string_view text, std::size_t begin, std::size_t end) {
  if (end - begin > kMaxHeaderLine) return 0;
  unsigned seps = 0;
  for (std::size_t p = begin; p < end; ++p) {
    const char c = text[p];
    if (c == '\t') {
      seps |= 1U << static_cast<unsigned>(ColumnSep::Tab);
    } else if (c == ',') {
      seps |= 1U << static_cast<unsigned>(ColumnSep::Comma);
    } else if (c == ';') {
      seps |= 1U << static_cast<unsigned>(ColumnSep::Semicolon);
    } else if (c == ' ') {
      if (p + 1 < end && text[p + 1] == ' ') seps |= 1U << static_cast<unsigned>(ColumnSep::Blanks);
    } else if (!(is_alpha(c) || c == '_' || c == '-' || c == '.' ||
                 static_cast<unsigned char>(c) >= 0x80)) {
      return 0;
    }
  }
  return seps;
}

// The start of the line before the one that starts at `start`, or npos.
std::size_t previous_line_start(std::string_view text, std::size_t start) {
  if (start == 0) return npos;
  std::size_t p = start - 1;
  if (p > 0 && text[p - 1] == '\r') --p;
  return line_start_of(text, 0, p);
}

// The first '|' of the table row on the line that starts at `start`, after
// its log prefix; npos when the line is no row.
//   "[12:00:01][INFO] | a | b |" and "saw: | a | b |" -> the first '|'
//   "a | b" -> npos
std::size_t row_bar_of(std::string_view text, std::size_t start) {
  const std::size_t first = content_start_of(text, start);
  if (first < text.size() && text[first] == '|') return first;
  // A line that closes with '|' is a row from its first '|' on, whatever
  // stands before it.
  std::size_t end = line_end_of(text, first);
  while (end > first && is_blank(text[end - 1])) --end;
  if (end == first || text[end - 1] != '|') return npos;
  const std::size_t bar = text.find('|', first);
  return bar + 1 < end ? bar : npos;
}

// Whether the line that starts at `start` is a border of a box table as
// database clients draw them ("+------+----------+", "+=====+"): after its
// log prefix, '+' and runs of '-' or '=' between '+', and nothing else.
bool is_border_line(std::string_view text, std::size_t start) {
  const std::size_t first = content_start_of(text, start);
  std::size_t end = line_end_of(text, first);
  while (end > first && is_blank(text[end - 1])) --end;
  if (end - first < 3 || text[first] != '+' || text[end - 1] != '+') return false;
  bool run = false;
  for (std::size_t i = first + 1; i < end; ++i) {
    const char c = text[i];
    if (c == '+') {
      if (!run) return false;
      run = false;
    } else if (c == '-' || c == '=') {
      run = true;
    } else {
      return false;
    }
  }
  return true;
}

// Whether the row on the line that starts at `start` heads a box table:
// border lines above and below it, and above the upper border no row nor
// border (the table's top).
//   "+----+----+" / "| user | password |" / "+----+----+" -> the header
bool is_box_header(std::string_view text, std::size_t start) {
  const std::size_t end = line_end_of(text, start);
  std::size_t next = end;
  if (next < text.size() && text[next] == '\r') ++next;
  if (next >= text.size() || !is_border_line(text, next + 1)) return false;
  const std::size_t top = previous_line_start(text, start);
  if (top == npos || !is_border_line(text, top)) return false;
  const std::size_t above = previous_line_start(text, top);
  return above == npos || (row_bar_of(text, above) == npos && !is_border_line(text, above));
}

// The content of the line that starts at `start` when it is a row of a
// Markdown table written without outer bars: after its log prefix, a '|'
// inside it and none at either end. [begin, end), or npos for begin.
std::pair<std::size_t, std::size_t> barless_row_of(std::string_view text, std::size_t start) {
  const std::size_t first = content_start_of(text, start);
  std::size_t end = line_end_of(text, first);
  while (end > first && is_blank(text[end - 1])) --end;
  if (end == first || text[first] == '|' || text[end - 1] == '|') return {npos, npos};
  const void* bar = std::memchr(text.data() + first, '|', end - first);
  if (bar == nullptr) return {npos, npos};
  return {first, end};
}

// Whether the row [begin, end) is the delimiter row of a table without
// outer bars: cells of '-' and ':' only, each with a '-'.
bool is_barless_delimiter(std::string_view text, std::pair<std::size_t, std::size_t> row) {
  if (row.first == npos) return false;
  bool dash = false;
  for (std::size_t i = row.first; i < row.second; ++i) {
    const char c = text[i];
    if (c == '|') {
      if (!dash) return false;
      dash = false;
    } else if (c == '-') {
      dash = true;
    } else if (c != ':' && !is_blank(c)) {
      return false;
    }
  }
  return dash;
}

// A body row of a Markdown table written without outer bars ("Username |
// Password", "-------- | --------", "admin | X"): the row's content and its
// header's.
struct BarlessRow {
  std::pair<std::size_t, std::size_t> row;
  std::pair<std::size_t, std::size_t> names;
};

// The line that starts at `start` read as a body row of a table without
// outer bars (below its delimiter row, at most 64 rows down), if it is one.
std::optional<BarlessRow> barless_body_row_of(std::string_view text, std::size_t start) {
  constexpr int kMaxRowsUp = 64;
  const auto row = barless_row_of(text, start);
  if (row.first == npos || is_barless_delimiter(text, row)) return std::nullopt;
  // The header: the row above the delimiter row above this one.
  std::size_t header = npos;
  std::size_t line = start;
  for (int up = 0; up < kMaxRowsUp; ++up) {
    line = previous_line_start(text, line);
    if (line == npos) return std::nullopt;
    const auto above = barless_row_of(text, line);
    if (above.first == npos) return std::nullopt;
    if (is_barless_delimiter(text, above)) {
      header = previous_line_start(text, line);
      break;
    }
  }
  if (header == npos) return std::nullopt;
  const auto names = barless_row_of(text, header);
  if (names.first == npos || is_barless_delimiter(text, names)) return std::nullopt;
  return BarlessRow{row, names};
}

// The cell at the '|' `bar` of `body` (the bar after `column` bars of its
// row): the cell after it, or at the row's first '|' the cell before it,
// when the header names its column as a credential.
std::optional<Found> barless_cell_at(std::string_view text, std::size_t floor, std::size_t bar,
                                     const BarlessRow& body, std::size_t column) {
  constexpr std::size_t kMaxCellName = 64;
  const auto& row = body.row;
  const auto& names = body.names;
  // The header's name of column `column` names a credential.
  const auto credential_column = [&](std::size_t column) -> std::string_view {
    std::size_t b = names.first;
    for (std::size_t k = 0; k < column; ++k) {
      b = text.find('|', b);
      if (b == npos || b >= names.second) return {};
      ++b;
    }
    std::size_t e = text.find('|', b);
    if (e == npos || e > names.second) e = names.second;
    const auto trimmed = [](char c) { return is_blank(c) || c == '`' || c == '*'; };
    while (b < e && trimmed(text[b])) ++b;
    while (e > b && trimmed(text[e - 1])) --e;
    const std::string_view name = text.substr(b, e - b);
    if (name.empty() || name.size() > kMaxCellName || name.find(kMarker) != npos ||
        name.find("<redacted>") != npos || classify_key(name) != KeyClass::Strong)
      return {};
    return name;
  };
  const auto cell_found = [&](std::size_t b, std::size_t e,
                              std::string_view name) -> std::optional<Found> {
    const auto trimmed = [](char c) { return is_blank(c) || c == '`' || c == '*'; };
    while (b < e && trimmed(text[b])) ++b;
    while (e > b && trimmed(text[e - 1])) --e;
    if (e == b || holds_marker(text, b) || !is_credential_value(name, text.substr(b, e - b)))
      return std::nullopt;
    return Found{b, e, std::string(kMarker)};
  };
  // The first cell, unless a replacement already took it (its place is
  // then read again for the cell after it).
  if (column == 0 && row.first >= floor)
    if (const std::string_view name = credential_column(0); !name.empty())
      if (auto found = cell_found(row.first, bar, name)) return found;
  const std::string_view name = credential_column(column + 1);
  if (name.empty()) return std::nullopt;
  std::size_t e = text.find('|', bar + 1);
  if (e == npos || e > row.second) e = row.second;
  return cell_found(bar + 1, e, name);
}

// ---- Expect scripts ----

// Whether the text of a pattern an expect script waits for asks for a
// secret: it holds a label of kLatinLabelWords (the short ones as words of
// their own) or of kLocalCredentialWords, or "assw", what a glob such as
// "*assword:" keeps of "password" whatever its first letter's case.
bool prompt_asks_secret(std::string_view pattern) {
  const std::string lower = ascii_lower(pattern);
  if (lower.find("assw") != npos) return true;
  for (const std::string_view word : kLatinLabelWords)
    if (word.size() <= 4 ? holds_whole_word(lower, word) : lower.find(word) != npos) return true;
  return holds_local_credential_word(pattern);
}

// Whether [begin, end) of a line holds a pattern in quotation marks that
// asks for a secret (prompt_asks_secret()).
bool holds_secret_prompt(std::string_view text, std::size_t begin, std::size_t end) {
  for (std::size_t q = text.find('"', begin); q < end; q = text.find('"', q + 1)) {
    const std::size_t close = std::min(quoted_end(text, q + 1, '"', false), end);
    if (prompt_asks_secret(text.substr(q + 1, close - (q + 1)))) return true;
    q = close;
    if (q >= end) break;
  }
  return false;
}

// Whether the line that starts at `start` waits for a prompt asking for a
// secret, so that a "send" on the line after it answers the prompt: after
// the line's log prefix, an "expect" command ("expect \"password:\"", "expect -exact \"Password:
// \"") or a pattern of an expect block that opens its action's braces at the line's end
// ("\"*assword*\" {").
bool awaits_secret_prompt(std::string_view text, std::size_t start) {
  const std::size_t first = content_start_of(text, start);
  std::size_t end = line_end_of(text, first);
  while (end > first && is_blank(text[end - 1])) --end;
  if (end == first) return false;
  const bool command =
      has_at(text, first, "expect") && first + 6 < end && is_blank(text[first + 6]);
  if (!command && text[end - 1] != '{') return false;
  return holds_secret_prompt(text, first, end);
}

// What an expect script sends after a prompt asking for a secret, at its
// "send" or "exp_send" at `at`: opening its line's content (after a log
// prefix) right below the prompt's line (awaits_secret_prompt()), or in
// the braces of the prompt's action on its line ("\"password:\" { send
// \"X\\r\" }"). The value in quotation marks or braces, or a word, after
// the command's options, without the escapes \r and \n that end it; a
// variable or a command's result ("$pw", "[getpass]") is kept. The line
// holds a quotation mark or an escape.
//   "expect \"password:\"\nsend -- \"X\\r\"" -> "...send -- \"[redacted]\\r\""
std::optional<Found> expect_send_at(std::string_view text, std::size_t at) {
  std::size_t v;
  if (has_at(text, at, "exp_send"))
    v = at + 8;
  else if (has_at(text, at, "send"))
    v = at + 4;
  else
    return std::nullopt;
  if (v >= text.size() || !is_blank(text[v])) return std::nullopt;
  const std::size_t start = line_start_of(text, 0, at);
  const std::size_t end = line_end_of(text, at);
  const std::string_view line = text.substr(start, end - start);
  if (line.find_first_of("\"\\") == npos) return std::nullopt;
  std::size_t before = at;
  while (before > start && is_blank(text[before - 1])) --before;
  if (before > start && content_start_of(text, start) != at) {
    // In the action of a pattern on this line.
    if (text[before - 1] != '{' || !holds_secret_prompt(text, start, before - 1))
      return std::nullopt;
  } else {
    const std::size_t above = previous_line_start(text, start);
    if (above == npos || !awaits_secret_prompt(text, above)) return std::nullopt;
  }
  // The options: "--" ends them, "-i" takes a spawn id.
  v = run_end(text, v, is_blank);
  while (v < end && text[v] == '-') {
    const std::size_t word_end =
        run_end(text, v, [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
    const std::string_view option = text.substr(v, word_end - v);
    v = run_end(text, word_end, is_blank);
    if (option == "--") break;
    if (option == "-i")
      v = run_end(
          text,
          run_end(text, v, [](char c) { return !std::isspace(static_cast<unsigned char>(c)); }),
          is_blank);
  }
  if (v >= end) return std::nullopt;
  std::size_t b = v;
  std::size_t e;
  if (text[v] == '"') {
    b = v + 1;
    e = std::min(quoted_end(text, b, '"', false), end);
  } else if (text[v] == '{') {
    b = v + 1;
    e = text.find('}', b);
    if (e == npos || e > end) e = end;
  } else {
    e = run_end(text, v, [](char c) {
      return !std::isspace(static_cast<unsigned char>(c)) && c != '\\' && c != '"' && c != ';' &&
             c != '}';
    });
  }
  while (e >= b + 2 && text[e - 2] == '\\' && (text[e - 1] == 'r' || text[e - 1] == 'n')) e -= 2;
  if (e == b || text[b] == '$' || text[b] == '[' || holds_marker(text, b) ||
      answers_yes_or_no(text.substr(b, e - b)))
    return std::nullopt;
  return Found{b, e, std::string(kMarker)};
}

// ---- Tokens known by their randomness ----

constexpr struct {
  bool operator()(char c) const { return has_class(c, kRandomClass); }
} is_random_char;

// Letters and digits of a run, counted: how many of each class, how often
// the class changes from one to the next, and how often each byte occurs.
struct RandomStats {
  std::size_t n = 0, digits = 0, uppers = 0, lowers = 0, changes = 0;
  int last_class = -1;
  std::array<std::uint16_t, 128> counts{};

  void add(std::string_view piece) {
    for (const char c : piece) {
      if (!is_alnum(c)) continue;
      const int cls = (c >= '0' && c <= '9') ? 0 : (is_upper(c) ? 1 : 2);
      (cls == 0 ? digits : (cls == 1 ? uppers : lowers)) += 1;
      if (last_class >= 0 && cls != last_class) ++changes;
      last_class = cls;
      ++counts[static_cast<unsigned char>(c) & 0x7F];
      ++n;
    }
  }
  double entropy() const {
    double bits = 0;
    const auto total = static_cast<double>(n);
    for (const std::uint16_t count : counts) {
      if (count == 0) continue;
      const double p = count / total;
      bits -= p * std::log2(p);
    }
    return bits;
  }
  // Reads as drawn at random: 20 or more letters and digits of at least two
  // classes (or, without digits, a quarter or more upper-case among
  // lower-case, unlike a camelCase name), 3 bits per character or more, and
  // classes that change often (names and versions change rarely: "claude-
  // 3-5-sonnet-20241022"), or a long run of 3.5 bits per character.
  bool random() const {
    if (n < 20 || digits == n || uppers + lowers < 2) return false;
    if (digits == 0 && (lowers == 0 || uppers * 4 < n)) return false;
    const double bits = entropy();
    if (bits < 3.0) return false;
    return changes * 5 >= n || (n >= 32 && bits >= 3.5);
  }
};

// A piece that may go on a random token across a '/': four or more
// characters of two classes that change often.
bool randomish_piece(std::string_view piece) {
  std::size_t n = 0;
  std::size_t changes = 0;
  int last_class = -1;
  int classes = 0;
  for (const char c : piece) {
    if (!is_alnum(c)) continue;
    const int cls = (c >= '0' && c <= '9') ? 0 : (is_upper(c) ? 1 : 2);
    if (last_class >= 0 && cls != last_class) ++changes;
    last_class = cls;
    classes |= 1 << cls;
    ++n;
  }
  return n >= 4 && changes * 4 >= n && classes != 1 && classes != 2 && classes != 4;
}

bool is_uuid(std::string_view run) {
  if (run.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? run[i] != '-' : !is_hex(run[i])) return false;
  }
  return true;
}

// Labels of digests and of the objects digests name ("sha256: <hex>",
// "commit <hex>", "etag: <hex>").
constexpr auto kDigestLabels = std::to_array<std::string_view>(
    {"sha1",    "sha224", "sha256",      "sha384",    "sha512",   "md5",      "blake2b",
     "blake2s", "blake3", "hash",        "hashes",    "digest",   "checksum", "crc32",
     "commit",  "etag",   "fingerprint", "integrity", "revision", "rev",      "oid",
     "tree",    "parent", "head",        "object",    "blob"});

// A trace context header's value: version, trace id, span id and flags in
// hexadecimal digits ("00-<32>-<16>-01").
bool is_trace_context(std::string_view run) {
  if (run.size() != 55) return false;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const bool dash = i == 2 || i == 35 || i == 52;
    if (dash ? run[i] != '-' : !is_hex(run[i])) return false;
  }
  return true;
}

// Whether a key's words label a trace or span id ("trace_id", "spanId",
// "parent_span_id", "traceparent"): ids that tie records of one request
// together, no secret.
bool labels_trace_id(const KeyWords& words) {
  const std::size_t n = words.size();
  if (n == 0) return false;
  const std::string_view last = words[n - 1];
  if (last == "traceparent" || last == "traceid" || last == "spanid") return true;
  return last == "id" && n >= 2 && (words[n - 2] == "trace" || words[n - 2] == "span");
}

// Whether the run at `begin` is a digest with its label: the label before
// it on its line (its key's last word, separated by blanks, ':', '=', '"'
// or '\''), or its own prefix ("sha512-..."); or a trace or span id under
// its label.
// Whether `label` is a digest's algorithm written with '-' or '_' inside
// ("SHA-256", "sha_512", "SHA-1").
bool names_algorithm(std::string_view label) {
  if (label.size() > 12) return false;
  std::string squashed;
  for (const char c : label)
    if (c != '-' && c != '_') squashed.push_back(lower(c));
  return squashed.size() < label.size() && one_of(std::string_view(squashed), kDigestLabels);
}

bool labelled_digest(std::string_view text, std::size_t begin, std::size_t end) {
  const std::string_view run = text.substr(begin, end - begin);
  // OpenSSH's fingerprint: "SHA256:" and 43 characters of unpadded base64.
  if (begin >= 7 && text.substr(begin - 7, 7) == "SHA256:") {
    const std::size_t b64_end =
        run_end(text, begin, [](char c) { return is_alnum(c) || c == '+' || c == '/'; });
    if (b64_end - begin == 43 && end <= b64_end) return true;
  }
  if (const std::size_t sep = run.find_first_of("-_"); sep != npos && sep <= 8) {
    const std::string prefix = ascii_lower(run.substr(0, sep));
    if (one_of(prefix, kDigestLabels)) return true;
  }
  const bool trace_context = is_trace_context(run);
  if (!trace_context && !std::all_of(run.begin(), run.end(), is_hex)) return false;
  // A digest kept once stays kept: after a replacement that took in its
  // label ("Bearer commit <hex>" -> "Bearer [redacted] <hex>").
  {
    std::size_t q = begin;
    while (q > 0 && (is_blank(text[q - 1]) || text[q - 1] == ':' || text[q - 1] == '=')) --q;
    for (const std::string_view marker : {kMarker, std::string_view("<redacted>")})
      if (q >= marker.size() && text.substr(q - marker.size(), marker.size()) == marker)
        return true;
  }
  std::size_t p = begin;
  std::size_t gap = 0;
  while (p > 0 && gap < 4 &&
         (is_blank(text[p - 1]) || text[p - 1] == ':' || text[p - 1] == '=' || text[p - 1] == '"' ||
          text[p - 1] == '\'')) {
    --p;
    ++gap;
  }
  if (gap == 0) return false;
  if (!trace_context) {
    // The file a digest is of, in parentheses between the label and the
    // digest ("SHA256 (app.tar) = <hex>", "md5(notes.txt)= <hex>").
    if (text[p - 1] == ')') {
      std::size_t open = p - 1;
      while (open > 0 && p - open < 256 && text[open - 1] != '(' && text[open - 1] != '\n') --open;
      if (open == 0 || text[open - 1] != '(') return false;
      p = open - 1;
      for (int blanks = 0; blanks < 4 && p > 0 && is_blank(text[p - 1]); ++blanks) --p;
    }
    // A weak entity tag (ETag: W/"<hex>").
    if (p >= 4 && text[p - 1] == '/' && text[p - 2] == 'W' &&
        (is_blank(text[p - 3]) || text[p - 3] == ':'))
      for (p -= 2; p > 0 && (is_blank(text[p - 1]) || text[p - 1] == ':');) --p;
    // Git's "HEAD is now at <hex>": the label, then words that join it to
    // the digest.
    for (int joined = 0; joined < 3; ++joined) {
      const std::size_t word = key_start(text, 0, p);
      const std::string lower = ascii_lower(text.substr(word, p - word));
      if (lower != "is" && lower != "now" && lower != "at" && lower != "was") break;
      std::size_t q = word;
      while (q > 0 && word - q < 4 && is_blank(text[q - 1])) --q;
      if (q == word) break;
      p = q;
    }
  }
  const std::size_t k = key_start(text, 0, p);
  if (k == p) return false;
  const KeyWords words = key_words(text.substr(k, p - k));
  if (labels_trace_id(words)) return true;
  if (trace_context) return false;
  // "ETag" splits into "e" and "tag".
  if (ascii_lower(text.substr(k, p - k)).ends_with("etag")) return true;
  if (words.size() > 0 && one_of(words[words.size() - 1], kDigestLabels)) return true;
  if (names_algorithm(text.substr(k, p - k))) return true;
  // The label, "of" or "for" and up to three words naming what the digest
  // is of ("SHA-256 checksum of skill archive = <hex>").
  for (std::size_t word = k, words_back = 0; word > 0 && words_back < 4; ++words_back) {
    std::size_t q = word;
    while (q > 0 && word - q < 4 && is_blank(text[q - 1])) --q;
    if (q == word) return false;
    const std::size_t w = key_start(text, 0, q);
    if (w == q) return false;
    const std::string lower = ascii_lower(text.substr(w, q - w));
    if (lower == "of" || lower == "for") {
      std::size_t r = w;
      while (r > 0 && w - r < 4 && is_blank(text[r - 1])) --r;
      const std::size_t label = key_start(text, 0, r);
      if (r == w || label == r) return false;
      const KeyWords before = key_words(text.substr(label, r - label));
      return before.size() > 0 && one_of(before[before.size() - 1], kDigestLabels);
    }
    word = w;
  }
  return false;
}

bool is_known_id(std::string_view value);

// Whether the run at `begin` is an id of a known kind (is_known_id()) under
// a label whose last word names an id ("upload id: up_01HZX...",
// "RequestId=01HZX..."), a label that names no credential.
bool labelled_id(std::string_view text, std::size_t begin, std::size_t end) {
  if (!is_known_id(text.substr(begin, end - begin))) return false;
  std::size_t p = begin;
  std::size_t gap = 0;
  while (p > 0 && gap < 4 &&
         (is_blank(text[p - 1]) || text[p - 1] == ':' || text[p - 1] == '=' || text[p - 1] == '"' ||
          text[p - 1] == '\'')) {
    --p;
    ++gap;
  }
  if (gap == 0) return false;
  const std::size_t k = key_start(text, 0, p);
  if (k == p) return false;
  const std::string_view key = text.substr(k, p - k);
  const KeyWords words = key_words(key);
  if (words.size() == 0) return false;
  const std::string_view last = words[words.size() - 1];
  if (last != "id" && last != "ids" && last != "identifier") return false;
  // "session id", "API key id": the word before names a credential.
  if (k > 1 && text[k - 1] == ' ') {
    const std::size_t before = key_start(text, 0, k - 1);
    if (before < k - 1 && names_credential(text.substr(before, k - 1 - before))) return false;
  }
  return !names_credential(key);
}

// Prefixes of ids the service and the app give requests: no secret.
bool is_request_id(std::string_view run) {
  return run.starts_with("req_");
}

// A token known only by its randomness, starting at `at`: a run of letters,
// digits, '_', '-' and '+' (pieces joined by '/' while they read as random,
// trailing '=' taken in) that RandomStats::random() accepts, unless it is a
// UUID, a request id or a labelled digest. `scanned` is set to the end of
// the runs looked at, so that no place inside them is looked at again.
// Whether `run` is a piece of an SVG path's data: commands (M, L, H, V, C,
// S, Q, T, A, Z in either case) each followed by its numbers, but Z, which
// takes none ("zm5-4h9v4h-2v2h-3v-2h-4z"), three commands or more.
bool is_path_data(std::string_view run) {
  constexpr std::string_view kCommands = "MmLlHhVvCcSsQqTtAaZz";
  int commands = 0;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const char c = run[i];
    if ((c >= '0' && c <= '9') || c == '-' || c == '.' || c == ',') continue;
    if (kCommands.find(c) == npos) return false;
    ++commands;
    if (c == 'z' || c == 'Z') continue;
    if (i + 1 >= run.size()) return false;
    const char next = run[i + 1];
    if (!((next >= '0' && next <= '9') || next == '-' || next == '.')) return false;
  }
  return commands >= 3;
}

std::optional<Found> random_token_at(std::string_view text, std::size_t at, std::size_t& scanned) {
  std::size_t end = run_end(text, at, is_random_char);
  if (end - at >= 20 || (end < text.size() && text[end] == '/')) {
    // Pieces after a '/' that read as random belong to the same token.
    bool joined = randomish_piece(text.substr(at, end - at));
    while (joined && end + 1 < text.size() && text[end] == '/' && is_random_char(text[end + 1])) {
      const std::size_t next_end = run_end(text, end + 1, is_random_char);
      if (!randomish_piece(text.substr(end + 1, next_end - end - 1))) break;
      end = next_end;
    }
  }
  scanned = end;
  if (end - at < 20) return std::nullopt;
  RandomStats stats;
  stats.add(text.substr(at, end - at));
  if (!stats.random()) return std::nullopt;
  const std::string_view run = text.substr(at, end - at);
  if (is_uuid(run) || is_request_id(run) || is_path_data(run) || labelled_digest(text, at, end) ||
      labelled_id(text, at, end))
    return std::nullopt;
  for (int pad = 0; pad < 2 && end < text.size() && text[end] == '='; ++pad) ++end;
  return Found{at, end, std::string(kMarker)};
}

// ---- Values that read as random after any label ----

// The value after a label's separator, from `v` on (blanks skipped), as
// label_value_at() reads it: inside quotation marks when it opens with one
// (closed on its line), else up to a blank or a mark that ends a value,
// without a '.', ',', ';' or ':' that ends it. [begin, end), or an empty
// span when there is none.
std::pair<std::size_t, std::size_t> label_value_span(std::string_view text, std::size_t v) {
  v = run_end(text, v, is_blank);
  if (v >= text.size()) return {v, v};
  if (text[v] == '"' || text[v] == '\'') {
    const std::size_t end = text.find_first_of(text[v] == '"' ? "\"\r\n" : "'\r\n", v + 1);
    if (end == npos || text[end] != text[v]) return {v, v};
    return {v + 1, end};
  }
  std::size_t end = text.find_first_of(" \t\r\n\"'<>()[]{},;`|", v);
  if (end == npos) end = text.size();
  while (end > v && (text[end - 1] == '.' || text[end - 1] == ':')) --end;
  return {v, end};
}

// Whether `value` is a span of time written with units ("1h23m45s",
// "250ms", "1.5s").
bool is_duration(std::string_view value) {
  std::size_t p = 0;
  bool any = false;
  while (p < value.size()) {
    const std::size_t digits =
        run_end(value, p, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    if (digits == p) return false;
    const std::size_t unit = run_end(value, digits, [](char c) { return c >= 'a' && c <= 'z'; });
    const std::string_view word = value.substr(digits, unit - digits);
    if (word != "ns" && word != "us" && word != "ms" && word != "s" && word != "m" && word != "h" &&
        word != "d" && word != "w" && word != "y" && word != "min" && word != "sec")
      return false;
    any = true;
    p = unit;
  }
  return any;
}

// Whether `value` is an id of a known kind, optionally after a prefix of
// lower-case letters and '_' or '-' ("up_01HZX...", "i-0abc12def3456"):
// a UUID, a ULID (26 of Crockford's base-32 upper-case characters, its
// time first), hexadecimal digits after a prefix, or a request id.
bool is_known_id(std::string_view value) {
  if (is_uuid(value) || is_request_id(value)) return true;
  std::size_t p = run_end(value, 0, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
  const bool prefixed =
      p > 0 && p <= 16 && p < value.size() && (value[p - 1] == '_' || value[p] == '-');
  if (prefixed && value[p] == '-') ++p;
  if (!prefixed) p = 0;
  const std::string_view body = value.substr(p);
  if (is_uuid(body)) return true;
  if (body.size() == 26 && body[0] >= '0' && body[0] <= '7' &&
      std::all_of(body.begin(), body.end(), [](char c) {
        return (c >= '0' && c <= '9') ||
               (c >= 'A' && c <= 'Z' && c != 'I' && c != 'L' && c != 'O' && c != 'U');
      }))
    return true;
  return prefixed && body.size() >= 8 && std::all_of(body.begin(), body.end(), is_hex);
}

// Whether `value`, read after a label, looks drawn at random rather than
// written as a figure: 8 to 128 printable ASCII characters, letters and
// digits both, whose classes (digit, upper-case, lower-case; a capital
// opening a word aside) change three times or more within a run of eight
// letters and digits or more, or five times in all ("Xy7kLm2q",
// "Tr0ub4dor&3"); not a version, a date, a duration, a path, an address,
// an e-mail address, a variable, a hexadecimal number, a pair of its own
// (holding ':' or '='), nor an id of a known kind (is_known_id()).
bool looks_random_value(std::string_view value) {
  if (value.size() < 8 || value.size() > 128) return false;
  const char first = value.front();
  if (first == '/' || first == '~' || first == '.' || first == '$' || first == '%' ||
      first == '-' || first == '#' || first == '&' || first == '*')
    return false;
  std::size_t digits = 0;
  std::size_t letters = 0;
  std::size_t changes = 0;
  bool run_random = false;
  std::size_t run = 0;
  std::size_t run_changes = 0;
  int last = -1;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u >= 0x7F || c == '@' || c == '\\') return false;
    if (!is_alnum(c)) {
      last = -1;
      run = 0;
      run_changes = 0;
      continue;
    }
    const int cls = (c >= '0' && c <= '9') ? 0 : (is_upper(c) ? 1 : 2);
    (cls == 0 ? digits : letters) += 1;
    if (last >= 0 && cls != last && !(last == 1 && cls == 2)) {
      ++changes;
      ++run_changes;
    }
    last = cls;
    ++run;
    run_random |= run >= 8 && run_changes >= 3;
  }
  if (digits == 0 || letters < 2 || !(run_random || changes >= 5)) return false;
  if (value.find("://") != npos || is_known_id(value)) return false;
  // A pair of its own ("hash=...", "id:..."): its separator is read for
  // itself. A '=' may only pad the end.
  if (value.find(':') != npos) return false;
  if (const std::size_t eq = value.find('=');
      eq != npos && value.find_first_not_of('=', eq) != npos)
    return false;
  // Percent-encoded text is the address rules'.
  for (std::size_t pct = value.find('%'); pct != npos; pct = value.find('%', pct + 1))
    if (pct + 2 < value.size() && is_hex(value[pct + 1]) && is_hex(value[pct + 2])) return false;
  // A version ("v2.14.0-rc1"), a date or a time ("2026-12-31T10:00:00Z").
  std::size_t p = first == 'v' || first == 'V' ? 1 : 0;
  const std::size_t lead = run_end(value, p, [](char c) { return c >= '0' && c <= '9'; });
  if (lead > p && lead < value.size() && (value[lead] == '.' || value[lead] == '-') &&
      lead + 1 < value.size() && value[lead + 1] >= '0' && value[lead + 1] <= '9')
    return false;
  if (is_duration(value)) return false;
  // A hexadecimal number ("0x7ffd4a3b").
  return !(value.starts_with("0x") || value.starts_with("0X"));
}

// Last words of a label that say what kind of figure its value is: an id,
// a version or build, a digest or a revision, a place.
constexpr auto kFigureLabelWords = std::to_array<std::string_view>(
    {"id",      "ids",         "identifier", "uuid",     "guid",      "ulid",  "version",
     "ver",     "build",       "commit",     "rev",      "revision",  "sha",   "hash",
     "digest",  "checksum",    "etag",       "tag",      "image",     "ref",   "branch",
     "release", "model",       "host",       "hostname", "region",    "zone",  "instance",
     "ami",     "cluster",     "node",       "pod",      "container", "trace", "span",
     "request", "fingerprint", "serial",     "number",   "nr"});

// Words of other languages and English that head a user name and its
// password written as a pair ("Zugangsdaten: admin / X", "Login: bob /
// X"), in lower case.
constexpr auto kPairLabelWords = std::to_array<std::string_view>({"login",
                                                                  "logins",
                                                                  "credentials",
                                                                  "creds",
                                                                  "cred",
                                                                  "zugangsdaten",
                                                                  "anmeldedaten",
                                                                  "zugang",
                                                                  "identifiants",
                                                                  "credenciales",
                                                                  "credenziali",
                                                                  "credenciais",
                                                                  "inloggegevens",
                                                                  "inloggningsuppgifter",
                                                                  "påloggingsinformasjon",
                                                                  "tunnukset",
                                                                  "kirjautumistiedot",
                                                                  "hitelesítő",
                                                                  "přihlašovací",
                                                                  "logowania",
                                                                  "account",
                                                                  "konto",
                                                                  "compte",
                                                                  "cuenta",
                                                                  "conta",
                                                                  "accesso",
                                                                  "acceso",
                                                                  "acesso",
                                                                  "accès",
                                                                  "bejelentkezés",
                                                                  "giriş",
                                                                  "đăng",
                                                                  "nhập"});
constexpr auto kPairLabelLocalWords = std::to_array<std::string_view>(
    {"учетные данные", "учётные данные", "Учетные данные", "Учётные данные", "логин",
     "Логин",          "登录信息",       "登錄信息",       "账号",           "帳號",
     "账户",           "帳戶",           "アカウント",     "ログイン情報",   "ログイン",
     "계정",           "로그인",         "διαπιστευτήρια", "פרטי התחברות",   "بيانات الاعتماد",
     "लॉगिन"});

// The label before the separator at `sep`: the run of letters, digits,
// '_', '-', '.' and bytes of other scripts that ends there (blanks and a
// closing quotation mark passed over), and up to three words before it on
// its line. [begin, end) of the label, with `last` the start of its last
// run; begin == end when no word stands before the separator.
struct LabelSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t last = 0;
};
LabelSpan label_before(std::string_view text, std::size_t sep) {
  constexpr std::size_t kMaxLabel = 64;
  const auto label_byte = [](char c) {
    return is_alnum(c) || c == '_' || c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
  };
  std::size_t end = sep;
  while (end > 0 && sep - end < 4 && is_blank(text[end - 1])) --end;
  if (end > 0 && (text[end - 1] == '"' || text[end - 1] == '\'')) --end;
  LabelSpan label{end, end, end};
  std::size_t p = end;
  for (int words = 0; words < 4; ++words) {
    std::size_t q = p;
    while (q > 0 && end - q < kMaxLabel && label_byte(text[q - 1])) --q;
    if (q == p) break;
    if (words == 0) label.last = q;
    label.begin = q;
    p = q;
    while (p > 0 && is_blank(text[p - 1])) --p;
    if (p == q || p == 0) break;
  }
  return label;
}

// Words of labels that name the words restoring a wallet or an account:
// restore, recovery, backup, seed or mnemonic words or phrase, in English
// and other languages (lower case; those of other scripts as written).
constexpr auto kRestoreLabelWords = std::to_array<std::string_view>(
    {"restor",       "recover",        "backup",    "seed",         "mnemonic",   "phrase",
     "wallet",       "wiederherstell", "sicherung", "récupération", "recuperaci", "recupera",
     "frase",        "herstel",        "odzyskiw",  "kurtarma",     "khôi phục",  "восстановлен",
     "сид",          "мнемони",        "復元",      "フレーズ",     "シード",     "リカバリー",
     "バックアップ", "助记",           "助記",      "恢复",         "恢復",       "备份",
     "備份",         "种子",           "種子",      "복구",         "시드",       "니모닉",
     "백업"});

// A wallet's recovery phrase (seed_words_end()) after the separator of
// `sep_size` bytes at `sep` whose label names restore or recovery words or
// a phrase, in any language ("wallet restore words: ...", "復元フレーズ：...").
std::optional<Found> seed_phrase_after_label(std::string_view text, std::size_t sep,
                                             std::size_t sep_size) {
  const std::size_t v = run_end(text, sep + sep_size, is_blank);
  // Twelve words take 35 characters or more, lower-case letters and blanks.
  constexpr std::size_t kShortest = 12 * 2 + 11;
  if (v + kShortest > text.size()) return std::nullopt;
  for (std::size_t p = v; p < v + kShortest; ++p)
    if (!((text[p] >= 'a' && text[p] <= 'z') || text[p] == ' ')) return std::nullopt;
  const LabelSpan label = label_before(text, sep);
  if (label.begin == label.end) return std::nullopt;
  const std::string lower = ascii_lower(text.substr(label.begin, label.end - label.begin));
  if (std::none_of(kRestoreLabelWords.begin(), kRestoreLabelWords.end(),
                   [&](std::string_view word) { return lower.find(word) != npos; }))
    return std::nullopt;
  const std::size_t end = seed_words_end(text, v);
  if (end == v) return std::nullopt;
  return Found{v, end, std::string(kMarker)};
}

// Whether the label [begin, end) names a credential in any language the
// rules know.
bool label_holds_credential_word(std::string_view label) {
  if (label.empty()) return false;
  if (names_credential(label)) return true;
  for (std::size_t p = 0; p < label.size();) {
    const std::size_t q = run_end(label, p, [](char c) { return !is_blank(c); });
    if (q > p && names_credential(label.substr(p, q - p))) return true;
    p = run_end(label, q, is_blank);
  }
  return holds_local_credential_word(label) || label_names_secret(label);
}

// Whether the last run of a label is a word of kPairLabelWords or ends in
// one of kPairLabelLocalWords.
bool is_pair_label(std::string_view text, const LabelSpan& label) {
  if (label.begin == label.end) return false;
  const std::string last = ascii_lower(text.substr(label.last, label.end - label.last));
  if (one_of(std::string_view(last), kPairLabelWords)) return true;
  const std::string_view whole = text.substr(label.begin, label.end - label.begin);
  return std::any_of(kPairLabelLocalWords.begin(), kPairLabelLocalWords.end(),
                     [&](std::string_view word) { return whole.ends_with(word); });
}

// A user name and its password written as a pair after a label that heads
// them, at `v`: "admin / X", "bob@example.com / X", "admin/X". Both are
// taken: [begin, end) from the user name to the password's end.
std::optional<Found> credential_pair_at(std::string_view text, std::size_t v) {
  v = run_end(text, v, is_blank);
  if (v >= text.size() || holds_marker(text, v)) return std::nullopt;
  const auto user_char = [](char c) {
    return !is_blank(c) && c != '/' && c != '\r' && c != '\n' && c != '"' && c != '\'';
  };
  const std::size_t user_end = run_end(text, v, user_char);
  if (user_end == v || user_end - v > 128) return std::nullopt;
  std::size_t slash = run_end(text, user_end, is_blank);
  if (slash >= text.size() || text[slash] != '/') return std::nullopt;
  const std::size_t pw = run_end(text, slash + 1, is_blank);
  if (pw >= text.size() || text[pw] == '\r' || text[pw] == '\n' || text[pw] == '/' ||
      (slash > user_end) != (pw > slash + 1))
    return std::nullopt;
  const std::size_t end = run_end(text, pw, [](char c) {
    return !is_blank(c) && c != '\r' && c != '\n' && c != '"' && c != '\'';
  });
  // A password of four characters or more ("bob / 2 attempts" is none).
  if (end - pw < 4 || holds_marker(text, pw)) return std::nullopt;
  return Found{v, end, std::string(kMarker)};
}

// Whether a value may follow the separator of `sep_size` bytes at `sep`
// for label_value_at(): ':' before a blank, '=' or "=>", the full-width
// ones.
bool opens_label_value(std::string_view text, std::size_t sep, std::size_t sep_size) {
  const std::size_t after = sep + sep_size;
  if (after >= text.size()) return false;
  if (sep_size == 1 && text[sep] == ':') return is_blank(text[after]);
  return true;
}

// A value after any short label and a separator, whatever the label's
// language (label_before()), that looks random (looks_random_value()),
// unless the label's last word says it is a figure of a kind
// (kFigureLabelWords: an id, a version, a digest, ...) and names no
// credential, or it is hexadecimal digits under a digest's label.
//   "Mật khẩu: Xy7kLm2q" -> "Mật khẩu: [redacted]"
//   "upload id: up_01HZX..." -> unchanged
std::optional<Found> label_value_at(std::string_view text, std::size_t sep, std::size_t sep_size) {
  if (!opens_label_value(text, sep, sep_size)) return std::nullopt;
  const auto [begin, end] = label_value_span(text, sep + sep_size);
  // A value that a replacement follows at once was longer before it, and
  // read so on the first pass.
  if (end == begin || holds_marker(text, begin) || (end < text.size() && holds_marker(text, end)))
    return std::nullopt;
  const std::string_view value = text.substr(begin, end - begin);
  if (!looks_random_value(value)) return std::nullopt;
  const LabelSpan label = label_before(text, sep);
  if (label.begin == label.end) return std::nullopt;
  const KeyWords words = key_words(text.substr(label.last, label.end - label.last));
  if (words.size() > 0) {
    const std::string_view last = words[words.size() - 1];
    if ((one_of(last, kDigestLabels) || one_of(last, kHashWords) ||
         names_algorithm(text.substr(label.last, label.end - label.last))) &&
        std::all_of(value.begin(), value.end(), is_hex))
      return std::nullopt;
    if ((one_of(last, kFigureLabelWords) || one_of(last, kDigestLabels)) &&
        !label_holds_credential_word(text.substr(label.begin, label.end - label.begin)))
      return std::nullopt;
  }
  // Hexadecimal digits under a label that names a digest of something
  // ("SHA-256 checksum of skill archive = <hex>") and no credential.
  if (std::all_of(value.begin(), value.end(), is_hex)) {
    const std::string_view phrase = text.substr(label.begin, label.end - label.begin);
    const KeyWords all = key_words(phrase);
    bool digest = false;
    for (std::size_t i = 0; i < all.size(); ++i) digest = digest || one_of(all[i], kHashWords);
    if (digest && !label_holds_credential_word(phrase)) return std::nullopt;
  }
  return Found{begin, end, std::string(kMarker)};
}

// A user name and password pair after a label of kPairLabelWords and the
// separator of `sep_size` bytes at `sep` (credential_pair_at()), read
// before the key rules, which would take the user name alone.
std::optional<Found> labelled_pair_at(std::string_view text, std::size_t sep,
                                      std::size_t sep_size) {
  if (!opens_label_value(text, sep, sep_size)) return std::nullopt;
  auto pair = credential_pair_at(text, sep + sep_size);
  if (!pair || !is_pair_label(text, label_before(text, sep))) return std::nullopt;
  return pair;
}

// Whether label_value_at() or labelled_pair_at() may take something at the
// separator at `sep`,
// whatever the label before it: what quiet_line() asks.
bool may_hold_label_value(std::string_view text, std::size_t sep, std::size_t sep_size) {
  if (!opens_label_value(text, sep, sep_size)) return false;
  const auto [begin, end] = label_value_span(text, sep + sep_size);
  if (looks_random_value(text.substr(begin, end - begin))) return true;
  return credential_pair_at(text, sep + sep_size).has_value() &&
         is_pair_label(text, label_before(text, sep));
}

// ---- Values named as secrets after them ----

// Small words between a copula and the label it names: articles and
// possessives of the languages whose copulas kLabelCopulas holds.
constexpr auto kLabelDeterminers = std::to_array<std::string_view>(
    {"the",   "my",  "your", "our",  "their", "his",   "her",   "a",   "an",    "new",
     "das",   "der", "die",  "mein", "meine", "dein",  "deine", "ihr", "unser", "neue",
     "neues", "le",  "la",   "mon",  "ton",   "votre", "notre", "el",  "mi",    "tu",
     "su",    "il",  "o",    "de",   "het",   "mijn",  "jouw",  "nowe"});

// A value that reads as random (looks_random_value()) named as a secret
// after it, at the word at `at` that joins them: "X is my password",
// "use X as the passphrase", "X ist das Passwort". The value is the word
// right before, quoted or not, no further back than `floor`; up to three
// articles or possessives may stand before the label.
[[gnu::noinline]] std::optional<Found> value_named_after_at(std::string_view text,
                                                            std::size_t floor, std::size_t at) {
  constexpr std::size_t kMaxValue = 128;
  if (at < floor + 2 || !is_blank(text[at - 1])) return std::nullopt;
  const std::size_t word_end = run_end(text, at, is_alpha);
  if (word_end - at > 6 || (word_end < text.size() && is_word_byte(text[word_end])))
    return std::nullopt;
  // Words whose size and first letter no copula has are passed at once.
  static constexpr auto kJoiningStarts = [] {
    std::array<std::uint8_t, 256> made{};
    const auto mark = [&](std::string_view word) {
      if (word.size() <= 6 && word.front() >= 'a' && word.front() <= 'z') {
        made[static_cast<unsigned char>(word.front())] |= std::uint8_t(1U << word.size());
        made[static_cast<unsigned char>(word.front() - 'a' + 'A')] |=
            std::uint8_t(1U << word.size());
      }
    };
    for (std::string_view word : kLabelCopulas) mark(word);
    mark("as");
    return made;
  }();
  if ((kJoiningStarts[static_cast<unsigned char>(text[at])] & (1U << (word_end - at))) == 0)
    return std::nullopt;
  // The word in lower case, then matched against the copulas written in
  // letters.
  std::array<char, 6> buffer{};
  for (std::size_t k = at; k < word_end; ++k) buffer[k - at] = lower(text[k]);
  const std::string_view word(buffer.data(), word_end - at);
  if (word != "as" &&
      std::find(kLabelCopulas.begin(), kLabelCopulas.end(), word) == kLabelCopulas.end())
    return std::nullopt;
  // The value: the word before the blanks before `at`.
  std::size_t end = at;
  while (end > floor && is_blank(text[end - 1])) --end;
  std::size_t begin = end;
  if (begin > floor &&
      (text[begin - 1] == '"' || text[begin - 1] == '\'' || text[begin - 1] == '`')) {
    const char quote = text[begin - 1];
    end = begin - 1;
    begin = end;
    while (begin > floor && end - begin <= kMaxValue && text[begin - 1] != quote &&
           text[begin - 1] != '\n')
      --begin;
    if (begin == floor || text[begin - 1] != quote) return std::nullopt;
  } else {
    const auto space = [](char c) { return is_blank(c) || c == '\n' || c == '\r'; };
    while (begin > floor && end - begin <= kMaxValue && !space(text[begin - 1])) --begin;
    if (begin > floor && !space(text[begin - 1])) return std::nullopt;
  }
  if (end - begin < 8 || holds_marker(text, begin) ||
      !looks_random_value(text.substr(begin, end - begin)))
    return std::nullopt;
  // The label: after blanks, up to three small words, then a label word.
  std::size_t p = run_end(text, word_end, is_blank);
  if (p == word_end) return std::nullopt;
  const std::size_t line_end = std::min(line_end_of(text, p), p + 96);
  const std::string lower = ascii_lower(text.substr(p, line_end - p));
  std::size_t q = 0;
  for (int words = 0; words <= 3; ++words) {
    const auto holds_label = [&](const auto& list) {
      return std::any_of(list.begin(), list.end(), [&](std::string_view label) {
        const std::size_t after = q + label.size();
        return std::string_view(lower).substr(q).starts_with(label) &&
               (after == lower.size() || !is_word_byte(lower[after]));
      });
    };
    if (holds_label(kLatinLabelWords) || holds_label(kLabelWords))
      return Found{begin, end, std::string(kMarker)};
    const std::size_t small_end = run_end(lower, q, is_alpha);
    if (small_end == q || small_end == lower.size() || !is_blank(lower[small_end]) ||
        !one_of(std::string_view(lower).substr(q, small_end - q), kLabelDeterminers))
      return std::nullopt;
    q = run_end(lower, small_end, is_blank);
  }
  return std::nullopt;
}

// ---- Paths ----

// The home rule at `at`: `home`, as written or with any of its bytes
// percent-encoded.
std::optional<Found> home_at(std::string_view text, std::size_t at, std::string_view home) {
  const std::size_t end = encoded_match_end(text, at, home);
  if (end == npos) return std::nullopt;
  return Found{at, end, "<home>", Kind::Home};
}

// A kPathPrefixes entry at `at` and the component after it, up to its
// separator, which stays: "/Users/bob/x" -> "<path>/x".
std::optional<Found> path_prefix_at(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || (text[at] != '/' && text[at + 1] != ':')) return std::nullopt;
  for (const std::string_view prefix : kPathPrefixes) {
    if (prefix[1] != text[at + 1]) continue;
    if (!text.substr(at).starts_with(prefix)) continue;
    if (at + prefix.size() < text.size() && text[at + prefix.size()] == prefix.back())
      return std::nullopt;  // no component
    const char separator = prefix.find('\\') != npos ? '\\' : '/';
    std::size_t end = at + prefix.size();
    while (end < text.size() && text[end] != separator &&
           !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '"' &&
           text[end] != '\'')
      ++end;
    if (end == text.size() || text[end] != separator) return std::nullopt;
    return Found{at, end, "<path>", Kind::Path};
  }
  return std::nullopt;
}

// The same prefixes with '/' separators written with one or more of their
// bytes percent-encoded ("%2Fhome%2Fbob%2Fx" -> "<path>%2Fx"), at the '%'
// or '/' at `at`. A component without a separator after it (before a blank,
// a quotation mark, '&', '?', '#' or the end) is left as it is.
std::optional<Found> encoded_path_prefix_at(std::string_view text, std::size_t at) {
  // An encoded prefix holds a '%' within its first bytes.
  if (text.substr(at, 12).find('%') == npos) return std::nullopt;
  std::size_t component = npos;
  for (std::string_view prefix : kPathPrefixes) {
    if (prefix.find('\\') != npos) continue;
    if (const std::size_t end = encoded_match_end(text, at, prefix); end != npos) {
      if (text.substr(at, end - at).find('%') == npos) return std::nullopt;
      component = end;
      break;
    }
  }
  if (component == npos) return std::nullopt;
  for (std::size_t end = component; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '/' || (c == '%' && starts_with_ci(text, end, "%2f")))
      return Found{at, end, "<path>", Kind::Path};
    if (std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '&' ||
        c == '?' || c == '#' || c == '\\')
      return std::nullopt;
  }
  return std::nullopt;
}

// Whether `c` may continue a word: a token, a key or a name.
[[gnu::always_inline]] inline bool continues_word(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  const char c = text[at - 1];
  // A letter right after a backslash ends an escape ("\\n" inside a JSON
  // string), not a word.
  if (at > 1 && text[at - 2] == '\\' && is_alpha(c)) return false;
  return is_alnum(c) || c == '_';
}

// First bytes of the words of kLocalCredentialWords, and their first two.
constexpr std::array<bool, 256> local_word_starts() {
  std::array<bool, 256> starts{};
  for (std::string_view word : kLocalCredentialWords)
    starts[static_cast<unsigned char>(word[0])] = true;
  return starts;
}
constexpr std::array<bool, 256> kLocalWordStarts = local_word_starts();

const std::vector<bool>& local_word_pairs() {
  static const std::vector<bool> pairs = [] {
    std::vector<bool> made(1 << 16);
    for (std::string_view word : kLocalCredentialWords)
      made[static_cast<unsigned char>(word[0]) << 8 | static_cast<unsigned char>(word[1])] = true;
    return made;
  }();
  return pairs;
}

// Whether a word of kLocalCredentialWords may start at `at`.
bool may_start_local_word(std::string_view text, std::size_t at) {
  if (!kLocalWordStarts[static_cast<unsigned char>(text[at])] || at + 1 >= text.size())
    return false;
  return local_word_pairs()[static_cast<unsigned char>(text[at]) << 8 |
                            static_cast<unsigned char>(text[at + 1])];
}

// Characters at which a recogniser may start outside a word: everything
// else between words (blanks, brackets, quotation marks, ...) is copied.
constexpr std::array<bool, 256> scan_triggers() {
  std::array<bool, 256> on{};
  for (const char c : std::string_view("/:=,@%-<|*\\")) on[static_cast<unsigned char>(c)] = true;
  for (int c = 0xC0; c < 256; ++c) on[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) on[static_cast<std::size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) on[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) on[static_cast<std::size_t>(c)] = true;
  return on;
}
constexpr std::array<bool, 256> kScanTriggers = scan_triggers();

// Characters that end an address's authority for address_at(): '/', '"',
// '\\', '<', '>', tab and carriage return.
constexpr std::array<bool, 256> authority_ends() {
  std::array<bool, 256> on{};
  for (const char c : std::string_view("/\"\\<>\t\r")) on[static_cast<unsigned char>(c)] = true;
  return on;
}
constexpr std::array<bool, 256> kAuthorityEnds = authority_ends();
inline bool ends_authority(char c) {
  return kAuthorityEnds[static_cast<unsigned char>(c)];
}

// ---- Lines no rule but the folder rules can start on ----

// What quiet_line() asks of each byte: kQuietStop for the bytes after
// which a line is no longer quiet (control bytes, bytes of other scripts,
// and the starts of addresses' user names, encodings, elements, table
// cells, .pgpass wildcards, escapes and quoted keys or values), kQuietAlnum
// for letters and digits, kQuietLook for the bytes looked at on their own
// ('-', ':', '/', '<'), kQuietShape and kQuietRandom for the characters of
// tokens' shapes and of random tokens.
enum QuietClass : std::uint8_t {
  kQuietStop = 1,
  kQuietAlnum = 2,
  kQuietLook = 4,
  kQuietShape = 8,
  kQuietRandom = 16,
};
constexpr std::array<std::uint8_t, 256> quiet_classes() {
  std::array<std::uint8_t, 256> on{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t cls = 0;
    if (c < 0x20 || c >= 0x7F) cls |= kQuietStop;
    if ((kCharClasses[static_cast<std::size_t>(c)] & (kAlphaClass | kDigitClass)) != 0)
      cls |= kQuietAlnum;
    if ((kCharClasses[static_cast<std::size_t>(c)] & (kShapeClass)) != 0) cls |= kQuietShape;
    if ((kCharClasses[static_cast<std::size_t>(c)] & (kRandomClass)) != 0) cls |= kQuietRandom;
    on[static_cast<std::size_t>(c)] = cls;
  }
  for (const char c : std::string_view("@%|*\\\"'`"))
    on[static_cast<unsigned char>(c)] |= kQuietStop;
  for (const char c : std::string_view("-:/<=")) on[static_cast<unsigned char>(c)] |= kQuietLook;
  return on;
}
constexpr std::array<std::uint8_t, 256> kQuietClasses = quiet_classes();

// Every word a rule other than the home folder's and the path prefixes'
// starts from or asks a key to hold, by a part of it: the parts of
// credential keys could_name_credential() looks for, and the words of the
// rules that need no key (an authorization scheme, a PuTTY key, a webhook's
// host, SQL's IDENTIFIED BY, the labels of kLatinLabelWords without such a
// part).
constexpr auto kQuietStems = std::to_array<std::string_view>(
    {"tok", "pw", "pas", "psk", "pri", "sec", "ses", "see", "sen", "sid", "sig", "aut", "key",
     "ken", "coo", "cod", "con", "cre", "mne", "rec", "otp", "wac", "bearer", "basic", "putty",
     "hooks", "identified", "geheim", "clef", "jeton", "clave", "chiave", "segret", "chave",
     "segred", "sleutel", "klucz", "parol", "anahtar", "matkhau", "jelsz", "heslo", "salasan",
     "tunnussan", "katasandi", "katalaluan", "nenosiri", "nenolasiri", "kalmarsirri",
     "tembungsandi", "lozink", "geslo", "wagwoord", "haslo", "sifre", "sifra",
     // Codes and PINs (kCodeLabelWords), and the commands that take a
     // password as an argument or on standard input (command_argument_at(),
     // reads_secret_from_stdin()), their words run together.
     "pin", "puk", "cvv", "cvc", "kod", "netuse", "schtasks", "adduser", "sqlplus", "mcalias",
     "mcconfig", "vaultlogin", "cryptset", "pdbedit",
     // Labels of a wallet's recovery phrase (kRestoreLabelWords).
     "restor", "backup", "phrase", "wallet", "herstel", "sicherung", "frase", "odzyskiw",
     "kurtarma"});

// The stems in order, and for each pair of first letters or digits (by
// their places in kQuietAlnumPlaces) the place of the first stem that starts
// with it, plus one (0 for none). The table is small enough to stay in the
// nearest cache while a long text is read.
constexpr auto kQuietStemsSorted = [] {
  auto sorted = kQuietStems;
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}();
// For each byte, 1 to 36 for a letter of either case or a digit, else 0.
constexpr std::size_t kQuietAlnumCount = 37;
constexpr std::array<std::uint8_t, 256> quiet_alnum_places() {
  std::array<std::uint8_t, 256> made{};
  for (int c = 'a'; c <= 'z'; ++c) {
    made[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 1);
    made[static_cast<std::size_t>(c - 'a' + 'A')] = static_cast<std::uint8_t>(c - 'a' + 1);
  }
  for (int c = '0'; c <= '9'; ++c)
    made[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0' + 27);
  return made;
}
constexpr std::array<std::uint8_t, 256> kQuietAlnumPlaces = quiet_alnum_places();
constexpr std::array<std::uint8_t, kQuietAlnumCount * kQuietAlnumCount> quiet_stem_pairs() {
  std::array<std::uint8_t, kQuietAlnumCount * kQuietAlnumCount> made{};
  for (std::size_t i = kQuietStemsSorted.size(); i-- > 0;) {
    const std::string_view stem = kQuietStemsSorted[i];
    made[kQuietAlnumPlaces[static_cast<unsigned char>(stem[0])] * kQuietAlnumCount +
         kQuietAlnumPlaces[static_cast<unsigned char>(stem[1])]] = static_cast<std::uint8_t>(i + 1);
  }
  return made;
}
constexpr std::array<std::uint8_t, kQuietAlnumCount* kQuietAlnumCount> kQuietStemPairs =
    quiet_stem_pairs();

// For each pair of first letters or digits (by their places), the places
// of the third letters or digits their stems go on with (bit 0: a stem of
// two ends with the pair).
constexpr std::array<std::uint64_t, kQuietAlnumCount * kQuietAlnumCount> quiet_stem_thirds() {
  std::array<std::uint64_t, kQuietAlnumCount * kQuietAlnumCount> made{};
  for (const std::string_view stem : kQuietStemsSorted) {
    const std::size_t pair =
        kQuietAlnumPlaces[static_cast<unsigned char>(stem[0])] * kQuietAlnumCount +
        kQuietAlnumPlaces[static_cast<unsigned char>(stem[1])];
    made[pair] |= std::uint64_t{1}
                  << (stem.size() < 3 ? 0 : kQuietAlnumPlaces[static_cast<unsigned char>(stem[2])]);
  }
  return made;
}
constexpr auto kQuietStemThirds = quiet_stem_thirds();

// Whether a stem of kQuietStems starts at the letter or digit at `from`,
// the line's letters and digits up to `end` read run together and
// lower-cased; `slot` is kQuietStemPairs of its first two.
bool quiet_stem_at(std::string_view text, std::size_t from, std::size_t end, std::size_t slot) {
  const std::string_view first = kQuietStemsSorted[slot - 1];
  for (std::size_t k = slot - 1; k < kQuietStemsSorted.size(); ++k) {
    const std::string_view stem = kQuietStemsSorted[k];
    if (stem[0] != first[0] || stem[1] != first[1]) break;
    std::size_t matched = 0;
    for (std::size_t p = from; matched < stem.size() && p < end; ++p) {
      if (!is_alnum(text[p])) continue;
      if (lower(text[p]) != stem[matched]) break;
      ++matched;
    }
    if (matched == stem.size()) return true;
  }
  return false;
}

// Whether the line [begin, end) of `text` is quiet: no rule but the home
// folder's, the path prefixes' and the cut of an address's query takes
// anything out of it, whatever the lines around it hold. It is quiet when it
// holds only printable ASCII; none of the kQuietStop bytes but the "<home>",
// "<path>" and "<redacted>" those rules write (so no address holds a user
// name); no stem of kQuietStems in its letters and digits run together; no option a password or
// curl's user may follow ("-u", "-p",
// "--user", ... opening a word); no host's characters opening a word and
// running to a ':' and a digit (a .pgpass entry); no "/bot" and a digit (a
// bot's token); no run of a token's characters that token_shape_end()
// takes; no run of 20 random characters or more, and none that reads as
// random before a '/'; no ':' before a blank nor '=' that a value reading
// as random or a user name and password pair follows (label_value_at()).
bool quiet_line(std::string_view text, std::size_t begin, std::size_t end) {
  // The last letter or digit and its place in kQuietAlnumPlaces (0 before
  // the first: no pair of kQuietStemPairs starts with it).
  std::size_t last_alnum = begin;
  std::size_t last_place = 0;
  std::size_t shape_run = 0;   // shape characters up to here
  std::size_t random_run = 0;  // random characters up to here
  for (std::size_t p = begin; p < end; ++p) {
    const char c = text[p];
    const std::uint8_t cls = kQuietClasses[static_cast<unsigned char>(c)];
    if ((cls & kQuietAlnum) != 0) {
      const std::size_t here = kQuietAlnumPlaces[static_cast<unsigned char>(c)];
      const std::size_t slot = kQuietStemPairs[last_place * kQuietAlnumCount + here];
      if (slot != 0) {
        // The letter or digit after this one, if any, must go on one of
        // the pair's stems.
        std::size_t next = p + 1;
        while (next < end && kQuietAlnumPlaces[static_cast<unsigned char>(text[next])] == 0) ++next;
        const std::size_t third =
            next < end ? kQuietAlnumPlaces[static_cast<unsigned char>(text[next])] : 0;
        const std::uint64_t thirds = kQuietStemThirds[last_place * kQuietAlnumCount + here];
        if (((thirds & 1U) != 0 || (third != 0 && ((thirds >> third) & 1U) != 0)) &&
            quiet_stem_at(text, last_alnum, end, slot))
          return false;
      }
      last_alnum = p;
      last_place = here;
    }
    // Counted on, or back to 0, by a mask: no multiplication on the chain
    // from one byte to the next.
    shape_run = (shape_run + 1) & (std::size_t{0} - ((cls / kQuietShape) & 1U));
    random_run = (random_run + 1) & (std::size_t{0} - ((cls / kQuietRandom) & 1U));
    // Each check below only ever ends the line's quiet, so the common byte
    // passes them all at one test.
    if ((cls & (kQuietStop | kQuietLook)) == 0 && shape_run != 15 && random_run != 20) continue;
    if (shape_run == 15) {
      // A token's shape may start where this run does.
      const std::size_t start = p + 1 - shape_run;
      if ((is_alnum(text[start]) || text[start] == '_') && token_shape_end(text, start) != start)
        return false;
    }
    if (random_run == 20) return false;
    if ((cls & (kQuietStop | kQuietLook)) == 0) continue;
    if ((cls & kQuietStop) != 0) return false;
    if (c == '<') {
      if (!(has_at(text, p, "<home>") || has_at(text, p, "<path>") ||
            has_at(text, p, "<redacted>")))
        return false;
    } else if (c == '-') {
      if (p == begin || text[p - 1] == ' ' || text[p - 1] == '(' || text[p - 1] == '[') {
        std::size_t q = p + 1;
        if (q < end && text[q] == '-') ++q;
        if (q < end && std::string_view("uUpPwakN").find(text[q]) != npos) return false;
      }
    } else if (c == '=') {
      if (may_hold_label_value(text.substr(0, end), p, has_at(text, p + 1, ">") ? 2 : 1))
        return false;
    } else if (c == ':') {
      if (may_hold_label_value(text.substr(0, end), p, 1)) return false;
      if (p + 1 < end && text[p + 1] >= '0' && text[p + 1] <= '9') {
        std::size_t s = p;
        while (s > begin && is_key_char(text[s - 1])) --s;
        if (s < p && (s == begin || text[s - 1] == ' ')) return false;
      }
    } else if (c == '/') {
      if (p + 4 < end && has_at(text, p, "/bot") && text[p + 4] >= '0' && text[p + 4] <= '9')
        return false;
      // The random characters before it, when they may go on across it.
      std::size_t before = 0;
      while (before < p - begin && has_class(text[p - 1 - before], kRandomClass)) ++before;
      if (before >= 4 && randomish_piece(text.substr(p - before, before))) return false;
    }
  }
  return true;
}

// Keeps what a recogniser found, if anything, in `found` (empty until
// then), with no assignment of an empty answer.
[[gnu::always_inline]] inline void take(std::optional<Found>& found,
                                        std::optional<Found>&& answer) {
  if (answer) found.emplace(std::move(*answer));
}

// ---- The scanner ----

// One pass over the text, left to right: at each place the recognisers
// whose shape can start there are asked in turn, and the first answer is
// written to the output in place of what it covers; the scan goes on after
// it. Text between replacements is copied as it is. An address's query or
// fragment is cut when the scan reaches it, so that what comes before it
// in the address (a path, a user name) is recognised first.
class Scanner {
 public:
  // With `lines` (sorted offsets of line starts), only those lines are
  // scanned; the others are copied. A quiet line (quiet_line()) has only the
  // home folder and the path prefixes taken out of it, unless `every_rule`.
  Scanner(std::string_view text, std::string_view home, bool probe,
          const std::vector<std::size_t>* lines = nullptr, bool every_rule = false)
      : text_(text), home_(home), probe_(probe), lines_(lines) {
    if (!home_.empty()) home_first_ = home_.front();
    // A home that starts with a word's character is looked for at word
    // starts alone: the quiet lines look for it at each '/'.
    quiet_lines_ = !every_rule && (home_.empty() || home_.front() == '/');
  }

  // Room for at least `bytes` of output, made before the scan writes.
  void reserve(std::size_t bytes) { reserved_ = bytes; }

  // The redacted text; in a probe, stops at the first secret.
  std::string run() {
    if (!probe_ && !dry_)
      huge_pages::reserve(out_, std::max(reserved_, text_.size() + text_.size() / 16 + 16));
    std::size_t i = 0;
    const std::size_t n = text_.size();
    while (i < n) {
      if (lines_ && (i == 0 || text_[i - 1] == '\n') && !wanted_line(i)) {
        column_sep_ = ColumnSep::None;
        // On to the next line wanted: the lines before it are copied.
        const std::size_t next = line_index_ < lines_->size() ? (*lines_)[line_index_] : n;
        if (next >= n || text_[next - 1] == '\n') {
          i = std::min(next, n);
        } else {
          const std::size_t feed = text_.find('\n', i);
          i = feed == npos ? n : feed + 1;
        }
        cut_ = npos;
        continue;
      }
      if ((i == 0 || text_[i - 1] == '\n') && i != column_line_) {
        column_line_ = i;
        column_row(i);
      }
      if (quiet_lines_ && (i == 0 || text_[i - 1] == '\n') && i >= from_ &&
          (cut_ == npos || cut_ < i)) {
        const void* feed = std::memchr(text_.data() + i, '\n', n - i);
        const std::size_t end =
            feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - text_.data()) : n;
        // A value held for a later line (hold()) is applied by the rules.
        if (held_at_ >= end && quiet_line(text_, i, end)) {
          mask_quiet_line(i, end);
          i = end < n ? end + 1 : n;
          continue;
        }
      }
      // A quiet line names no credential, so heads no such table.
      if (i == column_line_ && column_sep_ == ColumnSep::None && !column_headed_) {
        column_headed_ = true;
        column_header(i);
      }
      if (i == cut_) {
        apply(Found{cut_ + 1, cut_end_, "<redacted>", Kind::Address});
        i = from_ > i ? from_ : i + 1;
        continue;
      }
      const auto c = static_cast<unsigned char>(text_[i]);
      if (!kScanTriggers[c] && !(home_first_ && c == *home_first_)) {
        ++i;
        continue;
      }
      // Before any rule reads at or past it.
      if (i >= held_at_) {
        apply_held();
        i = std::max(i, from_);
        continue;
      }
      const bool word_char = is_alnum(static_cast<char>(c)) || c == '_';
      if (word_char && continues_word(text_, i)) {
        ++i;
        continue;
      }
      skip_ = 0;
      auto found = at(i);
      if (!found || found->begin < from_) {
        // The rest of a word starts nothing, unless this word began after
        // an escape's backslash ("\\neyJ...": the token starts after "n").
        if (word_char && !(i > 0 && text_[i - 1] == '\\') && skip_ > i) {
          i = cut_ > i && cut_ < skip_ ? cut_ : skip_;
        } else {
          ++i;
        }
        continue;
      }
      if (probe_ && found->kind == Kind::Secret) {
        secret_ = true;
        return {};
      }
      // A value a rule found on a later line than the word that led to it
      // (a here-document's body, a value announced on the line before):
      // the text between is read first, as a second scan would read it once
      // the value is masked.
      if (found->begin > i && text_.substr(i, found->begin - i).find('\n') != npos) {
        hold(std::move(*found));
        ++i;
        continue;
      }
      apply(*found);
      // A value found before the place that led to it (a table's first
      // cell, at the bar after it) leaves that place to be read again: the
      // cell after the bar may be a secret too.
      if (found->end <= i && found->end > found->begin) continue;
      i = from_ > i ? from_ : i + 1;
    }
    while (held_at_ != npos) apply_held();
    if (!probe_ && !dry_) out_.append(text_.substr(from_));
    return std::move(out_);
  }

  bool found_secret() const { return secret_; }

  // Makes run() write nothing and only note whether any replacement
  // differs from the text it replaces (changed()): when none does, its
  // output would be the text as it is.
  void dry() { dry_ = true; }
  bool changed() const { return changed_; }

  // Where the replacements stand in the output: offsets of their first and
  // last bytes.
  const std::vector<std::size_t>& marks() const { return marks_; }
  // Those of the replacements whose own lines alone are read again.
  const std::vector<std::size_t>& line_marks() const { return line_marks_; }

 private:
  // Whether the line starting at `start` is one of lines_.
  bool wanted_line(std::size_t start) {
    while (line_index_ < lines_->size() && (*lines_)[line_index_] < start) ++line_index_;
    return line_index_ < lines_->size() && (*lines_)[line_index_] == start;
  }

  // Keeps `found` to be applied when the scan reaches its start, unless a
  // replacement made before then reaches into it.
  // At the start `i` of a line: when the lines before are a header naming
  // a credential and rows parted as it is, and this line is one more row,
  // its cell under that name is held to be taken out ("Account  Password"
  // / "root     X", "name,password,host" / "svc,X,db1").
  void column_row(std::size_t i) {
    column_headed_ = false;
    if (i < from_) {
      column_sep_ = ColumnSep::None;
      column_headed_ = true;  // what a replacement ran into heads nothing
      return;
    }
    if (column_sep_ != ColumnSep::None) {
      const std::size_t end = line_end_of(text_, i);
      ColumnCells cells;
      if (split_columns(text_, i, end, column_sep_, cells) && cells.count == column_count_) {
        const auto [b, e] = cells.cells[column_index_];
        if (e > b && !holds_marker(text_, b) && !answers_yes_or_no(text_.substr(b, e - b)) &&
            is_credential_value(column_key_, text_.substr(b, e - b)))
          hold(Found{b, e, std::string(kMarker)});
        column_headed_ = true;
        return;
      }
      column_sep_ = ColumnSep::None;
    }
  }

  // At the start `i` of a line no row of a table: when the line, after its
  // log prefix, heads a table with a column naming a credential, the rows
  // after it are looked for.
  void column_header(std::size_t i) {
    const std::size_t end = line_end_of(text_, i);
    // A header is made of names and parts alone: it is the run of such
    // characters that ends the line, and the line's whole content.
    std::size_t tail = end;
    while (tail > i && (is_alpha(text_[tail - 1]) ||
                        std::string_view(" \t,;_-.").find(text_[tail - 1]) != npos ||
                        static_cast<unsigned char>(text_[tail - 1]) >= 0x80))
      --tail;
    const unsigned seps = header_seps(text_, tail, end);
    if (seps == 0) return;
    const std::size_t start = run_end(text_, tail, is_blank);
    if (tail > i && content_start_of(text_, i) != start) return;
    ColumnCells cells;
    for (const ColumnSep sep :
         {ColumnSep::Tab, ColumnSep::Comma, ColumnSep::Semicolon, ColumnSep::Blanks}) {
      if ((seps & (1U << static_cast<unsigned>(sep))) == 0) continue;
      if (!split_columns(text_, start, end, sep, cells)) continue;
      std::size_t credential = kMaxColumns;
      bool names = true;
      for (std::size_t k = 0; k < cells.count && names; ++k) {
        const auto [b, e] = cells.cells[k];
        const std::string_view cell = text_.substr(b, e - b);
        names = reads_as_column_name(cell) && std::count(cell.begin(), cell.end(), ' ') <= 2;
        if (names && credential == kMaxColumns && names_credential(cell)) credential = k;
      }
      if (!names || credential == kMaxColumns) continue;
      column_sep_ = sep;
      column_count_ = cells.count;
      column_index_ = credential;
      column_key_ = text_.substr(cells.cells[credential].first,
                                 cells.cells[credential].second - cells.cells[credential].first);
      return;
    }
  }

  void hold(Found found) {
    const auto place =
        std::upper_bound(held_.begin(), held_.end(), found.begin,
                         [](std::size_t begin, const Found& other) { return begin < other.begin; });
    held_.insert(place, std::move(found));
    held_at_ = held_.front().begin;
  }

  // Applies the first replacement held, unless one applied since reached
  // into it.
  void apply_held() {
    Found found = std::move(held_.front());
    held_.erase(held_.begin());
    held_at_ = held_.empty() ? npos : held_.front().begin;
    if (found.begin >= from_) apply(found);
  }

  // The home folder and the path prefixes taken out of the quiet line
  // [begin, end), as at() finds them at each '/', and the queries of its
  // addresses cut as run() cuts them. When the line they leave is quiet,
  // holds no folder again and each cut ends with its word at a blank or the
  // line's end, a further pass would leave it as it is: the folders and the
  // cuts do not mark it to be read again.
  void mask_quiet_line(std::size_t begin, std::size_t end) {
    const std::size_t marks_before = line_marks_.size();
    const std::size_t cuts_before = marks_.size();
    const std::size_t start = out_.size() + (begin - from_);  // where the line is written
    for (std::size_t p = begin; p < end;) {
      if (p == cut_) {
        apply(Found{cut_ + 1, cut_end_, "<redacted>", Kind::Address});
        p = from_ > p ? from_ : p + 1;
        continue;
      }
      // On to the next ':' or '/', or to the cut.
      const std::size_t stop = cut_ > p && cut_ < end ? cut_ : end;
      while (p < stop && text_[p] != ':' && text_[p] != '/') ++p;
      if (p == stop) continue;
      const char c = text_[p];
      if (c == ':' && has_at(text_, p + 1, "//")) {
        // An address without a user name (a quiet line holds no '@'): its
        // query or fragment is cut when the scan reaches it.
        static_cast<void>(address_at(p));
      } else if (c == '/') {
        if (std::optional<Found> found = folder_at(text_, p); found && found->begin >= from_) {
          apply(*found);
          p = from_ > p ? from_ : p + 1;
          continue;
        }
      }
      ++p;
    }
    const bool cut = marks_.size() != cuts_before;
    if (probe_ || dry_ || (line_marks_.size() == marks_before && !cut)) return;
    // The line as written, whole.
    out_.append(text_.substr(from_, end - from_));
    from_ = end;
    const std::string_view made(out_.data(), out_.size());
    if (!quiet_line(made, start, made.size())) return;
    for (std::size_t p = start; p < made.size(); ++p)
      if (made[p] == '/' && folder_at(made, p)) return;
    // A query or fragment cut to the end of its word is cut the same again.
    if (cut) {
      constexpr std::string_view kCut = "<redacted>";
      for (std::size_t at = made.find(kCut, start); at != npos; at = made.find(kCut, at + 1)) {
        const std::size_t after = at + kCut.size();
        if (at == start || (made[at - 1] != '?' && made[at - 1] != '#') ||
            (after < made.size() && made[after] != ' '))
          return;
      }
    }
    line_marks_.resize(marks_before);
    marks_.resize(cuts_before);
  }

  // text[begin, end) (within one line) with the home folder and the path
  // prefixes with their components replaced, left to right.
  std::string without_folders(std::size_t begin, std::size_t end) const {
    const std::string_view line = text_.substr(0, end);
    std::string made;
    made.reserve(end - begin);
    for (std::size_t p = begin; p < end;) {
      if (std::optional<Found> found = folder_at(line, p)) {
        made.append(found->replacement);
        p = found->end;
      } else {
        made.push_back(line[p++]);
      }
    }
    return made;
  }

  // The home folder or a path prefix with its component at `p`, as at()
  // asks for them.
  std::optional<Found> folder_at(std::string_view text, std::size_t p) const {
    if (!home_.empty())
      if (auto found = home_at(text, p, home_)) return found;
    if (auto found = path_prefix_at(text, p)) return found;
    return encoded_path_prefix_at(text, p);
  }

  void apply(const Found& found) {
    if (dry_) {
      changed_ =
          changed_ || text_.substr(found.begin, found.end - found.begin) != found.replacement;
    } else if (!probe_) {
      out_.append(text_.substr(from_, found.begin - from_));
      // A folder's name taken out is read again on its own line only;
      // anything else taken out also on the lines a rule may read it from.
      auto& marks = found.kind == Kind::Home || found.kind == Kind::Path ? line_marks_ : marks_;
      marks.push_back(out_.size());
      out_.append(found.replacement);
      marks.push_back(out_.size() - (found.replacement.empty() ? 0 : 1));
    }
    from_ = found.end;
    if (cut_ != npos && found.begin <= cut_ && cut_ < found.end) cut_ = npos;
  }

  std::optional<Found> at(std::size_t i) {
    const std::string_view t = text_;
    const char c = t[i];
    if (!home_.empty() && (c == home_[0] || c == '%'))
      if (auto found = home_at(t, i, home_)) return found;
    if (auto found = path_at(i)) return found;
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      if (may_start_local_word(t, i)) {
        if (const std::string_view word =
                match_indexed_at(t, i, kLocalCredentialWords, kLocalCredentialIndex);
            !word.empty() && !counted_number_after(t, i + word.size())) {
          if (auto found = labelled_value(t, i + word.size(), false)) return found;
          if (auto found = local_label_alone_value(t, i, word.size())) return found;
        }
      }
      std::size_t sep_size = 0;
      if ((u == 0xEF && (has_at(t, i, "：") || has_at(t, i, "＝"))) ||
          (u == 0xE6 && has_at(t, i, "是")))
        sep_size = 3;
      // An arrow between a credential key and its value ("secret → X").
      if (u == 0xE2 && has_at(t, i, "→") && i > 0 && is_blank(t[i - 1]) && value_on_line(i + 3))
        return credential_value_at(t, from_, i, 3);
      if (sep_size == 0) return std::nullopt;
      if (auto found = labelled_pair_at(t, i, sep_size)) return found;
      if (auto found = credential_value_at(t, from_, i, sep_size)) return found;
      if (sep_size == 3 && !has_at(t, i, "是"))
        if (auto found = label_value_at(t, i, sep_size)) return found;
      if (has_at(t, i, "：")) {
        if (auto found = seed_phrase_after_label(t, i, sep_size)) return found;
        return next_line_value(t, from_, i, sep_size);
      }
      return std::nullopt;
    }
    switch (c) {
      case ':': {
        if (has_at(t, i + 1, "//")) return address_at(i);
        // ":=" and "::=" are read at their '='.
        if (has_at(t, i + 1, "=") || has_at(t, i + 1, ":=")) return std::nullopt;
        if (auto found = oracle_thin_at(t, from_, i)) return found;
        if (auto found = labelled_pair_at(t, i, 1)) return found;
        if (auto found = credential_value_at(t, from_, i, 1)) return found;
        if (auto found = label_value_at(t, i, 1)) return found;
        if (i + 1 < t.size() && t[i + 1] == ' ')
          if (auto found = seed_phrase_after_label(t, i, 1)) return found;
        return next_line_value(t, from_, i, 1);
      }
      case '=': {
        // "=>", and a comparison ("==", "===") whose other side is read as
        // the value.
        const std::size_t sep_size = has_at(t, i + 1, ">")    ? 2
                                     : has_at(t, i + 1, "==") ? 3
                                     : has_at(t, i + 1, "=")  ? 2
                                                              : 1;
        if (auto found = labelled_pair_at(t, i, sep_size)) return found;
        if (auto found = credential_value_at(t, from_, i, sep_size)) return found;
        return label_value_at(t, i, sep_size);
      }
      case ',':
        if (auto found = credential_value_at(t, from_, i, 1)) return found;
        return call_argument_value_at(t, from_, i);
      case '@': {
        if (auto range = email_around(t, from_, i, 1))
          return Found{range->first, range->second, std::string(kMarker), Kind::Email};
        return std::nullopt;
      }
      case '%': {
        if (starts_with_ci(t, i, "%40")) {
          if (auto range = email_around(t, from_, i, 3))
            return Found{range->first, range->second, std::string(kMarker), Kind::Email};
        }
        return encoded_userinfo_at(t, i);
      }
      case '-': {
        // An arrow between a credential key and its value ("signing secret
        // -> X").
        if (i > 0 && is_blank(t[i - 1]) && has_at(t, i + 1, "> ") && value_on_line(i + 2))
          return credential_value_at(t, from_, i, 2);
        if (auto found = option_value(t, i)) return found;
        return client_password_at(t, i);
      }
      case '<':
        // R's assignment: "apiSecret <- \"X\"".
        if (i > 0 && is_blank(t[i - 1]) && has_at(t, i + 1, "- ")) {
          if (auto found = credential_value_at(t, from_, i, 2)) return found;
          return std::nullopt;
        }
        if (has_at(t, i, "<<<")) return here_string_at(t, i);
        if (has_at(t, i, "<(")) return process_substitution_at(t, i);
        if (i + 1 < t.size() && t[i + 1] == '<') {
          if (auto login = ftp_logins_at(i)) return login;
          return heredoc_body_at(t, i);
        }
        return xml_value(t, i);
      case '|':
        if (auto cell = table_cell_at(i)) return cell;
        if (auto cell = barless_cell_here(i)) return cell;
        return piped_secret_at(t, i);
      case '/':
        return path_secret_at(t, i);
      case '*':
        if (i == 0 || is_blank(t[i - 1]) || opens_content(i)) return pgpass_line_at(t, i);
        return std::nullopt;
      default:
        break;
    }
    if (!(is_alnum(c) || c == '_' || c == '+')) return std::nullopt;
    return word_at(i);
  }

  // Recognisers that start a word. Sets skip_ to the end of the word's
  // letters, digits and '_', where nothing starts.
  std::optional<Found> word_at(std::size_t i) {
    const std::string_view t = text_;
    const char c = t[i];
    // The word's letters and digits up to its first '_', if any, then the
    // rest of the word.
    const std::size_t first_end = run_end(t, i, is_alnum);
    const std::size_t word_end =
        first_end < t.size() && t[first_end] == '_'
            ? run_end(t, first_end, [](char x) { return is_alnum(x) || x == '_'; })
            : first_end;
    skip_ = word_end;
    if (is_alnum(c) && !continues_word(t, i)) {
      const std::size_t letters = first_end - i;
      std::optional<Found> found;
      switch (lower(c)) {
        case 'b':
          if (letters == 6) take(found, bearer_at(t, i));
          if (letters == 5) take(found, basic_credentials_at(t, i));
          break;
        case 'p':
          if (letters == 7) take(found, private_key_at(t, i));
          if (letters == 7 && !found) take(found, putty_key_at(t, i));
          if (letters == 8) take(found, sql_password_at(t, i));
          if (letters == 8 && !found && word_end == i + 8 && has_at(t, i, "password"))
            take(found, typed_secret_at(t, i, 8));
          if ((letters == 8 || letters == 6) && !found) take(found, netrc_value(t, i));
          if ((letters == 8 || letters == 6 || letters == 4) && !found && word_end == i + letters)
            take(found, app_password_at(t, i, letters));
          break;
        case 'h':
          if (letters == 5) take(found, path_secret_at(t, i));
          break;
        case 'r':
        case 'm':
          if (letters == 11 || letters == 10) take(found, directive_value_at(t, i));
          if (letters == 8 && word_end == i + 8) take(found, seed_words_at(t, i, 8));
          break;
        case 'e':
          if (letters == 3) take(found, setting_at(t, i));
          if (letters == 3 && !found && word_end == i + 8) take(found, expect_send_at(t, i));
          break;
        case 'c':
          if (letters == 9) take(found, setting_at(t, i));
          break;
        case 's':
          if (letters == 3 || letters == 6 || letters == 22) take(found, shell_variable_at(t, i));
          if (letters == 6 && !found && word_end == i + 6 && has_at(t, i, "secret"))
            take(found, typed_secret_at(t, i, 6));
          if (letters == 4 && word_end == i + 4) take(found, expect_send_at(t, i));
          if (letters == 4 && !found && word_end == i + 4) take(found, seed_words_at(t, i, 4));
          if (letters == 2 && word_end == i + 11) take(found, sql_statement_at(i, word_end));
          break;
        case 'i':
          if (letters == 10) take(found, identified_by_at(t, i));
          if (letters == 6 && word_end == i + 6) take(found, sql_statement_at(i, word_end));
          break;
        case 'd':
          if (letters == 6) take(found, define_at(t, i));
          break;
        default:
          break;
      }
      if (!found && word_end > i + letters) take(found, spaced_directive_at(t, i, word_end));
      if (!found && word_end == i + letters) take(found, camel_quoted_setting_at(t, i, word_end));
      if (!found && word_end == i + letters && i > 0 && is_blank(t[i - 1]) &&
          ((word_end < t.size() && t[word_end] == '-') || letters == 13))
        take(found, header_setting_at(t, i));
      if (!found && word_end == i + letters) take(found, backlog_command_at(t, i, word_end));
      // A value named after it follows a blank (value_named_after_at()).
      if (!found && letters <= 6 && word_end == i + letters && i >= from_ + 2 && is_blank(t[i - 1]))
        take(found, value_named_after_at(t, from_, i));
      if (found) return found;
      if (names_argument_command(lower(c), letters))
        if (auto argument = command_argument_at(t, i)) return argument;
      if ((letters == 3 || letters == 8) && may_start_local_word(t, i))
        if (auto local = local_credential_at(t, i)) return local;
      if ((letters >= 2 ||
           (word_end < t.size() && static_cast<unsigned char>(t[word_end]) >= 0x80)) &&
          letters <= 27 && may_start_latin_label(t, i)) {
        if (auto label = latin_label_at(t, i)) return label;
        if (auto announced = announced_value_at(t, i)) return announced;
      }
      if (word_end < t.size() && (t[word_end] == ':' || t[word_end] == '.' || t[word_end] == '-') &&
          opens_pgpass_word(i))
        if (auto line = pgpass_line_at(t, i)) return line;
    }
    // Token shapes start after a character that is no part of one; the
    // shortest known shape ("xoxb-" and ten more) takes 15 characters.
    constexpr std::size_t kShortestShape = 15;
    const bool escape_before = i > 1 && t[i - 2] == '\\';
    if (i == 0 || !is_shape_char(t[i - 1]) || escape_before) {
      std::size_t shape_end = word_end;
      if (shape_end < t.size() && (t[shape_end] == '-' || t[shape_end] == '.'))
        shape_end = run_end(t, shape_end, is_shape_char);
      if (shape_end - i >= kShortestShape)
        if (const std::size_t end = token_shape_end(t, i); end != i && !labelled_id(t, i, end))
          return Found{i, end, std::string(kMarker)};
    }
    if (i >= random_scanned_ && is_alnum(c) && (i == 0 || t[i - 1] != '\\') &&
        (i == 0 || !is_random_char(t[i - 1]) || escape_before)) {
      std::size_t run = word_end;
      if (run < t.size() && (t[run] == '-' || t[run] == '+')) run = run_end(t, run, is_random_char);
      if (run - i < 20 && (run == t.size() || t[run] != '/' || run - i < 4)) return std::nullopt;
      std::size_t scanned = i;
      auto found = random_token_at(t, i, scanned);
      random_scanned_ = scanned;
      return found;
    }
    return std::nullopt;
  }

  // The secrets of an SQL statement that the word [i, word_end) opens
  // ("INSERT ...", "sp_addlogin ..."): the first, the others held.
  [[gnu::noinline]] std::optional<Found> sql_statement_at(std::size_t i, std::size_t word_end) {
    if (word_end - i == 6) return first_held(sql_insert_secrets(text_, i));
    return first_held(sql_procedure_secrets(text_, i, word_end));
  }

  // The logins of an FTP client's script whose here-document opens at the
  // "<<" at `i`: the first, the others held.
  [[gnu::noinline]] std::optional<Found> ftp_logins_at(std::size_t i) {
    return first_held(ftp_script_logins(text_, i));
  }

  // Whether something other than blanks follows `at` on its line.
  bool value_on_line(std::size_t at) const {
    const std::size_t v = run_end(text_, at, is_blank);
    return v < text_.size() && text_[v] != '\n' && text_[v] != '\r';
  }

  // The first of `found`, in order, with the others held to be applied
  // when the scan reaches them.
  std::optional<Found> first_held(std::vector<Found> found) {
    if (found.empty()) return std::nullopt;
    for (std::size_t k = 1; k < found.size(); ++k) hold(std::move(found[k]));
    return std::move(found.front());
  }

  // The start of the line `at` is on. The places asked about only grow
  // within one scan, so each byte is looked at once.
  std::size_t line_start_at(std::size_t at) {
    if (at < line_seen_) {
      line_seen_ = 0;
      line_start_ = 0;
    }
    if (const void* feed = ::memrchr(text_.data() + line_seen_, '\n', at - line_seen_))
      line_start_ = static_cast<std::size_t>(static_cast<const char*>(feed) - text_.data()) + 1;
    line_seen_ = at;
    return line_start_;
  }

  // Whether a .pgpass entry may start at the word at `at`: the word begins
  // its line's content or follows a blank, and a host name's characters and
  // a ':' before a port's digit or '*' start it.
  bool opens_pgpass_word(std::size_t at) {
    constexpr std::size_t kMaxHost = 255;
    const std::string_view reach = text_.substr(0, std::min(text_.size(), at + kMaxHost + 1));
    const std::size_t host_end =
        run_end(reach, at, [](char x) { return is_alnum(x) || x == '.' || x == '-' || x == '_'; });
    if (host_end + 1 >= text_.size() || text_[host_end] != ':') return false;
    const char port = text_[host_end + 1];
    if (!(port == '*' || (port >= '0' && port <= '9'))) return false;
    return at == 0 || is_blank(text_[at - 1]) || opens_content(at);
  }

  // Whether `at` begins its line's content: only blanks before it, or a log
  // prefix and blanks (content_start_of()).
  bool opens_content(std::size_t at) {
    if (opens_line(text_, at)) return true;
    if (!is_blank(text_[at - 1])) return false;
    const std::size_t start = line_start_at(at);
    if (at - start > 2 * kMaxLogPrefix) return false;
    if (content_line_ != start) {
      content_line_ = start;
      content_at_ = content_start_of(text_, start);
    }
    return content_at_ == at;
  }

  // A cell of a Markdown table row, at the '|' before it: its content when
  // the cell before it names a credential ("| DB_PASSWORD | X |"), or when
  // the table's header names its column ("| user | password |", a
  // delimiter row, then "| bob | X |"). A header row keeps a cell that reads
  // as a column's name.
  // A cell of a table without outer bars at the '|' `i`: its line is read
  // as such a table's body row once, and its bars counted as the scan goes.
  std::optional<Found> barless_cell_here(std::size_t i) {
    const std::size_t start = line_start_at(i);
    if (barless_line_ != start) {
      barless_line_ = start;
      barless_body_ = barless_body_row_of(text_, start);
      barless_counted_ = barless_body_ ? barless_body_->row.first : 0;
      barless_column_ = 0;
    }
    if (!barless_body_ || i < barless_body_->row.first || i >= barless_body_->row.second)
      return std::nullopt;
    for (; barless_counted_ < i; ++barless_counted_)
      if (text_[barless_counted_] == '|') ++barless_column_;
    return barless_cell_at(text_, from_, i, *barless_body_, barless_column_);
  }

  std::optional<Found> table_cell_at(std::size_t i) {
    const std::size_t start = line_start_at(i);
    if (row_line_ != start) begin_row(start);
    if (row_bar_ == npos || i < row_bar_ || row_delimiter_) return std::nullopt;
    // The column: the bars before this one in the row.
    for (std::size_t p = std::max(row_counted_, row_bar_); p < i; ++p) {
      if (text_[p] != '|') continue;
      ++row_column_;
      row_last_bar_ = p;
    }
    row_counted_ = i + 1;
    const std::size_t column = row_column_;
    const std::size_t before = row_last_bar_;
    row_column_ += 1;
    row_last_bar_ = i;
    const TableCell cell = table_cell_after(text_, i);
    if (cell.end == cell.begin || holds_marker(text_, cell.begin) ||
        cell_opens_body(text_, cell.begin, cell.end))
      return std::nullopt;
    const std::string_view content = text_.substr(cell.begin, cell.end - cell.begin);
    bool secret = false;
    if (before != npos && (row_masked_ == npos || row_masked_ + 1 != column)) {
      const TableCell key = table_cell_after(text_, before);
      const std::string_view name = text_.substr(key.begin, key.end - key.begin);
      secret = !name.empty() && name.size() <= kMaxCell && !holds_marker(text_, key.begin) &&
               names_credential(name) && is_credential_value(name, content);
      if (secret && row_header_ && reads_as_column_name(content)) secret = false;
    }
    if (!secret && !row_header_ && column < row_columns_.size() && !row_columns_[column].empty())
      secret = is_credential_value(row_columns_[column], content);
    if (!secret) return std::nullopt;
    row_masked_ = column;
    return Found{cell.begin, cell.end, std::string(kMarker)};
  }

  // Reads the row on the line that starts at `start`: where it opens,
  // whether it is a header or a delimiter row, and the names of the columns
  // whose header names a credential (from the table's header above it, at
  // most 64 rows up).
  void begin_row(std::size_t start) {
    constexpr int kMaxRowsUp = 64;
    row_line_ = start;
    row_bar_ = row_bar_of(text_, start);
    row_counted_ = 0;
    row_column_ = 0;
    row_last_bar_ = npos;
    row_masked_ = npos;
    row_header_ = false;
    row_delimiter_ = false;
    if (row_bar_ == npos) return;
    row_delimiter_ = is_delimiter_row(text_, start, row_bar_);
    if (row_delimiter_) return;
    std::size_t next = line_end_of(text_, row_bar_);
    if (next < text_.size() && text_[next] == '\r') ++next;
    if (next < text_.size()) {
      const std::size_t next_bar = row_bar_of(text_, next + 1);
      row_header_ = next_bar != npos && is_delimiter_row(text_, next + 1, next_bar) &&
                    !row_opens_body(text_, start, line_end_of(text_, row_bar_));
    }
    if (!row_header_) row_header_ = is_box_header(text_, start);
    if (row_header_) return;
    const std::size_t above = previous_line_start(text_, start);
    if (above != npos && above == table_last_row_) {
      table_last_row_ = start;
      return;  // the same table: row_columns_ stand
    }
    row_columns_.clear();
    table_last_row_ = start;
    std::size_t line = above;
    for (int up = 0; up < kMaxRowsUp && line != npos; ++up) {
      // A box table's borders stand between its rows: the header is the
      // row under its top border.
      if (is_border_line(text_, line)) {
        const std::size_t header = previous_line_start(text_, line);
        if (header == npos) return;
        const std::size_t header_bar = row_bar_of(text_, header);
        if (header_bar != npos && is_box_header(text_, header)) {
          read_header(header_bar);
          return;
        }
        line = header;
        continue;
      }
      const std::size_t bar = row_bar_of(text_, line);
      if (bar == npos) return;
      if (is_delimiter_row(text_, line, bar)) {
        const std::size_t header = previous_line_start(text_, line);
        const std::size_t header_bar = header == npos ? npos : row_bar_of(text_, header);
        if (header_bar == npos) return;
        // A delimiter row that a body above takes heads no table.
        if (row_opens_body(text_, header, line_end_of(text_, header_bar))) {
          line = header;
          continue;
        }
        read_header(header_bar);
        return;
      }
      line = previous_line_start(text_, line);
    }
  }

  // Reads the names of the columns that hold credentials from the header
  // row whose first '|' is at `header_bar` into row_columns_.
  void read_header(std::size_t header_bar) {
    // The header is read with its folders taken out, as a second pass
    // reads it: taking one out makes a name shorter and may take bars
    // with it.
    row_header_text_ = without_folders(header_bar, line_end_of(text_, header_bar));
    const std::string_view header_text = row_header_text_;
    const std::size_t end = header_text.size();
    for (std::size_t b = 0; b < end && row_columns_.size() < 64;) {
      const TableCell cell = table_cell_after(header_text, b);
      const std::string_view name = header_text.substr(cell.begin, cell.end - cell.begin);
      // A name a replacement went into (one that may have taken a bar
      // between two cells) names no column.
      const bool names = !name.empty() && name.size() <= kMaxCell && name.find(kMarker) == npos &&
                         name.find("<redacted>") == npos && classify_key(name) == KeyClass::Strong;
      row_columns_.push_back(names ? name : std::string_view());
      if (cell.close >= end) break;
      b = cell.close;
    }
  }

  static constexpr std::size_t kMaxCell = 64;

  // A path prefix and the component after it, plain or percent-encoded.
  std::optional<Found> path_at(std::size_t i) {
    const std::string_view t = text_;
    const char c = t[i];
    if (c == '/' || (c >= 'C' && c <= 'F'))
      if (auto found = path_prefix_at(t, i)) return found;
    if (c == '%' || c == '/') return encoded_path_prefix_at(t, i);
    return std::nullopt;
  }

  // An address at the "://" at `sep`: its user name and password become
  // "<redacted>"; its query or fragment is cut when the scan reaches it.
  std::optional<Found> address_at(std::size_t sep) {
    const std::string_view t = text_;
    const std::size_t start = scheme_start(t, from_, sep);
    if (start == npos) return std::nullopt;
    const bool opens = start == 0 || t[start - 1] == ' ' || t[start - 1] == '\n';
    const std::size_t word_end = word_end_from(sep);
    const std::size_t host = sep + 3;
    // A user name or password may hold '?' or '#' where it should have
    // escaped them: the last '@' before the path ends it.
    std::size_t hard_end = host;
    while (hard_end < word_end && !ends_authority(t[hard_end])) ++hard_end;
    const std::string_view reach = t.substr(host, hard_end - host);
    const std::size_t at_sign = reach.rfind('@');
    const std::size_t query = reach.find_first_of("?#", at_sign == npos ? 0 : at_sign);
    const std::size_t authority_end = query == npos ? hard_end : host + query;
    if (!probe_) {
      if (query_at_ == npos || query_at_ < authority_end) {
        query_at_ = authority_end;
        while (query_at_ < word_end && t[query_at_] != '?' && t[query_at_] != '#') ++query_at_;
      }
      const std::size_t next = t.substr(0, word_end).find("://", authority_end);
      if (query_at_ < word_end && (next == npos || next > query_at_)) {
        cut_ = query_at_;
        cut_end_ = word_end;
        if (!opens) {
          const std::size_t quote = unescaped_quote(t.substr(0, word_end), cut_ + 1);
          if (quote != npos) cut_end_ = quote;
        }
      }
    }
    if (at_sign == npos || host + at_sign > authority_end) return std::nullopt;
    const std::string_view userinfo = reach.substr(0, at_sign);
    if (holds_marker(t, host)) return std::nullopt;
    return Found{host, host + at_sign, "<redacted>",
                 userinfo.find(':') != npos ? Kind::Secret : Kind::Address};
  }

  // The end of the word that `at` is in, remembered while the scan is in
  // that word.
  std::size_t word_end_from(std::size_t at) {
    if (word_end_ != npos && at < word_end_ && at >= word_end_start_) return word_end_;
    std::size_t end = at;
    while (end < text_.size() && text_[end] != ' ' && text_[end] != '\n') ++end;
    word_end_start_ = at;
    word_end_ = end;
    return end;
  }

  std::string_view text_;
  // The line a table without outer bars was last read on, and what it read.
  std::size_t barless_line_ = npos;
  std::optional<BarlessRow> barless_body_;
  std::size_t barless_counted_ = 0;
  std::size_t barless_column_ = 0;
  std::string_view home_;
  std::optional<char> home_first_;
  bool probe_;
  bool secret_ = false;
  bool dry_ = false;
  bool changed_ = false;
  std::size_t reserved_ = 0;
  std::string out_;
  std::size_t from_ = 0;
  std::size_t cut_ = npos;
  std::size_t cut_end_ = npos;
  std::size_t query_at_ = npos;
  std::size_t word_end_ = npos;
  std::size_t word_end_start_ = 0;
  std::size_t random_scanned_ = 0;
  std::size_t skip_ = 0;
  // The line start last found and how far it was looked for.
  std::size_t line_seen_ = 0;
  std::size_t line_start_ = 0;
  // The line whose content start is known, and that start.
  std::size_t content_line_ = npos;
  std::size_t content_at_ = npos;
  // The table row being read: its line, its first '|', how far its bars
  // are counted and how many, the last bar counted, the column masked last.
  std::size_t row_line_ = npos;
  std::size_t row_bar_ = npos;
  std::size_t row_counted_ = 0;
  std::size_t row_column_ = 0;
  std::size_t row_last_bar_ = npos;
  std::size_t row_masked_ = npos;
  bool row_header_ = false;
  bool row_delimiter_ = false;
  // The header's names of the columns that hold credentials (empty for
  // the others), and the last row of the table they belong to.
  std::vector<std::string_view> row_columns_;
  // The table's header row as row_columns_ are read from.
  std::string row_header_text_;
  std::size_t table_last_row_ = npos;
  // Replacements found ahead of the scan on later lines, by their start,
  // and the first one's start (npos when none is held).
  std::vector<Found> held_;
  std::size_t held_at_ = npos;
  // The table with a credential column whose rows the lines now read are
  // (columns_line()): how its cells are parted, how many, which one.
  std::size_t column_line_ = npos;  // the line start column_row() last read
  bool column_headed_ = false;      // whether that line was read as a header
  ColumnSep column_sep_ = ColumnSep::None;
  std::size_t column_count_ = 0;
  std::size_t column_index_ = 0;
  std::string_view column_key_;
  const std::vector<std::size_t>* lines_ = nullptr;
  std::size_t line_index_ = 0;
  bool quiet_lines_ = true;
  std::vector<std::size_t> marks_;
  std::vector<std::size_t> line_marks_;
};

// How far after a replacement a rule may read back to it over line breaks:
// the .netrc entry (256 bytes) netrc_value() looks back over. Every other
// rule looks back only within its own line.
constexpr std::size_t kLookBack = 320;

// Whether `line` holds "passw" in any letter case: the start of the word a
// .netrc rule reads back from.
bool holds_netrc_word(std::string_view line) {
  // Horspool's search on the bytes with their letter case bit set (which
  // makes a letter of "passw" of either case its lower-case self, and no
  // other byte one of them): the byte under the word's last place says how
  // far the word may move on, five places for most.
  constexpr std::string_view kWord = "passw";
  const auto folded = [](char c) { return static_cast<char>(c | 0x20); };
  const auto shift = [](char f) -> std::size_t {
    switch (f) {
      case 'p':
        return 4;
      case 'a':
        return 3;
      case 's':
        return 1;
      default:
        return 5;
    }
  };
  for (std::size_t i = 0; i + kWord.size() <= line.size();) {
    const char last = folded(line[i + 4]);
    if (last == 'w' && folded(line[i]) == 'p' && folded(line[i + 1]) == 'a' &&
        folded(line[i + 2]) == 's' && folded(line[i + 3]) == 's')
      return true;
    i += shift(last);
  }
  return false;
}

// The offset after the last line feed of `text` in [from, to), where
// `from` holds one.
std::size_t line_after_last_feed(std::string_view text, std::size_t from, std::size_t to) {
  const void* feed = ::memrchr(text.data() + from, '\n', to - from);
  return static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
}

// The starts of the lines of `text` that a scan must read again after the
// replacements at `marks` (sorted offsets): the line of each mark, the
// line after it and the table row above it, and the later lines that start
// within kLookBack after a mark and hold a .netrc word.
std::vector<std::size_t> lines_of(std::string_view text, const std::vector<std::size_t>& marks) {
  std::vector<std::size_t> lines;
  const auto add = [&](std::size_t start) {
    if (lines.empty() || lines.back() != start) lines.push_back(start);
  };
  std::size_t line_start = 0;
  std::size_t next_feed = text.find('\n');
  std::size_t looked = 0;         // lines starting before this offset were looked at for the word
  std::size_t row_looked = npos;  // the last line whose row above was looked for
  for (const std::size_t mark : marks) {
    if (next_feed != npos && next_feed < mark) {
      // The last line feed before the mark ends the line before its own.
      line_start = line_after_last_feed(text, next_feed, mark);
      next_feed = text.find('\n', mark);
    }
    // A table row reads the line below it (another row, or the value of a
    // label it ends with): a replacement there may change the row.
    if (line_start != row_looked) {
      row_looked = line_start;
      if (const std::size_t above = previous_line_start(text, line_start);
          above != npos && row_bar_of(text, above) != npos)
        add(above);
    }
    add(line_start);
    if (next_feed == npos) continue;
    add(next_feed + 1);
    const std::size_t reach = std::min(text.size(), mark + kLookBack);
    std::size_t start = std::max(looked, next_feed + 1);
    // From a line's start only.
    if (start > next_feed + 1 && text[start - 1] != '\n') {
      const std::size_t feed = text.find('\n', start);
      start = feed == npos ? text.size() + 1 : feed + 1;
    }
    while (start <= reach && start < text.size()) {
      std::size_t feed = text.find('\n', start);
      if (feed == npos) feed = text.size();
      if (start > next_feed + 1 && holds_netrc_word(text.substr(start, feed - start))) add(start);
      start = feed + 1;
    }
    looked = std::max(looked, start);
  }
  // A later line taken for its .netrc word may come before the line of the
  // next mark.
  if (!std::is_sorted(lines.begin(), lines.end())) {
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  }
  return lines;
}

// The starts of the lines of `text` that hold one of `marks` (ascending).
std::vector<std::size_t> own_lines_of(std::string_view text,
                                      const std::vector<std::size_t>& marks) {
  std::vector<std::size_t> lines;
  std::size_t line_start = 0;
  std::size_t next_feed = text.find('\n');
  for (const std::size_t mark : marks) {
    if (next_feed != npos && next_feed < mark) {
      line_start = line_after_last_feed(text, next_feed, mark);
      next_feed = text.find('\n', mark);
    }
    if (lines.empty() || lines.back() < line_start) lines.push_back(line_start);
  }
  return lines;
}

// Whether the line [start, end) of a scan's output needs no further pass:
// with each "key=[redacted]" in it (a key opening the line or following a
// blank, the marker ending it or followed by a blank) set aside, it is a
// quiet line (quiet_line()) holding no other "[redacted]", no '/' and no
// '<'. Such a line reads as it is on a further pass, and leads no rule
// into the line after it.
bool settled_line(std::string_view out, std::size_t start, std::size_t end) {
  constexpr std::string_view kPairEnd = "=[redacted]";
  std::string line(out.substr(start, end - start));
  bool paired = false;
  for (std::size_t at = line.find(kPairEnd); at != npos; at = line.find(kPairEnd, at + 1)) {
    std::size_t key = at;
    while (key > 0 && (is_alnum(line[key - 1]) || line[key - 1] == '_' || line[key - 1] == '-' ||
                       line[key - 1] == '.'))
      --key;
    const std::size_t after = at + kPairEnd.size();
    if (key == at || (key > 0 && line[key - 1] != ' ') ||
        (after < line.size() && line[after] != ' '))
      return false;
    std::fill(line.begin() + static_cast<std::ptrdiff_t>(key),
              line.begin() + static_cast<std::ptrdiff_t>(after), ' ');
    paired = true;
  }
  return paired && line.find(kMarker) == npos && line.find_first_of("/<") == npos &&
         quiet_line(line, 0, line.size());
}

// `marks` (ascending) without those on settled lines (settled_line()).
void drop_settled_marks(std::string_view out, std::vector<std::size_t>& marks) {
  std::size_t line_start = npos;
  std::size_t line_end = 0;
  bool settled = false;
  std::size_t kept = 0;
  for (const std::size_t mark : marks) {
    if (line_start == npos || mark >= line_end) {
      line_start = line_start_of(out, 0, mark);
      line_end = line_end_of(out, mark);
      settled = settled_line(out, line_start, line_end);
    }
    if (!settled) marks[kept++] = mark;
  }
  marks.resize(kept);
}

// The text redacted until a further pass changes nothing: a replacement can
// change what the text around it reads as (a label it took in, a line it
// made shorter), so the lines that hold one (settled lines aside), and the
// line after each, are scanned again, a few times at most. The first scan's
// output has room for `reserve` bytes.
std::string redact_until_stable(std::string_view text, std::string_view home, bool every_rule,
                                std::size_t reserve = 0) {
  constexpr int kMaxPasses = 4;
  Scanner first(text, home, false, nullptr, every_rule);
  first.reserve(reserve);
  std::string out = first.run();
  std::vector<std::size_t> marks = first.marks();
  std::vector<std::size_t> line_marks = first.line_marks();
  for (int pass = 1; pass < kMaxPasses && !(marks.empty() && line_marks.empty()); ++pass) {
    // The scan writes its marks in ascending order.
    if (!std::is_sorted(marks.begin(), marks.end())) std::sort(marks.begin(), marks.end());
    if (!every_rule) drop_settled_marks(out, marks);
    std::vector<std::size_t> lines = lines_of(out, marks);
    const std::vector<std::size_t> own = own_lines_of(out, line_marks);
    const auto middle = static_cast<std::ptrdiff_t>(lines.size());
    lines.insert(lines.end(), own.begin(), own.end());
    std::inplace_merge(lines.begin(), lines.begin() + middle, lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    // Read without writing first: nearly always nothing changes.
    Scanner reread(out, home, false, &lines, every_rule);
    reread.dry();
    reread.run();
    if (!reread.changed()) break;
    Scanner again(out, home, false, &lines, every_rule);
    std::string next = again.run();
    if (next == out) break;
    marks = again.marks();
    line_marks = again.line_marks();
    out = std::move(next);
  }
  return out;
}

// Whether the text holds a JSON escape that the rules should see decoded.
bool holds_json_escape(std::string_view text) {
  for (std::size_t at = text.find('\\'); at != npos && at + 1 < text.size();
       at = text.find('\\', at + 2)) {
    if (text[at + 1] == 'u' || text[at + 1] == '/') return true;
  }
  return false;
}

// ---- Large texts in parts ----

// Texts from this size on are scanned in parts side by side.
constexpr std::size_t kPartedScanFloor = 4u << 20;
constexpr std::size_t kMinPart = 2u << 20;

// Whether `p` starts a line that no rule reads across: no rule that begins
// before it goes on after it, and none after it looks back before it. The
// line before holds something and ends (blanks aside) with no colon (a
// label or a key whose value follows), bar, '+' (a box table's border, its
// rows under it), '>', backslash, '=', ',', '.' or wrapped token, and is no
// "Bearer" whose token may follow on later lines; this line starts with no
// blank (a folded or indented value) and no '.'; no private key opened in
// the 16 KiB before, no element naming a credential has its content run on
// to it, no line ended with a colon in the 2 KiB before, no "password" of a
// .netrc entry follows within 256 bytes, and the line before is no
// sentence that announces a secret, nor one that may read as one once
// masked, nor an expect script's prompt for a secret, and holds no web
// token's start.
bool safe_part_start(std::string_view text, std::size_t p) {
  if (p < 2 || p >= text.size() || text[p - 1] != '\n') return false;
  const char first = text[p];
  if (is_blank(first) || first == '\r' || first == '\n' || first == '.') return false;
  // The line before, without its carriage return and the blanks a rule
  // passes over after a separator.
  std::size_t last = p - 1;
  if (text[last - 1] == '\r') --last;
  while (last > 0 && is_blank(text[last - 1])) --last;
  if (last == 0 || text[last - 1] == '\n') return false;
  // "Bearer" takes its token over line breaks and the separators around
  // them: no cut after it, nor after a line of such separators alone.
  std::size_t word = last;
  for (;;) {
    if (word > 0 && (text[word - 1] == ':' || is_blank(text[word - 1]) || text[word - 1] == '\r')) {
      --word;
    } else if (word >= 3 && text.substr(word - 3, 3) == "%20") {
      word -= 3;
    } else if (word >= 2 &&
               (text.substr(word - 2, 2) == "\xC2\xA0" || text.substr(word - 2, 2) == "\\n" ||
                text.substr(word - 2, 2) == "\\r" || text.substr(word - 2, 2) == "\\t")) {
      word -= 2;
    } else {
      break;
    }
  }
  if (word == 0 || text[word - 1] == '\n' ||
      (word >= 6 && starts_with_ci(text, word - 6, "bearer")))
    return false;
  const char end = text[last - 1];
  if (std::string_view(":|>\\=,.;+").find(end) != npos) return false;
  if (announces_secret(
          text.substr(line_start_of(text, 0, last), last - line_start_of(text, 0, last)), true))
    return false;
  if (last >= 3 && text.substr(last - 3, 3) == "：") return false;
  // A row of a table without outer bars.
  if (text.substr(line_start_of(text, 0, last), last - line_start_of(text, 0, last)).find('|') !=
      npos)
    return false;
  if (ends_with_local_word(
          text.substr(line_start_of(text, 0, last), last - line_start_of(text, 0, last))))
    return false;
  // An expect script's prompt for a secret, answered on the next line: a
  // line with a quotation mark and a word asking for a secret anywhere.
  // Once a value before the prompt is masked, what reads as the line's log
  // prefix, and which quotation marks pair, may change.
  if (const std::string_view line =
          text.substr(line_start_of(text, 0, last), last - line_start_of(text, 0, last));
      line.find('"') != npos && prompt_asks_secret(line))
    return false;
  // Two rows of a table parted by tabs, commas, semicolons or blanks: a
  // header's column reaches every row below it.
  for (const ColumnSep sep :
       {ColumnSep::Tab, ColumnSep::Comma, ColumnSep::Semicolon, ColumnSep::Blanks}) {
    ColumnCells before;
    ColumnCells here;
    if (split_columns(text, line_start_of(text, 0, last), last, sep, before) &&
        split_columns(text, p, line_end_of(text, p), sep, here) && before.count == here.count)
      return false;
  }
  // A table row: the header's columns reach the rows below it.
  if (const std::size_t content = content_start_of(text, line_start_of(text, 0, last));
      content < last && text[content] == '|')
    return false;
  // A web token's parts may go on over line breaks (jwt_end()).
  if (text.substr(p > 1024 ? p - 1024 : 0, p > 1024 ? 1024 : p).find("eyJ") != npos) return false;
  if (last >= 8 && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(last - 8),
                               text.begin() + static_cast<std::ptrdiff_t>(last), is_base64url))
    return false;
  const std::size_t key_reach = p > (16u << 10) ? p - (16u << 10) : 0;
  const std::string_view before = text.substr(key_reach, p - key_reach);
  if (before.find("PRIVATE KEY") != npos || before.find("Private-Lines") != npos) return false;
  // Inside the content of an element naming a credential, which runs on
  // to the next '<'. Not the last '<' before the cut alone: a replacement
  // may take that one, and the content of an element opened before it then
  // runs on past the cut. Every element opened within the reach above.
  for (std::size_t end = p; end > key_reach;) {
    const void* open = memrchr(text.data() + key_reach, '<', end - key_reach);
    if (open == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(open) - text.data());
    if (const std::size_t content = credential_element_content(text, at, true); content <= p)
      return false;
    end = at;
  }
  // Inside a quoted text over lines that a command after the cut, fed
  // through a pipe or a here-string, reads back to.
  const std::size_t command_reach = std::min(text.size(), p + 512);
  for (std::size_t q = p; q < command_reach; ++q) {
    if ((text[q] == '|' || has_at(text, q, "<<<")) && command_start_before(text, q) < p)
      return false;
  }
  // Inside the body of a here-document that feeds a credential.
  for (std::size_t open = before.rfind("<<"); open != npos;
       open = open == 0 ? npos : before.rfind("<<", open - 1)) {
    if (const auto body = heredoc_body_at(text, key_reach + open, true);
        body && body->begin <= p && p <= body->end + 2)
      return false;
    // An FTP client's script with a login after the cut.
    for (const Found& login : ftp_script_logins(text, key_reach + open))
      if (login.begin >= p) return false;
  }
  const std::string_view near = before.substr(before.size() > 2048 ? before.size() - 2048 : 0);
  for (std::size_t nl = near.find('\n'); nl != npos; nl = near.find('\n', nl + 1)) {
    std::size_t e = nl;
    if (e > 0 && near[e - 1] == '\r') --e;
    while (e > 0 && is_blank(near[e - 1])) --e;
    if (e > 0 && near[e - 1] == ':') return false;
    if (e >= 3 && near.substr(e - 3, 3) == "：") return false;
  }
  const std::string_view after = text.substr(p, 256);
  for (std::size_t i = 0; i + 4 <= after.size(); ++i)
    if (lower(after[i]) == 'a' && lower(after[i + 1]) == 's' && lower(after[i + 2]) == 's' &&
        lower(after[i + 3]) == 'w')
      return false;
  return true;
}

// The offsets at which `needle` stands in `text`, ascending.
std::vector<std::size_t> occurrences(std::string_view text, std::string_view needle) {
  std::vector<std::size_t> found;
  for (std::size_t at = 0; at < text.size();) {
    const void* hit = memmem(text.data() + at, text.size() - at, needle.data(), needle.size());
    if (hit == nullptr) break;
    found.push_back(static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()));
    at = found.back() + 1;
  }
  return found;
}

// What private_key_at() may take from each "PRIVATE KEY" on: up to the
// first end line after it ("-----END ", "---- END "), or to the end of the
// text when none follows. Disjoint spans [from, to], ascending.
std::vector<std::pair<std::size_t, std::size_t>> private_key_spans(std::string_view text) {
  const std::vector<std::size_t> headers = occurrences(text, "PRIVATE KEY");
  // Without a key there is nothing an end line could close.
  if (headers.empty()) return {};
  std::vector<std::size_t> ends = occurrences(text, "-----END ");
  const std::vector<std::size_t> spaced = occurrences(text, "---- END ");
  const auto middle = static_cast<std::ptrdiff_t>(ends.size());
  ends.insert(ends.end(), spaced.begin(), spaced.end());
  std::inplace_merge(ends.begin(), ends.begin() + middle, ends.end());
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t e = 0;
  for (const std::size_t header : headers) {
    while (e < ends.size() && ends[e] <= header) ++e;
    const std::size_t to = e < ends.size() ? ends[e] : text.size();
    if (!spans.empty() && header <= spans.back().second)
      spans.back().second = std::max(spans.back().second, to);
    else
      spans.emplace_back(header, to);
  }
  return spans;
}

// Where to cut `text` into at most `parts` parts: starts of parts after the
// first, each the first safe line start at or after an even share, within
// 1 MiB of it, and outside what a private key may take (a key without an
// end line takes the rest of the text).
std::vector<std::size_t> part_starts(std::string_view text, std::size_t parts) {
  constexpr std::size_t kSearch = 1u << 20;
  const std::vector<std::pair<std::size_t, std::size_t>> keys = private_key_spans(text);
  // Whether `p` lies in what a private key may take.
  const auto in_key = [&](std::size_t p) {
    const auto after =
        std::upper_bound(keys.begin(), keys.end(), p,
                         [](std::size_t at, const std::pair<std::size_t, std::size_t>& span) {
                           return at < span.first;
                         });
    return after != keys.begin() && p <= std::prev(after)->second;
  };
  std::vector<std::size_t> starts;
  for (std::size_t k = 1; k < parts; ++k) {
    const std::size_t want = text.size() / parts * k;
    if (!starts.empty() && want <= starts.back()) continue;
    for (std::size_t p = text.find('\n', want); p != npos && p < want + kSearch;
         p = text.find('\n', p + 1)) {
      if (!in_key(p + 1) && safe_part_start(text, p + 1)) {
        starts.push_back(p + 1);
        break;
      }
    }
  }
  return starts;
}

// One scan of `text`, in `parts` parts when that is not 0, else in as many
// as its size and the processors call for.
std::string scan_once(std::string_view text, const std::optional<std::string>& home, bool probe,
                      bool* secret, std::size_t parts, bool every_rule) {
  // Decoded until no escape is left to decode ("\\u\\u00410041" spells
  // "\\u0041" once decoded, and 'A' after that).
  std::string decoded;
  for (int round = 0; round < 8 && holds_json_escape(text); ++round) {
    std::string next = decode_json_escapes(text);
    if (next == text) break;
    decoded = std::move(next);
    text = decoded;
  }
  std::string_view home_text = home ? std::string_view(*home) : std::string_view();
  // A home that is the root alone ("/", as a system user's may be) hides no
  // one's name: masking it would take every slash out.
  if (home_text.find_first_not_of('/') == npos) home_text = {};
  if (parts == 0) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    parts = text.size() < kPartedScanFloor
                ? 1
                : std::min<std::size_t>({cores, 8, text.size() / kMinPart});
  }
  if (probe) {
    Scanner scanner(text, home_text, true, nullptr, every_rule);
    scanner.run();
    if (secret) *secret = scanner.found_secret();
    return {};
  }
  if (parts < 2) return redact_until_stable(text, home_text, every_rule);
  // A large text (a log read for the diagnostics bundle) in parts on
  // threads of their own: no rule reads across a part's start.
  std::vector<std::size_t> bounds = part_starts(text, parts);
  bounds.insert(bounds.begin(), 0);
  bounds.push_back(text.size());
  const std::size_t count = bounds.size() - 1;
  std::vector<std::string> outs(count);
  std::vector<std::exception_ptr> errors(count);
  const auto run_part = [&](std::size_t k) {
    try {
      // The first part's output has room for the others after it.
      outs[k] = redact_until_stable(text.substr(bounds[k], bounds[k + 1] - bounds[k]), home_text,
                                    every_rule, k == 0 ? text.size() + text.size() / 16 + 16 : 0);
    } catch (...) {
      errors[k] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::vector<std::size_t> here;  // parts no thread could be started for
  for (std::size_t k = 1; k < count; ++k) {
    try {
      threads.emplace_back(run_part, k);
    } catch (const std::system_error&) {
      here.push_back(k);
    }
  }
  run_part(0);
  for (const std::size_t k : here) run_part(k);
  for (auto& thread : threads) thread.join();
  for (const auto& error : errors)
    if (error) std::rethrow_exception(error);
  std::size_t total = 0;
  for (const auto& out : outs) total += out.size();
  std::string out = std::move(outs[0]);
  out.reserve(total);
  for (std::size_t k = 1; k < count; ++k) out.append(outs[k]);
  return out;
}

std::string scan(std::string_view text, const std::optional<std::string>& home, bool probe,
                 bool* secret, std::size_t parts = 0, bool every_rule = false) {
  std::string out = scan_once(text, home, probe, secret, parts, every_rule);
  // A replacement may leave an escape behind that reads anew once decoded
  // ("\\\\u0041" whose first backslash was taken): decoded and scanned again.
  for (int round = 0; round < 2 && !probe && holds_json_escape(out); ++round)
    out = scan_once(out, home, false, nullptr, parts, every_rule);
  return out;
}

}  // namespace

bool names_credential(std::string_view key) {
  return classify_key(key) != KeyClass::None;
}

std::string redact_text(std::string_view text, const std::optional<std::string>& home) {
  return scan(text, home, false, nullptr);
}

std::string redact_text_in_parts(std::string_view text, const std::optional<std::string>& home,
                                 std::size_t parts) {
  return scan(text, home, false, nullptr, std::max<std::size_t>(parts, 1));
}

std::string redact_text_every_rule(std::string_view text, const std::optional<std::string>& home) {
  return scan(text, home, false, nullptr, 0, true);
}

bool contains_secret(std::string_view text) {
  bool secret = false;
  scan(text, std::nullopt, true, &secret);
  return secret;
}

void redact_json_value(nlohmann::json& value, const std::optional<std::string>& home) {
  if (value.is_string()) {
    value = redact_text(value.get_ref<const std::string&>(), home);
  } else if (value.is_array()) {
    // A header given as a [name, value] pair.
    if (value.size() == 2 && value[0].is_string() &&
        names_credential(value[0].get_ref<const std::string&>())) {
      value[1] = std::string(kMarker);
      return;
    }
    for (auto& item : value) redact_json_value(item, home);
  } else if (value.is_object()) {
    // A header written as {"name": "X-Api-Key", "value": ...} (or with
    // "key" or "header" for "name", in any letter case).
    bool named_credential = false;
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string label = ascii_lower(it.key());
      if ((label == "name" || label == "key" || label == "header") && it.value().is_string() &&
          names_credential(it.value().get_ref<const std::string&>()))
        named_credential = true;
    }
    // A JSON web key: its private members.
    const bool jwk = value.contains("kty");
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string scalar = it.value().is_string()
                                     ? it.value().get<std::string>()
                                     : (it.value().is_number() ? it.value().dump() : std::string());
      const KeyClass key_class = classify_key(it.key());
      const bool credential =
          key_class == KeyClass::Strong
              ? it.value().is_structured() || is_credential_value(it.key(), scalar)
              : it.value().is_string() && is_credential_value(it.key(), scalar);
      const std::string label = ascii_lower(it.key());
      // A digest under its label stays as it is.
      if (!credential && it.value().is_string() && is_digest(scalar)) {
        const KeyWords words = key_words(it.key());
        if (words.size() > 0 && one_of(words[words.size() - 1], kDigestLabels)) continue;
      }
      if (!credential && it.value().is_string() &&
          (is_trace_context(scalar) ||
           (scalar.size() >= 16 && std::all_of(scalar.begin(), scalar.end(), is_hex))) &&
          labels_trace_id(key_words(it.key())))
        continue;
      if (credential || (named_credential && (label == "value" || label == "val")) ||
          (jwk && one_of(it.key(), kJwkPrivateMembers)))
        it.value() = std::string(kMarker);
      else
        redact_json_value(it.value(), home);
    }
  }
}

}  // namespace tarnix::redact
