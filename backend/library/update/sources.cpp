/*
 * Holds the process-wide update configuration and the checks that stand between a caller's text
 * and a request or a path. The configuration is built on first use, then copied out or replaced
 * under one mutex. build_updater ties the pieces together: key present, address parsed, address
 * trusted, key readable, and only then an Updater. The cache functions rely on the same rule for
 * version names to decide which directories pruning may remove.
 */
#include "library/update/sources.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/http.h"
#include "platform/paths.h"
#include "util/log.h"
#include "util/utf8.h"

#ifndef TARNIX_UPDATER_PUBKEY
#define TARNIX_UPDATER_PUBKEY ""
#endif

namespace tarnix::library::update {

namespace fs = std::filesystem;

std::string_view embedded_public_key() {
  return TARNIX_UPDATER_PUBKEY;
}

namespace {

// Guards current(). A function-local static is constructed on first use, so the lock also works
// when another static initialiser asks for the configuration.
std::mutex& config_mutex() {
  static std::mutex mu;
  return mu;
}

#ifdef TARNIX_UPDATER_TEST_SOURCE

constexpr std::string_view kSourcesLogTarget = "tarnix_lib::commands::app_update";

// The build's settings with those of the test configuration file in place.
Result<UpdateConfig> read_test_config(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Err("cannot read " + file);
  const auto doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Err(file + " is not a JSON object");
  // Starts from the build's values, so a key absent from the file keeps its default.
  UpdateConfig config;
  for (const auto& [key, value] : doc.items()) {
    // A value of another type falls through to a refusal: the number 1 is not a string, and the
    // string "true" reaches the final else because allowLoopback is no text setting.
    if (key == "allowLoopback" && value.is_boolean()) {
      config.allow_loopback = value.get<bool>();
      continue;
    }
    if (!value.is_string()) return Err(file + ": " + key + " is not a setting");
    const auto text = value.get<std::string>();
    if (key == "trustedHosts") {
      config.trusted_hosts = text;
    } else if (key == "publicKey") {
      config.public_key = text;
    } else if (key == "caFile") {
      config.ca_file = text;
    } else if (key == "installPrefix") {
      config.install_prefix = text;
    } else if (key == "cacheDir") {
      config.cache_dir = text;
    } else if (key == "releaseEndpoint") {
      config.release_endpoint = text;
    } else {
      // One unknown key rejects the whole file, so a misspelt name cannot leave a default silently
      // in force.
      return Err(file + ": " + key + " is not a setting");
    }
  }
  return config;
}

UpdateConfig initial_config() {
  // getenv needs a terminated C string, which a string_view does not promise; hence the temporary
  // std::string.
  const char* file = std::getenv(std::string(kTestConfigVariable).c_str());
  if (file == nullptr || *file == '\0') return {};
  auto config = read_test_config(file);
  if (!config) {
    log::error(kSourcesLogTarget, "the updater's test configuration is unusable: {}",
               config.error());
    return {};
  }
  log::warn(kSourcesLogTarget, "the updater uses the test configuration {}", file);
  return std::move(*config);
}

#else

UpdateConfig initial_config() {
  return {};
}

#endif

// Call it with config_mutex() held, and do not keep the reference after unlocking:
// set_update_config assigns to the same object. The environment is consulted at most once, when
// the static is initialised.
UpdateConfig& current() {
  static UpdateConfig config = initial_config();
  return config;
}

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative char values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "%" is not in the set, so a path with an escape such as "%2F" fails the endpoint check instead
// of being decoded.
bool path_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '/' ||
         c == '_';
}

}  // namespace

UpdateConfig update_config() {
  std::lock_guard lock(config_mutex());
  return current();
}

void set_update_config(UpdateConfig config) {
  std::lock_guard lock(config_mutex());
  current() = std::move(config);
}

Result<Url> parse_url(std::string_view text) {
  const std::string owned(text);
  // A C-string reader would see only the part before a NUL, so such a text is refused whole. The
  // explicit length 1 is needed: built from the literal alone, the view would be empty and match
  // nothing.
  if (owned.find_first_of(std::string_view("\0", 1)) != std::string::npos) return Err("");
  // Two kinds of failure: the macro passes on the client's own error with its text, while a text
  // that is no URL yields an empty one. Callers choose their message by that difference.
  TARNIX_TRY(auto parsed, platform::http::parse_url(owned));
  if (!parsed) return Err("");
  Url url;
  url.text = std::move(parsed->url);
  // Lower case lets the later checks compare exactly; entries in trusted_hosts must be in lower
  // case themselves.
  url.scheme = lower(std::move(parsed->scheme));
  url.host = lower(std::move(parsed->host));
  url.user = std::move(parsed->user);
  url.password = std::move(parsed->password);
  url.path = std::move(parsed->path);
  if (url.scheme.empty()) return Err("");
  return url;
}

