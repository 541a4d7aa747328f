// Installing a cloud version of 50 MB in 500 files through the real ipc-call
// process, the request sent on its standard input as the JSON text the
// interface sends (every file's bytes an array of numbers, about 170 MB of
// text): what a user pays for the whole of it, start-up, reading and
// parsing the text, validating the download, writing the entity, its
// record and attribution.
//
// Each run starts ipc-call on a fresh home (database and library) with the
// request file as its standard input; its wall time (from the start of the
// process to its end) and its peak resident memory (the whole process's,
// from wait4) divided by the content's size are judged on the medians of
// at least five runs.
// Flags: --target_ms=N, --target_ratio=N, --limit_factor=F (fails only
// above F times a target), --runs=N, --ipc_call=PATH (default: the build's).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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

#include "sync/manifest.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tarnix;

constexpr std::size_t kFiles = 500;
constexpr std::size_t kFileBytes = 100'000;  // 50 MB of incompressible data

// The version's files on disk (for its manifest), and the arguments as the
// interface sends them written to `request`.
std::uint64_t write_request(const fs::path& dir, const fs::path& request) {
  std::mt19937_64 random(11);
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
  std::ofstream out(request, std::ios::binary);
  out << R"({"ownerUserId":"u1","directoryName":"big","manifest":)"
      << manifest->to_json_text().value_or("{}") << R"(,"files":[)";
  bool first = true;
  std::string text;
  for (const auto& file : manifest->files) {
    std::ifstream in(dir / file.path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    text.clear();
    text += first ? "" : ",";
    first = false;
    text += R"({"path":")" + file.path + R"(","content":[)";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i) text += ',';
      text += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    text += "]}";
    out << text;
  }
  out << R"(],"cloudSkillId":"c1","cloudVersionId":"v1","workspaceId":"w1",)"
         R"("workspaceType":"team","targetInstanceIds":[],"targetProjectRoots":[],)"
         R"("confirmOverwrite":false,"listing":{"name":"Big"}})";
  return manifest->total_size;
}

struct Figures {
  double ms = 0;
  double peak_mib = 0;
  bool ok = false;
};

// One install: ipc-call in a fresh home, the request on its standard input.
Figures run_once(const std::string& ipc_call, const fs::path& request, const fs::path& home,
                 const fs::path& err) {
  fs::create_directories(home);
  const std::string home_var = "HOME=" + home.string();
  char* env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>(home_var.c_str()),
                 nullptr};
  char* argv[] = {const_cast<char*>(ipc_call.c_str()),
                  const_cast<char*>("install_cloud_skill_to_library"), const_cast<char*>("-"),
                  nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, request.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto began = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int spawned = posix_spawn(&child, ipc_call.c_str(), &actions, nullptr, argv, env);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", ipc_call.c_str(), std::strerror(spawned));
    return {};
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) return {};
  Figures figures;
  figures.ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  figures.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
  figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!figures.ok) {
    std::ifstream in(err);
    std::fprintf(stderr, "install failed: %s\n",
                 std::string((std::istreambuf_iterator<char>(in)), {}).c_str());
  }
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
  std::string ipc_call = TARNIX_BENCH_IPC_CALL;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--target_ms=", 12) == 0)
      target_ms = std::strtod(argv[i] + 12, nullptr);
    if (std::strncmp(argv[i], "--target_ratio=", 15) == 0)
      target_ratio = std::strtod(argv[i] + 15, nullptr);
    if (std::strncmp(argv[i], "--limit_factor=", 15) == 0)
      limit_factor = std::strtod(argv[i] + 15, nullptr);
    if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(5, std::atoi(argv[i] + 7));
    if (std::strncmp(argv[i], "--ipc_call=", 11) == 0) ipc_call = argv[i] + 11;
  }
  char pattern[] = "/tmp/tarnix-cloud-install-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const fs::path request = dir / "request.json";
  const std::uint64_t content_bytes = write_request(dir / "version", request);
  const double content_mib = static_cast<double>(content_bytes) / (1024.0 * 1024.0);
  std::printf("version: %zu files, %.1f MiB of content, %.1f MiB of JSON\n", kFiles, content_mib,
              static_cast<double>(fs::file_size(request)) / (1024.0 * 1024.0));

  std::vector<double> times, ratios;
  for (int run = 0; run < runs; ++run) {
    std::fflush(stdout);
    const fs::path home = dir / ("home-" + std::to_string(run));
    const Figures figures = run_once(ipc_call, request, home, dir / "err.txt");
    std::error_code ignored;
    fs::remove_all(home, ignored);
    if (!figures.ok) {
      std::fprintf(stderr, "run %d failed\n", run + 1);
      fs::remove_all(dir, ignored);
      return 1;
    }
    times.push_back(figures.ms);
    ratios.push_back(figures.peak_mib / content_mib);
    std::printf("run %d: %.0f ms, peak %.1f MiB = %.2f x content\n", run + 1, figures.ms,
                figures.peak_mib, ratios.back());
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);

  bool ok = true;
  const double time = median(times);
  const double ratio = median(ratios);
  std::printf("install time, whole process (median of %zu): %.0f ms", times.size(), time);
  if (target_ms > 0) {
    const bool within = time <= target_ms * limit_factor;
    ok = ok && within;
    std::printf(" (target %.0f ms, limit %.0f ms) %s", target_ms, target_ms * limit_factor,
                within ? "ok" : "FAILED");
  }
  std::printf("\npeak memory, whole process / content (median of %zu): %.2f x", ratios.size(),
              ratio);
  if (target_ratio > 0) {
    const bool within = ratio <= target_ratio * limit_factor;
    ok = ok && within;
    std::printf(" (target %.2f x, limit %.2f x) %s", target_ratio, target_ratio * limit_factor,
                within ? "ok" : "FAILED");
  }
  std::printf("\n");
  return ok ? 0 : 1;
}
