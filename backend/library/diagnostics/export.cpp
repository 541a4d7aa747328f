#include "library/diagnostics/export.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <vector>

#include "library/diagnostics/event_log.h"
#include "library/diagnostics/outgoing.h"
#include "platform/paths.h"
#include "redact/redact.h"
#include "util/huge_pages.h"
#include "util/os_error.h"
#include "util/private_file.h"
#include "util/sys_path.h"
#include "util/thread_pool.h"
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

// An event log's entry text: each non-blank line redacted as a record
// (redact_record) when it is JSON, as text otherwise, joined with "\n".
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
      redact_record(value, home);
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

// A file the bundle takes an entry from, with its size when listed (0 when
// it is missing or over the read cap then).
struct BundleSource {
  std::string entry;
  fs::path path;
  bool event_log = false;
  std::uint64_t size = 0;
};

std::uint64_t listed_size(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return size > kReadCapBytes ? 0 : size;
}

// The sources in the bundle's order: the "*.log" files of the log
// directory in listing order, then the event logs.
std::vector<BundleSource> listed_sources(const std::optional<fs::path>& log_dir,
                                         const fs::path& dir) {
  std::vector<BundleSource> out;
  if (log_dir) {
    if (DIR* listing = ::opendir(log_dir->c_str())) {
      std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
      while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (fs::path(name).extension() != ".log" || !utf8::is_valid(name)) continue;
        const fs::path path = *log_dir / name;
        out.push_back({"logs/" + name, path, false, listed_size(path)});
      }
    }
  }
  for (std::string_view name :
       {"errors.jsonl", "requests.jsonl", "errors.jsonl.1", "requests.jsonl.1"}) {
    const fs::path path = dir / std::string(name);
    out.push_back({std::string(name), path, true, listed_size(path)});
  }
  return out;
}

using platform::zip_writer::Deflated;

// A source's entry, compressed: a log file's text as render_log_text()
// makes it, an event log's as event_log_text() does; nothing when the file
// is not to be taken. What the structure kept is not passed through the
// detector again.
Result<std::optional<Deflated>> entry_text(const BundleSource& source,
                                           const std::optional<std::string>& home) {
  TARNIX_TRY(auto text, read_bounded(source.path));
  if (!text) return std::optional<Deflated>();
  std::string made =
      source.event_log ? event_log_text(text->view(), home) : render_log_text(text->view(), home);
  text.reset();
  auto deflated = platform::zip_writer::deflate(made);
  if (!deflated) return Err(deflated.error().with_context("写入诊断包条目失败: "));
  return std::optional<Deflated>(std::move(*deflated));
}

// The entries of the sources, made on up to four threads at once: the
// helpers started here and the thread that takes them in order, which
// makes a text itself rather than wait while one is left to make.
class ParallelRedaction {
 public:
  ParallelRedaction(const std::vector<BundleSource>& sources,
                    const std::optional<std::string>& home)
      : sources_(sources), home_(home), slots_(sources.size()) {
    const std::size_t helpers =
        std::min<std::size_t>({thread_pool::usable_processors(), 4, sources.size()}) - 1;
    for (std::size_t i = 0; i + 1 <= helpers && sources.size() > 1; ++i) {
      try {
        helpers_.emplace_back([this] {
          while (make_next()) {
          }
        });
      } catch (const std::system_error&) {
        break;  // no more threads: the taker makes the rest
      }
    }
  }
  ParallelRedaction(const ParallelRedaction&) = delete;
  ParallelRedaction& operator=(const ParallelRedaction&) = delete;
  ~ParallelRedaction() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    for (auto& helper : helpers_) helper.join();
  }

  // The entry of source `index`, taken once, in increasing order.
  Result<std::optional<Deflated>> take(std::size_t index) {
    std::unique_lock lock(mu_);
    for (;;) {
      if (slots_[index]) {
        auto made = std::move(*slots_[index]);
        slots_[index].reset();
        if (!made) stopped_ = true;  // the answer: nothing later is needed
        return made;
      }
      if (next_ < sources_.size()) {
        lock.unlock();
        make_next();
        lock.lock();
        continue;
      }
      ready_.wait(lock);
    }
  }

 private:
  // Makes the next text no one has claimed; false when none is left.
  bool make_next() {
    std::size_t index = 0;
    {
      std::lock_guard lock(mu_);
      if (stopped_ || next_ >= sources_.size()) return false;
      index = next_++;
    }
    auto made = entry_text(sources_[index], home_);
    {
      std::lock_guard lock(mu_);
      slots_[index] = std::move(made);
    }
    ready_.notify_all();
    return true;
  }

  const std::vector<BundleSource>& sources_;
  const std::optional<std::string>& home_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<std::optional<Result<std::optional<Deflated>>>> slots_;
  std::size_t next_ = 0;
  bool stopped_ = false;
  std::vector<std::thread> helpers_;
};

