#include "library/diagnostics/export.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "library/diagnostics/event_log.h"
#include "platform/paths.h"
#include "util/os_error.h"
#include "util/private_file.h"
#include "util/redact.h"
#include "util/sys_path.h"
#include "util/timefmt.h"
#include "util/utf8.h"

namespace tarnix::library::diagnostics {

namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr std::string_view kReadme =
    "Brevandor 诊断包\n"
    "\n"
    "包含：应用版本/平台、应用日志、本地错误事件、失败请求记录。\n"
    "不包含：文件绝对路径、技能内容、账号凭据、完整响应体。\n"
    "排查时请把 requests.jsonl 中的 requestId 提供给支持人员，用于关联服务端日志。\n";

constexpr std::string_view kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#else
    "unknown";
#endif

std::string manifest(const ExportSources& sources) {
  Json m = Json::object();
  m["appVersion"] = sources.app_version;
  m["arch"] = std::string(kArch);
  m["createdAt"] = timefmt::rfc3339_now();
  m["platform"] = "linux";
  m["privacy"] = std::string(kPrivacyNote);
  m["schema"] = 1;
  return m.dump(2);
}

// An event log's entry text: each non-blank line redacted as JSON when it is
// one, as text otherwise, joined with "\n".
std::string event_log_text(std::string_view text, const std::optional<std::string>& home) {
  std::string out;
  bool first = true;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    if (utf8::trim(line).empty()) continue;
    std::string redacted;
    auto value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
      redacted = redact::redact_text(line, home);
    } else {
      redact::redact_json_value(value, home);
      redacted = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    if (!first) out.push_back('\n');
    out.append(redacted);
    first = false;
  }
  return out;
}

std::string read_error(const fs::path& path, int err) {
  return "读取 " + utf8::lossy(path.string()) + " 失败: " + os_error::text(err);
}

}  // namespace

ExportSources current_sources(std::string app_version) {
  ExportSources sources;
  sources.app_version = std::move(app_version);
  if (auto dir = paths::app_log_dir()) sources.log_dir = *dir;
  if (auto home = paths::home_dir()) sources.home = utf8::lossy(home->string());
  return sources;
}

Result<std::optional<std::string>> read_bounded(const fs::path& path) {
  using Answer = std::optional<std::string>;
  if (sys_path::refuse_nul(path.native())) return Answer();
  // Never through a link, and never blocking on a pipe: only a regular
  // file is read.
  auto fd = private_file::open_regular(path, O_RDONLY);
  if (!fd) {
    const int err = fd.error();
    if (err == ENOENT || err == ELOOP || err == ENOTDIR || err == EISDIR || err == ENXIO)
      return Answer();
    return Err(read_error(path, err));
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return Err(read_error(path, errno));
  if (static_cast<std::uint64_t>(st.st_size) > kReadCapBytes) return Answer();
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(read_error(path, errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Grown past the cap while being read: treated as over it.
    if (bytes.size() > kReadCapBytes) return Answer();
  }
  return Answer(utf8::lossy(bytes));
}

Result<void> check_export_target(const fs::path& target) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    const std::string shown = utf8::lossy(folder.native());
    return Err(ErrorCode::ExportFolderMissing, {{"path", shown}},
               "创建诊断包失败: 文件夹 " + shown + " 不存在");
  }
  if (::lstat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return Ok();
  const std::string shown = utf8::lossy(target.native());
  return Err(ErrorCode::ExportTargetNotFile, {{"path", shown}},
             "创建诊断包失败: " + shown + " 不是普通文件");
}

Result<void> write_text_entry(platform::zip_writer::Writer& archive, std::string_view name,
                              std::string_view text, const std::optional<std::string>& home) {
  auto added = archive.add(name, redact::redact_text(text, home));
  if (!added) return Err(added.error().with_context("写入诊断包条目失败: "));
  return Ok();
}

Result<std::string> export_diagnostics(const std::string& save_path, const ExportSources& sources) {
  if (sys_path::refuse_nul(save_path)) return Err("创建导出目录失败: " + os_error::text(EINVAL));
  // The path as chosen is judged before ".zip" is added: a device, a FIFO
  // or a folder there is refused, never written beside.
  fs::path out(save_path);
  TARNIX_CHECK(check_export_target(out));
  if (!out.has_extension()) {
    out.replace_extension("zip");
    TARNIX_CHECK(check_export_target(out));
  }
  TARNIX_TRY(const fs::path dir, diagnostics_dir());
  const std::optional<std::string>& home = sources.home;

  auto created = platform::zip_writer::Writer::create(out);
  if (!created) return Err(created.error().with_context("创建诊断包失败: "));
  platform::zip_writer::Writer archive = std::move(*created);

  TARNIX_CHECK(write_text_entry(archive, "manifest.json", manifest(sources), home));

  if (sources.log_dir) {
    if (DIR* listing = ::opendir(sources.log_dir->c_str())) {
      std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
      while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (fs::path(name).extension() != ".log" || !utf8::is_valid(name)) continue;
        TARNIX_TRY(auto text, read_bounded(*sources.log_dir / name));
        if (!text) continue;
        TARNIX_CHECK(
            write_text_entry(archive, "logs/" + name, redact::redact_text(*text, home), home));
      }
    }
  }

  for (std::string_view name :
       {"errors.jsonl", "requests.jsonl", "errors.jsonl.1", "requests.jsonl.1"}) {
    TARNIX_TRY(auto text, read_bounded(dir / std::string(name)));
    if (!text) continue;
    TARNIX_CHECK(write_text_entry(archive, name, event_log_text(*text, home), home));
  }

  TARNIX_CHECK(write_text_entry(archive, "README.txt", kReadme, home));

  auto finished = archive.finish();
  if (!finished) return Err(finished.error().with_context("完成诊断包失败: "));
  return utf8::lossy(out.string());
}

}  // namespace tarnix::library::diagnostics
