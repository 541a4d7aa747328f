// The main() harness shared by the benchmark programs that CTest runs with a
// limit: an extra flag taken out of the arguments before Google Benchmark
// sees them, a console reporter that also records the mean time of every
// run, and the check of a --max_mean_ms=N limit.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnix::bench {

// Console output plus the mean milliseconds per iteration of every run: the
// largest of them, and the last one of each benchmark function by name.
class CheckingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      if (run.error_occurred) {
        failed_ = true;
        continue;
      }
      const double seconds =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const double ms = seconds * 1000.0;
      worst_ms_ = std::max(worst_ms_, ms);
      mean_ms_[run.run_name.function_name] = ms;
      ++measured_;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Some run reported an error.
  bool failed() const { return failed_; }
  // Runs measured without error.
  int measured() const { return measured_; }
  // The largest mean of all runs measured.
  double worst_ms() const { return worst_ms_; }
  // The mean of the benchmark function `name`, when it was measured.
  std::optional<double> mean_ms(const std::string& name) const {
    auto it = mean_ms_.find(name);
    if (it == mean_ms_.end()) return std::nullopt;
    return it->second;
  }

 private:
  bool failed_ = false;
  int measured_ = 0;
  double worst_ms_ = 0.0;
  std::map<std::string, double> mean_ms_;
};

// Takes the extra flag `flag` (its text up to and including "=", such as
// "--max_mean_ms=") out of the arguments into `limit`, hands the rest to
// Google Benchmark and runs every selected benchmark with `reporter`. False,
// with nothing run, when Google Benchmark reports unrecognised arguments.
inline bool run_benchmarks(int argc, char** argv, const char* flag, std::optional<double>& limit,
                           CheckingReporter& reporter) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
      limit = std::strtod(argv[i] + std::strlen(flag), nullptr);
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return false;

  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

// The whole main() of a program whose limit is --max_mean_ms=N: runs the
// benchmarks and returns the exit status. Without the flag the status is 1
// only when a run failed; with it, also when nothing was measured ("{what}
// benchmark did not produce a measurement") or when the largest mean is
// above N. The mean is printed as "mean per {per}: M ms (limit N ms)".
inline int run_with_max_mean_ms(int argc, char** argv, const char* what, const std::string& per) {
  std::optional<double> max_mean_ms;
  CheckingReporter reporter;
  if (!run_benchmarks(argc, argv, "--max_mean_ms=", max_mean_ms, reporter)) return 1;

  if (!max_mean_ms) return reporter.failed() ? 1 : 0;
  if (reporter.failed() || reporter.measured() == 0) {
    std::fprintf(stderr, "%s benchmark did not produce a measurement\n", what);
    return 1;
  }
  std::printf("mean per %s: %.2f ms (limit %.2f ms)\n", per.c_str(), reporter.worst_ms(),
              *max_mean_ms);
  return reporter.worst_ms() <= *max_mean_ms ? 0 : 1;
}

}  // namespace tarnix::bench
