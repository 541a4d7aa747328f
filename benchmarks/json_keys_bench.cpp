// Reading JSON objects with many keys: one object of 10,000, 30,000,
// 100,000 and 300,000 keys (short keys, small numbers) read by each strict
// reader of util/json_strict.h: parse_strict (a sorted object),
// parse_strict_ordered (the bridge's event payloads, remote answers),
// parse_strict_compact from a text (the bridge's command arguments) and
// from a stream (ipc-call's standard input). Reading stays linear in the
// text: the time per key of the largest object is judged against the time
// per key of the smallest, for each reader (a reader whose cost grew with
// the square of the key count took 30 times longer per key there).
//
// Extra flags (bench_check.h): --target_ratio=N judges, for every reader,
// the median time per key at 300,000 keys over at least five repetitions
// against N times the median at 10,000 keys, or against F times N with
// --limit_factor=F (CTest runs it with the target of 2 and F = 2), and
// makes the program exit with status 1 above it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_check.h"
#include "util/json_strict.h"

namespace {

namespace json_strict = tarnix::json_strict;

constexpr int kKeyCounts[] = {10000, 30000, 100000, 300000};

// {"key-0":0,"key-1":1,...} with `count` keys.
std::string object_text(int count) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += "\"key-" + std::to_string(i) + "\":" + std::to_string(i % 1000);
  }
  return text + "}";
}

const std::string& object_of(int count) {
  static std::map<int, std::string> texts;
  auto found = texts.find(count);
  if (found == texts.end()) found = texts.emplace(count, object_text(count)).first;
  return found->second;
}

template <class Parse>
void read_object(benchmark::State& state, int count, Parse parse) {
  const std::string& text = object_of(count);
  for (auto _ : state) {
    auto value = parse(text);
    if (!value || value->size() != static_cast<std::size_t>(count)) {
      state.SkipWithError("the object was not read whole");
      return;
    }
    benchmark::DoNotOptimize(value);
  }
  state.counters["keys"] = count;
}

struct Reader {
  const char* name;
  void (*run)(benchmark::State&, int);
};

const Reader kReaders[] = {
    {"Strict",
     [](benchmark::State& state, int count) {
       read_object(state, count, [](const std::string& t) { return json_strict::parse_strict(t); });
     }},
    {"StrictOrdered",
     [](benchmark::State& state, int count) {
       read_object(state, count,
                   [](const std::string& t) { return json_strict::parse_strict_ordered(t); });
     }},
    {"Compact",
     [](benchmark::State& state, int count) {
       read_object(state, count,
                   [](const std::string& t) { return json_strict::parse_strict_compact(t); });
     }},
    {"CompactStream",
     [](benchmark::State& state, int count) {
       read_object(state, count, [](const std::string& t) {
         std::istringstream in(t);
         return json_strict::parse_strict_compact(in);
       });
     }},
};

std::string bench_name(const Reader& reader, int count) {
  return std::string("BM_") + reader.name + "_" + std::to_string(count);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Reader& reader : kReaders) {
    for (const int count : kKeyCounts) {
      benchmark::RegisterBenchmark(
          bench_name(reader, count).c_str(),
          [&reader, count](benchmark::State& state) { reader.run(state, count); })
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime()
          ->UseRealTime()
          ->MinTime(0.2);
    }
  }
  tarnix::bench::Judgement judgement;
  tarnix::bench::CheckingReporter reporter;
  if (!tarnix::bench::run_benchmarks(argc, argv, "--target_ratio=", judgement, reporter)) {
    return 1;
  }
  if (!judgement.target) return reporter.failed() ? 1 : 0;
  bool ok = !reporter.failed();
  const int smallest = kKeyCounts[0];
  const int largest = kKeyCounts[std::size(kKeyCounts) - 1];
  for (const Reader& reader : kReaders) {
    const std::string small_name = bench_name(reader, smallest);
    const std::string large_name = bench_name(reader, largest);
    if (reporter.repetitions(small_name) < tarnix::bench::kMinRepetitions ||
        reporter.repetitions(large_name) < tarnix::bench::kMinRepetitions) {
      std::fprintf(stderr, "json_keys benchmark did not produce enough measurements of %s\n",
                   reader.name);
      ok = false;
      continue;
    }
    const double small_per_key = *reporter.median_work_ms(small_name) / smallest;
    const double large_per_key = *reporter.median_work_ms(large_name) / largest;
    const std::string label = std::string(reader.name) + ": time per key at " +
                              std::to_string(largest) + " keys / at " + std::to_string(smallest);
    if (!tarnix::bench::judge(label.c_str(), large_per_key / small_per_key, judgement, " x")) {
      ok = false;
    }
  }
  return ok ? 0 : 1;
}