json::Json interface_update_source(const UpdateConfig& config) {
  if (config.release_endpoint.empty()) return json::Json(nullptr);
  std::vector<std::string> hosts;
  std::string_view rest = config.trusted_hosts;
  // Takes one host per round and drops empty pieces: "a,,b" gives a, an empty piece that is
  // skipped, then b. Without a comma, substr(0, npos) is the whole rest and the loop ends.
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto host = rest.substr(0, comma);
    if (!host.empty()) hosts.emplace_back(host);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  json::Json out = json::Json::object();
  out["releaseEndpoint"] = config.release_endpoint;
  out["trustedHosts"] = json::Json(hosts);
  return out;
}

Result<void> validate_download_endpoint(const Url& url, std::string_view file_name,
                                        std::string_view label, const UpdateConfig& config) {
  // The leading slash makes the file name a whole path component: "/x/latest.json" passes,
  // "/x/my-latest.json" does not.
  const std::string suffix = "/" + std::string(file_name);
  const bool path_ok = !url.path.empty() && url.path.starts_with('/') &&
                       url.path.ends_with(suffix) &&
                       std::all_of(url.path.begin(), url.path.end(), path_char);
  bool host_ok = false;
  std::string_view hosts = config.trusted_hosts;
  // Split at the first comma only, into at most two hosts. With a single host the second piece is
  // empty and is skipped, so a URL without a host matches nothing.
  const auto comma = hosts.find(',');
  for (auto host : {hosts.substr(0, comma),
                    comma == std::string_view::npos ? std::string_view() : hosts.substr(comma + 1)})
    if (!host.empty() && url.host == host) host_ok = true;
  if (path_ok && url.scheme == "https" && host_ok && url.user.empty() && url.password.empty())
    return Ok();
  return Err(ErrorKind::Refused,
             std::string(label) + "必须是受信任更新源的 HTTPS " + std::string(file_name));
}

Result<void> validate_version_component(std::string_view text) {
  // The accepted text becomes one directory name in the cache. "." and ".." consist of allowed
  // characters but would name the cache itself or its parent, so they are excluded by name; a
  // slash is not in the set.
  const bool ok = !text.empty() && text != "." && text != ".." &&
                  std::all_of(text.begin(), text.end(), [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' ||
                           c == '.' || c == '_';
                  });
  if (!ok) return Err("更新版本号包含非法字符");
  return Ok();
}

Result<Updater> build_updater(std::string_view endpoint, const UpdateConfig& config) {
  // Key files tend to end in a newline; trimming first makes a key of nothing but white space
  // count as not configured.
  std::string_view key_text = config.public_key;
  while (!key_text.empty() && std::isspace(static_cast<unsigned char>(key_text.front())))
    key_text.remove_prefix(1);
  while (!key_text.empty() && std::isspace(static_cast<unsigned char>(key_text.back())))
    key_text.remove_suffix(1);
  if (key_text.empty()) return Err("当前构建未配置 updater 签名公钥");
  const auto url = parse_url(endpoint);
  if (!url) return Err(url.error().text().empty() ? Error("更新清单地址无效") : url.error());
  TARNIX_CHECK(validate_download_endpoint(*url, "latest.json", "更新清单", config));
  TARNIX_TRY(auto key, platform::signature::parse_public_key(key_text));
  UpdaterSettings settings;
  // The parsed text, which is the form just checked, is requested rather than the caller's string.
  settings.endpoint = url->text;
  settings.key = key;
  settings.current_version = config.current_version;
  settings.install_prefix = config.install_prefix;
  settings.ca_file = config.ca_file;
  settings.allow_loopback = config.allow_loopback;
  return Updater(std::move(settings));
}

Result<fs::path> update_cache_dir(const UpdateConfig& config) {
  // A directory of its own keeps pruning and clearing away from whatever else the application
  // caches.
  if (!config.cache_dir.empty()) return config.cache_dir / "app-updates";
  auto cache = platform::paths::app_cache_dir();
  if (!cache) return Err(cache.error().with_context("更新缓存目录不可用: "));
  return *cache / "app-updates";
}

// With keep "<cache>/1.3.0", a directory "<cache>/1.2.0" goes and 1.3.0 stays. The parameter fs
// does not hide the namespace alias: before "::" only namespaces and types are looked up, so
// fs::path and fs.remove_all are different things.
void prune_other_versions(const fs::path& keep, fs_seam::FileSystem& fs) {
  const fs::path parent = keep.parent_path();
  // A bare relative name has no parent to list.
  if (parent.empty()) return;
  std::error_code error;
  fs::directory_iterator it(parent, error);
  if (error) return;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path path = it->path();
    if (path.lexically_normal() == keep.lexically_normal()) continue;
    if (!validate_version_component(utf8::lossy(path.filename().native()))) continue;
    std::error_code status_error;
    // symlink_status looks at the link itself, so a link to a directory is not taken for one and
    // its target is left alone.
    const auto status = fs::symlink_status(path, status_error);
    if (status_error || !fs::is_directory(status)) continue;
    (void)fs.remove_all(path);  // what cannot be removed stays
  }
}

}  // namespace tarnix::library::update