// Hands the sink the figure whenever it moves, and never backwards.
class ExportProgressReport {
 public:
  ExportProgressReport(const ExportProgressSink& sink, std::uint64_t total)
      : sink_(sink), total_(total) {}
  void add(std::uint64_t units) { at(done_ + units); }
  void at(std::uint64_t done) {
    done = std::min(done, total_);
    if (!sink_ || (done <= done_ && !(done == total_ && !told_end_))) return;
    done_ = done;
    told_end_ = done_ == total_;
    sink_(ExportProgress{done_, total_});
  }

 private:
  const ExportProgressSink& sink_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  bool told_end_ = false;
};

}  // namespace

ExportSources current_sources(std::string app_version) {
  ExportSources sources;
  sources.app_version = std::move(app_version);
  if (auto dir = platform::paths::app_log_dir()) sources.log_dir = *dir;
  if (auto home = platform::paths::home_dir()) sources.home = utf8::lossy(home->string());
  return sources;
}

BoundedText::BoundedText(std::unique_ptr<char[]> bytes, std::size_t size)
    : bytes_(std::move(bytes)), size_(size) {
  const std::string_view read(bytes_.get(), size_);
  if (utf8::is_valid(read)) return;
  valid_ = false;
  lossy_ = utf8::lossy(read);
  bytes_.reset();
}

Result<std::optional<BoundedText>> read_bounded(const fs::path& path) {
  using Answer = std::optional<BoundedText>;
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
  // One byte beyond the size read at opening shows a file that grew.
  std::size_t room = static_cast<std::size_t>(st.st_size) + 1;
  std::unique_ptr<char[]> bytes(new char[room]);
  huge_pages::advise(bytes.get(), room);
  std::size_t have = 0;
  for (;;) {
    if (have == room) {
      const std::size_t more = std::min<std::size_t>(room * 2, kReadCapBytes + 1);
      std::unique_ptr<char[]> grown(new char[more]);
      std::memcpy(grown.get(), bytes.get(), have);
      bytes = std::move(grown);
      room = more;
    }
    const ssize_t n = ::read(fd->get(), bytes.get() + have, room - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(read_error(path, errno));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    // Grown past the cap while being read: treated as over it.
    if (have > kReadCapBytes) return Answer();
  }
  return Answer(BoundedText(std::move(bytes), have));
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

Result<std::string> export_diagnostics(const std::string& save_path, const ExportSources& sources,
                                       const ExportProgressSink& progress) {
  if (sys_path::refuse_nul(save_path)) return Err("创建导出目录失败: " + os_error::text(EINVAL));
  // The path as chosen is judged before ".zip" is added: a device, a FIFO
  // or a folder there is refused, never written beside.
  fs::path out(save_path);
  // A relative path would be written into whatever folder the process
  // runs in.
  if (!out.is_absolute()) {
    const std::string shown = utf8::lossy(save_path);
    return Err(ErrorCode::ExportPathRelative, {{"path", shown}},
               "创建诊断包失败: " + shown + " 不是完整路径");
  }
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

  std::vector<BundleSource> list = listed_sources(sources.log_dir, dir);
  std::uint64_t source_bytes = 0;
  for (const BundleSource& source : list) source_bytes += source.size;
  ExportProgressReport report(progress, 2 * source_bytes);

  ParallelRedaction redaction(list, home);
  for (std::size_t i = 0; i < list.size(); ++i) {
    TARNIX_TRY(auto entry, redaction.take(i));
    if (entry) {
      auto added = archive.add_deflated(list[i].entry, std::move(*entry));
      if (!added) return Err(added.error().with_context("写入诊断包条目失败: "));
    }
    report.add(list[i].size);
  }

  TARNIX_CHECK(write_text_entry(archive, "README.txt", kReadme, home));

  auto finished = archive.finish([&](double share) {
    report.at(source_bytes + static_cast<std::uint64_t>(share * source_bytes));
  });
  if (!finished) return Err(finished.error().with_context("完成诊断包失败: "));
  report.at(2 * source_bytes);
  return utf8::lossy(out.string());
}

}  // namespace tarnix::library::diagnostics
