// Writing a file the user chose to export (the interface passes the path
// picked in a native save dialog).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/result.h"

namespace tarnix::platform::export_file {

// Writes `bytes` to `path`, creating the file or replacing an existing one:
// the bytes go to a temporary sibling (".{name}.tmp-{uuid}") that is renamed
// over `path`, so a failed write leaves the previous file whole and no
// temporary behind. A new file gets mode 0666 less the file-creation mask,
// a replaced one keeps its mode. Anything at `path` that is not a regular
// file (a link, a directory, a FIFO) is refused at once, without blocking on
// it, and left as it is. Creates no directory.
// Err("写入文件失败：{system error}"); a relative `path` is refused
// (ExportPathNotAbsolute) before anything is touched.
Result<void> save_exported_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace tarnix::platform::export_file
