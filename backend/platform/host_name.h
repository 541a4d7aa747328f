// The machine's own name, as the system knows it (gethostname), for naming
// this device to the cloud service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnix::platform::host_name {

// `raw` as a name to show: cut at the first NUL, spaces at both ends
// removed; none when nothing is left or the text is not valid UTF-8.
std::optional<std::string> usable_name(std::string_view raw);

// The machine's name (usable_name of the host name), or none when the
// system does not tell one. Never fails; safe from any thread.
std::optional<std::string> machine_name();

}  // namespace tarnix::platform::host_name
