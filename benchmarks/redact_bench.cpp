// Redacting the largest text the diagnostics export reads: 8 MiB (its read
// cap) made of one-megabyte lines, each one short pattern repeated, chosen to
// make a matcher that backtracks or rescans slow: addresses without a query,
// keys without a value, quoted keys, "bearer", token and e-mail beginnings.
// Each iteration runs redact_text() once over every line.
//
// Extra flags (bench_check.h): --target_ms=N judges the median time of one
// pass over the 8 MiB over at least five repetitions against N milliseconds,
// or against F times N with --limit_factor=F (CTest runs it with the 1500 ms
// target and F = 2), and makes the program exit with status 1 above it.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_check.h"
#include "redact/redact.h"

namespace {

namespace redact = tarnix::redact;

constexpr std::size_t kLineBytes = 1 << 20;

const std::vector<std::string>& lines() {
  static const std::vector<std::string> out = [] {
    std::vector<std::string> made;
    for (std::string_view unit : {"http://x", "\"token\":", "token=", "[\"cookie\",", "bearer ",
                                  "a@b.", "eyJabcdefgh.", "sk-0123"}) {
      std::string line;
      while (line.size() < kLineBytes) line.append(unit);
      made.push_back(std::move(line));
    }
    return made;
  }();
  return out;
}

void BM_RedactMegabyteLines(benchmark::State& state) {
  const std::optional<std::string> home = std::string("/home/someone");
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& line : lines()) {
      std::string out = redact::redact_text(line, home);
      bytes += out.size();
      benchmark::DoNotOptimize(out);
    }
  }
  state.counters["lines"] = static_cast<double>(lines().size());
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_RedactMegabyteLines)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return tarnix::bench::run_with_target_ms(argc, argv, "redact",
                                           "redaction of 8 MiB of one-megabyte lines");
}
