// Peak memory of scanning a huge SKILL.md, as an import does: a picked
// folder holding a 2 GiB SKILL.md (a sparse file: a short front matter and
// zero bytes), and a small zip archive holding a 250 MiB SKILL.md (deflated
// zeros) unpacked into a fresh directory and scanned. The figure of a run is
// the larger growth of this process's peak resident set (VmHWM, reset
// through /proc/self/clear_refs) over its resident set at the start of each
// part. The folder's SKILL.md is above the one size limit and is listed
// without being read; the unpacked one is read in chunks: the figure stays
// flat whatever their size.
//
// Flags: --target_mib=N (judged on the median of at least five runs),
// --limit_factor=F (fails only above F times the target), --runs=N.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "library/import/extract.h"
#include "library/import/folder.h"
#include "memory_status.h"
#include "support/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnix;

constexpr off_t kFolderFileBytes = off_t{2} << 30;
constexpr std::uint64_t kZippedFileBytes = std::uint64_t{250} << 20;

bool write_sparse(const fs::path& path) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const std::string head = "---\nname: huge\ndescription: a very long skill\n---\n";
  const bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                  ::ftruncate(fd, kFolderFileBytes) == 0;
  ::close(fd);
  return ok;
}

// The growth in MiB of the peak resident set while `work` runs, or -1 when
// it fails.
template <class Work>
double peak_growth_mib(Work work) {
  bench::reset_peak_rss();
  const long start = bench::status_kib("VmRSS:");
  if (!work()) return -1;
  return (bench::status_kib("VmHWM:") - start) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  double target = 0, limit_factor = 1;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--target_mib=", 13) == 0)
      target = std::strtod(argv[i] + 13, nullptr);
    if (std::strncmp(argv[i], "--limit_factor=", 15) == 0)
      limit_factor = std::strtod(argv[i] + 15, nullptr);
    if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(5, std::atoi(argv[i] + 7));
  }
  char pattern[] = "/tmp/tarnix-skill-file-memory-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const fs::path folder = dir / "picked";
  if (!write_sparse(folder / "huge" / "SKILL.md")) {
    std::fprintf(stderr, "cannot write the sparse SKILL.md\n");
    return 1;
  }
  testing::ZipEntry zipped{"pkg/SKILL.md", ""};
  zipped.zeros = kZippedFileBytes;
  const auto archive = testing::make_zip({zipped});

  std::vector<double> figures;
  bool failed = false;
  for (int run = 0; run < runs && !failed; ++run) {
    const auto began = std::chrono::steady_clock::now();
    const double folder_mib = peak_growth_mib([&] {
      auto skills = library::import::scan_source_skills(folder);
      // A SKILL.md above the one size limit is listed without being read:
      // the scan answers it with no content hash.
      if (!skills || skills->size() != 1 || (*skills)[0].content_hash) {
        std::fprintf(stderr, "folder scan failed: %s\n",
                     skills ? "the oversized SKILL.md was read" : skills.error().text().c_str());
        return false;
      }
      return true;
    });
    const double folder_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const fs::path staging = dir / ("import-" + std::to_string(run));
    const auto unpacked = std::chrono::steady_clock::now();
    const double zip_mib = peak_growth_mib([&] {
      auto root = library::import::extract_zip(archive, staging);
      if (!root) {
        std::fprintf(stderr, "extraction failed: %s\n", root.error().text().c_str());
        return false;
      }
      auto skills = library::import::scan_source_skills(*root);
      if (!skills || skills->size() != 1) {
        std::fprintf(stderr, "package scan failed: %s\n",
                     skills ? "" : skills.error().text().c_str());
        return false;
      }
      return true;
    });
    const double zip_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - unpacked).count();
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    if (folder_mib < 0 || zip_mib < 0) {
      failed = true;
      break;
    }
    figures.push_back(std::max(folder_mib, zip_mib));
    std::printf(
        "run %d: folder with a 2 GiB SKILL.md: peak growth %.1f MiB, %.2f s; "
        "%.0f KiB zip with a 250 MiB SKILL.md: peak growth %.1f MiB, %.2f s\n",
        run + 1, folder_mib, folder_s, archive.size() / 1024.0, zip_mib, zip_s);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (failed || figures.size() < 5) return 1;
  std::sort(figures.begin(), figures.end());
  const double median = figures[figures.size() / 2];
  if (target <= 0) {
    std::printf("peak memory growth (median of %zu): %.1f MiB\n", figures.size(), median);
    return 0;
  }
  const bool ok = median <= target * limit_factor;
  std::printf("peak memory growth (median of %zu): %.1f MiB (target %.1f MiB, limit %.1f MiB) %s\n",
              figures.size(), median, target, target * limit_factor, ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
