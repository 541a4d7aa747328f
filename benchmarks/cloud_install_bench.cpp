// Installing a cloud version of 50 MB in 500 files, sent as the JSON text
// the interface sends (every file's bytes an array of numbers), through the
// dispatcher end to end: parsing the arguments, validating the download,
// writing the entity, its record and attribution.
//
// Each run happens in a child process on a fresh database and library, with
// the JSON text already in memory: its time (from the text to the answer)
// and its peak memory growth (VmHWM, reset through /proc/self/clear_refs,
// over the resident set just before) divided by the content's size are
// reported to the parent, which judges the medians of at least five runs.
// Flags: --target_ms=N, --target_ratio=N, --limit_factor=F (fails only
// above F times a target), --runs=N.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "commands/library/cloud/install.h"
#include "db/db.h"
#include "ipc/dispatcher.h"
#include "lib/headless_app.h"
#include "library/device.h"
#include "library/library_root.h"
#include "memory_status.h"
#include "sync/manifest.h"
#include "util/json_strict.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnix;

constexpr std::size_t kFiles = 500;
constexpr std::size_t kFileBytes = 100'000;  // 50 MB of incompressible data

// The version's files on disk (for its manifest) and the arguments as the
// interface sends them.
std::string make_arguments(const fs::path& dir, std::uint64_t& content_bytes) {
  std::mt19937_64 random(11);
  std::vector<std::string> paths;
  fs::create_directories(dir / "data");
  std::ofstream(dir / "SKILL.md", std::ios::binary) << "---\nname: big\n---\nA big skill.\n";
  for (std::size_t i = 0; i < kFiles - 1; ++i) {
    std::string data(kFileBytes, '\0');
    for (auto& c : data) c = static_cast<char>(random());
    std::ofstream(dir / "data" / ("f" + std::to_string(i)), std::ios::binary) << data;
  }
  auto manifest = sync::build_manifest(dir);
  if (!manifest) {
    std::fprintf(stderr, "manifest failed: %s\n", manifest.error().c_str());
    std::exit(1);
  }
  content_bytes = manifest->total_size;
  std::string text = R"({"ownerUserId":"u1","directoryName":"big","manifest":)" +
                     manifest->to_json_text().value_or("{}") + R"(,"files":[)";
  text.reserve(text.size() + 4 * content_bytes);
  bool first = true;
  for (const auto& file : manifest->files) {
    std::ifstream in(dir / file.path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    text += first ? "" : ",";
    first = false;
    text += R"({"path":")" + file.path + R"(","content":[)";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i) text += ',';
      text += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    text += "]}";
  }
  text += R"(],"cloudSkillId":"c1","cloudVersionId":"v1","workspaceId":"w1",)"
          R"("workspaceType":"team","targetInstanceIds":[],"targetProjectRoots":[],)"
          R"("confirmOverwrite":false,"listing":{"name":"Big"}})";
  return text;
}

struct Figures {
  double ms = 0;
  double growth_mib = 0;
  int ok = 0;
};

// One install in this (child) process: the text parsed as the shell bridge
// parses a call's arguments, then dispatched.
Figures run_once(const std::string& text, const fs::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    ::unsetenv(var);
  }
  fs::create_directories(home / "library");
  auto conn = db::init_database(home / "tarnix.db");
  if (!conn) return {};
  ipc::StateRegistry states;
  states.manage(std::make_shared<db::DbState>(std::move(*conn)));
  states.manage(std::make_shared<library::LibraryRoot>(library::LibraryRoot{home / "library"}));
  states.manage(std::make_shared<library::device::DeviceKey>(library::device::DeviceKey{"bench"}));
  app::HeadlessApp app;
  ipc::Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
  commands::library::cloud::register_cloud_install_commands(dispatcher);

  bench::reset_peak_rss();
  const long start = bench::status_kib("VmRSS:");
  const auto began = std::chrono::steady_clock::now();
  Figures figures;
  {
    auto args = json_strict::parse_strict_compact(text);
    if (!args) {
      std::fprintf(stderr, "arguments refused: %s\n", args.error().c_str());
      return {};
    }
    std::optional<Result<json::Json>> answer;
    dispatcher.dispatch("install_cloud_skill_to_library", std::move(*args), "main",
                        [&](Result<json::Json> reply) { answer = std::move(reply); });
    if (!answer || !*answer) {
      std::fprintf(stderr, "install failed: %s\n", answer ? answer->error().c_str() : "no answer");
      return {};
    }
  }
  figures.ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  figures.growth_mib = (bench::status_kib("VmHWM:") - start) / 1024.0;
  figures.ok = 1;
  return figures;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  double target_ms = 0, target_ratio = 0, limit_factor = 1;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--target_ms=", 12) == 0)
      target_ms = std::strtod(argv[i] + 12, nullptr);
    if (std::strncmp(argv[i], "--target_ratio=", 15) == 0)
      target_ratio = std::strtod(argv[i] + 15, nullptr);
    if (std::strncmp(argv[i], "--limit_factor=", 15) == 0)
      limit_factor = std::strtod(argv[i] + 15, nullptr);
    if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(5, std::atoi(argv[i] + 7));
  }
  char pattern[] = "/tmp/tarnix-cloud-install-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  std::uint64_t content_bytes = 0;
  const std::string text = make_arguments(dir / "version", content_bytes);
  const double content_mib = static_cast<double>(content_bytes) / (1024.0 * 1024.0);
  std::printf("version: %zu files, %.1f MiB of content, %.1f MiB of JSON\n", kFiles, content_mib,
              static_cast<double>(text.size()) / (1024.0 * 1024.0));

  std::vector<double> times, ratios;
  for (int run = 0; run < runs; ++run) {
    std::fflush(stdout);
    int report[2];
    if (::pipe(report) != 0) return 1;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(report[0]);
      const Figures figures = run_once(text, dir / ("home-" + std::to_string(run)));
      if (::write(report[1], &figures, sizeof figures) != sizeof figures) std::_Exit(1);
      std::_Exit(0);
    }
    ::close(report[1]);
    Figures figures;
    const bool read = ::read(report[0], &figures, sizeof figures) == sizeof figures;
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(dir / ("home-" + std::to_string(run)), ignored);
    if (!read || !figures.ok) {
      std::fprintf(stderr, "run %d failed\n", run + 1);
      fs::remove_all(dir, ignored);
      return 1;
    }
    times.push_back(figures.ms);
    ratios.push_back(figures.growth_mib / content_mib);
    std::printf("run %d: %.0f ms, peak growth %.1f MiB = %.2f x content\n", run + 1, figures.ms,
                figures.growth_mib, ratios.back());
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);

  bool ok = true;
  const double time = median(times);
  const double ratio = median(ratios);
  std::printf("install time (median of %zu): %.0f ms", times.size(), time);
  if (target_ms > 0) {
    const bool within = time <= target_ms * limit_factor;
    ok = ok && within;
    std::printf(" (target %.0f ms, limit %.0f ms) %s", target_ms, target_ms * limit_factor,
                within ? "ok" : "FAILED");
  }
  std::printf("\npeak memory / content (median of %zu): %.2f x", ratios.size(), ratio);
  if (target_ratio > 0) {
    const bool within = ratio <= target_ratio * limit_factor;
    ok = ok && within;
    std::printf(" (target %.2f x, limit %.2f x) %s", target_ratio, target_ratio * limit_factor,
                within ? "ok" : "FAILED");
  }
  std::printf("\n");
  return ok ? 0 : 1;
}
