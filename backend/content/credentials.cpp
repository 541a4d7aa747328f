#include "content/credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <span>
#include <thread>

#include "content/manifest.h"
#include "platform/zip.h"
#include "redact/redact.h"
#include "util/fs_read.h"

namespace tarnix::content {

namespace {

using Kind = CredentialKind;

// The most threads that read and search a skill's files at once.
constexpr std::size_t kCredentialReadThreads = 4;

std::string credfile_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <std::size_t N>
bool credfile_among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The final extension of `name` without its dot ("" for none; a leading
// dot alone, as in ".npmrc", is no extension).
std::string_view credfile_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The name without its final extension.
std::string_view credfile_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The name of a backup copy without the suffixes that make it one:
// "id_rsa~" and ".npmrc.bak.old" name "id_rsa" and ".npmrc".
std::string_view without_backup_suffixes(std::string_view name) {
  // Copies kept aside and single files compressed whole ("id_rsa.gz",
  // ".env.zst") are named as their original.
  constexpr std::array<std::string_view, 13> kBackupSuffixes = {
      "~",  ".bak", ".old", ".orig", ".save", ".backup", ".gz",
      ".z", ".bz2", ".xz",  ".zst",  ".lz4",  ".lzma"};
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (const std::string_view suffix : kBackupSuffixes) {
      if (name.size() > suffix.size() && name.ends_with(suffix)) {
        name.remove_suffix(suffix.size());
        stripped = true;
      }
    }
  }
  return name;
}

// A name that says it is a shape meant for sharing: one of its dot-separated
// words is "example", "sample", "template", ... (".env.example",
// "sample.env", "secrets.yaml.dist").
bool shared_shape(std::string_view name) {
  // A schema names the settings a file holds, without their values
  // ("secrets.schema.json", ".env.schema"): what it holds decides.
  constexpr std::array<std::string_view, 9> kSharedWords = {
      "example", "sample", "template", "tmpl", "dist", "defaults", "tpl", "schema", "schemas"};
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t dot = name.find('.', start);
    const std::string_view word =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (credfile_among(kSharedWords, word)) return true;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

// Extensions of documents, code and pictures: their names say what they are
// about, not what they hold ("docs/id_token.md", "secrets.py").
constexpr std::array<std::string_view, 44> kProseExtensions = {
    "md",  "markdown", "mdx", "rst",  "adoc", "html",  "htm",  "pdf",  "py",   "js",  "mjs",
    "cjs", "ts",       "tsx", "jsx",  "go",   "rs",    "rb",   "java", "kt",   "c",   "h",
    "cc",  "cpp",      "hpp", "cs",   "php",  "sh",    "bash", "zsh",  "fish", "ps1", "swift",
    "vue", "svelte",   "css", "scss", "sql",  "ipynb", "png",  "jpg",  "jpeg", "gif", "svg"};

constexpr std::array<std::string_view, 7> kKeyAlgorithms = {
    "rsa", "dsa", "ecdsa", "ed25519", "xmss", "ecdsa_sk", "ed25519_sk"};

// "id_rsa", "id_ed25519_work", "id_ecdsa.github", and "id_<word>" without
// an extension ("id_github"): a private key's usual names.
bool private_key_name(std::string_view name) {
  if (!name.starts_with("id_")) return false;
  const std::string_view rest = name.substr(3);
  if (rest.empty()) return false;
  for (const std::string_view algorithm : kKeyAlgorithms) {
    if (rest.starts_with(algorithm) &&
        (rest.size() == algorithm.size() || rest[algorithm.size()] == '_' ||
         rest[algorithm.size()] == '.' || rest[algorithm.size()] == '-'))
      return true;
  }
  return rest.find('.') == std::string_view::npos;
}

// The files an SSH directory holds that are no secret.
constexpr std::array<std::string_view, 6> kSshPublicNames = {
    "known_hosts", "config", "authorized_keys", "authorized_keys2", "environment", "rc"};

constexpr std::array<std::string_view, 5> kPrivateKeyExtensions = {"pem", "key", "p8", "ppk",
                                                                   "pvk"};

constexpr std::array<std::string_view, 21> kKeyStoreExtensions = {
    "p12",   "pfx",     "pkcs12", "jks", "jceks",       "keystore", "bks",
    "bcfks", "snk",     "keytab", "kdb", "kdbx",        "keychain", "gpg",
    "ovpn",  "keyring", "agekey", "kwl", "keychain-db", "skr",      "kbx"};

struct NamedStore {
  std::string_view name;
  Kind kind;
};

constexpr std::array<NamedStore, 74> kNamedStores = {{
    // System and service password files: hash lists, VPN and PPP secrets,
    // web servers' password files.
    {"shadow", Kind::Password},
    {"shadow-", Kind::Password},
    {"gshadow", Kind::Password},
    {"master.passwd", Kind::Password},
    {"opasswd", Kind::Password},
    {"chap-secrets", Kind::Password},
    {"pap-secrets", Kind::Password},
    {"ipsec.secrets", Kind::Password},
    {"psk.txt", Kind::Password},
    {"htpasswd", Kind::Password},
    {".htdigest", Kind::Password},
    {"htdigest", Kind::Password},
    {"passwd.htpasswd", Kind::Password},
    // Browsers' and version control's login stores and cookie jars.
    {"login data", Kind::Password},
    {"login data for account", Kind::Password},
    {"logins.json", Kind::Password},
    {"signons.sqlite", Kind::Password},
    {"cookies", Kind::Token},
    {"cookies.sqlite", Kind::Token},
    {"cookies.txt", Kind::Token},
    {"cookies.json", Kind::Token},
    {"cookie.txt", Kind::Token},
    {"cookiejar", Kind::Token},
    {"cookie-jar.txt", Kind::Token},
    {"git-credentials", Kind::Login},
    // Signing identities and wallets: onion services' keys, PGP 2's secret
    // ring, keys named for what they are.
    {"hs_ed25519_secret_key", Kind::PrivateKey},
    {"private_key", Kind::PrivateKey},
    {"private-key", Kind::PrivateKey},
    {"privatekey", Kind::PrivateKey},
    {"secring.skr", Kind::KeyStore},
    {"secring.pgp", Kind::KeyStore},
    {"deploy_key", Kind::PrivateKey},
    {"deploy-key", Kind::PrivateKey},
    {"deploykey", Kind::PrivateKey},
    {"host_key", Kind::PrivateKey},
    {"secring.gpg", Kind::KeyStore},
    {"key3.db", Kind::KeyStore},
    {"key4.db", Kind::KeyStore},
    {".htpasswd", Kind::Password},
    {".pgpass", Kind::Password},
    {"pgpass.conf", Kind::Password},
    {".my.cnf", Kind::Password},
    {".mylogin.cnf", Kind::Password},
    {"settings-security.xml", Kind::Password},
    {".vault-token", Kind::Token},
    {"access_tokens.db", Kind::Token},
    {"token.json", Kind::Token},
    {"tokens.json", Kind::Token},
    {"id_token", Kind::Token},
    {".npmrc", Kind::Token},
    {".envrc", Kind::SecretConfig},
    {".secrets", Kind::SecretConfig},
    {".dev.vars", Kind::SecretConfig},
    {"gradle.properties", Kind::SecretConfig},
    {"pip.conf", Kind::SecretConfig},
    {"pip.ini", Kind::SecretConfig},
    {"nuget.config", Kind::SecretConfig},
    {"rclone.conf", Kind::SecretConfig},
    {"kubeconfig", Kind::SecretConfig},
    {"admin.conf", Kind::SecretConfig},
    {".s3cfg", Kind::SecretConfig},
    {".boto", Kind::SecretConfig},
    {".terraformrc", Kind::SecretConfig},
    {"terraform.rc", Kind::SecretConfig},
    {".git-credentials", Kind::Login},
    {".netrc", Kind::Login},
    {"_netrc", Kind::Login},
    {".dockercfg", Kind::Login},
    {".pypirc", Kind::Login},
    {"auth.json", Kind::Login},
    {"oauth_creds.json", Kind::Login},
    {".databrickscfg", Kind::Token},
    {".sentryclirc", Kind::Token},
}};

// Stores a tool keeps under a directory of its own: the directory (the
// parent's name, or "*" for any file there) and the file's name.
struct PlacedStore {
  std::string_view directory;
  std::string_view name;
  Kind kind;
};

constexpr std::array<PlacedStore, 29> kPlacedStores = {{
    // Subversion's cache of passwords and its server certificates' keys.
    {"svn.simple", "*", Kind::Password},
    {"svn.username", "*", Kind::Login},
    {"svn.ssl.client-passphrase", "*", Kind::Password},
    {".kube", "config", Kind::SecretConfig},
    {".m2", "settings.xml", Kind::SecretConfig},
    {"maven", "settings.xml", Kind::SecretConfig},
    {".docker", "config.json", Kind::Login},
    {".azure", "accesstokens.json", Kind::Token},
    {".azure", "msal_token_cache.json", Kind::Token},
    {"gh", "hosts.yml", Kind::Token},
    {"github-copilot", "hosts.json", Kind::Token},
    {"github-copilot", "apps.json", Kind::Token},
    {"cache", "*", Kind::Token},  // only below "sso" or "cli", see below
    {"keyrings", "*", Kind::KeyStore},
    {"wireguard", "*", Kind::KeyStore},
    {"age", "keys.txt", Kind::PrivateKey},
    {"age", "key.txt", Kind::PrivateKey},
    {"legacy_credentials", "*", Kind::Login},
    {".config", "hub", Kind::Token},
    {"glab-cli", "config.yml", Kind::Token},
    {"doctl", "config.yaml", Kind::Token},
    {"hcloud", "cli.toml", Kind::Token},
    {"gcloud", "credentials.db", Kind::Login},
    // Password managers' command-line clients: 1Password's config (its
    // account and session), Bitwarden's data (its vault and session key),
    // LastPass's session and blob.
    {"op", "config", Kind::Login},
    {".op", "config", Kind::Login},
    {"bitwarden cli", "data.json", Kind::Login},
    {"bitwarden", "data.json", Kind::Login},
    {"lpass", "*", Kind::Login},
    {".lpass", "*", Kind::Login},
}};

// True when a directory named `directory` is among the folders of `parents`.
bool credfile_below(std::string_view parents, std::string_view directory) {
  std::size_t start = 0;
  while (start <= parents.size()) {
    const std::size_t slash = parents.find('/', start);
    const std::string_view piece = parents.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece == directory) return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

std::string_view last_folder(std::string_view parents) {
  const std::size_t slash = parents.rfind('/');
  return slash == std::string_view::npos ? parents : parents.substr(slash + 1);
}

bool env_file_name(std::string_view name) {
  if (name == ".env" || name.starts_with(".env.") || name.starts_with(".env-")) return true;
  return name.size() > 4 && name.ends_with(".env");
}

// The kind a name's last word says its file holds ("pass" in
// "vault_pass", "token" in "github-token"); words are parted by '_', '-',
// '.' and blanks.
std::optional<Kind> kind_of_last_name_word(std::string_view stem) {
  constexpr std::array<NamedStore, 24> kNameWords = {{
      {"pass", Kind::Password},        {"password", Kind::Password},
      {"passwords", Kind::Password},   {"passwd", Kind::Password},
      {"passphrase", Kind::Password},  {"passphrases", Kind::Password},
      {"pwd", Kind::Password},         {"token", Kind::Token},
      {"tokens", Kind::Token},         {"apikey", Kind::Token},
      {"apikeys", Kind::Token},        {"secret", Kind::SecretConfig},
      {"secrets", Kind::SecretConfig}, {"creds", Kind::Login},
      {"credential", Kind::Login},     {"credentials", Kind::Login},
      {"mnemonic", Kind::KeyStore},    {"mnemonics", Kind::KeyStore},
      {"seedphrase", Kind::KeyStore},  {"seedwords", Kind::KeyStore},
      {"privkey", Kind::PrivateKey},   {"privkeys", Kind::PrivateKey},
      {"seckey", Kind::PrivateKey},    {"nsec", Kind::PrivateKey},
  }};
  const std::size_t cut = stem.find_last_of("_-. ");
  const std::string_view last = cut == std::string_view::npos ? stem : stem.substr(cut + 1);
  for (const NamedStore& entry : kNameWords) {
    if (last == entry.name) return entry.kind;
  }
  // Two words that name one thing: "api_key", ".api-keys", "seed-phrase",
  // "recovery_phrase".
  const std::string_view before =
      cut == std::string_view::npos ? std::string_view() : stem.substr(0, cut);
  const std::size_t cut2 = before.find_last_of("_-. ");
  const std::string_view first = cut2 == std::string_view::npos ? before : before.substr(cut2 + 1);
  if (first == "api" && (last == "key" || last == "keys")) return Kind::Token;
  if ((first == "seed" || first == "recovery" || first == "mnemonic") &&
      (last == "phrase" || last == "phrases" || last == "words"))
    return Kind::KeyStore;
  if (first == "private" && (last == "key" || last == "keys")) return Kind::PrivateKey;
  return std::nullopt;
}

// An Ethereum keystore file's name: "UTC--", the time it was made, "--"
// and the account's address of 40 hexadecimal digits (lower case here).
bool ethereum_keystore_name(std::string_view name) {
  if (!name.starts_with("utc--") || name.size() < 5 + 2 + 40) return false;
  const std::string_view address = name.substr(name.size() - 40);
  return name.substr(0, name.size() - 40).ends_with("--") &&
         std::all_of(address.begin(), address.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<Kind> kind_by_name(std::string_view name, std::string_view parents) {
  const std::string_view extension = credfile_extension(name);
  const std::string_view stem = credfile_stem(name);
  const std::string_view parent = last_folder(parents);

  // Public keyrings and the trust database beside them hold no secret.
  if (stem == "pubring" || stem == "trustedkeys" || name == "trustdb.gpg") return std::nullopt;
  // Every file in ".ssh" but the public ones; keys by their usual names.
  if (credfile_below(parents, ".ssh")) {
    if (extension == "pub" || credfile_among(kSshPublicNames, name)) return std::nullopt;
    return Kind::PrivateKey;
  }
  if (extension == "pub") return std::nullopt;
  if (credfile_below(parents, "private-keys-v1.d")) return Kind::PrivateKey;
  // The entries of pass, the standard Unix password manager: a password
  // each, encrypted.
  if ((credfile_below(parents, ".password-store") || credfile_below(parents, "password-store")) &&
      extension == "gpg")
    return Kind::Password;
  for (const NamedStore& store : kNamedStores) {
    if (name == store.name) return store.kind;
  }
  if (private_key_name(name)) return Kind::PrivateKey;
  if (name.starts_with("ssh_host_") && (name.ends_with("_key") || extension == "key"))
    return Kind::PrivateKey;
  if (name.find("deploy_key") != std::string_view::npos ||
      name.find("deploy-key") != std::string_view::npos || name.ends_with("_host_key"))
    return Kind::PrivateKey;
  if (credfile_among(kPrivateKeyExtensions, extension)) return Kind::PrivateKey;
  if (credfile_among(kKeyStoreExtensions, extension)) return Kind::KeyStore;
  if (ethereum_keystore_name(name)) return Kind::KeyStore;
  if (name.starts_with("wg") && extension == "conf" &&
      std::all_of(stem.begin() + 2, stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return Kind::KeyStore;

  for (const PlacedStore& store : kPlacedStores) {
    const bool placed = store.name == "*" ? credfile_below(parents, store.directory)
                                          : parent == store.directory && store.name == name;
    if (!placed) continue;
    if (store.directory == "cache" && !credfile_below(parents, "sso") &&
        !(credfile_below(parents, ".aws") && credfile_below(parents, "cli")))
      continue;
    return store.kind;
  }
  if (credfile_below(parents, "containers") && name == "auth.json") return Kind::Login;

  if (env_file_name(name) || name.starts_with(".dev.vars")) return Kind::SecretConfig;
  // ".secrets.toml" is read as "secrets.toml".
  const std::string_view undotted = name.starts_with('.') ? name.substr(1) : name;
  const std::string_view undotted_stem = credfile_stem(undotted);
  if (undotted_stem == "secrets" || undotted_stem == "secret" || undotted.starts_with("secrets.") ||
      undotted_stem.ends_with(".secrets"))  // "prod.secrets.json"
    return Kind::SecretConfig;
  // Every file a cluster client keeps beside its config, but its caches.
  if (parent == ".kube") return Kind::SecretConfig;
  // Wallets: "wallet.dat", "hot.wallet", "wallet.json".
  if (undotted_stem == "wallet" || extension == "wallet" || undotted_stem.ends_with("_wallet") ||
      undotted_stem.ends_with("-wallet"))
    return Kind::KeyStore;
  if (extension == "tfvars" || name.ends_with(".tfvars.json")) return Kind::SecretConfig;
  if (extension == "tfstate" || name.ends_with(".tfstate.backup")) return Kind::SecretConfig;
  if (extension == "kubeconfig") return Kind::SecretConfig;
  if (stem == "password" || stem == "passwords") return Kind::Password;
  if (name.starts_with("msal_token_cache") || name.starts_with(".yarnrc")) return Kind::Token;
  if (stem == "credentials" || name.starts_with("credentials.") ||
      name.ends_with("_credentials.json") || name.ends_with("_credentials.csv") ||
      name.ends_with("accesskeys.csv") || name == ".credentials.json")
    return Kind::Login;
  if (name.starts_with("client_secret") && extension == "json") return Kind::Login;
  if (extension == "json" && (name.find("serviceaccount") != std::string_view::npos ||
                              name.find("service-account") != std::string_view::npos ||
                              name.find("service_account") != std::string_view::npos))
    return Kind::Login;
  // A plain file whose name ends in what it holds ("vault_pass.txt",
  // ".vault-password", "github_token"), or whose extension says it
  // ("service.apikey").
  if (extension.empty() || extension == "txt") {
    if (const auto kind = kind_of_last_name_word(stem)) return kind;
  } else if (extension == "csv" || extension == "tsv") {
    // A browser's or password manager's export: "Chrome Passwords.csv",
    // Firefox's "logins.csv".
    const std::size_t cut = stem.find_last_of("_-. ");
    const std::string_view last = cut == std::string_view::npos ? stem : stem.substr(cut + 1);
    if (last == "password" || last == "passwords" || last == "logins") return Kind::Password;
  } else if (const auto kind = kind_of_last_name_word(extension)) {
    return kind;  // "prod.token", "service.apikey"
  }
  return std::nullopt;
}

// Words that say a line's secret is a password.
constexpr std::array<std::string_view, 12> kPasswordWords = {
    "password", "passwd",   "passphrase", "pwd",  "pass ",      "pass=",
    "mysql ",   "sshpass ", "密码",       "密碼", "パスワード", "비밀번호"};

bool names_a_password(std::string_view line) {
  const std::string lowered = credfile_lowered(line);
  return std::any_of(kPasswordWords.begin(), kPasswordWords.end(), [&](std::string_view word) {
    return lowered.find(word) != std::string::npos;
  });
}

bool holds_private_key_block(std::string_view text) {
  for (std::size_t at = text.find("PRIVATE KEY"); at != std::string_view::npos;
       at = text.find("PRIVATE KEY", at + 1)) {
    const std::size_t line_start = text.rfind('\n', at);
    const std::string_view before =
        text.substr(line_start == std::string_view::npos ? 0 : line_start + 1,
                    at - (line_start == std::string_view::npos ? 0 : line_start + 1));
    // "-----BEGIN RSA PRIVATE KEY-----", "---- BEGIN SSH2 ENCRYPTED PRIVATE
    // KEY ----", "-----BEGIN PGP PRIVATE KEY BLOCK-----"; also inside a JSON
    // string, where the line breaks are written "\n".
    const std::size_t begin = before.rfind("BEGIN");
    if (begin != std::string_view::npos &&
        before.substr(0, begin).find("----") != std::string_view::npos)
      return true;
  }
  if (text.find("PuTTY-User-Key-File-") != std::string_view::npos) return true;
  if (text.find("AGE-SECRET-KEY-1") != std::string_view::npos) return true;
  // A WireGuard profile.
  return text.find("[Interface]") != std::string_view::npos &&
         text.find("PrivateKey") != std::string_view::npos;
}

// Words that name a credential in the interface's languages, as a key
// written in them.
constexpr std::array<std::string_view, 8> kForeignCredentialWords = {
    "密码", "密碼", "口令", "密钥", "令牌", "パスワード", "비밀번호", "暗証番号"};

bool credfile_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// The key written right before the separator at `at`: the run of name
// characters before it, past closing quotes and blanks.
std::string_view key_before(std::string_view line, std::size_t at) {
  std::size_t end = at;
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '"' ||
                     line[end - 1] == '\'' || line[end - 1] == ']'))
    --end;
  std::size_t begin = end;
  while (begin > 0 && credfile_key_char(line[begin - 1])) --begin;
  std::string_view key = line.substr(begin, end - begin);
  while (!key.empty() && key.front() == '-') key.remove_prefix(1);
  return key;
}

// The value written after the separator at `at`: a quoted text up to its
// closing quote, else the run up to a blank or a closing mark.
std::string_view value_after(std::string_view line, std::size_t at, std::size_t width) {
  std::size_t begin = at + width;
  while (begin < line.size() && (line[begin] == ' ' || line[begin] == '\t' || line[begin] == '='))
    ++begin;
  if (begin >= line.size()) return {};
  const char quote = line[begin];
  if (quote == '"' || quote == '\'' || quote == '`') {
    const std::size_t close = line.find(quote, begin + 1);
    return line.substr(
        begin + 1, close == std::string_view::npos ? std::string_view::npos : close - begin - 1);
  }
  std::size_t end = begin;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != ',' &&
         line[end] != ';' && line[end] != '}' && line[end] != ')')
    ++end;
  return line.substr(begin, end - begin);
}

std::string_view credfile_trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// True when `value` (lower case) is a key binding: modifier keys and one
// key joined by '+' ("ctrl+shift+k", "cmd+alt+p").
bool key_binding(std::string_view value) {
  constexpr std::array<std::string_view, 12> kModifiers = {"ctrl",   "control", "shift", "alt",
                                                           "cmd",    "command", "meta",  "super",
                                                           "option", "opt",     "win",   "mod"};
  std::size_t start = 0;
  std::size_t modifiers = 0;
  for (;;) {
    const std::size_t plus = value.find('+', start);
    if (plus == std::string_view::npos) break;
    const std::string_view part = value.substr(start, plus - start);
    if (std::find(kModifiers.begin(), kModifiers.end(), part) == kModifiers.end()) return false;
    ++modifiers;
    start = plus + 1;
  }
  const std::string_view key = value.substr(start);
  return modifiers > 0 && !key.empty() && key.size() <= 9;
}

// True when `lowered` is the name of a hash, key derivation or cipher, with
// its variant or size ("sha-256", "pbkdf2_sha512", "aes-256-gcm", "hs256").
bool names_an_algorithm(std::string_view lowered) {
  constexpr std::array<std::string_view, 24> kAlgorithms = {
      "md5",     "sha",     "sha1",     "sha2",   "sha3",   "sha224", "sha256",   "sha384",
      "sha512",  "blake2b", "blake2s",  "blake3", "bcrypt", "scrypt", "yescrypt", "argon2",
      "argon2i", "argon2d", "argon2id", "pbkdf2", "hmac",   "aes",    "chacha20", "ripemd160"};
  // The value's words: letters and digits parted by '-', '_', '/' or '.'.
  bool any = false;
  std::size_t start = 0;
  while (start <= lowered.size()) {
    const std::size_t end = std::min(lowered.find_first_of("-_/.", start), lowered.size());
    const std::string_view word = lowered.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    const bool algorithm = credfile_among(kAlgorithms, word);
    // Sizes, modes and the short names of signatures: "256", "gcm", "hs256".
    const bool detail =
        std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        word == "gcm" || word == "cbc" || word == "ctr" || word == "poly1305" || word == "with" ||
        word == "hmacsha256" || word == "hmacsha512" ||
        ((word.starts_with("hs") || word.starts_with("rs") || word.starts_with("es") ||
          word.starts_with("ps")) &&
         word.size() == 5 &&
         std::all_of(word.begin() + 2, word.end(), [](char c) { return c >= '0' && c <= '9'; }));
    if (!algorithm && !detail) return false;
    any = any || algorithm || word.size() == 5;
  }
  return any;
}

// True when `value` reads as a secret written out, not as code, a
// reference or a placeholder: "hunter2-hunter2" and "s3cr3tPassw0rd" are;
// "getpass()", "os.environ['KEY']", "${DB_PASSWORD}", "<your key>",
// "your-api-key-here", "changeme", "None", "4096" and "['a', 'b']" are not.
bool literal_secret(std::string_view value) {
  if (value.size() < 6) return false;
  const char first = value.front();
  if (first == '$' || first == '<' || first == '{' || first == '[' || first == '(' ||
      first == '%' || first == '&' || first == '*' || first == '@')
    return false;
  if (value.find_first_of("()[]{}<> \t") != std::string_view::npos) return false;
  const std::string lowered = credfile_lowered(value);
  constexpr std::array<std::string_view, 9> kPlaceholders = {
      "your", "xxx", "...", "example", "placeholder", "changeme", "redacted", "dummy", "replace"};
  for (const std::string_view word : kPlaceholders) {
    if (lowered.find(word) != std::string::npos) return false;
  }
  // Words in lower case telling what to put there ("paste-token-here",
  // "insert_key_here").
  if (std::all_of(value.begin(), value.end(),
                  [](char c) { return (c >= 'a' && c <= 'z') || c == '-' || c == '_'; })) {
    constexpr std::array<std::string_view, 6> kInstructions = {"paste", "here", "insert",
                                                               "enter", "fill", "todo"};
    for (std::size_t start = 0; start <= value.size();) {
      const std::size_t end = std::min(value.find_first_of("-_", start), value.size());
      if (std::find(kInstructions.begin(), kInstructions.end(), value.substr(start, end - start)) !=
          kInstructions.end())
        return false;
      start = end + 1;
    }
  }
  // The name of a hash or cipher, as settings name the one they use
  // ("password_hash: argon2id", "PASSWORD_HASHER=pbkdf2_sha256").
  if (names_an_algorithm(lowered)) return false;
  bool letter = false;
  bool other = false;
  for (const char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      letter = true;
    } else if (c != '_' && c != '.') {
      other = true;
    }
  }
  // Identifiers and dotted names ("None", "settings.password") and bare
  // figures are no secret, nor is a key binding ("ctrl+shift+k").
  return letter && other && !key_binding(lowered);
}

constexpr std::string_view kCredfileWordBreaks = " \t\"'`=:,;()[]{}<>";

// `line` without the bodies of public SSH keys ("ssh-ed25519 AAAAC3Nz...",
// as in authorized_keys and known_hosts), which are no secret.
std::string without_public_key_bodies(std::string_view line) {
  std::string out;
  std::string_view previous;
  std::size_t start = 0;
  while (start <= line.size()) {
    const std::size_t end = std::min(line.find_first_of(kCredfileWordBreaks, start), line.size());
    const std::string_view word = line.substr(start, end - start);
    const bool body = previous.starts_with("ssh-") || previous.starts_with("ecdsa-sha2-") ||
                      previous.starts_with("sk-ssh-") || previous.starts_with("sk-ecdsa-");
    if (!body) out.append(word);
    if (end < line.size()) out.push_back(line[end]);
    if (!word.empty()) previous = word;
    start = end + 1;
  }
  return out;
}

// True when a word of `line` of 20 or more characters, taken alone, is a
// secret to the detector: a token of a known shape or a random one,
// written bare or after "Bearer".
bool holds_secret_token(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t end = std::min(line.find_first_of(kCredfileWordBreaks, start), line.size());
    if (end - start >= 20 && redact::contains_secret(line.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

// True when `line`, which the detector finds a secret in, holds one written
// out: a token of a known shape or a random token anywhere; a
// value under a credential key only when it is a literal secret; and what
// the detector finds without a key and separator (a password after "-p",
// ".netrc"'s "password X", markup) as it finds it.
bool line_holds_secret(std::string_view whole_line) {
  const std::string cleaned = without_public_key_bodies(whole_line);
  const std::string_view line(cleaned);
  if (!redact::contains_secret(line)) return false;
  if (holds_secret_token(line)) return true;
  bool keyed = false;
  for (std::size_t at = 0; at < line.size(); ++at) {
    std::size_t width = 0;
    if (line[at] == '=' && at + 1 < line.size() && line[at + 1] == '>') {
      width = 2;  // "'password' => 'x'", ":password => 'x'"
    } else if (line[at] == '=' || line[at] == ':') {
      width = 1;
    } else if (line.substr(at).starts_with("\xef\xbc\x9a") ||
               line.substr(at).starts_with("\xef\xbc\x9d")) {
      width = 3;  // a full-width colon or equals sign
    } else {
      continue;
    }
    const std::string_view key = key_before(line, at);
    const bool credential_key =
        !key.empty() && (redact::names_credential(key) ||
                         std::any_of(kForeignCredentialWords.begin(), kForeignCredentialWords.end(),
                                     [&](std::string_view word) {
                                       return key.find(word) != std::string_view::npos;
                                     }));
    if (credential_key) {
      keyed = true;
      if (literal_secret(value_after(line, at, width))) return true;
    }
    at += width - 1;
  }
  return !keyed;
}

// The regular file `file` read up to `limit` bytes, without following a
// link in its last component or waiting on something that is no file;
// nothing when it cannot be read, or when it is larger than `limit` and
// `whole` asks for all of it.
std::optional<std::string> read_regular_file(const std::filesystem::path& file, std::size_t limit,
                                             bool whole) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (whole && static_cast<std::size_t>(st.st_size) > limit)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes(whole ? static_cast<std::size_t>(st.st_size) : limit, '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  ::close(fd);
  bytes.resize(have);
  return bytes;
}

// The regular file `file` read up to the head's limit.
std::optional<std::string> read_credential_head(const std::filesystem::path& file) {
  return read_regular_file(file, kCredentialReadLimit, false);
}

// True when `path` is a manifest path that can be joined below a root: not
// empty, relative, without ".", ".." or empty components, NUL bytes or line
// breaks.
bool credfile_safe_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  if (path.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view piece = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// True when `path` is `root` or below it, both resolved.
bool credfile_lies_under(std::string_view path, std::string_view root) {
  if (!path.starts_with(root)) return false;
  if (path.size() == root.size()) return true;
  return root.back() == '/' || path[root.size()] == '/';
}

// True when `text`, read whole, is nothing but PEM blocks of certificates,
// public keys and parameters: a ".pem" of that kind holds no secret,
// whatever its name says.
bool only_public_pem_blocks(std::string_view text) {
  constexpr std::array<std::string_view, 9> kPublicLabels = {
      "CERTIFICATE",  "TRUSTED CERTIFICATE", "PUBLIC KEY",    "RSA PUBLIC KEY",
      "X509 CRL",     "CERTIFICATE REQUEST", "EC PARAMETERS", "PGP PUBLIC KEY BLOCK",
      "PGP SIGNATURE"};
  bool any_block = false;
  bool in_block = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("-----BEGIN ") && line.ends_with("-----") && !in_block) {
      const std::string_view label = line.substr(11, line.size() - 16);
      if (!credfile_among(kPublicLabels, label)) return false;
      in_block = any_block = true;
    } else if (line.starts_with("-----END ")) {
      if (!in_block) return false;
      in_block = false;
    } else if (!in_block && credfile_trimmed(line).size() > 0) {
      return false;  // text outside the blocks is read as any other file's
    }
  }
  return any_block && !in_block;
}

// UTF-16 text as UTF-8: text with a byte-order mark, or whose first bytes
// hold a NUL at every other place (the high bytes of ASCII letters).
// Nothing for other bytes.
std::optional<std::string> utf16_as_utf8(std::string_view bytes) {
  bool little = false;
  std::size_t at = 0;
  if (bytes.starts_with("\xFF\xFE")) {
    little = true;
    at = 2;
  } else if (bytes.starts_with("\xFE\xFF")) {
    at = 2;
  } else {
    const std::size_t pairs = std::min<std::size_t>(bytes.size(), 512) / 2;
    if (pairs < 4) return std::nullopt;
    std::size_t even = 0;
    std::size_t odd = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
      even += bytes[2 * i] == '\0';
      odd += bytes[2 * i + 1] == '\0';
    }
    if (odd * 10 >= pairs * 7 && even * 20 <= pairs) {
      little = true;
    } else if (!(even * 10 >= pairs * 7 && odd * 20 <= pairs)) {
      return std::nullopt;
    }
  }
  std::string out;
  out.reserve(bytes.size() / 2);
  const auto unit = [&](std::size_t i) -> std::uint32_t {
    const auto lo = static_cast<unsigned char>(bytes[little ? i : i + 1]);
    const auto hi = static_cast<unsigned char>(bytes[little ? i + 1 : i]);
    return static_cast<std::uint32_t>(hi) << 8 | lo;
  };
  for (; at + 1 < bytes.size(); at += 2) {
    std::uint32_t cp = unit(at);
    if (cp >= 0xD800 && cp < 0xDC00 && at + 3 < bytes.size()) {
      const std::uint32_t low = unit(at + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      }
    }
    if (cp == 0) {
      out.push_back(' ');
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// True when `text` holds a run of `size` characters of `alphabet` right
// after `prefix`, the run standing alone (no such character after it).
bool holds_prefixed_run(std::string_view text, std::string_view prefix, std::string_view alphabet,
                        std::size_t size) {
  for (std::size_t at = text.find(prefix); at != std::string_view::npos;
       at = text.find(prefix, at + 1)) {
    if (at > 0 && alphabet.find(text[at - 1]) != std::string_view::npos) continue;
    std::size_t end = at + prefix.size();
    while (end < text.size() && alphabet.find(text[end]) != std::string_view::npos) ++end;
    if (end - at - prefix.size() == size) return true;
  }
  return false;
}

constexpr std::string_view kBech32Chars = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::string_view kBase58Chars =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Keys written in the forms of wallets and signing tools: a bech32 secret
// key ("nsec1..."), an extended private key ("xprv..."), an old SSH
// identity, an onion service's secret key.
bool holds_identity_key(std::string_view text) {
  if (holds_prefixed_run(text, "nsec1", kBech32Chars, 58)) return true;
  for (const std::string_view prefix : {"xprv", "tprv", "yprv", "zprv", "uprv", "vprv"}) {
    if (holds_prefixed_run(text, prefix, kBase58Chars, 107)) return true;
  }
  return text.starts_with("SSH PRIVATE KEY FILE FORMAT 1.1") ||
         text.starts_with("== ed25519v1-secret: type0 ==");
}

// A key pair written as a JSON array of its 64 bytes (as Solana's tools
// keep one), and nothing else.
bool holds_byte_array_key(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '[') return false;
  int count = 0;
  std::size_t at = first + 1;
  for (;;) {
    while (at < text.size() && std::string_view(" \t\r\n").find(text[at]) != std::string_view::npos)
      ++at;
    std::size_t digits = 0;
    int value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
      value = value * 10 + (text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    ++count;
    while (at < text.size() && std::string_view(" \t\r\n").find(text[at]) != std::string_view::npos)
      ++at;
    if (at < text.size() && text[at] == ',') {
      ++at;
      continue;
    }
    if (at < text.size() && text[at] == ']') break;
    return false;
  }
  return count == 64 && text.find_first_not_of(" \t\r\n", at + 1) == std::string_view::npos;
}

// A wallet's recovery phrase: 12, 15, 18, 21 or 24 words of lower-case
// letters (numbered or not) and nothing else.
bool holds_recovery_phrase(std::string_view text) {
  int words = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() &&
           std::string_view(" \t\r\n,").find(text[end]) == std::string_view::npos)
      ++end;
    std::string_view word = text.substr(at, end - at);
    at = end;
    // "1." or "1)" before a word.
    if (std::all_of(word.begin(), word.end() - 1, [](char d) { return d >= '0' && d <= '9'; }) &&
        (word.back() == '.' || word.back() == ')'))
      continue;
    if (word.size() < 3 || word.size() > 8 ||
        !std::all_of(word.begin(), word.end(), [](char d) { return d >= 'a' && d <= 'z'; }))
      return false;
    if (++words > 24) return false;
  }
  return words >= 12 && words % 3 == 0;
}

// Lines of a system's or a web server's password file: a user name, a
// colon and a password hash in one of the crypt(3) forms or an LDAP scheme
// ("root:$6$salt$hash:19000:...", "ann:$apr1$...", "bob:{SHA}...").
bool holds_password_hashes(std::string_view text) {
  constexpr std::array<std::string_view, 13> kHashMarks = {
      "$1$", "$2a$", "$2b$",   "$2y$",    "$5$",   "$6$",   "$y$",
      "$7$", "$gy$", "$apr1$", "$argon2", "{SHA}", "{SSHA}"};
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) continue;
    const std::string_view user = line.substr(0, colon);
    if (user.find_first_of(" \t\"'=") != std::string_view::npos) continue;
    const std::string_view rest = line.substr(colon + 1);
    for (const std::string_view mark : kHashMarks) {
      if (!rest.starts_with(mark)) continue;
      const std::size_t stop = std::min(rest.find(':'), rest.size());
      if (stop >= mark.size() + 16) return true;
    }
  }
  return false;
}

// How far a file is searched for a private key past the head the content
// rule reads: a key pasted at the end of a long file is found.
constexpr std::size_t kKeySearchLimit = 16 * 1024 * 1024;

// True when the regular file `fd`, from `offset` on (up to the search
// limit), holds a private key written as text.
bool key_further_on(int fd, std::size_t offset) {
  constexpr std::size_t kChunk = 256 * 1024;
  constexpr std::size_t kOverlap = 4096;
  std::string window;
  while (offset < kKeySearchLimit) {
    std::string chunk(kChunk, '\0');
    const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    chunk.resize(static_cast<std::size_t>(got));
    offset += chunk.size();
    window += chunk;
    if (holds_private_key_block(window) ||
        window.find("PuTTY-User-Key-File-") != std::string::npos ||
        window.find("AGE-SECRET-KEY-1") != std::string::npos)
      return true;
    if (window.size() > kOverlap) window.erase(0, window.size() - kOverlap);
  }
  return false;
}

// The file at `file` read whole, up to the search limit; nothing for a
// larger one or one that cannot be read.
std::optional<std::string> read_whole_bounded(const std::filesystem::path& file) {
  return read_regular_file(file, kKeySearchLimit, true);
}

// The kind of credential a zip archive holds: an entry named as a
// credential file, or one whose first bytes hold a private key. Documents
// kept as zip archives (a presentation, an office file) hold neither.
std::optional<Kind> kind_in_archive(const std::filesystem::path& file) {
  auto bytes = read_whole_bounded(file);
  if (!bytes) return std::nullopt;
  auto archive = platform::zip::Archive::open(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!archive) return std::nullopt;
  for (std::size_t i = 0; i < archive->size() && i < 4096; ++i) {
    const platform::zip::Entry entry = archive->entry(i);
    if (!entry.name || entry.name->empty() || entry.name->back() == '/') continue;
    if (auto kind = credential_kind_of_path(*entry.name)) return kind;
    if (entry.encrypted) continue;
    std::string head;
    (void)archive->read(i, [&](std::span<const std::uint8_t> chunk) {
      const std::size_t take = std::min(chunk.size(), kCredentialReadLimit - head.size());
      head.append(reinterpret_cast<const char*>(chunk.data()), take);
      return head.size() < kCredentialReadLimit;
    });
    if (holds_private_key_block(head) || holds_identity_key(head)) return Kind::PrivateKey;
  }
  return std::nullopt;
}

// Design tokens (colours, sizes and type of a visual design), as a
// "tokens.json" holds them: values under "value" or "$value" keys.
bool design_tokens(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return false;
  return text.find("\"$value\"") != std::string_view::npos ||
         (text.find("\"value\"") != std::string_view::npos &&
          (text.find("\"type\"") != std::string_view::npos ||
           text.find("\"$type\"") != std::string_view::npos));
}

std::optional<Kind> kind_of_file(const std::filesystem::path& root, const std::string& path) {
  const std::optional<Kind> by_name = credential_kind_of_path(path);
  const std::string lowered = credfile_lowered(path);
  const std::size_t slash = lowered.rfind('/');
  const std::string_view name = without_backup_suffixes(
      slash == std::string::npos ? std::string_view(lowered)
                                 : std::string_view(lowered).substr(slash + 1));
  const std::string_view extension = credfile_extension(name);
  std::string joined = root.native();
  if (joined.back() != '/') joined += '/';
  joined += path;
  auto file = fs_read::resolve(joined);
  if (!file || !credfile_lies_under(file->native(), root.native())) return by_name;
  auto head = read_credential_head(*file);
  if (!head) return by_name;
  const bool whole = head->size() < kCredentialReadLimit;
  const bool zip = head->starts_with(std::string_view("PK\x03\x04", 4));
  const bool gzip = head->starts_with("\x1f\x8b");
  if (by_name) {
    // What the file holds clears a name that other files share: a key
    // file that holds only public keys or certificates, a presentation or
    // a document under a key's extension, a script named for the token or
    // password it handles, design tokens in a "tokens.json".
    const bool key_named = by_name == Kind::PrivateKey || by_name == Kind::KeyStore;
    if (key_named && whole && only_public_pem_blocks(*head)) return std::nullopt;
    if (key_named && extension == "key" && (zip || head->starts_with("%PDF-")))
      return zip ? kind_in_archive(*file) : std::nullopt;
    if (head->starts_with("#!") && !key_named) return credential_kind_of_text(*head);
    if (by_name == Kind::Token && design_tokens(*head) && !credential_kind_of_text(*head))
      return std::nullopt;
    return by_name;
  }
  if (zip) return kind_in_archive(*file);
  // A file compressed whole is judged by what it holds.
  if (gzip) {
    if (auto bytes = read_whole_bounded(*file)) {
      if (auto inner = platform::zip::gunzip(*bytes, kKeySearchLimit)) {
        const std::string_view text(*inner);
        if (auto kind = credential_kind_of_text(text.substr(0, kCredentialReadLimit))) return kind;
        if (holds_private_key_block(text) || holds_identity_key(text)) return Kind::PrivateKey;
      }
    }
    return std::nullopt;
  }
  if (auto kind = credential_kind_of_text(*head)) return kind;
  if (whole) return std::nullopt;
  const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  const bool key = key_further_on(fd, head->size() > 4096 ? head->size() - 4096 : 0);
  ::close(fd);
  return key ? std::optional<Kind>(Kind::PrivateKey) : std::nullopt;
}

}  // namespace

std::string_view credential_kind_name(CredentialKind kind) {
  switch (kind) {
    case Kind::PrivateKey:
      return "privateKey";
    case Kind::KeyStore:
      return "keyStore";
    case Kind::Password:
      return "password";
    case Kind::Token:
      return "token";
    case Kind::SecretConfig:
      return "secretConfig";
    case Kind::Login:
      return "login";
  }
  return "secretConfig";
}

std::optional<CredentialKind> credential_kind_of_path(std::string_view path) {
  const std::string lowered = credfile_lowered(path);
  const std::string_view whole(lowered);
  const std::size_t slash = whole.rfind('/');
  const std::string_view parents =
      slash == std::string_view::npos ? std::string_view() : whole.substr(0, slash);
  const std::string_view name =
      without_backup_suffixes(slash == std::string_view::npos ? whole : whole.substr(slash + 1));
  if (name.empty()) return std::nullopt;
  const std::string_view extension = credfile_extension(name);
  // A sharing word names a sample of a settings file ("secrets.example.yaml");
  // in a key's name it is most often a host ("wildcard.example.com.key"), and
  // a key file is held back whatever its name says of it.
  const bool key_file = credfile_among(kPrivateKeyExtensions, extension) ||
                        credfile_among(kKeyStoreExtensions, extension);
  if (!key_file && shared_shape(name)) return std::nullopt;
  if (credfile_among(kProseExtensions, extension)) return std::nullopt;
  return kind_by_name(name, parents);
}

bool credfile_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// `text` with each bare run of 20 or more ASCII letters and digits that
// stands as a word of prose or data (digests, ids, encoded data, generated
// test text) turned into "x": such a run alone does not make a file a
// credential file, though a log line holding one is masked. A run stays
// when it is a value (after ':', '=', their full-width forms or an opening
// quote, or alone on the line after a label ending in a colon) or has the
// shape of a cloud key ("AKIA", "ASIA", "AIza").
std::string without_bare_runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!credfile_alnum(text[i]) || (i > 0 && credfile_alnum(text[i - 1]))) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && credfile_alnum(text[end])) ++end;
    const std::string_view run = text.substr(i, end - i);
    const bool joined =
        (i > 0 && std::string_view("_-./+~").find(text[i - 1]) != std::string_view::npos) ||
        (end < text.size() &&
         std::string_view("_-./+~=").find(text[end]) != std::string_view::npos);
    bool value = false;
    std::size_t b = i;
    while (b > 0 && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    if (b > 0) {
      const char c = text[b - 1];
      value = c == ':' || c == '=' || c == '"' || c == '\'' ||
              (b >= 3 && (text.substr(b - 3, 3) == "\xef\xbc\x9a" ||
                          text.substr(b - 3, 3) == "\xef\xbc\x9d"));
      if (c == '\n') {
        // The line before ends with a colon: a label whose value is this.
        std::size_t e = b - 1;
        if (e > 0 && text[e - 1] == '\r') --e;
        value =
            e > 0 && (text[e - 1] == ':' || (e >= 3 && text.substr(e - 3, 3) == "\xef\xbc\x9a"));
      }
    }
    const bool cloud_key =
        run.starts_with("AKIA") || run.starts_with("ASIA") || run.starts_with("AIza");
    if (run.size() >= 20 && !joined && !value && !cloud_key) {
      out.push_back('x');
    } else {
      out.append(run);
    }
    i = end;
  }
  return out;
}

