/*
 * Manages one desktop entry file whose presence is the whole on/off state. enable, disable and
 * is_enabled each ask entry_path for the location anew, so they agree only while the environment
 * stays the same between calls. The executable's path passes through two layers of escaping, first
 * for the command line and then for desktop-entry strings.
 */
#include "platform/autostart.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/paths.h"
#include "util/os_error.h"
#include "util/uuid.h"

namespace tarnix::platform::autostart {

namespace {

// One argument of an Exec line: quoted when it holds any reserved character,
// with ", `, $ and \ escaped inside the quotes; "%" doubled (field codes).
std::string exec_argument(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  // An empty argument is quoted too, since without quotes it would vanish from the command line.
  const bool quote = arg.find_first_of(kReserved) != std::string_view::npos || arg.empty();
  if (quote) out += '"';
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    // Applies without quotes as well: /opt/50%/app holds no reserved character, yet becomes
    // /opt/50%%/app.
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

// A string value of a desktop entry: backslash, newline, tab and carriage
// return written as escapes.
std::string string_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::filesystem::path> entry_path() {
  std::filesystem::path config;
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value != nullptr && value[0] == '/') {
    config = value;
  } else {
    TARNIX_TRY(auto home, paths::home_dir());
    config = home / ".config";
  }
  return config / "autostart" / (std::string(kAppName) + ".desktop");
}

std::string entry_text(const std::filesystem::path& executable) {
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + std::string(kAppName) + "\n";
  // The order matters: a reader undoes the string escapes before it splits the command line, so
  // quoting comes first and its backslashes are then escaped again. The path /a$b becomes "/a\$b"
  // and is written as "/a\\$b".
  text += "Exec=" + string_value(exec_argument(executable.string())) + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

Result<void> enable(const std::filesystem::path& executable) {
  TARNIX_TRY(auto path, entry_path());
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) {
    return Err("cannot create " + path.parent_path().string() + ": " +
               os_error::description(error));
  }
  // The temporary file sits in the target's own directory because a rename cannot cross file
  // systems; the UUID keeps concurrent calls from sharing one name.
  const auto temp = path.parent_path() / (".tarnix-autostart-" + uuid::uuid_v4() + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << entry_text(executable);
    // Closing before the check flushes the buffer, so a write that fails only at that point, as on
    // a full disk, is still noticed.
    out.close();
    if (!out) {
      std::filesystem::remove(temp, error);
      return Err("cannot write " + temp.string());
    }
  }
  std::filesystem::rename(temp, path, error);
  if (error) {
    // A separate code keeps the cleanup from overwriting the rename error reported below.
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return Err("cannot write " + path.string() + ": " + os_error::description(error));
  }
  return Ok();
}

Result<void> disable() {
  TARNIX_TRY(auto path, entry_path());
  std::error_code error;
  // For a missing file remove returns false without setting the error, so disabling twice
  // succeeds.
  std::filesystem::remove(path, error);
  if (error) return Err("cannot remove " + path.string() + ": " + os_error::description(error));
  return Ok();
}

Result<bool> is_enabled() {
  TARNIX_TRY(auto path, entry_path());
  std::error_code error;
  // Looks at the entry itself and not at a link's target, so a dangling link still counts as
  // enabled.
  const auto status = std::filesystem::symlink_status(path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return Err("cannot read " + path.string() + ": " + os_error::description(error));
  }
  return std::filesystem::exists(status);
}

}  // namespace tarnix::platform::autostart
