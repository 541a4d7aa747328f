#include "commands/system_info.h"

#include <unistd.h>

#include <array>

#include "util/utf8.h"

#ifndef TARNIX_INSTALLER_KIND
#define TARNIX_INSTALLER_KIND ""
#endif

namespace tarnix::commands::system_info {

namespace {

std::string current_exe_path() {
  std::array<char, 4096> buffer{};
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace

json::Json RuntimeBundleInfo::to_json() const {
  json::Json out = json::Json::object();
  out["legacyBundle"] = legacy_bundle;
  out["installer"] = installer ? json::Json(*installer) : json::Json(nullptr);
  return out;
}

RuntimeBundleInfo bundle_info_for(std::string_view exe_path, std::string_view recorded_installer) {
  RuntimeBundleInfo info;
  // A path that is not valid UTF-8 cannot be compared as text: not legacy.
  info.legacy_bundle =
      utf8::is_valid(exe_path) && exe_path.find("/Tarnix.app/") != std::string_view::npos;
  if (recorded_installer == "msi" || recorded_installer == "nsis") {
    info.installer = std::string(recorded_installer);
  }
  return info;
}

RuntimeBundleInfo get_runtime_bundle_info() {
  return bundle_info_for(current_exe_path(), TARNIX_INSTALLER_KIND);
}

}  // namespace tarnix::commands::system_info
