// The diagnostics export as the user pays for it, and what it keeps waiting.
//
// A data directory whose application log directory holds N MB of log text
// (lines of the application's own shapes: paths under the home directory and
// elsewhere, addresses with queries, credentials in key=value form, figures)
// in files of at most 7.3 MB, below the export's read cap.
//
// 1. `ipc-call export_diagnostics` as a whole process against
//    `sed -E` with one expression (the home directory's user name taken out
//    of paths) over the same files, in pairs whose order alternates; the
//    ratio of the medians is printed and, with --target_ratio, judged.
// 2. In one process with the application's own dispatcher and worker pool:
//    export_diagnostics dispatched from this thread (the thread the desktop
//    shell dispatches on), then at once a cheap synchronous command
//    (get_runtime_bundle_info); the time from the export's dispatch to the
//    cheap command's answer, median of the runs. With
//    --target_answer_ms it is judged. The export's progress events are
//    counted and must end at done == total.
//
//   diagnostics_export_bench [--log_mb=N] [--runs=N] [--target_ratio=N]
//                            [--target_answer_ms=N] [--limit_factor=F]
//   diagnostics_export_bench --write_logs=HOME [--log_mb=N]
//                            (writes the logs under HOME's data directory, for
//                            a profiler of `HOME=HOME ipc-call export_diagnostics`)
//
// Exit status 1 when a run fails, the events are wrong, or a judged figure
// is above its target times F.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "app/startup.h"
#include "bench_check.h"
#include "ipc/dispatcher.h"
#include "process_timing.h"
#include "util/malloc_arenas.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileBytes = 7'300'000;

