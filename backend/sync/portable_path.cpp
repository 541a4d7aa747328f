/*
 * Decodes a path to UTF-8, then trims trailing separators, which as ASCII never split a character.
 */
#include "sync/portable_path.h"

#include "util/utf8.h"

namespace tarnix::sync {

std::string portable_path_string(const std::filesystem::path& path) {
  std::string text = utf8::lossy(path.native());
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

}  // namespace tarnix::sync
