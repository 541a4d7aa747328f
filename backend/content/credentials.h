// The files of a skill that usually hold credentials: private keys, key
// stores, environment files and the credential stores of package registries,
// cloud command-line tools, clusters and databases.
//
// Every upload leaves them out unless the user keeps them in, and what the
// upload left out belongs to the device: an update or roll-back from the
// cloud keeps such a file where it is. The rule is by kind, not by a list of
// a few names: a name is folded to lower case (ASCII letters only) and
// judged by its form, its extension and, for the stores that a tool keeps
// under a directory of its own (".aws/credentials", ".kube/config"), the
// directory holding it. Pure, never fails, safe on any thread. Defined
// beside the other name rules, in content/ignore.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/manifest_types.h"

namespace tarnix::content {

// True when the file at the relative, "/"-separated manifest `path` usually
// holds a credential:
//   - an SSH or similar private key named "id_<anything>", except a public
//     key ("id_rsa.pub"), and any file under a GnuPG "private-keys-v1.d";
//   - private keys and key stores by extension (.pem, .key, .p8, .p12, .pfx,
//     .jks, .keystore, .bks, .ppk, .gpg, .kdbx, .keychain, .keychain-db);
//   - environment files: ".env", ".env.<anything>" (except the shapes meant
//     for sharing: example, sample, template, dist, defaults, and those
//     ending in one of them), ".envrc" and "<name>.env";
//   - credential stores by name: ".npmrc", ".pypirc", ".netrc", "_netrc",
//     ".git-credentials", ".dockercfg", ".pgpass", ".my.cnf", ".mylogin.cnf",
//     ".htpasswd", ".vault-token", ".s3cfg", ".boto", ".terraformrc",
//     "terraform.rc", "credentials", "credentials.json", "credentials.db",
//     "access_tokens.db", "application_default_credentials.json",
//     "msal_token_cache.json", "msal_token_cache.bin", "kubeconfig", and
//     "client_secret*.json";
//   - Terraform state: "*.tfstate" and "*.tfstate.backup";
//   - a tool's store in its own directory: ".kube/config",
//     ".docker/config.json", ".azure/accesstokens.json",
//     ".cargo/credentials.toml", ".gem/credentials" and any file under
//     "gcloud/legacy_credentials".
// Ordinary files (README.md, key.md, monkey.py, id.txt, id_rsa.pub) are not.
bool is_credential_path(std::string_view path);

// The paths of `manifest`'s files that is_credential_path marks, in
// manifest order.
std::vector<std::string> credential_paths(const records::SkillManifest& manifest);

}  // namespace tarnix::content
