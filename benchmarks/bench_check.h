// The main() harness shared by the benchmark programs that CTest runs with a
// target: extra flags taken out of the arguments before Google Benchmark
// sees them, a console reporter that also records the time per iteration of
// every repetition, and the check of the median of those repetitions
// against the target.
//
// Flags of the harness:
//   --target_ms=N (or the program's own target flag, such as --target_ratio=N)
//                     the figure the benchmark is meant to meet; printed
//                     with the median measured
//   --limit_factor=F  the run fails only above F times the target. CTest
//                     passes 2, so that a loaded machine does not fail the
//                     suite; without it (F = 1) the run is judged against
//                     the plain target, as quoted in notes.
// A run with a target makes at least kMinRepetitions repetitions (more when
// --benchmark_repetitions asks for more) and judges their median.
//
// What is judged: the time the measured code worked, that is its processor
// time (user + system, every thread: each benchmark a target judges is
// registered with MeasureProcessCPUTime()), or its wall time where threads
// working side by side made that shorter. Processor time does not grow when
// other processes compete for the cores, so a loaded machine does not fail
// the check, while work the code does (a slower algorithm, more system
// calls) still counts in full; and code that spreads its work over threads
// is judged on no more than the wall time the user waits. Time spent
// waiting (a sleep, a disk flush) does not count: a check whose cost is
// waiting must judge the wall time, with --judge=wall. The wall median is
// printed next to the judged one in either case.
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

// The fewest repetitions whose median a target is judged on.
inline constexpr int kMinRepetitions = 5;

// Console output plus the milliseconds per iteration of every repetition of
// every benchmark function, by function name.
class CheckingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      if (run.error_occurred) {
        failed_ = true;
        continue;
      }
      const double multiplier = benchmark::GetTimeUnitMultiplier(run.time_unit);
      const double wall_ms = run.GetAdjustedRealTime() / multiplier * 1000.0;
      const double cpu_ms = run.GetAdjustedCPUTime() / multiplier * 1000.0;
      samples_ms_[run.run_name.function_name].push_back(wall_ms);
      work_samples_ms_[run.run_name.function_name].push_back(std::min(wall_ms, cpu_ms));
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Some run reported an error.
  bool failed() const { return failed_; }

  // The number of repetitions measured of the function `name`.
  std::size_t repetitions(const std::string& name) const {
    auto it = samples_ms_.find(name);
    return it == samples_ms_.end() ? 0 : it->second.size();
  }

  // The median wall time of the repetitions of the function `name` (the
  // mean of the middle two for an even count), when it was measured.
  std::optional<double> median_ms(const std::string& name) const {
    return median_of(samples_ms_, name);
  }

  // The median working time of the repetitions of the function `name`: of
  // each repetition the lesser of its processor time (all the process's
  // threads when it was registered with MeasureProcessCPUTime()) and its
  // wall time; when it was measured.
  std::optional<double> median_work_ms(const std::string& name) const {
    return median_of(work_samples_ms_, name);
  }

  // The names of the functions measured.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, samples] : samples_ms_) out.push_back(name);
    return out;
  }

 private:
  static std::optional<double> median_of(const std::map<std::string, std::vector<double>>& samples,
                                         const std::string& name) {
    auto it = samples.find(name);
    if (it == samples.end() || it->second.empty()) return std::nullopt;
    std::vector<double> sorted = it->second;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t mid = sorted.size() / 2;
    return sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2.0;
  }

  bool failed_ = false;
  std::map<std::string, std::vector<double>> samples_ms_;
  std::map<std::string, std::vector<double>> work_samples_ms_;
};

// What the harness takes out of the arguments.
struct Judgement {
  std::optional<double> target;  // from the target flag
  double limit_factor = 1.0;     // from --limit_factor=
  bool judge_wall = false;       // --judge=wall: the wall time, not the working time
  double limit() const { return *target * limit_factor; }
};

