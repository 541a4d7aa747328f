// Redacting a large log as a whole process, against `sed -E` with one
// expression over the same file.
//
// A 50 MB file of log text of the shapes the app's logs and events carry
// (its own lines with paths under the home folder and elsewhere, request
// lines with addresses and queries, JSON events with headers and figures,
// tool output, lines in other languages, a credential in one line of 25) is
// redacted by this program started again with --redact_file (read whole,
// redact_text() once, written to standard output) and by
// `sed -E 's#/home/[^/]+/#/home/<user>/#g'`, in pairs whose order
// alternates; the medians, the throughput and their ratio are printed, and
// with --target_ratio the ratio is judged.
//
//   redact_log_bench [--log_mb=N] [--runs=N] [--target_ratio=N] [--limit_factor=F]
//   redact_log_bench --write_log=PATH   (writes the 50 MB log, for a profiler)
//
// Exit status 1 when a run fails or the ratio is above its target times F.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_check.h"
#include "process_timing.h"
#include "redact/redact.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kHome = "/home/someone";

// `megabytes` MB of log lines.
std::string make_log(int megabytes) {
  std::mt19937 random(11);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const auto hex = [&](int digits) {
    std::string out;
    for (int i = 0; i < digits; ++i) out.push_back("0123456789abcdef"[pick(16)]);
    return out;
  };
  const auto token = [&](int size) {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    for (int i = 0; i < size; ++i) out.push_back(kChars[pick(62)]);
    return out;
  };
  const std::string places[] = {std::string(kHome) + "/.agents/skills/", "/tmp/build/out-",
                                "/usr/lib/tool-", "/opt/app/bin/", std::string(kHome) + "/code/"};
  const std::size_t wanted = static_cast<std::size_t>(megabytes) * 1'000'000;
  std::string text;
  text.reserve(wanted + 512);
  while (text.size() < wanted) {
    const int n = pick(100000);
    // One line in 25 carries a credential (a bearer token, a password),
    // one in 10 an address with a query, two in five a path under the home
    // folder.
    const int kind = pick(50);
    switch (kind < 2 ? 3 : (kind < 4 ? 8 : kind % 10 == 3 || kind % 10 == 8 ? 9 : kind % 10)) {
      case 0:
        text += "[2026-12-17T03:00:00.123Z INFO tarnix_lib::library::deploy] deployed skill-" +
                std::to_string(n) + " into " + places[pick(5)] + "skill-" + std::to_string(n % 97) +
                "/SKILL.md (3 files, 12 KiB)";
        break;
      case 1:
        text +=
            "[2026-12-17T03:00:01.004Z WARN tarnix_lib::cloud] GET https://api.example.com/v1/"
            "workspaces/" +
            std::to_string(n % 999) + "/skills?page=" + std::to_string(n % 9) +
            "&limit=50 answered 503 in " + std::to_string(n % 900) + " ms, request req_" +
            token(24);
        break;
      case 2:
        text +=
            "{\"ts\":\"2026-12-17T03:00:02Z\",\"event\":\"skill_installed\",\"skill\":\"pdf-"
            "tools\",\"version\":\"1." +
            std::to_string(n % 20) + ".0\",\"durationMs\":" + std::to_string(n % 999) +
            ",\"max_tokens\":4096,\"sha256\":\"" + hex(64) + "\",\"id\":\"" + hex(8) + "-" +
            hex(4) + "-4" + hex(3) + "-a" + hex(3) + "-" + hex(12) + "\"}";
        break;
      case 3:
        text +=
            "[2026-12-17T03:00:03Z ERROR tarnix_lib::http] request failed: "
            "{\"headers\":{\"Accept\":\"application/json\",\"Authorization\":\"Bearer " +
            token(40) + "\"},\"status\":401,\"body\":\"token expired\"}";
        break;
      case 4:
        text += "[2026-12-17T03:00:04Z INFO tarnix_lib::watcher] change under " + places[pick(5)] +
                "x" + std::to_string(n % 50) + " queued refresh #" + std::to_string(n) + ", " +
                std::to_string(n % 17) + " pending";
        break;
      case 5:
        text += "    at runScan (webpack://brevandor/src/state/libraryStore.ts:" +
                std::to_string(n % 900) + ":" + std::to_string(n % 80) + ") from commit " + hex(40);
        break;
      case 6:
        text +=
            "[tool] npm WARN deprecated inflight@1.0.6: This module is not supported, and "
            "leaks memory. Do not use it. Check out lru-cache if you want a good and tested "
            "way to coalesce async requests by a key value";
        break;
      case 7:
        text += "[2026-12-17T03:00:05Z INFO tarnix_lib::scan] 扫描完成：" +
                std::to_string(n % 2000) + " 个技能，耗时 " + std::to_string(n % 99) +
                " 毫秒；スキャン完了";
        break;
      case 8:
        text +=
            "[2026-12-17T03:00:06Z DEBUG tarnix_lib::sync] POST https://api.example.com/v1/"
            "sync body={\"device\":\"laptop\",\"cursor\":" +
            std::to_string(n) + ",\"password\":\"" + token(12) + "\"} from " + kHome +
            "/.config/brevandor";
        break;
      default:
        text += "[2026-12-17T03:00:07Z INFO tarnix_lib::app] window resized to " +
                std::to_string(800 + n % 400) + "x" + std::to_string(600 + n % 300) +
                " at scale 1.25, theme dark, locale zh-CN";
        break;
    }
    text += '\n';
  }
  return text;
}

