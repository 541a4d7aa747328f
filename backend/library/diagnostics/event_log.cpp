#include "library/diagnostics/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "util/os_error.h"
#include "util/private_file.h"

namespace tarnix::library::diagnostics {

namespace fs = std::filesystem;

poison_lock::PoisonLock<std::monostate> WRITE_LOCK;

namespace {

// The diagnostics directory, open; a link in its place is refused.
Result<private_file::Dir> open_diagnostics_dir() {
  TARNIX_TRY(const fs::path data, platform::paths::app_data_dir());
  auto dir = private_file::ensure_dir(data / "diagnostics");
  if (!dir) return Err("创建诊断目录失败: " + os_error::text(dir.error()));
  return std::move(*dir);
}

}  // namespace

Result<fs::path> diagnostics_dir() {
  TARNIX_TRY(auto dir, open_diagnostics_dir());
  return std::move(dir.path);
}

Result<void> append_json_line(std::string_view file_name, const json::Json& event) {
  auto guard = WRITE_LOCK.lock();
  if (!guard) return Err("诊断日志写入锁被污染");
  TARNIX_TRY(const private_file::Dir dir, open_diagnostics_dir());
  const std::string name(file_name);

  // Only a regular file is rotated; a link or anything else in its place is
  // refused by the open below.
  struct stat st {};
  if (::fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) >= kRotateBytes) {
    const std::string rotated = fs::path(name).replace_extension("jsonl.1").string();
    // Absent or not, the rename below decides; a link there goes as a link.
    ::unlinkat(dir.fd.get(), rotated.c_str(), 0);
    if (::renameat(dir.fd.get(), name.c_str(), dir.fd.get(), rotated.c_str()) != 0)
      return Err("轮转诊断日志失败: " + os_error::text(errno));
  }

  std::string line;
  try {
    line = json::with_sorted_keys(event).dump();
  } catch (const nlohmann::json::exception& e) {
    return Err(std::string(e.what()));
  }
  line.push_back('\n');

  auto fd = private_file::open_private(dir, name, O_WRONLY | O_APPEND | O_CREAT);
  if (!fd) return Err("打开诊断日志失败: " + os_error::text(fd.error()));
  if (const int err = private_file::write_all(fd->get(), line); err != 0)
    return Err("写入诊断日志失败: " + os_error::text(err));
  return Ok();
}

}  // namespace tarnix::library::diagnostics