// True when `line` begins with a setting's name and its separator
// ("DB_HOST=localhost", "host: db"), not with a value that merely holds one
// ("dGVzdA==" ends in padding).
bool reads_as_setting(std::string_view line) {
  const auto name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
  };
  std::size_t at = 0;
  while (at < line.size() && name_char(line[at])) ++at;
  if (at == 0 || at >= line.size()) return false;
  std::size_t sep = at;
  while (sep < line.size() && (line[sep] == ' ' || line[sep] == '\t')) ++sep;
  if (sep >= line.size() || (line[sep] != '=' && line[sep] != ':')) return false;
  const std::string_view rest = line.substr(sep + 1);
  // A setting left empty ("DB_PASSWORD=", as a sample file holds it): its
  // name is a word or words joined by '_', '.' or '-', or names a
  // credential; padding alone after letters ends base64.
  const std::string_view name = line.substr(0, at);
  if (rest.find_first_not_of(" \t") == std::string_view::npos)
    return name.find_first_of("_.-") != std::string_view::npos || redact::names_credential(name);
  return rest.find_first_not_of("= \t") != std::string_view::npos;
}

// The cells of a line of separated values, each without the blanks and
// quotation marks around it.
std::vector<std::string_view> separated_cells(std::string_view line, char separator) {
  std::vector<std::string_view> cells;
  for (std::size_t start = 0; start <= line.size();) {
    const std::size_t end = std::min(line.find(separator, start), line.size());
    std::string_view cell = credfile_trimmed(line.substr(start, end - start));
    if (cell.size() >= 2 && (cell.front() == '"' || cell.front() == '\'') &&
        cell.back() == cell.front())
      cell = cell.substr(1, cell.size() - 2);
    cells.push_back(cell);
    start = end + 1;
  }
  return cells;
}

