// Installing one skill into every agent tool the way the user does it, as
// whole processes: the interface's scan (`ipc-call scan_agents`), the saved
// scan state (`save_skill_scan_state`), taking the skill into the library
// (`ingest_skill_into_library`) and deploying it to the other tools
// (`add_library_skill_deployment`), each a process of its own with its
// start, its work and its answer; against a floor that does what a plain
// install does, one shell copying the skill once into the shared skills
// directory and linking it into each of the 24 tools' skills directories.
//
// The home holds all 24 agent tools with 10 skills each. A new skill is
// written into one tool's skills directory before each run (not timed); its
// floor twin is copied from a directory beside the home. The two run in
// pairs whose order alternates, and the ratio of the medians is judged.
//
// With --sync_counter=PATH (the preloaded sync_counter library) the
// sequence's processes also count the calls that wait for the disk
// (fsync, fdatasync: the database's commits and the files made durable),
// per step and in all; --target_syncs=N judges the median count of one
// install against N as it stands (a count does not vary with the load of
// the machine, so no limit factor applies to it).
//
// Flags: --target_ratio=N judges the ratio against N, or against F times N
// with --limit_factor=F; --runs=N pairs (at least 5, default 7);
// --ipc_call=PATH times another build's ipc-call (by-hand comparisons);
// --anchor_ipc_call=PATH also runs another build's sequence in the same
// rounds, on a home of its own, and prints the ratio to it (the order of
// the three turns with each round). Each step's median is printed too.
// Exit status 1 above the limit or when a step fails.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/registry.h"
#include "bench_check.h"
#include "process_timing.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kSkillsPerTool = 10;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void write_skill(const fs::path& dir, const std::string& name) {
  write(dir / "SKILL.md", "---\nname: " + name + "\ndescription: Helps with " + name +
                              "\nversion: 1.0.0\n---\n\n# " + name +
                              "\n\nSteps to follow when the user asks for it.\n");
  write(dir / "reference.md", std::string(2048, 'r'));
  write(dir / "scripts" / "run.sh", "#!/bin/sh\necho " + name + "\n");
}

std::vector<fs::path> tool_skill_dirs(const fs::path& home) {
  std::vector<fs::path> dirs;
  for (const auto& row : tarnix::adapters::registry::agent_table()) {
    dirs.push_back(home / row.config_dirs.front() / "skills");
  }
  return dirs;
}

void make_home(const fs::path& home) {
  fs::create_directories(home / ".agents" / "skills");
  for (const auto& skills : tool_skill_dirs(home)) {
    for (int i = 0; i < kSkillsPerTool; ++i) {
      const std::string name =
          skills.parent_path().filename().string() + "-skill-" + std::to_string(i);
      write_skill(skills / name, name);
    }
  }
}

