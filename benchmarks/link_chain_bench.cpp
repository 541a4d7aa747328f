// Unpacking the worst archive of links the entry limit allows: 19,999 link
// entries, each naming the next, listed before it, and the one file they all
// end in (20,000 entries, about 2 MB). Each link waits for the one after it,
// so a pass that copies only the links whose source exists copies one link
// per pass; the chains must cost one step per link instead.
//
// Flags (bench_check.h): --target_ms=N judges the median of at least five
// repetitions of extract_zip (archive in memory, fresh destination);
// --limit_factor=F fails only above F times that.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_check.h"
#include "library/import/extract.h"
#include "support/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnix;

const std::vector<std::uint8_t>& chain_archive() {
  static const std::vector<std::uint8_t> bytes = [] {
    constexpr int kLinks = static_cast<int>(library::import::kMaxArchiveEntries) - 1;
    std::vector<testing::ZipEntry> entries;
    for (int i = 0; i < kLinks; ++i)
      entries.push_back(testing::zip_link("pkg/l" + std::to_string(i),
                                          i + 1 < kLinks ? "l" + std::to_string(i + 1) : "file"));
    entries.push_back(testing::zip_file("pkg/file", "the end of the chain\n"));
    return testing::make_zip(entries);
  }();
  return bytes;
}

void BM_ExtractLinkChain(benchmark::State& state) {
  const auto& archive = chain_archive();
  char pattern[] = "/tmp/tarnix-link-chain-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    fs::remove_all(dir / "out", ignored);
    state.ResumeTiming();
    auto root = library::import::extract_zip(archive, dir / "out");
    if (!root) {
      state.SkipWithError(root.error().text().c_str());
      break;
    }
    if (!fs::is_regular_file(dir / "out" / "pkg" / "l0")) {
      state.SkipWithError("the chain was not resolved");
      break;
    }
  }
  state.counters["archive_KB"] = static_cast<double>(archive.size()) / 1e3;
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}
BENCHMARK(BM_ExtractLinkChain)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return tarnix::bench::run_with_target_ms(argc, argv, "link chain", "extraction");
}
