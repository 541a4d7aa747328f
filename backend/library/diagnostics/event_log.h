// The diagnostics event logs: failed requests and client errors reported by
// the interface, one JSON line per event, in the private directory
// "diagnostics" of the application data directory.
//
// "requests.jsonl" takes `record_http_event`, "errors.jsonl" takes
// `record_client_event`. An event is any JSON value; it is written as
// received (not validated, not redacted), as compact JSON with object
// members in ascending byte order of their keys, followed by "\n". Before an
// append, a file of 1 MiB or more is renamed to its ".1" generation (one
// previous generation is kept; an older one is replaced). Every append of
// this process, rotation included, holds WRITE_LOCK, so lines never
// interleave or split. The directory is kept 0700 and the logs 0600 (an
// older version's looser modes are set so at the next append), and a link
// planted at the directory or at a log is refused, never written through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <variant>

#include "util/json.h"
#include "util/poison_lock.h"
#include "util/result.h"

namespace tarnix::library::diagnostics {

inline constexpr std::string_view kRequestsLog = "requests.jsonl";
inline constexpr std::string_view kErrorsLog = "errors.jsonl";
inline constexpr std::uint64_t kRotateBytes = 1'048'576;

// Guards every append to either log, rotation included. Protects no data.
extern poison_lock::PoisonLock<std::monostate> WRITE_LOCK;

// The diagnostics directory, created when missing (missing ancestors too,
// each with mode 0700) and set to 0700. Errors: the text of
// platform::paths::app_data_dir, or "创建诊断目录失败: {system error}" (a link in its
// place: "Too many levels of symbolic links").
Result<std::filesystem::path> diagnostics_dir();

// Appends `event` as one line to the log `file_name` of the diagnostics
// directory, rotating first as described above. Errors, each leaving the
// event unwritten: "诊断日志写入锁被污染"; diagnostics_dir()'s; "轮转诊断日志失败:
// {system error}" (the older generation may already be gone);
// "打开诊断日志失败: {system error}" (also for a link, a directory or a FIFO at
// the log's name, which is left as it is); the serialiser's text; and
// "写入诊断日志失败: {system error}" (part of the line may be written).
Result<void> append_json_line(std::string_view file_name, const json::Json& event);

}  // namespace tarnix::library::diagnostics