// A table of comma-, semicolon- or tab-separated values whose header names
// a credential column ("url,username,password", an exported password list)
// with a secret in that column on a row below it.
std::optional<CredentialKind> credential_column(std::string_view text) {
  std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::size_t end = std::min(text.find('\n', start), text.size());
  std::string_view header = text.substr(start, end - start);
  if (header.ends_with('\r')) header.remove_suffix(1);
  char separator = 0;
  std::size_t most = 0;
  for (const char candidate : {',', ';', '\t'}) {
    const auto n = static_cast<std::size_t>(std::count(header.begin(), header.end(), candidate));
    if (n > most) {
      most = n;
      separator = candidate;
    }
  }
  if (separator == 0) return std::nullopt;
  const std::vector<std::string_view> names = separated_cells(header, separator);
  std::vector<std::size_t> columns;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!names[i].empty() && redact::names_credential(names[i])) columns.push_back(i);
  if (columns.empty()) return std::nullopt;
  for (int rows = 0; rows < 64 && end < text.size(); ++rows) {
    start = end + 1;
    end = std::min(text.find('\n', start), text.size());
    std::string_view row = text.substr(start, end - start);
    if (row.ends_with('\r')) row.remove_suffix(1);
    const std::vector<std::string_view> cells = separated_cells(row, separator);
    if (cells.size() != names.size()) continue;
    for (const std::size_t column : columns)
      if (literal_secret(cells[column]))
        return names_a_password(names[column]) ? Kind::Password : Kind::Token;
  }
  return std::nullopt;
}

