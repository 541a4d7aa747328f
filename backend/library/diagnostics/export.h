// The diagnostics bundle: one zip file at a path the user chose, holding a
// manifest, the application's log files, the two event logs with their
// previous generations, and a README, everything made safe on the way in
// (outgoing.h: the app's log by its shape lines, the events by their
// members' kinds, everything else through redact.h's detector).
//
// Entries, in order: "manifest.json"; "logs/{name}" for each regular file
// named "*.log" (exact lower-case extension, valid UTF-8 name) in the
// application log directory, in listing order; "errors.jsonl",
// "requests.jsonl", "errors.jsonl.1", "requests.jsonl.1" when present;
// "README.txt". Each is Deflate-compressed with the modification time
// 1980-01-01 00:00:00. Links are never followed, anything that is not a
// regular file is passed over, and files are read as UTF-8 with invalid
// bytes replaced, so a stray entry never ends the export.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/zip_writer.h"
#include "util/result.h"

namespace tarnix::library::diagnostics {

inline constexpr std::uint64_t kReadCapBytes = 8'388'608;
inline constexpr std::string_view kPrivacyNote =
    "已脱敏：家目录、绝对路径、URL 查询串与凭据不会进入诊断包。";

// What the bundle is made from besides the event logs.
struct ExportSources {
  std::string app_version;
  // The application log directory; absent when it cannot be resolved.
  std::optional<std::filesystem::path> log_dir;
  // The user's home directory as text (non-UTF-8 bytes as U+FFFD); absent
  // or empty turns the home rule off.
  std::optional<std::string> home;
};

// The sources of this process: the log directory and home directory the
// paths module resolves.
ExportSources current_sources(std::string app_version);

// A file's text as read_bounded() reads it: its bytes when they are valid
// UTF-8, else their decoding with each invalid sequence replaced by U+FFFD.
class BoundedText {
 public:
  BoundedText(std::unique_ptr<char[]> bytes, std::size_t size);
  std::string_view view() const {
    return valid_ ? std::string_view(bytes_.get(), size_) : std::string_view(lossy_);
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  bool valid_ = true;
  std::string lossy_;
};

// The file's text; nullopt when it is missing, is a link or anything but a
// regular file, or is larger than kReadCapBytes; "读取 {path} 失败: {system
// error}" when reading fails. The file is read straight into one buffer of
// the size it has when opened (grown only when the file grows meanwhile),
// which nothing fills before the read.
Result<std::optional<BoundedText>> read_bounded(const std::filesystem::path& path);

// Adds the entry `name` holding redact_text(`text`, `home`). Error:
// "写入诊断包条目失败: {libzip's text}".
Result<void> write_text_entry(platform::zip_writer::Writer& archive, std::string_view name,
                              std::string_view text, const std::optional<std::string>& home);

// Refuses a bundle's place that is not a regular file to be (or one to
// overwrite) in an existing folder: code ExportFolderMissing
// ("创建诊断包失败: 文件夹 {folder} 不存在") when the folder is missing or no
// directory, ExportTargetNotFile ("创建诊断包失败: {target} 不是普通文件")
// for a link, a directory, a FIFO, a socket or a device at `target`. A
// relative `target` is judged in the working directory. Reads only.
Result<void> check_export_target(const std::filesystem::path& target);

// How far an export is: `done` of `total` units, where each source byte
// counts once when it has been read, redacted and compressed and once when
// the archive has written it (the manifest and the README count for
// nothing). Both
// are 0 when there is nothing to read.
struct ExportProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const ExportProgress&) const = default;
};
using ExportProgressSink = std::function<void(const ExportProgress&)>;

// Writes the bundle and answers the path written, as display text.
//  1. `save_path` is judged by check_export_target; then, when its last
//     component has no extension, it gets ".zip" (any other extension is
//     kept) and that path is judged again. Nothing is created around it.
//  2. A path holding a NUL byte: "创建导出目录失败: {system error}".
//  3. diagnostics_dir()'s errors are answered unchanged.
//  4. The file is created (0600) when missing: "创建诊断包失败: {system error}".
//     Anything there that is not a regular file (a link, a directory, a
//     FIFO) is refused without waiting on it and left as it is.
//  5. Entries as above; a log file's text as render_log_text() makes it; an
//     event log's lines are parsed one by one (blank lines dropped, a
//     carriage return before the line feed dropped): a JSON value goes
//     through redact_record() and is written compact with sorted keys, any
//     other line through redact_text(); lines are joined with "\n" without
//     a final one. Errors: read_bounded()'s and write_text_entry()'s.
//  6. The archive is finished: "完成诊断包失败: {libzip's text}".
// The file is replaced whole once the bundle is written: a failure after
// step 4 leaves a file that was there as it was and removes one it made.
// The sources are read, redacted and compressed (at a fast level) on up to
// four threads at once (the calling one among them) and written in the
// order above; the first
// failure in that order is the answer. `progress`, when given, hears on
// the calling thread each time the figure moves: after each source, and at
// every whole percent of the archive written; the last call has done ==
// total.
Result<std::string> export_diagnostics(const std::string& save_path, const ExportSources& sources,
                                       const ExportProgressSink& progress = {});

}  // namespace tarnix::library::diagnostics
