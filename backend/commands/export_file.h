// Writing a file the user chose to export (the interface passes the path
// picked in a native save dialog).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/result.h"

namespace tarnix::commands::export_file {

// Writes `bytes` to `path` in one call, creating the file or truncating an
// existing one. Creates no directory. Err("写入文件失败：{system error}").
// A failed write may leave a partly written or empty file.
Result<void> save_exported_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace tarnix::commands::export_file
