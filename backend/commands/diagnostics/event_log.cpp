/*
 * Appends JSON events to log files in the diagnostics directory, one event per line. Under a
 * process-wide lock an append makes sure the directory exists, moves a full log aside, and only
 * then serializes and writes the line.
 */
#include "commands/diagnostics/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "paths.h"
#include "util/os_error.h"
#include "util/private_dir.h"

namespace tarnix::commands::diagnostics {

namespace fs = std::filesystem;

// Guards no data, only the order of steps: without it two threads could both find the log full,
// and the second rename would replace the old log with the nearly empty new one.
poison_lock::PoisonLock<std::monostate> WRITE_LOCK;

namespace {

// The value with its object members in ascending key order; a key the
// interface sent twice has kept its last value already.
nlohmann::json sorted(const json::Json& value) {
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    // nlohmann::json objects keep their keys sorted, so inserting is enough: {"b":1,"a":2} becomes
    // {"a":2,"b":1}.
    for (const auto& [key, item] : value.items()) out[key] = sorted(item);
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(sorted(item));
    return out;
  }
  switch (value.type()) {
    case json::Json::value_t::string:
      return value.get<std::string>();
    case json::Json::value_t::boolean:
      return value.get<bool>();
    case json::Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case json::Json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case json::Json::value_t::number_float:
      return value.get<double>();
    default:
      return nullptr;
  }
}

}  // namespace

Result<fs::path> diagnostics_dir() {
  TARNIX_TRY(const fs::path data, paths::app_data_dir());
  const fs::path dir = data / "diagnostics";
  if (const int err = private_dir::create_dirs(dir); err != 0)
    return Err("创建诊断目录失败: " + os_error::text(err));
  return dir;
}

Result<void> append_json_line(std::string_view file_name, const json::Json& event) {
  auto guard = WRITE_LOCK.lock();
  if (!guard) return Err("诊断日志写入锁被污染");
  TARNIX_TRY(const fs::path dir, diagnostics_dir());
  const fs::path path = dir / std::string(file_name);

  struct stat st {};
  // A failed stat, as for a log not yet created, skips rotation. The size is checked before
  // appending, so the last line may pass the limit.
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= kRotateBytes) {
    const fs::path rotated = fs::path(path).replace_extension("jsonl.1");
    ::unlink(rotated.c_str());  // absent or not, the rename below decides
    if (::rename(path.c_str(), rotated.c_str()) != 0)
      return Err("轮转诊断日志失败: " + os_error::text(errno));
  }

  std::string line;
  try {
    // dump() throws on invalid UTF-8, and escapes line breaks inside strings, which keeps a record
    // on one line.
    line = sorted(event).dump();
  } catch (const nlohmann::json::exception& e) {
    return Err(std::string(e.what()));
  }
  line.push_back('\n');

  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Err("打开诊断日志失败: " + os_error::text(errno));
  // write() may take only part: if 60 of 100 bytes go out, the next call sends the remaining 40.
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before close() can change errno; a write of 0 sets none, hence EIO.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return Err("写入诊断日志失败: " + os_error::text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return Ok();
}

}  // namespace tarnix::commands::diagnostics
