// The files of a skill that hold credentials: private keys, key stores,
// passwords, tokens, secret configuration and login stores.
//
// Every upload leaves them out unless the user keeps them in, and what the
// upload left out belongs to the device: an update or roll-back from the
// cloud keeps such a file where it is. A file is judged by its name, its
// place and its kind, and by what it holds: the first kCredentialReadLimit
// bytes of a text file (UTF-8, or UTF-16 read as such) are searched for
// private keys, wallets' keys and recovery phrases, password hashes and the
// credentials redact::contains_secret() finds, so a file named "notes" that
// holds a key is a credential file too; the rest of a longer file (up to
// 16 MiB), bytes that are no text and the entries of a zip archive are
// searched for private keys. Where a name is shared by ordinary files, what
// the file holds decides: a key file holding only public keys or
// certificates, a presentation under a key's extension, a script (its
// first line "#!") named for the token or password it handles and design
// tokens in a "tokens.json" hold no secret.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/manifest_types.h"
#include "util/result.h"

namespace tarnix::content {

// Why a file is held back; the page names it ("含私钥", "含密钥库", ...).
enum class CredentialKind {
  PrivateKey,    // "privateKey": an SSH, TLS, PGP or age private key
  KeyStore,      // "keyStore": a key store, keyring, VPN or WireGuard profile
  Password,      // "password": a password store or assignment
  Token,         // "token": an access token, token cache or registry token
  SecretConfig,  // "secretConfig": environment and secret variable files
  Login,         // "login": a login store of a cloud, registry or tool
};

// The wire name of `kind`, as in the comments above.
std::string_view credential_kind_name(CredentialKind kind);

// How much of a file the content rule reads: 64 KiB.
inline constexpr std::size_t kCredentialReadLimit = 64 * 1024;

// The kind of credential the file at the relative, "/"-separated manifest
// `path` holds by its name and place alone; nothing when its name says
// nothing. Names are folded to lower case (ASCII letters only). Pure.
//   ".ssh/github", "deploy_key", "id_ed25519"  -> PrivateKey ("*.pub",
//       "known_hosts", "config" and "authorized_keys" in ".ssh" are not)
//   "signing.pkcs12", "app.jceks", "wg0.conf"   -> KeyStore
//   ".pgpass", "settings-security.xml", ".password-store/x.gpg" -> Password
//   ".npmrc", ".config/gh/hosts.yml", "token.json" -> Token
//   ".env", "secrets.yaml", "terraform.tfvars"  -> SecretConfig
//   ".aws/credentials", "serviceAccountKey.json" -> Login
//   ".config/op/config", ".config/Bitwarden CLI/data.json", "lpass/*" -> Login
//   backup copies ("~", ".bak", ".old", ".orig", ".save") of any of them
//   as their original; shapes meant for sharing (".env.example",
//   "sample.env", "secrets.yaml.template") and documents or code
//   ("docs/id_token.md", "src/id_utils.py", "secrets.py") are not.
std::optional<CredentialKind> credential_kind_of_path(std::string_view path);

// The kind of credential `text` (a file's first bytes) holds: PrivateKey
// for a private-key block (PEM, OpenSSH, PGP, SSH2, PuTTY, age, WireGuard),
// a bech32 or extended private key, an old SSH identity, an onion
// service's key or a key pair written as a JSON array of 64 bytes;
// KeyStore for an encrypted key store or a wallet's recovery phrase;
// Password for lines of password hashes; Password or Token for what
// redact::contains_secret() finds, by whether the line holding it names a
// password. UTF-16 text is read as its characters; bytes holding a NUL
// otherwise (a binary file) only for private keys. Nothing for nothing
// secret.
std::optional<CredentialKind> credential_kind_of_text(std::string_view text);

// True when credential_kind_of_path() names a kind for `path`.
bool is_credential_path(std::string_view path);

struct CredentialFile {
  std::string path;
  CredentialKind kind;
};

// The files among the manifest `paths` below the skill directory `root`
// that hold credentials, in the order given, each with its kind: by name
// and place first, else by the first kCredentialReadLimit bytes of the
// file. A path is read only when, with its links followed, it is a regular
// file inside `root`; one that cannot be read is judged by its name.
// Errors:
//   "技能文件路径不安全"       a path empty, absolute, holding "..", an empty
//                             component, a NUL byte or a line break
//   content::skill_dir_error's   the root is missing, no directory or
//                                cannot be resolved
Result<std::vector<CredentialFile>> credential_files(const std::filesystem::path& root,
                                                     const std::vector<std::string>& paths);

// The paths of `manifest`'s files that hold credentials, as
// credential_files() finds them below `root`, in manifest order.
std::vector<std::string> credential_paths(const records::SkillManifest& manifest,
                                          const std::filesystem::path& root);

}  // namespace tarnix::content