// Whether `text` is a keystore of JSON that holds an encrypted key: a
// "crypto" member (any letter case) with its "ciphertext" and the "kdf"
// that derives the key to it, as Ethereum's wallets write them.
bool holds_encrypted_keystore(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return false;
  const std::string lowered = credfile_lowered(text);
  return lowered.find("\"crypto\"") != std::string::npos &&
         lowered.find("\"ciphertext\"") != std::string::npos &&
         lowered.find("\"kdf\"") != std::string::npos;
}

std::optional<CredentialKind> credential_kind_of_text(std::string_view whole) {
  if (whole.empty()) return std::nullopt;
  if (auto decoded = utf16_as_utf8(whole); decoded && decoded->find('\0') == std::string::npos)
    return credential_kind_of_text(*decoded);
  // Bytes that are no text (a NUL among them) are searched only for a key
  // written into them as text.
  if (whole.find('\0') != std::string_view::npos) {
    if (holds_private_key_block(whole) || holds_identity_key(whole)) return Kind::PrivateKey;
    return std::nullopt;
  }
  if (holds_private_key_block(whole) || holds_identity_key(whole) || holds_byte_array_key(whole))
    return Kind::PrivateKey;
  if (holds_recovery_phrase(whole)) return Kind::KeyStore;
  if (holds_password_hashes(whole)) return Kind::Password;
  if (holds_encrypted_keystore(whole)) return Kind::KeyStore;
  if (const auto kind = credential_column(whole)) return kind;
  const std::string masked = without_bare_runs(whole);
  const std::string_view text(masked);
  if (!redact::contains_secret(text)) return std::nullopt;
  // The line that holds the secret says what it is. The bodies of
  // certificates and public keys are no secret.
  bool in_public_block = false;
  std::string_view previous;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("-----BEGIN ")) {
      in_public_block = line.find("CERTIFICATE") != std::string_view::npos ||
                        line.find("PUBLIC KEY") != std::string_view::npos;
      continue;
    }
    if (line.starts_with("-----END ")) {
      in_public_block = false;
      continue;
    }
    if (in_public_block) continue;
    if (line_holds_secret(line)) return names_a_password(line) ? Kind::Password : Kind::Token;
    // A value on the line after its label ("Password:" then the password);
    // a line that is itself a setting ("DB_HOST=localhost") is none.
    if (const std::string_view value = credfile_trimmed(line);
        !previous.empty() && literal_secret(value) && !reads_as_setting(value) &&
        redact::contains_secret(std::string(previous) + "\n" + std::string(line))) {
      return names_a_password(previous) ? Kind::Password : Kind::Token;
    }
    previous = line;
  }
  return std::nullopt;
}

