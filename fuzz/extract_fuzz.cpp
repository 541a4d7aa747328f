// libFuzzer target: any bytes as an import package. Extraction must answer
// a root or an error text, write only inside its destination, and never
// create a link.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "library/import/extract.h"

namespace fs = std::filesystem;

namespace {

const fs::path& workspace() {
  static const fs::path dir = [] {
    char pattern[] = "/tmp/tarnix-fuzz-extract-XXXXXX";
    return fs::path(::mkdtemp(pattern));
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path dest = workspace() / "out";
  std::error_code ignored;
  fs::remove_all(dest, ignored);
  (void)tarnix::library::import::extract_zip(std::span(data, size), dest);
  // Nothing outside the destination, and no link inside it.
  for (const auto& entry : fs::directory_iterator(workspace())) {
    if (entry.path() != dest) std::abort();
  }
  if (fs::exists(dest)) {
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
      if (entry.is_symlink()) std::abort();
    }
  }
  return 0;
}
