// The device key: names this installation on this machine, so that
// deployment intents stored under it are never acted on after the library or
// the application data directory is copied to another machine.
//
// key = "v2:" + lowercase hex SHA-256 of
//   domain tag (27 ASCII bytes) || 0x00 || install identity (36 bytes) ||
//   0x00 || machine identity ("linux:" + canonical UUID, 42 bytes)
// where the install identity is a UUID kept in ".tarnix-device" in the
// application data directory (created on first use) and the machine
// identity comes from the system's machine-id file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::device {

// The shared state holding this run's key: the derived "v2:…" text (67
// characters), or, when it could not be derived, a random version-4 UUID
// used for this run only and stored nowhere.
struct DeviceKey {
  std::string key;
};

// Name of the install identity file in the application data directory.
inline constexpr std::string_view kDeviceFile = ".tarnix-device";

// The machine identity files, in the order they are tried:
// "/etc/machine-id", then "/var/lib/dbus/machine-id".
std::vector<std::filesystem::path> default_machine_id_files();

// The UUID in `text` in canonical form (36 lowercase characters, hyphenated
// 8-4-4-4-12), or nothing. Accepted: surrounding white space, hyphenated or
// 32 plain hexadecimal digits, either case, optionally in braces.
std::optional<std::string> parse_uuid(std::string_view text);

// "linux:" + the canonical UUID of the first of `files` whose content parses
// (a missing or unparsable file passes on to the next). Fails with
// "无法读取机器身份: {error}" when none parses and a file could not be read
// for another reason than absence, else with "机器身份缺失或无效".
Result<std::string> read_machine_identity(const std::vector<std::filesystem::path>& files,
                                          fs_seam::FileSystem& fs = fs_seam::real_fs());

// "v2:" + the lowercase hex SHA-256 of the digest input above. Both
// identities are taken as given.
std::string derive_device_key(std::string_view install_identity, std::string_view machine_identity);

// Derives the key for the installation whose application data directory is
// `app_data_dir`. The machine identity is read first (read_machine_identity;
// on failure nothing is created). Then ".tarnix-device" is read (never
// through a link and never waiting: a link, a FIFO or anything else that is
// not a regular file is "无法读取设备标识: it is a symbolic link" / "… it is
// not a regular file", and left as it is; at most 4 KiB is read): trimmed and
// parsed with parse_uuid ("设备标识文件无效" when it does not parse; the file
// is never rewritten); when it does not exist a new version-4 UUID plus a
// line feed is written to a temporary sibling, set to mode 0600 and renamed
// into place ("无法写入设备标识: {error}", the temporary removed); an existing
// file with another mode is set to 0600 (a failure there is ignored); any
// other read failure, text that is not UTF-8 included, is "无法读取设备标识: {error}".
Result<std::string> resolve_device_key(
    const std::filesystem::path& app_data_dir,
    const std::vector<std::filesystem::path>& machine_id_files = default_machine_id_files(),
    fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::device
