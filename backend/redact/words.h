// The word lists the rules read, one table each, written as the rules
// compare them (lower case, without separators unless a rule keeps them).
// The tests read them too.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tarnix::redact::detail {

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
     "cvv", "cvv2", "cvc", "cvc2", "otp", "bestätigungscode", "sicherheitscode", "zugangscode",
     "geheimzahl", "pin-code", "pin code", "verifizierungscode", "wiederherstellungsschlüssel",
     "code de vérification", "code de sécurité", "code d'accès", "code confidentiel",
     "código de verificación", "código de seguridad", "código de verificação", "codice di verifica",
     "codice otp", "kod weryfikacyjny", "verificatiecode", "doğrulama kodu", "verifieringskod",
     "bekreftelseskode", "mã truy cập", "mã xác minh", "mã xác thực", "mã bảo mật"});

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
                                                                  "zugangscode",
                                                                  "geheimzahl",
                                                                  "pin-code",
                                                                  "pin code",
                                                                  "verifizierungscode",
                                                                  "wiederherstellungsschlüssel",
                                                                  "code de vérification",
                                                                  "code de sécurité",
                                                                  "code d'accès",
                                                                  "code confidentiel",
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

// The members of a JSON web key that hold its private part.
constexpr std::array<std::string_view, 8> kJwkPrivateMembers = {"d",  "p",  "q", "dp",
                                                                "dq", "qi", "k", "oth"};

// The last words of prefixes that label a digest, not a secret
// ("sha256-...", "md5_...").
constexpr std::array<std::string_view, 13> kDigestPrefixes = {
    "sha1",    "sha224", "sha256", "sha384", "sha512", "md5",   "blake2b",
    "blake2s", "blake3", "hash",   "digest", "crc32",  "commit"};

// Last words of an option that names where a secret is, not the secret.
constexpr std::array<std::string_view, 12> kSecretSourceWords = {
    "stdin",  "file", "path", "env",    "cmd",  "command",
    "prompt", "dir",  "fd",   "helper", "type", "mode"};

// Counters of characters and places in Chinese, Japanese and Korean
// ("8자", "8文字", "8位", "8个字符", "6자리").
constexpr auto kCharacterCounters = std::to_array<std::string_view>(
    {"자리", "자", "글자", "文字", "桁", "个字符", "個字元", "个字", "字符", "字元", "字", "位"});

// Verbs of Chinese that say a credential was changed to a value ("密码改成了
// X", "口令设置为 X"), each maybe followed by "了".
constexpr auto kChangeVerbs = std::to_array<std::string_view>(
    {"改成",   "改为",   "改為",   "换成",   "換成",   "设为",   "設為",   "设置为", "設置為",
     "设置成", "設置成", "设成",   "設成",   "变成",   "變成",   "变为",   "變為",   "更改为",
     "更改為", "修改为", "修改為", "修改成", "重置为", "重置為", "更新为", "更新為"});

// Words of other languages that make a credential word before them a
// count, a limit or a length ("토큰 한도", "密码长度", "PINの桁数").
constexpr auto kLocalCountWords = std::to_array<std::string_view>(
    {"한도",  "길이",   "개수",     "자리",     "사용량",    "上限",       "限制",
     "长度",  "長度",   "数量",     "數量",     "个数",      "個數",       "長さ",
     "制限",  "文字数", "桁数",     "Länge",    "länge",     "Длина",      "длина",
     "Лимит", "лимит",  "longitud", "longueur", "lunghezza", "comprimento"});

// Password words that a preposition may put before their value without a
// copula or a separator ("login with pw X"), and those prepositions.
constexpr auto kPrepositionLabels =
    std::to_array<std::string_view>({"pw", "pwd", "password", "passphrase", "passcode"});

constexpr auto kLabelPrepositions =
    std::to_array<std::string_view>({"with", "using", "via", "w/", "mit", "avec", "con", "com"});

// Words that say a label names a secret shown on the lines after it.
constexpr auto kLabelWords = std::to_array<std::string_view>(
    {"password", "passwd", "passphrase", "passcode", "passwort", "token", "api key", "apikey",
     "secret", "recovery code", "backup code", "private key", "access key", "credential",
     "seed phrase", "recovery phrase", "mnemonic"});

// Words of a sentence that hands over what follows it ("Here is your new
// password", "your API key is below", "Use this token").
constexpr auto kAnnouncingWords = std::to_array<std::string_view>(
    {"here", "here's", "below", "following", "new", "generated", "copy", "use", "save"});

// The words announced_value_at() reads, by their first byte.
constexpr auto kAnnouncedLabels =
    joined_words(joined_words(kLabelWords, kCodeLabelWords), kLatinLabelWords);

// Last words of a column that holds the secret of a row of a table named
// for secrets ("api_keys", "credentials").
constexpr auto kSecretColumnWords = std::to_array<std::string_view>(
    {"value", "key", "token", "secret", "data", "content", "material", "hash", "digest"});

// Words a log line gives its level with, and the months of syslog's dates.
constexpr auto kLogLevelWords = std::to_array<std::string_view>(
    {"trace", "debug", "dbg", "info", "information", "notice", "note", "warn", "warning", "error",
     "err", "fatal", "critical", "crit", "severe", "panic", "alert", "emerg", "verbose"});

constexpr auto kMonthWords = std::to_array<std::string_view>(
    {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"});

// Labels of digests and of the objects digests name ("sha256: <hex>",
// "commit <hex>", "etag: <hex>").
constexpr auto kDigestLabels = std::to_array<std::string_view>(
    {"sha1",    "sha224", "sha256",      "sha384",    "sha512",   "md5",      "blake2b",
     "blake2s", "blake3", "hash",        "hashes",    "digest",   "checksum", "crc32",
     "commit",  "etag",   "fingerprint", "integrity", "revision", "rev",      "oid",
     "tree",    "parent", "head",        "object",    "blob"});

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

// Small words between a copula and the label it names: articles and
// possessives of the languages whose copulas kLabelCopulas holds.
constexpr auto kLabelDeterminers = std::to_array<std::string_view>(
    {"the",   "my",  "your", "our",  "their", "his",   "her",   "a",   "an",    "new",
     "das",   "der", "die",  "mein", "meine", "dein",  "deine", "ihr", "unser", "neue",
     "neues", "le",  "la",   "mon",  "ton",   "votre", "notre", "el",  "mi",    "tu",
     "su",    "il",  "o",    "de",   "het",   "mijn",  "jouw",  "nowe"});

}  // namespace tarnix::redact::detail
