// Unpacking an import package: extract_zip against `unzip -q` of the same
// archive, a 50 MB deflated archive of 2,000 files.
//
//   BM_UnzipQ      /usr/bin/unzip -q into a fresh directory
//   BM_ExtractZip  extract_zip of the archive held in memory (as a fetch
//                  holds it) into a fresh directory
//
// Extra flags (bench_check.h): --target_ratio=N judges the median of
// BM_ExtractZip over at least five repetitions against N times the median of
// BM_UnzipQ; --limit_factor=F fails only above F times that.
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_check.h"
#include "library/import/extract.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 2'000;
constexpr std::size_t kFileBytes = 25'000;  // 50 MB in all

// Text-like content: words from a small vocabulary with random bytes mixed
// in, so it deflates about as well as real skill files.
std::string content(std::mt19937& random) {
  // Exactly 16 entries: content() indexes with random() % 16, so a word added or removed here
  // needs that number changed too.
  static const char* kWords[] = {"skill",    "agent", "tool", "deploy", "library", "import",
                                 "zip",      "the",   "a",    "run",    "file",    "path",
                                 "SKILL.md", "\n",    "## ",  "- "};
  std::string out;
  out.reserve(kFileBytes);
  while (out.size() < kFileBytes) {
    if (random() % 4 == 0) {
      // One draw in four adds a single character from '!' (33) up to 'z' (122), since the
      // remainder runs from 0 to 89.
      out += static_cast<char>('!' + random() % 90);
    } else {
      out += kWords[random() % 16];
      out += ' ';
    }
  }
  // The last word can overshoot, so the cut gives every file the same size.
  out.resize(kFileBytes);
  return out;
}

// The package both benchmarks unpack, built once at the first get() and deleted with its directory
// when the program exits. The constructor reports failure through error_, so callers check ok()
// before using file() or bytes().
class Archive {
 public:
  static Archive& get() {
    static Archive instance;
    return instance;
  }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const fs::path& file() const { return file_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // Clears what the previous run unpacked and returns the path without creating it, so creating
  // the directory is part of the timed work. Every call gives the same path.
  fs::path fresh_out() {
    std::error_code ignored;
    fs::remove_all(out_, ignored);
    return out_;
  }
  ~Archive() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

 private:
  Archive() {
    char pattern[] = "/tmp/tarnix-extract-bench-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    file_ = dir_ / "package.zip";
    out_ = dir_ / "out";
    int error = 0;
    zip_t* za = zip_open(file_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za) {
      error_ = "cannot create the archive";
      return;
    }
    // The fixed seed gives the same file contents in every run, so results can be compared between
    // runs.
    std::mt19937 random(42);
    // libzip does not copy these buffers and reads them only in zip_close, so the strings must
    // live, unmoved, until then. The reserve keeps the vector from reallocating as it grows.
    std::vector<std::string> contents;
    contents.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i) {
      contents.push_back(content(random));
      // Ten files to a directory, 200 directories in all: file 1234 becomes
      // pack-main/skills/s123/f1234.md.
      const std::string name =
          "pack-main/skills/s" + std::to_string(i / 10) + "/f" + std::to_string(i) + ".md";
      zip_source_t* source =
          zip_source_buffer(za, contents.back().data(), contents.back().size(), 0);
      if (!source || zip_file_add(za, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
        error_ = "cannot add a file";
        zip_discard(za);
        return;
      }
    }
    // The deflating and writing happen here, not in zip_file_add.
    if (zip_close(za) != 0) {
      error_ = "cannot write the archive";
      return;
    }
    std::ifstream in(file_, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_, file_, out_;
  std::vector<std::uint8_t> bytes_;
  // Empty means the archive was built.
  std::string error_;
};

void BM_UnzipQ(benchmark::State& state) {
  auto& archive = Archive::get();
  if (!archive.ok()) return state.SkipWithError(archive.error().c_str());
  for (auto _ : state) {
    // Deleting the previous run's 2,000 files must not count towards the time.
    state.PauseTiming();
    const fs::path out = archive.fresh_out();
    state.ResumeTiming();
    // The time covers the whole process, its start and its reading of the archive file included.
    auto run = tarnix::platform::process::run_captured(
        "/usr/bin/unzip", {"-q", archive.file().string(), "-d", out.string()},
        std::chrono::milliseconds(120'000));
    if (!run || run->exit_code != 0) return state.SkipWithError("unzip failed");
  }
  // The size of the compressed archive in units of 1,000,000 bytes, not of the unpacked files.
  state.counters["MB"] = static_cast<double>(archive.bytes().size()) / 1e6;
}
// Wall time, because the work is done in a child process whose CPU time is not this one's. With
// one iteration, each repetition is one unpacking.
BENCHMARK(BM_UnzipQ)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ExtractZip(benchmark::State& state) {
  auto& archive = Archive::get();
  if (!archive.ok()) return state.SkipWithError(archive.error().c_str());
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path out = archive.fresh_out();
    state.ResumeTiming();
    auto root = tarnix::library::import::extract_zip(archive.bytes(), out);
    if (!root) return state.SkipWithError(root.error().text().c_str());
  }
}
BENCHMARK(BM_ExtractZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  tarnix::bench::Judgement judgement;
  tarnix::bench::CheckingReporter reporter;
  if (!tarnix::bench::run_benchmarks(argc, argv, "--target_ratio=", judgement, reporter)) return 1;
  // Either median can be absent, so both are tested before they are dereferenced.
  const auto unzip_ms = reporter.median_ms("BM_UnzipQ");
  const auto ours_ms = reporter.median_ms("BM_ExtractZip");
  if (unzip_ms && ours_ms) {
    std::printf("extract_zip / unzip -q (medians): %.2f ms / %.2f ms = %.2f\n", *ours_ms, *unzip_ms,
                *ours_ms / *unzip_ms);
  }
  // Without a target the ratio is only printed, and the exit status tells just whether a benchmark
  // failed.
  if (!judgement.target) return reporter.failed() ? 1 : 0;
  const auto enough = static_cast<std::size_t>(tarnix::bench::kMinRepetitions);
  if (reporter.failed() || !unzip_ms || !ours_ms || reporter.repetitions("BM_UnzipQ") < enough ||
      reporter.repetitions("BM_ExtractZip") < enough) {
    std::fprintf(stderr, "extract benchmark did not produce both measurements\n");
    return 1;
  }
  // Medians of 300 ms against 200 ms are judged as 1.5.
  return tarnix::bench::judge("extract_zip / unzip -q", *ours_ms / *unzip_ms, judgement, " x") ? 0
                                                                                               : 1;
}
