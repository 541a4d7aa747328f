// The updater: a small service of our own that finds, fetches, verifies and
// installs signed packages of the application.
//
// The signed update manifest is a JSON object:
//   {"version": "1.4.0",                       semantic version, "v" allowed
//    "notes": "...",                            optional
//    "pub_date": "2025-05-01T08:30:00Z",        optional, RFC 3339
//    "platforms": {"linux-x86_64": {
//        "url": "https://.../brevandor.zip",    the package
//        "signature": "<Base64 of a minisign signature file>",
//                                               trusted comment: see below
//        "size": 12345}}}                       optional, in bytes
// The manifest is not signed: the package's signature binds the package to
// its version and platform through its trusted comment, which must read
// exactly "version:{version} platform:{platform}" (scripts/make-release.sh
// writes it), e.g. "version:1.4.0 platform:linux-x86_64", naming the version
// the manifest offers (without a leading "v") and kPlatformKey; so an older
// signed package cannot be offered again as a newer version.
// The package is a zip archive of the installed application below its
// install prefix: "bin/brevandor" (required), its plugins beside it under
// "bin/", its desktop entry and its icons under "share/".
//
// Error texts are the updater's own (English), but for the refusals of
// check_release_comment, which say in Chinese why the package is refused;
// the commands wrap them all in their Chinese context texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/signature.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::update {

// The manifest's key for this system's packages.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
// The manifest is read up to this many bytes.
inline constexpr std::size_t kMaxManifestBytes = 1'048'576;
// No package is larger than this (500 MiB).
inline constexpr std::uint64_t kMaxPackageBytes = 524'288'000;
// The executable inside the package and below the install prefix.
inline constexpr std::string_view kExecutableEntry = "bin/brevandor";

struct UpdaterSettings {
  std::string endpoint;  // the manifest's address
  platform::signature::PublicKey key;
  std::string current_version;
  std::filesystem::path install_prefix;  // empty: the running executable's
  std::string ca_file;                   // tests: a CA in place of the system store
  bool allow_loopback = false;           // tests: packages on loopback hosts
};

// A newer version the manifest offers.
struct Update {
  std::string current_version;
  std::string version;              // without a leading "v"
  std::optional<std::string> date;  // "2025-05-01 8:30:00.0 +00:00:00"
  std::optional<std::string> body;
  std::string url;
  std::string signature;  // the text of a minisign signature file
  std::optional<std::uint64_t> size;
};

// Bytes of one received chunk and the announced total (none when the
// response announced no length).
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// Semantic-version precedence of two version texts (an optional leading
// "v"); nullopt when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// An RFC 3339 time written as "YYYY-MM-DD H:MM:SS.F +HH:MM:SS" (the fraction
// in nanoseconds without trailing zeros, at least one digit; the offset as
// given); nullopt when the text is not RFC 3339.
std::optional<std::string> format_publication_date(std::string_view rfc3339);

// Refuses a package whose signature's trusted comment (already verified)
// does not name `update`'s version and kPlatformKey in the form above:
// "更新包的签名没有注明它所属的版本和平台，拒绝安装", "更新包的签名属于版本 {signed}，
// 而更新清单提供的是 {offered}，拒绝安装", "更新包的签名属于平台 {signed}，而本机是
// {platform}，拒绝安装".
Result<void> check_release_comment(std::string_view comment, const Update& update);

class Updater {
 public:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

  const UpdaterSettings& settings() const { return settings_; }

  // Fetches the manifest (at most kMaxManifestBytes) and answers the update
  // it offers when its version is newer than the current one, or nullopt.
  Result<std::optional<Update>> check() const;

  // Streams the package into the new file `destination` (which must not
  // exist), at most the manifest's size or kMaxPackageBytes, calling
  // `on_chunk` for each chunk, then verifies the file against the update's
  // signature and its trusted comment (check_release_comment). Answers the
  // package length. On failure the file is removed. The file is written
  // (and on failure removed) through `fs`.
  Result<std::uint64_t> download(const Update& update, const std::filesystem::path& destination,
                                 const ChunkCallback& on_chunk,
                                 fs_seam::FileSystem& fs = fs_seam::real_fs()) const;

  // Verifies package bytes against the update's signature and its trusted
  // comment (check_release_comment).
  Result<void> verify(const Update& update, std::span<const std::uint8_t> package) const;

  // Installs the package's files below the install prefix, all or nothing
  // (install.h): a failure or a kill at any point leaves
  // the installed application as it was, or wholly the new one. A running
  // executable is replaced by a rename, never written into.
  Result<void> install(std::span<const std::uint8_t> package,
                       fs_seam::FileSystem& fs = fs_seam::real_fs()) const;

  // The install prefix: the configured one, or the directory above the
  // running executable's directory.
  Result<std::filesystem::path> install_prefix() const;

 private:
  UpdaterSettings settings_;
};

}  // namespace tarnix::library::update
