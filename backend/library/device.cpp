#include "library/device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "util/os_error.h"
#include "util/private_file.h"

#include "util/sha256_constexpr.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tarnix::library::device {

namespace fs = std::filesystem;

namespace {

// Names this key and its version; never changes, since every stored intent
// carries keys derived with it. 27 ASCII bytes.
constexpr std::string_view kDomainTag = "tarnix-deployment-device-v2";
static_assert(kDomainTag.size() == 27);

constexpr std::string_view kMachinePrefix = "linux:";

constexpr std::uint32_t kDeviceFileMode = 0600;

// The longest identity text read: a UUID in braces with white space around
// fits many times over; anything longer is no identity.
constexpr std::size_t kMaxDeviceFileBytes = 4096;

bool is_hex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Why the identity file was not opened: the system's words, or what the
// thing at its name is when it is no regular file.
std::string refused_reason(int err) {
  if (err == ELOOP) return "it is a symbolic link";
  if (err == ENXIO) return "it is not a regular file";
  return os_error::text(err);
}

// At most one byte past kMaxDeviceFileBytes of `fd`, so that an oversized
// file is told apart without reading it whole.
SysResult<std::string> read_head(int fd) {
  std::string text(kMaxDeviceFileBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

}  // namespace

std::vector<fs::path> default_machine_id_files() {
  return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

std::optional<std::string> parse_uuid(std::string_view text) {
  std::string trimmed = utf8::trim(text);
  std::string_view body = trimmed;
  if (body.size() >= 2 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, body.size() - 2);
  }
  std::string digits;
  if (body.size() == 36) {
    for (std::size_t i = 0; i < body.size(); ++i) {
      const bool dash_slot = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash_slot) {
        if (body[i] != '-') return std::nullopt;
      } else {
        if (!is_hex(body[i])) return std::nullopt;
        digits += body[i];
      }
    }
  } else if (body.size() == 32) {
    for (const char c : body) {
      if (!is_hex(c)) return std::nullopt;
    }
    digits = body;
  } else {
    return std::nullopt;
  }
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(digits[i])));
  }
  return out;
}

Result<std::string> read_machine_identity(const std::vector<fs::path>& files,
                                          fs_seam::FileSystem& fs) {
  std::optional<std::string> read_error;
  for (const auto& file : files) {
    auto status = fs.stat(file);
    if (status && !status->exists()) continue;
    auto text = fs.read_file(file);
    if (!text) {
      if (!read_error) read_error = text.error().reason();
      continue;
    }
    if (auto id = parse_uuid(*text)) return std::string(kMachinePrefix) + *id;
  }
  if (read_error) return Err("无法读取机器身份: " + *read_error);
  return Err("机器身份缺失或无效");
}

std::string derive_device_key(std::string_view install_identity,
                              std::string_view machine_identity) {
  std::string input;
  input.reserve(kDomainTag.size() + install_identity.size() + machine_identity.size() + 2);
  input += kDomainTag;
  input += '\0';
  input += install_identity;
  input += '\0';
  input += machine_identity;
  // A hundred bytes hashed once per start: the plain implementation spares
  // every process the cryptographic library's initialisation.
  return "v2:" + std::string(sha256_constexpr::hex(input).view());
}

Result<std::string> resolve_device_key(const fs::path& app_data_dir,
                                       const std::vector<fs::path>& machine_id_files,
                                       fs_seam::FileSystem& fs) {
  TARNIX_TRY(const std::string machine, read_machine_identity(machine_id_files, fs));

  const fs::path file = app_data_dir / std::string(kDeviceFile);
  // Looked at, not followed: a dangling link is no missing file to write.
  auto status = fs.lstat(file);
  if (!status) return Err("无法读取设备标识: " + status.error().reason());

  std::string install;
  if (status->exists()) {
    // Opened without following a link or waiting on a FIFO: only a regular
    // file of ours is read, and of it no more than an identity can take.
    auto opened = private_file::open_regular(file, O_RDONLY);
    if (!opened) return Err("无法读取设备标识: " + refused_reason(opened.error()));
    auto text = read_head(opened->get());
    if (!text) return Err("无法读取设备标识: " + os_error::text(text.error()));
    if (!utf8::is_valid(*text)) {
      return Err("无法读取设备标识: stream did not contain valid UTF-8");
    }
    auto id = parse_uuid(*text);
    if (!id) return Err("设备标识文件无效");
    install = std::move(*id);
    // An older version left it readable by others: the user's alone again.
    // A failure changes nothing about the key.
    (void)private_file::tighten(opened->get(), kDeviceFileMode, file);
  } else {
    // Written to a sibling and renamed, so the file never exists half-written.
    install = uuid::uuid_v4();
    const fs::path temp =
        app_data_dir / (std::string(kDeviceFile) + "." + uuid::uuid_v4() + ".tmp");
    auto written = fs.write_file(temp, install + "\n");
    // The user's alone before it takes its name.
    if (written) written = fs.chmod(temp, kDeviceFileMode);
    if (!written) {
      // Best effort: the write's own failure is the one to report.
      (void)fs.remove(temp);
      return Err("无法写入设备标识: " + written.error().reason());
    }
    if (auto placed = fs.rename(temp, file); !placed) {
      (void)fs.remove(temp);  // best effort, as above
      return Err("无法写入设备标识: " + placed.error().reason());
    }
  }
  return derive_device_key(install, machine);
}

}  // namespace tarnix::library::device
