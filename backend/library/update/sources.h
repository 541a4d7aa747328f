// What every update command shares: the trusted update sources, the version
// texts that may name a cache directory, the updater for one manifest
// address, the update cache and its pruning.
//
// Build settings, in this one place: the release hosts (kTrustedHosts) and
// the public key that verifies releases (the CMake setting
// TARNIX_UPDATER_PUBKEY, the Base64 text of a minisign public-key file; a
// build without it reports updates as unavailable and never downloads).
//
// The release build uses these settings and never reads them from the
// environment. Tests (and test tools) replace them through
// set_update_config() to point the updater at loopback servers presenting a
// test CA and at packages signed with a key of their own.
//
// A test build (CMake TARNIX_UPDATER_TEST_SOURCE, which a build embedding the
// release key cannot have) also takes them, in every process of the app and
// in ipc-call, from the JSON file that the environment variable
// kTestConfigVariable names when the configuration is first used:
//   {"trustedHosts": "127.0.0.1",        replaces the release hosts
//    "publicKey": "<Base64 text>",       replaces the release key
//    "caFile": "/tmp/.../ca.pem",        optional: trusts this CA alone
//    "allowLoopback": true,              optional: packages on loopback hosts
//    "installPrefix": "/tmp/.../prefix", optional
//    "cacheDir": "/tmp/.../cache",       optional
//    "releaseEndpoint": "https://127.0.0.1:PORT/.../release.json"}
//                                        optional: the interface's checks
//                                        read this release document
// A file that cannot be read or holds anything else is logged as an error
// and leaves the build's settings in place.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "library/update/updater.h"
#include "util/json.h"
#include "util/result.h"
#include "util/version.h"

namespace tarnix::library::update {

// The maker's web host, then its download host, separated by one comma.
inline constexpr std::string_view kTrustedHosts = "brevandor.app,dl.brevandor.app";
// The release signing key's public half (empty when the build has none).
std::string_view embedded_public_key();

struct UpdateConfig {
  std::string trusted_hosts = std::string(kTrustedHosts);
  std::string public_key = std::string(embedded_public_key());
  // The running application's version, which the updater compares against.
  std::string current_version = std::string(version::app_version());
  // Where the application is installed (its executable is bin/brevandor
  // below it); empty: the prefix of the running executable.
  std::filesystem::path install_prefix;
  // The application cache directory; empty: platform::paths::app_cache_dir().
  std::filesystem::path cache_dir;
  // Test configurations only: a CA file in place of the system store, and
  // package addresses on loopback hosts.
  std::string ca_file;
  bool allow_loopback = false;
  // Test configurations only: the release document the interface's update
  // checks read in place of its built-in one; empty: the built-in one.
  std::string release_endpoint;
};

// Names the test configuration file in a test build (see above).
inline constexpr std::string_view kTestConfigVariable = "TARNIX_UPDATER_TEST_CONFIG";

// The current configuration (a copy; safe from any thread).
UpdateConfig update_config();
// Replaces the configuration (tests and test tools).
void set_update_config(UpdateConfig config);

// What the interface is told of a test configuration's release source:
// {"releaseEndpoint", "trustedHosts": [the hosts]} when it names a release
// endpoint, else null (the interface keeps its built-in source).
json::Json interface_update_source(const UpdateConfig& config = update_config());

// An absolute URL in the form the checks read it: scheme and host in lower
// case, the path normalised (dot segments resolved), without query and
// fragment.
struct Url {
  std::string text;  // the whole URL as parsed
  std::string scheme;
  std::string host;
  std::string user;
  std::string password;
  std::string path;
};

// Parses an absolute URL with the HTTP client's parser (platform/http.h);
// fails with no text of its own when it is not one, and with the client's
// loading failure when the client cannot be loaded.
Result<Url> parse_url(std::string_view text);

// "{label}必须是受信任更新源的 HTTPS {file_name}" unless the URL is https on
// a trusted host, carries no credentials and its path is "/"-rooted, made of
// ASCII letters, digits, "-", ".", "/" and "_" and ends in "/" + file_name.
Result<void> validate_download_endpoint(const Url& url, std::string_view file_name,
                                        std::string_view label,
                                        const UpdateConfig& config = update_config());

// "更新版本号包含非法字符" unless the text is non-empty, neither "." nor "..",
// and made only of ASCII letters, digits, "+", "-", "." and "_".
Result<void> validate_version_component(std::string_view text);

// The updater for the manifest at `endpoint`: fails with
// "当前构建未配置 updater 签名公钥" when the configured key is empty (before
// anything else), "更新清单地址无效" when the address does not parse, the
// endpoint check's text for an untrusted address, or the updater's own text
// for a key it cannot read.
Result<Updater> build_updater(std::string_view endpoint,
                              const UpdateConfig& config = update_config());

// The update cache "app-updates" inside the application cache directory (not
// created here); "更新缓存目录不可用: {}" when that cannot be resolved.
Result<std::filesystem::path> update_cache_dir(const UpdateConfig& config = update_config());

// Removes every directory beside `keep` whose name is a version component
// (not following symbolic links); leaves files, links and other names.
// Never fails: what cannot be listed or removed stays.
void prune_other_versions(const std::filesystem::path& keep,
                          fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::update