// Takes the target flag `target_flag` (its text up to and including "=",
// such as "--target_ms=") and --limit_factor= out of the arguments, makes
// sure a run with a target repeats at least kMinRepetitions times, hands
// the rest to Google Benchmark and runs every selected benchmark with
// `reporter`. False, with nothing run, when Google Benchmark reports
// unrecognised arguments.
inline bool run_benchmarks(int argc, char** argv, const char* target_flag, Judgement& judgement,
                           CheckingReporter& reporter) {
  static const char* kLimitFlag = "--limit_factor=";
  static const char* kRepetitionsFlag = "--benchmark_repetitions=";
  static const char* kJudgeFlag = "--judge=";
  std::vector<char*> args;
  int repetitions = 1;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strncmp(argv[i], target_flag, std::strlen(target_flag)) == 0) {
      judgement.target = std::strtod(argv[i] + std::strlen(target_flag), nullptr);
    } else if (i > 0 && std::strncmp(argv[i], kLimitFlag, std::strlen(kLimitFlag)) == 0) {
      judgement.limit_factor = std::strtod(argv[i] + std::strlen(kLimitFlag), nullptr);
    } else if (i > 0 && std::strncmp(argv[i], kJudgeFlag, std::strlen(kJudgeFlag)) == 0) {
      judgement.judge_wall = std::strcmp(argv[i] + std::strlen(kJudgeFlag), "wall") == 0;
    } else if (i > 0 &&
               std::strncmp(argv[i], kRepetitionsFlag, std::strlen(kRepetitionsFlag)) == 0) {
      repetitions = std::atoi(argv[i] + std::strlen(kRepetitionsFlag));
    } else {
      args.push_back(argv[i]);
    }
  }
  if (judgement.target) repetitions = std::max(repetitions, kMinRepetitions);
  std::string repetitions_arg = kRepetitionsFlag + std::to_string(std::max(repetitions, 1));
  args.push_back(repetitions_arg.data());

  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return false;

  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

// Prints the verdict line "{label}: {figure} (target {target}, limit {limit})"
// followed by `after` and answers whether `figure` is within the limit.
inline bool judge(const char* label, double figure, const Judgement& judgement, const char* unit,
                  const std::string& after = {}) {
  const bool within = figure <= judgement.limit();
  std::printf("%s: %.2f%s (target %.2f%s", label, figure, unit, *judgement.target, unit);
  if (judgement.limit_factor != 1.0) {
    std::printf(", limit %.2f%s = %.3g x target", judgement.limit(), unit, judgement.limit_factor);
  }
  std::printf(") %s%s\n", within ? "ok" : "FAILED", after.c_str());
  return within;
}

// The whole main() of a program whose target is --target_ms=N: runs the
// benchmarks and returns the exit status. Without a target the status is 1
// only when a run failed; with it, also when a benchmark function was not
// measured kMinRepetitions times ("{what} benchmark did not produce enough
// measurements") or when the median of some function's repetitions is above
// the limit. Each median is printed as
//   "median working time per {per} ({name}, R repetitions): M ms (target N ms[, limit L ms =
//    F x target]) ok; wall W ms"
// (the wall median judged and the working time reported with --judge=wall).
inline int run_with_target_ms(int argc, char** argv, const char* what, const std::string& per) {
  Judgement judgement;
  CheckingReporter reporter;
  if (!run_benchmarks(argc, argv, "--target_ms=", judgement, reporter)) return 1;

  if (!judgement.target) return reporter.failed() ? 1 : 0;
  const auto names = reporter.names();
  bool ok = !reporter.failed() && !names.empty();
  for (const auto& name : names) {
    if (reporter.repetitions(name) < static_cast<std::size_t>(kMinRepetitions)) ok = false;
  }
  if (!ok) {
    std::fprintf(stderr, "%s benchmark did not produce enough measurements\n", what);
    return 1;
  }
  for (const auto& name : names) {
    const double wall = *reporter.median_ms(name);
    const double work = *reporter.median_work_ms(name);
    const std::string label =
        std::string("median ") + (judgement.judge_wall ? "wall time" : "working time") + " per " +
        per + " (" + name + ", " + std::to_string(reporter.repetitions(name)) + " repetitions)";
    char after[96];
    std::snprintf(after, sizeof after, "; %s %.2f ms", judgement.judge_wall ? "working" : "wall",
                  judgement.judge_wall ? work : wall);
    if (!judge(label.c_str(), judgement.judge_wall ? wall : work, judgement, " ms", after)) {
      ok = false;
    }
  }
  return ok ? 0 : 1;
}

}  // namespace tarnix::bench