std::optional<json> read_json(const fs::path& file) {
  std::ifstream in(file);
  json parsed = json::parse(in, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

constexpr const char* kSteps[] = {"scan_agents", "save_skill_scan_state",
                                  "ingest_skill_into_library", "add_library_skill_deployment"};
constexpr std::size_t kStepCount = std::size(kSteps);

struct Sequence {
  fs::path ipc_call;
  fs::path home;
  std::vector<std::string> env;
  fs::path answer;  // where each step's answer goes
  std::vector<double> total_ms;
  std::vector<std::vector<double>> step_ms = std::vector<std::vector<double>>(kStepCount);
  // The sync counter's file (empty: syncs not counted), and the syncs
  // counted per install and per step.
  fs::path sync_file;
  std::vector<double> syncs;
  std::vector<std::vector<double>> step_syncs = std::vector<std::vector<double>>(kStepCount);
};

// The syncs counted in `file` since it was last removed, and removes it.
double take_syncs(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return 0;  // no sync since: no file
  fs::remove(file, ec);
  return static_cast<double>(size);
}

// One install of the skill at `skill` through the four steps, their wall
// times added to `seq`; false when a step failed. What the interface does
// between the steps (reading the answers, building the next arguments) is
// not timed.
bool install(Sequence& seq, const fs::path& skill) {
  const std::string ipc = seq.ipc_call.string();
  double total = 0;
  std::vector<double> times;
  std::vector<double> syncs;
  if (!seq.sync_file.empty()) (void)take_syncs(seq.sync_file);
  const auto step = [&](const std::string& command,
                        const std::string& args) -> std::optional<json> {
    auto ms = tarnix::bench::time_process({ipc, command, args}, seq.env, seq.answer.c_str());
    if (!ms) {
      std::fprintf(stderr, "ipc-call %s failed\n", command.c_str());
      return std::nullopt;
    }
    total += *ms;
    times.push_back(*ms);
    if (!seq.sync_file.empty()) syncs.push_back(take_syncs(seq.sync_file));
    return read_json(seq.answer);
  };

  auto scanned = step("scan_agents", R"({"sources":[]})");
  if (!scanned) return false;
  json first_seen = json::object();
  json paths = json::array();
  std::vector<std::string> instances;
  for (const auto& entry : (*scanned)["skills"]) {
    first_seen[entry["path"].get<std::string>()] = 1700000000000;
    paths.push_back(entry["path"]);
  }
  for (const auto& agent : (*scanned)["agents"]) {
    instances.push_back(agent["instanceId"].get<std::string>());
  }
  if (!step("save_skill_scan_state",
            json{{"firstSeen", first_seen}, {"lastScanPaths", paths}}.dump())) {
    return false;
  }
  auto ingested =
      step("ingest_skill_into_library",
           json{{"paths", json::array({skill.string()})}, {"workspaceId", "personal"}}.dump());
  if (!ingested || !ingested->contains("librarySkillId")) return false;
  auto deployed =
      step("add_library_skill_deployment", json{{"librarySkillId", (*ingested)["librarySkillId"]},
                                                {"targetInstanceIds", instances},
                                                {"targetProjectRoots", json::array()},
                                                {"replaceConflicts", false},
                                                {"ownerUserId", nullptr}}
                                               .dump());
  if (!deployed || !deployed->is_array()) return false;
  for (const auto& result : *deployed) {
    if (!result.value("success", false)) {
      std::fprintf(stderr, "a deployment failed: %s\n", result.dump().c_str());
      return false;
    }
  }
  seq.total_ms.push_back(total);
  for (std::size_t i = 0; i < kStepCount; ++i) seq.step_ms[i].push_back(times[i]);
  if (!seq.sync_file.empty()) {
    double all = 0;
    for (std::size_t i = 0; i < kStepCount; ++i) {
      seq.step_syncs[i].push_back(syncs[i]);
      all += syncs[i];
    }
    seq.syncs.push_back(all);
  }
  return true;
}

void print_steps(const char* label, const Sequence& seq) {
  std::printf("  %s:", label);
  for (std::size_t i = 0; i < kStepCount; ++i) {
    std::printf(" %s %.1f ms%s", kSteps[i], tarnix::bench::median(seq.step_ms[i]),
                i + 1 < kStepCount ? "," : "\n");
  }
  if (seq.sync_file.empty()) return;
  std::printf("  %s, syncs (fsync + fdatasync, medians): %.0f in all;", label,
              tarnix::bench::median(seq.syncs));
  for (std::size_t i = 0; i < kStepCount; ++i) {
    std::printf(" %s %.0f%s", kSteps[i], tarnix::bench::median(seq.step_syncs[i]),
                i + 1 < kStepCount ? "," : "\n");
  }
}

// The floor's script: the skill copied once into the shared directory and
// linked into each tool's skills directory.
std::string floor_script(const fs::path& home, const fs::path& source, const std::string& name) {
  const fs::path shared = home / ".agents" / "skills" / name;
  std::string script = "/bin/cp -R '" + source.string() + "' '" + shared.string() + "'";
  for (const auto& dir : tool_skill_dirs(home)) {
    script += " && /bin/ln -s '" + shared.string() + "' '" + (dir / name).string() + "'";
  }
  return script;
}

// A home of 24 tools for `seq`, scanned once so that the database exists
// and the manifests are kept; false when the scan failed.
bool prepare(const Sequence& seq) {
  return tarnix::bench::time_process({seq.ipc_call.string(), "scan_agents", R"({"sources":[]})"},
                                     seq.env, seq.answer.c_str())
      .has_value();
}

}  // namespace

int main(int argc, char** argv) {
  // The anchor's and the sync counter's flags are this program's own; the
  // rest are the shared ones.
  std::string anchor_ipc_call;
  std::string sync_counter;
  std::optional<double> target_syncs;
  std::vector<char*> shared_args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strncmp(argv[i], "--anchor_ipc_call=", 18) == 0) {
      anchor_ipc_call = argv[i] + 18;
    } else if (i > 0 && std::strncmp(argv[i], "--sync_counter=", 15) == 0) {
      sync_counter = argv[i] + 15;
    } else if (i > 0 && std::strncmp(argv[i], "--target_syncs=", 15) == 0) {
      target_syncs = std::strtod(argv[i] + 15, nullptr);
    } else {
      shared_args.push_back(argv[i]);
    }
  }
  tarnix::bench::ProcessBenchArgs args;
  if (!tarnix::bench::read_process_bench_args(static_cast<int>(shared_args.size()),
                                              shared_args.data(), args)) {
    return 2;
  }
  const tarnix::bench::Judgement& judgement = args.judgement;
  const int runs = args.runs;
  const fs::path ipc_call = args.ipc_call.empty() ? fs::path(TARNIX_BENCH_BUILD_DIR) / "ipc-call"
                                                  : fs::path(args.ipc_call);

  std::string pattern = (fs::temp_directory_path() / "tarnix-install-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot create a temporary directory\n");
    return 1;
  }
  const fs::path dir = pattern;
  fs::create_directories(dir / "bin");  // no tool on the search path: nothing is probed
  if (target_syncs && sync_counter.empty()) {
    std::fprintf(stderr, "--target_syncs needs --sync_counter\n");
    return 2;
  }
  const auto env_of = [&](const fs::path& home) {
    std::vector<std::string> env{"HOME=" + home.string(), "PATH=" + (dir / "bin").string(),
                                 "LANG=C.UTF-8"};
    if (!sync_counter.empty()) {
      env.push_back("LD_PRELOAD=" + sync_counter);
      env.push_back("TARNIX_SYNC_COUNT_FILE=" + (home.parent_path() / "syncs").string());
    }
    return env;
  };
  const fs::path home = dir / "home";
  make_home(home);
  // The floor installs into a home of its own, so that its skills are not
  // in the next scan of the sequence's.
  const fs::path floor_home = dir / "floor-home";
  make_home(floor_home);
  Sequence seq{ipc_call, home, env_of(home), dir / "answer.json"};
  if (!sync_counter.empty()) seq.sync_file = dir / "syncs";
  std::optional<Sequence> anchor;
  if (!anchor_ipc_call.empty()) {
    make_home(dir / "anchor-home");
    anchor = Sequence{anchor_ipc_call, dir / "anchor-home", env_of(dir / "anchor-home"),
                      dir / "answer.json"};
    if (!sync_counter.empty()) anchor->sync_file = dir / "syncs";
  }

  int status = 0;
  // The first scan makes the database and keeps the manifests; a home is
  // installed into long after it was written (files changed within two
  // seconds of a walk are read again by the next process).
  if (!prepare(seq) || (anchor && !prepare(*anchor))) {
    std::fprintf(stderr, "ipc-call scan_agents failed\n");
    status = 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));

  std::vector<double> floor_ms;
  for (int run = 0; run < runs && status == 0; ++run) {
    const std::string name = "install-skill-" + std::to_string(run);
    const fs::path source = dir / "sources" / ("floor-skill-" + std::to_string(run));
    write_skill(source, source.filename().string());
    const std::vector<std::string> floor = {
        "/bin/sh", "-c", floor_script(floor_home, source, source.filename().string())};
    std::optional<double> floor_time;
    bool ok = true;
    const auto run_floor = [&] { floor_time = tarnix::bench::time_process(floor, seq.env); };
    const auto run_install = [&](Sequence& which) {
      const fs::path first_tool = tool_skill_dirs(which.home).front();
      write_skill(first_tool / name, name);
      ok = install(which, first_tool / name) && ok;
    };
    // Each of the three goes first, second and last in turn.
    const int turns = anchor ? 3 : 2;
    for (int slot = 0; slot < turns; ++slot) {
      const int which = (slot + run) % turns;
      if (which == 0) run_floor();
      if (which == 1) run_install(seq);
      if (which == 2) run_install(*anchor);
    }
    if (!floor_time || !ok) {
      std::fprintf(stderr, "a paired run failed\n");
      status = 1;
      break;
    }
    floor_ms.push_back(*floor_time);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (status != 0) return status;

  const double floor_median = tarnix::bench::median(floor_ms);
  const double install_median = tarnix::bench::median(seq.total_ms);
  std::printf(
      "install sequence (4 ipc-call processes) / cp + 24 ln (one skill into %zu tools, "
      "medians of %d pairs): %.1f ms / %.1f ms = %.2f\n",
      tarnix::adapters::registry::agent_table().size(), runs, install_median, floor_median,
      install_median / floor_median);
  print_steps("this build", seq);
  if (anchor) {
    const double anchor_median = tarnix::bench::median(anchor->total_ms);
    std::printf("install sequence / the anchor build's (same rounds): %.1f ms / %.1f ms = %.2f\n",
                install_median, anchor_median, install_median / anchor_median);
    print_steps("anchor build", *anchor);
  }
  bool within = true;
  if (target_syncs) {
    const double syncs = tarnix::bench::median(seq.syncs);
    within = syncs <= *target_syncs;
    std::printf("install sequence syncs (median of %d installs): %.0f (target %.0f) %s\n", runs,
                syncs, *target_syncs, within ? "ok" : "FAILED");
  }
  if (!judgement.target) return within ? 0 : 1;
  return tarnix::bench::judge("install sequence / floor", install_median / floor_median, judgement,
                              " x") &&
                 within
             ? 0
             : 1;
}