// The child: redacts the file whole and writes the result to standard
// output.
int redact_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 1;
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::size_t>(in.tellg());
  in.seekg(0);
  std::string text(size, '\0');
  if (!in.read(text.data(), static_cast<std::streamsize>(size))) return 1;
  const std::string out = tarnix::redact::redact_text(text, std::string(kHome));
  std::size_t written = 0;
  while (written < out.size()) {
    const ssize_t n = ::write(1, out.data() + written, out.size() - written);
    if (n <= 0) return 1;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strncmp(argv[1], "--redact_file=", 14) == 0)
    return redact_file(argv[1] + 14);
  if (argc == 2 && std::strncmp(argv[1], "--write_log=", 12) == 0) {
    std::ofstream(argv[1] + 12, std::ios::binary | std::ios::trunc) << make_log(50);
    return 0;
  }
  int megabytes = 50;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--log_mb=", 9) == 0)
      megabytes = std::atoi(argv[i] + 9);
    else
      rest.push_back(argv[i]);
  }
  tarnix::bench::ProcessBenchArgs args;
  if (!tarnix::bench::read_process_bench_args(static_cast<int>(rest.size()), rest.data(), args))
    return 2;

  std::string pattern = (fs::temp_directory_path() / "tarnix-redact-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot create a temporary directory\n");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path log = dir / "app.log";
  const std::string text = make_log(megabytes);
  std::ofstream(log, std::ios::binary | std::ios::trunc) << text;

  const std::vector<std::string> env = {"LANG=C.UTF-8"};
  const std::string self = fs::canonical("/proc/self/exe").string();
  const std::vector<std::string> redact = {self, "--redact_file=" + log.string()};
  const std::vector<std::string> sed = {"/usr/bin/sed", "-E", "s#/home/[^/]+/#/home/<user>/#g",
                                        log.string()};
  int status = 0;
  std::vector<double> sed_ms, redact_ms;
  if (auto times = tarnix::bench::time_pairs(sed, redact, env, args.runs)) {
    sed_ms = std::move(times->floor_ms);
    redact_ms = std::move(times->command_ms);
  } else {
    std::fprintf(stderr, "a paired run failed\n");
    status = 1;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (status != 0) return status;

  const double sed_median = tarnix::bench::median(sed_ms);
  const double redact_median = tarnix::bench::median(redact_ms);
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf(
      "redaction of %.1f MB of logs / sed -E (medians of %d pairs): %.1f ms (%.0f MB/s) / "
      "%.1f ms (%.0f MB/s) = %.2f\n",
      mb, args.runs, redact_median, mb * 1000 / redact_median, sed_median, mb * 1000 / sed_median,
      redact_median / sed_median);
  if (!args.judgement.target) return 0;
  return tarnix::bench::judge("redaction process / sed -E", redact_median / sed_median,
                              args.judgement, " x")
             ? 0
             : 1;
}
