/*
 * Checks the rules that decide which files of a skill are left out, from names and paths alone,
 * except for the last test, which also reads files. It covers junk files left by operating
 * systems, directories skipped while walking, manifest paths that a walk would not have reached,
 * and paths that look like credentials. The tests are mostly tables of matches next to near
 * misses, so a rule that becomes too wide fails as surely as one that becomes too narrow.
 */
#include "content/ignore.h"

#include "content/credentials.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tarnix::content {
namespace {

TEST(IgnoredArtifactPath, TestsTheFinalComponentIgnoringAsciiCase) {
  struct Case {
    std::string path;
    bool ignored;
  };
  // A trailing slash or "/." is dropped before the last component is taken, so
  // "/skill/.ds_store/." still counts. A path ending in ".." has no last name to test and is not
  // ignored, whatever comes before it.
  const std::vector<Case> cases = {
      {"/skill/.DS_Store", true},
      {"THUMBS.DB", true},
      {"dir/desktop.ini", true},
      {"__MACOSX", true},
      {"a/._notes.md", true},
      {"._", true},
      {"/skill/__MACOSX/", true},
      {"/skill/.ds_store/.", true},
      {"/skill/readme.md", false},
      {"/skill/_.notes", false},
      {"/skill/.DS_Store.bak", false},
      {"/", false},
      {"", false},
      {".", false},
      {"/skill/._x/..", false},
      // Only ASCII letters fold: a dotless capital I is another name.
      {"THUMBS.DB\xC4\xB0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_ignored_artifact_path(c.path), c.ignored) << c.path;
  }
  // The name variant gets a bare component. The prefix "._" is enough by itself, with nothing
  // after it.
  for (const char* name : {"__MACOSX", ".DS_Store", "thumbs.db", "Desktop.INI", "._x", "._"}) {
    EXPECT_TRUE(is_ignored_artifact_name(name)) << name;
  }
  // The prefix must stand at the start, so "x._y" passes, and the full names must match to the
  // end, so ".ds_store2" passes as well.
  for (const char* name : {"__macos", ".ds_store2", "x._y", "desktop.in", ""}) {
    EXPECT_FALSE(is_ignored_artifact_name(name)) << name;
  }
}

TEST(NamePredicates, MatchTheirListsExactlyIgnoringAsciiCase) {
  for (const char* name : {".claude", ".CODEX", ".Cursor", ".augment-code", ".vscode", ".pi",
                           ".antigravity", ".workbuddy", ".dsh"}) {
    EXPECT_TRUE(is_agent_metadata_directory(name)) << name;
  }
  for (const char* name : {".github", ".config", "claude", ".claude-x", ".agents", ""}) {
    EXPECT_FALSE(is_agent_metadata_directory(name)) << name;
  }

  for (const char* name : {".git", "Node_Modules", "__pycache__", ".SPACES", "build", "Target",
                           "output", ".pnpm-store", ".venv", "venv", ".turbo", ".cache", ".hg",
                           ".svn", "dist", ".yarn", ".next", ".nuxt"}) {
    EXPECT_TRUE(ignore::is_ignored_content_directory(name)) << name;
  }
  // Agent directories such as .claude are not on this list; they have their own predicate above. A
  // caller that wants both skipped has to ask both.
  for (const char* name : {".github", ".config", "builds", "node_module", "src", ".claude"}) {
    EXPECT_FALSE(ignore::is_ignored_content_directory(name)) << name;
  }

  // This list is narrower than the content one: .git and build are ignored there but not here, so
  // the two predicates cannot stand in for each other.
  EXPECT_TRUE(ignore::is_ignored_library_discovery_directory("node_modules"));
  EXPECT_TRUE(ignore::is_ignored_library_discovery_directory("__PyCache__"));
  EXPECT_FALSE(ignore::is_ignored_library_discovery_directory(".git"));
  EXPECT_FALSE(ignore::is_ignored_library_discovery_directory("build"));
}

TEST(KeptManifestPaths, LeaveOutWhatAWalkOfTheDirectoryWouldSkip) {
  struct Case {
    const char* path;
    bool kept;
  };
  // The directory rules apply only to the components before the last, since a manifest lists
  // files: "docs/build/out.txt" is dropped, but a file called "build" stays. The artifact rules
  // apply to the file name too, so "docs/Thumbs.db" is dropped.
  for (const Case& c : std::initializer_list<Case>{
           {"SKILL.md", true},
           {"docs/guide.md", true},
           {"build", true},         // a file named like an ignored directory
           {"docs/.git", true},     // the same, deeper
           {"docs/.claude", true},  // and like an agent metadata directory
           {".DS_Store", false},
           {"docs/Thumbs.db", false},
           {"docs/._guide.md", false},
           {"__MACOSX/SKILL.md", false},
           {".git/config", false},
           {"node_modules/x/index.js", false},
           {"docs/build/out.txt", false},
           {".claude/settings.json", false},
           {"a/.Codex/b/c.md", false},
           {".github/workflows/ci.yml", true},
       }) {
    EXPECT_EQ(is_kept_manifest_path(c.path), c.kept) << c.path;
  }
}

TEST(CredentialPath, MarksKeysAndCredentialStoresByTheirKind) {
  // A match can come from the whole name, from a prefix or ending, or from the place. A file
  // called "config" is a credential inside .kube but ordinary by itself in the table below, and a
  // file in private-keys-v1.d needs no telling ending. Letter case does not matter.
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

  // Near misses that must stay ordinary. The public half of a key pair passes through its .pub
  // ending, and a template ending wins even after a real one, as in ".env.local.example".
  // "docker/config.json" lacks the leading dot of the directory that would make it a credential.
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
  testing::TempDir root;
  records::SkillManifest manifest;
  for (const char* path :
       {".env", "SKILL.md", "keys/id_ed25519", "keys/id_ed25519.pub", ".npmrc", "notes"}) {
    std::filesystem::create_directories((root / path).parent_path());
    // Only "notes" gets text with a password, and its name gives nothing away, so finding it
    // proves that the contents are read under the root. The others hold a harmless line and are
    // judged by name or place.
    std::ofstream(root / path) << (std::string(path) == "notes" ? "db password: hunter2-rotated\n"
                                                                : "# a file\n");
    // The recorded hash and size do not match the files just written; the expected list does not
    // depend on them.
    manifest.files.push_back({path, std::string(64, 'a'), 1, std::nullopt, false});
  }
  EXPECT_EQ(credential_paths(manifest, root.path()),
            (std::vector<std::string>{".env", "keys/id_ed25519", ".npmrc", "notes"}));
}

}  // namespace
}  // namespace tarnix::content
