/*
 * Answers two synchronous questions about this process and its machine. For each, a thin function
 * asks the system and passes the raw text to a pure one, bundle_info_for or usable_machine_name,
 * which holds the rules and can be tried with any input. No state is kept between calls.
 */
#include "commands/system_info.h"

#include <unistd.h>

#include <array>
#include <climits>

#include "platform/process.h"
#include "util/utf8.h"

#ifndef TARNIX_INSTALLER_KIND
// Lets a build that defines no kind compile; bundle_info_for leaves the installer absent for any
// text but its two known kinds.
#define TARNIX_INSTALLER_KIND ""
#endif

namespace tarnix::commands::system_info {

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

std::optional<std::string> usable_machine_name(std::string_view raw) {
  // Without a NUL, find gives npos and substr keeps the whole text.
  raw = raw.substr(0, raw.find('\0'));
  constexpr std::string_view kSpaces = " \t\r\n\v\f";
  const auto first = raw.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return std::nullopt;
  // For " ab " first is 1 and the last non-space is 2, so the length is 2. A non-space is known to
  // exist here, so the second search cannot fail.
  raw = raw.substr(first, raw.find_last_not_of(kSpaces) - first + 1);
  if (!utf8::is_valid(raw)) return std::nullopt;
  return std::string(raw);
}

std::optional<std::string> machine_name() {
  // Zero-filled and one byte longer than the size passed to gethostname, so a NUL follows even a
  // name that fills the rest.
  std::array<char, HOST_NAME_MAX + 1> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
  return usable_machine_name(std::string_view(buffer.data(), buffer.size()));
}

RuntimeBundleInfo get_runtime_bundle_info() {
  return bundle_info_for(platform::process::own_executable(), TARNIX_INSTALLER_KIND);
}

void register_system_info_commands(ipc::Dispatcher& d) {
  d.add("get_runtime_bundle_info", ipc::Mode::Sync,
        [](const ipc::Invocation&) -> Result<json::Json> {
          return get_runtime_bundle_info().to_json();
        });
  d.add("get_machine_name", ipc::Mode::Sync, [](const ipc::Invocation&) -> Result<json::Json> {
    const auto name = machine_name();
    return name ? json::Json(*name) : json::Json(nullptr);
  });
}

}  // namespace tarnix::commands::system_info
