#include "content/ignore.h"

#include "content/credentials.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace tarnix::content {

namespace {

std::string ascii_lower(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  const std::string lowered = ascii_lower(name);
  return std::find(names.begin(), names.end(), std::string_view(lowered)) != names.end();
}

constexpr std::array<std::string_view, 4> kArtifactNames = {"__macosx", ".ds_store", "thumbs.db",
                                                            "desktop.ini"};

constexpr std::array<std::string_view, 26> kAgentMetadataDirs = {
    ".pi",          ".roo",         ".dsh",      ".qwen",     ".trae",      ".grok",
    ".kimi",        ".kilo",        ".warp",     ".codex",    ".qoder",     ".cline",
    ".zcode",       ".claude",      ".gemini",   ".cursor",   ".hermes",    ".vscode",
    ".augment",     ".opencode",    ".windsurf", ".openclaw", ".codebuddy", ".workbuddy",
    ".antigravity", ".augment-code"};

constexpr std::array<std::string_view, 18> kContentDirs = {
    ".hg",    ".git",   ".svn",    "venv",        "dist",        ".yarn",
    ".venv",  "build",  ".next",   ".nuxt",       "target",      "output",
    ".turbo", ".cache", ".spaces", ".pnpm-store", "__pycache__", "node_modules"};

constexpr std::array<std::string_view, 2> kLibraryDiscoveryDirs = {"__pycache__", "node_modules"};

}  // namespace

bool is_ignored_artifact_path(const std::filesystem::path& path) {
  // The final component as Rust's Path::file_name sees it: none for an
  // empty path, a root, or a path ending in "..".
  const std::string& text = path.native();
  std::string_view view(text);
  while (view.size() > 1 && view.back() == '/') view.remove_suffix(1);
  if (view.empty() || view == "/") return false;
  const auto slash = view.rfind('/');
  std::string_view name = slash == std::string_view::npos ? view : view.substr(slash + 1);
  if (name == "..") return false;
  if (name == ".") {
    // "a/." names "a"; a lone "." names nothing.
    if (slash == std::string_view::npos) return false;
    return is_ignored_artifact_path(std::filesystem::path(std::string(view.substr(0, slash))));
  }
  return is_ignored_artifact_name(name);
}

bool is_ignored_artifact_name(std::string_view name) {
  if (name.starts_with("._")) return true;
  if (name.size() < 8 || name.size() > 11) return false;  // the lengths of the listed names
  return listed(kArtifactNames, name);
}

bool is_agent_metadata_directory(std::string_view name) {
  return listed(kAgentMetadataDirs, name);
}

bool is_kept_manifest_path(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view piece = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (is_ignored_artifact_name(piece)) return false;
    if (slash == std::string_view::npos) return true;
    if (ignore::is_ignored_content_directory(piece) || is_agent_metadata_directory(piece)) {
      return false;
    }
    start = slash + 1;
  }
}

namespace ignore {

bool is_ignored_content_directory(std::string_view name) {
  return listed(kContentDirs, name);
}

bool is_ignored_library_discovery_directory(std::string_view name) {
  return listed(kLibraryDiscoveryDirs, name);
}

}  // namespace ignore

// ---- Credential files (content/credentials.h) ---------------------------
namespace {

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

constexpr std::array<std::string_view, 24> kCredentialNames = {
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
    "terraform.rc",
    ".envrc",
    "credentials",
    "credentials.json",
    "credentials.db",
    "access_tokens.db",
    "application_default_credentials.json",
    "msal_token_cache.json",
    "msal_token_cache.bin",
    "kubeconfig",
};

constexpr std::array<std::string_view, 13> kKeyExtensions = {
    ".pem", ".key", ".p8",  ".p12",  ".pfx",      ".jks",         ".keystore",
    ".bks", ".ppk", ".gpg", ".kdbx", ".keychain", ".keychain-db",
};

// The shapes of an environment file meant for sharing.
constexpr std::array<std::string_view, 5> kSharedEnvWords = {"example", "sample", "template",
                                                             "dist", "defaults"};

// A directory and the file name a tool keeps its credentials under there.
struct ToolStore {
  std::string_view directory;
  std::string_view name;
};

constexpr std::array<ToolStore, 5> kToolStores = {{
    {".kube", "config"},
    {".docker", "config.json"},
    {".azure", "accesstokens.json"},
    {".cargo", "credentials.toml"},
    {".gem", "credentials"},
}};

bool shared_env_shape(std::string_view rest) {
  // ".env.example", ".env.local.example", ".env.example.local"...
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t dot = rest.find('.', start);
    const std::string_view word =
        rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (among(kSharedEnvWords, word)) return true;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

bool env_file(std::string_view name) {
  if (name == ".env") return true;
  if (name.starts_with(".env.")) return !shared_env_shape(name.substr(5));
  // "production.env"; a lone ".env" is handled above.
  return name.size() > 4 && name.ends_with(".env");
}

}  // namespace

bool is_credential_path(std::string_view path) {
  const std::string lowered = ascii_lowered(path);
  const std::string_view whole(lowered);
  const std::size_t slash = whole.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
  const std::string_view parents =
      slash == std::string_view::npos ? std::string_view() : whole.substr(0, slash);
  const std::size_t parent_slash = parents.rfind('/');
  const std::string_view parent =
      parent_slash == std::string_view::npos ? parents : parents.substr(parent_slash + 1);
  if (name.empty()) return false;

  if (name.starts_with("id_")) return !name.ends_with(".pub");
  if (env_file(name) || among(kCredentialNames, name)) return true;
  for (const std::string_view extension : kKeyExtensions) {
    if (name.size() > extension.size() && name.ends_with(extension)) return true;
  }
  if (name.ends_with(".tfstate") || name.ends_with(".tfstate.backup")) return true;
  if (name.starts_with("client_secret") && name.ends_with(".json")) return true;
  for (const ToolStore& store : kToolStores) {
    if (parent == store.directory && name == store.name) return true;
  }
  // Every file of a directory that holds only secrets.
  const auto below = [&](std::string_view directory) {
    const std::string inner = "/" + std::string(directory) + "/";
    const std::string lead = std::string(directory) + "/";
    return whole.starts_with(lead) || whole.find(inner) != std::string_view::npos;
  };
  return below("private-keys-v1.d") || below("gcloud/legacy_credentials");
}

std::vector<std::string> credential_paths(const records::SkillManifest& manifest) {
  std::vector<std::string> out;
  for (const auto& file : manifest.files) {
    if (is_credential_path(file.path)) out.push_back(file.path);
  }
  return out;
}

}  // namespace tarnix::content
