// Installing a cloud version of 50 MB in 500 files through the whole
// ipc-call process, the request (the JSON text the interface sends, every
// file's bytes an array of numbers) on its standard input: reading the text,
// parsing the byte lists, validating the download, writing the entity, its
// record and attribution.
//
// Each run starts ipc-call on a fresh home (database and library) and waits
// for it; its wall time (start to exit), its CPU time (user + system) and
// its peak resident set (ru_maxrss, the whole process) divided by the
// content's size are reported, and the medians of at least five runs are
// judged: the working time against --target_ms (of each run the lesser of its
// CPU and wall times: processor time does not grow on a loaded machine; the
// wall time is printed beside it), the peak against
// --target_ratio. Flags: --ipc_call=PATH (the program), --target_ms=N,
// --target_ratio=N, --limit_factor=F (fails only above F times a target),
// --runs=N.
#include <fcntl.h>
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
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "content/manifest.h"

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
  auto manifest = content::build_manifest(dir);
  if (!manifest) {
    std::fprintf(stderr, "manifest failed: %s\n", manifest.error().text().c_str());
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
  double wall_ms = 0;
  double cpu_ms = 0;
  double peak_mib = 0;
};

// One install by a fresh ipc-call process on `home`, the request read from
// the file `request`.
std::optional<Figures> run_once(const std::string& ipc_call, const fs::path& request,
                                const fs::path& home) {
  fs::create_directories(home);
  const auto began = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open(request.c_str(), O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) std::_Exit(127);
    ::setenv("HOME", home.c_str(), 1);
    for (const char* var :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      ::unsetenv(var);
    }
    ::execl(ipc_call.c_str(), ipc_call.c_str(), "install_cloud_skill_to_library", "-",
            static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return std::nullopt;
  Figures figures;
  figures.wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "ipc-call failed (status %d)\n", status);
    return std::nullopt;
  }
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  figures.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  figures.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return figures;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
  double target_ms = 0, target_ratio = 0, limit_factor = 1;
  int runs = 5;
  std::string ipc_call;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--ipc_call=", 11) == 0) ipc_call = argv[i] + 11;
    if (std::strncmp(argv[i], "--target_ms=", 12) == 0)
      target_ms = std::strtod(argv[i] + 12, nullptr);
    if (std::strncmp(argv[i], "--target_ratio=", 15) == 0)
      target_ratio = std::strtod(argv[i] + 15, nullptr);
    if (std::strncmp(argv[i], "--limit_factor=", 15) == 0)
      limit_factor = std::strtod(argv[i] + 15, nullptr);
    if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(5, std::atoi(argv[i] + 7));
  }
  if (ipc_call.empty()) {
    std::fprintf(stderr, "usage: cloud_install_bench --ipc_call=PATH [--target_ms=N ...]\n");
    return 2;
  }
  char pattern[] = "/tmp/tarnix-cloud-install-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  std::uint64_t content_bytes = 0;
  const fs::path request = dir / "request.json";
  {
    const std::string text = make_arguments(dir / "version", content_bytes);
    std::ofstream(request, std::ios::binary) << text;
  }
  const double content_mib = static_cast<double>(content_bytes) / (1024.0 * 1024.0);
  std::printf("version: %zu files, %.1f MiB of content, %.1f MiB of JSON\n", kFiles, content_mib,
              static_cast<double>(fs::file_size(request)) / (1024.0 * 1024.0));

  std::vector<double> walls, cpus, works, ratios;
  std::error_code ignored;
  for (int run = 0; run < runs; ++run) {
    std::fflush(stdout);
    const fs::path home = dir / ("home-" + std::to_string(run));
    const auto figures = run_once(ipc_call, request, home);
    fs::remove_all(home, ignored);
    if (!figures) {
      std::fprintf(stderr, "run %d failed\n", run + 1);
      fs::remove_all(dir, ignored);
      return 1;
    }
    walls.push_back(figures->wall_ms);
    cpus.push_back(figures->cpu_ms);
    works.push_back(std::min(figures->wall_ms, figures->cpu_ms));
    ratios.push_back(figures->peak_mib / content_mib);
    std::printf("run %d: %.0f ms wall, %.0f ms CPU, peak %.1f MiB = %.2f x content\n", run + 1,
                figures->wall_ms, figures->cpu_ms, figures->peak_mib, ratios.back());
  }
  fs::remove_all(dir, ignored);

  bool ok = true;
  const double wall = median(walls);
  const double ratio = median(ratios);
  std::printf("install time, whole process (median of %zu): %.0f ms wall, %.0f ms CPU",
              walls.size(), wall, median(cpus));
  if (target_ms > 0) {
    // Judged on the working time, which other processes competing for the
    // cores do not lengthen (bench_check.h).
    const double work = median(works);
    const bool within = work <= target_ms * limit_factor;
    ok = ok && within;
    std::printf(", %.0f ms working (judged: target %.0f ms, limit %.0f ms) %s", work, target_ms,
                target_ms * limit_factor, within ? "ok" : "FAILED");
  }
  std::printf("\npeak memory / content, whole process (median of %zu): %.2f x", ratios.size(),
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
