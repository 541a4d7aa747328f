// `get_runtime_bundle_info`: how the running build was packaged;
// `get_machine_name`: the machine's name, which this device is named by.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ipc/dispatcher.h"
#include "util/json.h"

namespace tarnix::commands::system_info {

struct RuntimeBundleInfo {
  // True when the executable's path contains "/Tarnix.app/", the bundle name
  // of earlier releases.
  bool legacy_bundle = false;
  // "msi" or "nsis" when the build recorded that installer kind; absent otherwise.
  std::optional<std::string> installer;

  // {"legacyBundle": bool, "installer": string|null}, keys in that order.
  json::Json to_json() const;
};

// Derives the info from an executable path (empty when unknown) and the
// installer kind recorded at build time (any text; only "msi" and "nsis" count).
RuntimeBundleInfo bundle_info_for(std::string_view exe_path, std::string_view recorded_installer);

// `raw` as a machine name to show: cut at the first NUL, spaces at both
// ends removed; none when nothing is left or the text is not valid UTF-8.
std::optional<std::string> usable_machine_name(std::string_view raw);

// The machine's name (the host name, as usable_machine_name keeps it), or
// none when the system tells none. Never fails; safe from any thread.
std::optional<std::string> machine_name();

// The answer of `get_runtime_bundle_info` for this process. Never fails.
RuntimeBundleInfo get_runtime_bundle_info();

// Registers get_runtime_bundle_info (synchronous, no arguments): the
// answer's to_json(); and get_machine_name (synchronous, no arguments): the
// machine's name as text, or null when the system tells none.
void register_system_info_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::system_info