bool is_credential_path(std::string_view path) {
  return credential_kind_of_path(path).has_value();
}

Result<std::vector<CredentialFile>> credential_files(const std::filesystem::path& root,
                                                     const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (!credfile_safe_path(path)) return Err(ErrorKind::Refused, "技能文件路径不安全");
  }
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    return Err(skill_dir_error(
        errno == ENOENT ? ErrorCode::SkillDirMissing : ErrorCode::SkillDirUnreadable,
        root.string()));
  }
  if (!S_ISDIR(st.st_mode))
    return Err(skill_dir_error(ErrorCode::SkillNotDirectory, root.string()));
  auto resolved = fs_read::resolve(root);
  if (!resolved) return Err(skill_dir_error(ErrorCode::SkillDirUnreadable, root.string()));
  // Files are read and searched by a few threads at once, each taking the
  // next path; the answer keeps the order given.
  std::vector<std::optional<Kind>> kinds(paths.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t at = next++; at < paths.size(); at = next++) {
      kinds[at] = kind_of_file(*resolved, paths[at]);
    }
  };
  const std::size_t helpers = std::min<std::size_t>(
      {paths.size() / 16, std::max(1u, std::thread::hardware_concurrency()) - 1,
       kCredentialReadThreads - 1});
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  std::vector<CredentialFile> out;
  for (std::size_t at = 0; at < paths.size(); ++at) {
    if (kinds[at]) out.push_back({paths[at], *kinds[at]});
  }
  return out;
}

std::vector<std::string> credential_paths(const records::SkillManifest& manifest,
                                          const std::filesystem::path& root) {
  std::vector<std::string> paths;
  paths.reserve(manifest.files.size());
  for (const auto& file : manifest.files) paths.push_back(file.path);
  std::vector<std::string> out;
  if (auto found = credential_files(root, paths)) {
    for (auto& file : *found) out.push_back(std::move(file.path));
  } else {
    // Unsafe paths or an unreadable root: the names still decide.
    for (const auto& path : paths) {
      if (is_credential_path(path)) out.push_back(path);
    }
  }
  return out;
}

}  // namespace tarnix::content