// Writes `megabytes` MB of log lines into files app-0.log, app-1.log, ... of
// `dir`; answers their paths.
std::vector<std::string> write_logs(const fs::path& dir, const fs::path& home, int megabytes) {
  fs::create_directories(dir);
  std::mt19937 random(7);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::string places[] = {home.string() + "/.agents/skills/", "/tmp/build/out-",
                                "/usr/lib/tool-", "/opt/app/bin/"};
  const std::size_t wanted = static_cast<std::size_t>(megabytes) * 1'000'000;
  std::vector<std::string> files;
  std::size_t written = 0;
  while (written < wanted) {
    const fs::path path = dir / ("app-" + std::to_string(files.size()) + ".log");
    std::string text;
    const std::size_t size = std::min(kFileBytes, wanted - written);
    while (text.size() < size) {
      const int n = pick(100000);
      switch (pick(5)) {
        case 0:
          text += "[2026-12-17T03:00:00Z INFO tarnix_lib::library::deploy] deployed skill-" +
                  std::to_string(n) + " into " + places[pick(4)] + "skill-" +
                  std::to_string(n % 97);
          break;
        case 1:
          text +=
              "[2026-12-17T03:00:01Z WARN tarnix_lib::cloud] GET https://api.example.com/v1/"
              "workspaces/" +
              std::to_string(n % 999) + "/skills?page=" + std::to_string(n % 9) +
              " answered 503 in " + std::to_string(n % 900) + " ms";
          break;
        case 2:
          text += "[2026-12-17T03:00:02Z DEBUG tarnix_lib::scan] scanned " +
                  std::to_string(n % 2000) + " skills in " + std::to_string(n % 99) + " ms";
          break;
        case 3:
          text += "[2026-12-17T03:00:03Z ERROR tarnix_lib::http] request failed: token=abc" +
                  std::to_string(n) + " status 401";
          break;
        default:
          text += "[2026-12-17T03:00:04Z INFO tarnix_lib::watcher] change under " +
                  places[pick(4)] + "x" + std::to_string(n % 50) + " queued refresh #" +
                  std::to_string(n);
          break;
      }
      text += '\n';
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    written += text.size();
    files.push_back(path.string());
  }
  return files;
}

struct AnswerRun {
  double answer_ms = 0;
  bool export_still_running = false;
  bool events_end_at_total = false;
  bool exported = false;
};

// One export dispatched in `core` with a cheap command right after it.
AnswerRun answer_during_export(tarnix::app::Core& core, tarnix::app::HeadlessApp& app,
                               const fs::path& save) {
  AnswerRun run;
  std::promise<bool> exported;
  auto exported_future = exported.get_future();
  const std::size_t events_before = app.events().size();
  // From the export's dispatch: on the shell's thread a command issued
  // after it is dispatched only once the export's dispatch has returned.
  const auto start = Clock::now();
  core.dispatcher->dispatch("export_diagnostics", tarnix::json::Json{{"savePath", save.string()}},
                            "main", [&exported](tarnix::Result<tarnix::json::Json> answer) {
                              exported.set_value(answer.has_value());
                            });
  std::promise<void> answered;
  core.dispatcher->dispatch(
      "get_runtime_bundle_info", tarnix::json::Json::object(), "main",
      [&answered](tarnix::Result<tarnix::json::Json>) { answered.set_value(); });
  answered.get_future().wait();
  run.answer_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  run.export_still_running =
      exported_future.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  run.exported = exported_future.get();
  const auto events = app.events();
  for (std::size_t i = events_before; i < events.size(); ++i) {
    if (events[i].name != "diagnostics-export-progress") continue;
    run.events_end_at_total = events[i].payload.at("done") == events[i].payload.at("total") &&
                              events[i].payload.at("total").get<std::uint64_t>() > 0;
  }
  return run;
}

// This process's resident memory in MiB, from /proc/self/status.
double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator as the application sets it up before any thread starts:
  // the resident figure below is the application's.
  tarnix::malloc_arenas::bound_malloc_arenas();
  tarnix::bench::Judgement ratio_judgement;
  tarnix::bench::Judgement answer_judgement;
  int runs = 5;
  int log_mb = 50;
  std::string write_home;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--target_ratio=", 15) == 0) {
      ratio_judgement.target = std::strtod(argv[i] + 15, nullptr);
    } else if (std::strncmp(argv[i], "--target_answer_ms=", 19) == 0) {
      answer_judgement.target = std::strtod(argv[i] + 19, nullptr);
    } else if (std::strncmp(argv[i], "--limit_factor=", 15) == 0) {
      ratio_judgement.limit_factor = answer_judgement.limit_factor =
          std::strtod(argv[i] + 15, nullptr);
    } else if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::max(tarnix::bench::kMinRepetitions, std::atoi(argv[i] + 7));
    } else if (std::strncmp(argv[i], "--write_logs=", 13) == 0) {
      write_home = argv[i] + 13;
    } else if (std::strncmp(argv[i], "--log_mb=", 9) == 0) {
      log_mb = std::max(1, std::atoi(argv[i] + 9));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }

  if (!write_home.empty()) {
    const fs::path home = fs::absolute(write_home);
    write_logs(home / ".local" / "share" / "com.tarnix.desktop" / "logs", home, log_mb);
    return 0;
  }

  std::string pattern = (fs::temp_directory_path() / "tarnix-export-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot create a temporary directory\n");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path home = dir / "home";
  const fs::path data = home / ".local" / "share" / "com.tarnix.desktop";
  const std::vector<std::string> logs = write_logs(data / "logs", home, log_mb);
  const fs::path ipc_call = fs::path(TARNIX_BENCH_BUILD_DIR) / "ipc-call";
  const std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin",
                                        "LANG=C.UTF-8"};
  const std::vector<std::string> command = {
      ipc_call.string(), "export_diagnostics",
      tarnix::json::Json{{"savePath", (dir / "bundle.zip").string()}}.dump()};
  std::vector<std::string> sed = {"/bin/sed", "-E", "s#/home/[^/]+/#/home/<user>/#g"};
  sed.insert(sed.end(), logs.begin(), logs.end());

  int status = 0;
  double ratio = 0;
  if (auto times = tarnix::bench::time_pairs(sed, command, env, runs)) {
    const double sed_ms = tarnix::bench::median(times->floor_ms);
    const double export_ms = tarnix::bench::median(times->command_ms);
    ratio = export_ms / sed_ms;
    std::printf(
        "ipc-call export_diagnostics / sed -E over %d MB of logs (medians of %d pairs): "
        "%.1f ms / %.1f ms = %.2f\n",
        log_mb, runs, export_ms, sed_ms, ratio);
  } else {
    std::fprintf(stderr, "a paired run failed\n");
    status = 1;
  }

  // The same data directory, in this process.
  setenv("HOME", home.c_str(), 1);
  for (const char* name :
       {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
    unsetenv(name);
  }
  std::vector<double> answers;
  int overlapping = 0;
  double resident_before = 0;
  double resident_after = 0;
  if (status == 0) {
    tarnix::app::HeadlessApp app;
    auto core = tarnix::app::make_core(app);
    if (auto setup = tarnix::app::windowless_setup(*core); !setup) {
      std::fprintf(stderr, "start-up failed: %s\n", setup.error().text().c_str());
      status = 1;
    }
    resident_before = resident_mib();
    for (int run = 0; status == 0 && run < runs; ++run) {
      const AnswerRun measured = answer_during_export(*core, app, dir / "in-process.zip");
      if (!measured.exported || !measured.events_end_at_total) {
        std::fprintf(stderr, "export %s; its progress %s at done == total\n",
                     measured.exported ? "answered" : "failed",
                     measured.events_end_at_total ? "ended" : "did not end");
        status = 1;
      }
      if (measured.export_still_running) ++overlapping;
      answers.push_back(measured.answer_ms);
    }
    resident_after = resident_mib();
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (status != 0) return status;

  const double answer_median = tarnix::bench::median(answers);
  std::printf(
      "a cheap command dispatched right after an export answers in %.2f ms from the export's "
      "dispatch (median of %d runs; %d answered while the export still ran)\n",
      answer_median, runs, overlapping);
  std::printf("resident memory of the process: %.1f MiB before the exports, %.1f MiB after %d\n",
              resident_before, resident_after, runs);
  bool within = true;
  if (ratio_judgement.target) {
    within = tarnix::bench::judge("export / sed", ratio, ratio_judgement, " x") && within;
  }
  if (answer_judgement.target) {
    within = tarnix::bench::judge("cheap command during an export", answer_median, answer_judgement,
                                  " ms") &&
             within;
  }
  return within ? 0 : 1;
}
