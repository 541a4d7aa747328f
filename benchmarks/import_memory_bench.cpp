// Peak memory of an import: downloading a 100 MB package from a loopback
// HTTPS server and unpacking it, measured as the growth of this process's
// peak resident set (VmHWM, reset through /proc/self/clear_refs before each
// run) over its resident set at the start of the run, divided by the
// archive's size. The package is held once: the figure should stay near 1.
//
// The server runs in a child process, so its copy of the archive is not
// counted. Flags: --target_ratio=N (judged on the median of at least five
// runs), --limit_factor=F (fails only above F times the target),
// --runs=N.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "library/import/download.h"
#include "library/import/extract.h"
#include "memory_status.h"
#include "support/https_server.h"
#include "support/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnix;

constexpr std::size_t kArchiveFiles = 400;
constexpr std::size_t kFileBytes = 250'000;  // 100 MB of incompressible data

// The child: serves the archive until the parent closes `hold`.
[[noreturn]] void serve(int report, int hold) {
  std::mt19937_64 random(7);
  std::vector<testing::ZipEntry> entries;
  for (std::size_t i = 0; i < kArchiveFiles; ++i) {
    std::string data(kFileBytes, '\0');
    for (auto& c : data) c = static_cast<char>(random());
    entries.push_back(testing::zip_file("pkg/f" + std::to_string(i), std::move(data)));
  }
  entries.push_back(testing::zip_file("pkg/SKILL.md", "---\nname: big\n---\n"));
  const auto bytes = testing::make_zip(entries);
  entries.clear();
  std::string body(bytes.begin(), bytes.end());
  testing::HttpsServer server([&](const testing::HttpRequest&) {
    return testing::HttpResponse{200, {}, body};
  });
  const std::string line = server.origin() + "\n" + server.ca_file().string() + "\n" +
                           std::to_string(body.size()) + "\n";
  if (::write(report, line.data(), line.size()) < 0) std::_Exit(1);
  char ignored;
  while (::read(hold, &ignored, 1) > 0) {
  }
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  double target = 0, limit_factor = 1;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--target_ratio=", 15) == 0)
      target = std::strtod(argv[i] + 15, nullptr);
    if (std::strncmp(argv[i], "--limit_factor=", 15) == 0)
      limit_factor = std::strtod(argv[i] + 15, nullptr);
    if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(5, std::atoi(argv[i] + 7));
  }
  int report[2], hold[2];
  if (::pipe(report) != 0 || ::pipe(hold) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ::close(hold[1]);
    serve(report[1], hold[0]);
  }
  ::close(report[1]);
  ::close(hold[0]);
  std::string text;
  char buffer[512];
  for (ssize_t n; std::count(text.begin(), text.end(), '\n') < 3 &&
                  (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  const auto first = text.find('\n'), second = text.find('\n', first + 1);
  const std::string origin = text.substr(0, first);
  const std::string ca = text.substr(first + 1, second - first - 1);
  const double archive_mib = std::strtod(text.c_str() + second + 1, nullptr) / (1024.0 * 1024.0);

  library::import::ImportNetConfig config;
  config.ca_file = ca;
  char pattern[] = "/tmp/tarnix-import-memory-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  std::vector<double> ratios;
  bool failed = false;
  for (int run = 0; run < runs && !failed; ++run) {
    bench::reset_peak_rss();
    const long start = bench::status_kib("VmRSS:");
    const auto began = std::chrono::steady_clock::now();
    {
      auto bytes = library::import::download_bytes(origin + "/pkg.zip", Error("missing"), config);
      if (!bytes) {
        std::fprintf(stderr, "download failed: %s\n", bytes.error().text().c_str());
        failed = true;
        break;
      }
      const auto root = library::import::extract_zip(*bytes, dir / std::to_string(run));
      if (!root) {
        std::fprintf(stderr, "extraction failed: %s\n", root.error().text().c_str());
        failed = true;
        break;
      }
    }
    const long peak = bench::status_kib("VmHWM:");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double ratio = (peak - start) / 1024.0 / archive_mib;
    ratios.push_back(ratio);
    std::printf("run %d: archive %.1f MiB, peak growth %.1f MiB = %.2f x archive, %.2f s\n",
                run + 1, archive_mib, (peak - start) / 1024.0, ratio, seconds);
    std::error_code ignored;
    fs::remove_all(dir / std::to_string(run), ignored);
  }
  ::close(hold[1]);
  ::waitpid(child, nullptr, 0);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (failed || ratios.size() < 5) return 1;
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios[ratios.size() / 2];
  if (target <= 0) {
    std::printf("peak memory / archive (median of %zu): %.2f x\n", ratios.size(), median);
    return 0;
  }
  const bool ok = median <= target * limit_factor;
  std::printf("peak memory / archive (median of %zu): %.2f x (target %.2f x, limit %.2f x) %s\n",
              ratios.size(), median, target, target * limit_factor, ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
