#include "content/credentials.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnix::content {
namespace {

TEST(CredentialPath, MarksKeysAndCredentialStoresByTheirKind) {
  const std::vector<std::string> credentials = {
      "id_rsa",
      "id_ed25519",
      "keys/id_ecdsa_sk",
      "id_rsa.old",
      "ID_DSA",
      "deploy/id_github",
      "server.pem",
      "tls/private.key",
      "AuthKey_ABC123.p8",
      "cert.p12",
      "client.PFX",
      "release.jks",
      "android.keystore",
      "putty.ppk",
      "secring.gpg",
      "vault.kdbx",
      "login.keychain-db",
      ".env",
      ".env.local",
      ".ENV.Production",
      "config/.env.staging",
      "production.env",
      ".envrc",
      ".npmrc",
      ".pypirc",
      ".netrc",
      "_netrc",
      ".git-credentials",
      ".dockercfg",
      ".pgpass",
      ".my.cnf",
      ".mylogin.cnf",
      ".htpasswd",
      ".vault-token",
      ".s3cfg",
      ".boto",
      ".terraformrc",
      "terraform.tfstate",
      "infra/terraform.tfstate.backup",
      "prod.tfstate",
      ".aws/credentials",
      ".kube/config",
      "kubeconfig",
      ".docker/config.json",
      ".azure/accessTokens.json",
      ".cargo/credentials.toml",
      "gcloud/application_default_credentials.json",
      ".config/gcloud/credentials.db",
      ".config/gcloud/access_tokens.db",
      ".config/gcloud/legacy_credentials/me@example.com/adc.json",
      "client_secret_1234.apps.googleusercontent.com.json",
      "credentials.json",
      ".gnupg/private-keys-v1.d/ABCD.key",
      ".gnupg/private-keys-v1.d/ABCD",
  };
  for (const auto& path : credentials) EXPECT_TRUE(is_credential_path(path)) << path;

  const std::vector<std::string> ordinary = {
      "SKILL.md",
      "README.md",
      "key.md",
      "keys.md",
      "monkey.py",
      "id.txt",
      "ids.json",
      "grid_rsa.md",
      "id_rsa.pub",
      "keys/id_ed25519.PUB",
      ".env.example",
      ".env.sample",
      ".env.template",
      ".env.dist",
      ".env.defaults",
      ".env.local.example",
      "env.md",
      "environment.md",
      ".environment",
      "docs/credentials.md",
      "scripts/keygen.sh",
      "src/keyboard.ts",
      "config",
      "config.json",
      ".kube/cache/discovery.json",
      "docker/config.json",
      "terraform.tf",
      "variables.tfvars.md",
      "pem.md",
      "a.pem.md",
      "tokenizer.json",
      "",
  };
  for (const auto& path : ordinary) EXPECT_FALSE(is_credential_path(path)) << path;
}

TEST(CredentialPath, ListsTheManifestsCredentialFilesInManifestOrder) {
  records::SkillManifest manifest;
  for (const char* path : {".env", "SKILL.md", "keys/id_ed25519", "keys/id_ed25519.pub", ".npmrc"}) {
    manifest.files.push_back({path, std::string(64, 'a'), 1, std::nullopt, false});
  }
  EXPECT_EQ(credential_paths(manifest),
            (std::vector<std::string>{".env", "keys/id_ed25519", ".npmrc"}));
}

}  // namespace
}  // namespace tarnix::content
