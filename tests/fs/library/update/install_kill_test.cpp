// Killing an installation of an update (SIGKILL) and starting the real
// ipc-call again (once, or twice at the same moment) leaves the install
// prefix byte for byte the old application or the new one, with no working
// entry left in it.
//
// Every run starts from the old installation and a downloaded update in the
// cache, installs it against a loopback release server (the updater's test
// configuration), kills the installing process, starts ipc-call again
// (`e2e_paths`: the start-up settles the installation) and compares the
// prefix with the old and the new installation.
// Kill points: every file change of the installation in turn (the test tool
// update-install-killer installs through a file system that sends the
// process SIGKILL in place of that change, support/killing_fs.h), and random
// delays over the measured span of ipc-call's `install_signed_app_update`,
// sent to its process group from outside. The delays come from a logged
// seed; TARNIX_KILL_SEED=<n> repeats them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/https_server.h"
#include "support/minisign.h"
#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"
#include "support/tree_snapshot.h"
#include "support/zip_writer.h"
#include "util/json.h"

namespace tarnix::testing {
namespace {
namespace install_kill_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kDelayedKills = 6;
constexpr const char* kVersion = "99.0.0";

// This build's ipc-call, or the one TARNIX_KILL_IPC_CALL names (a sanitizer
// build points it at the release build's).
std::string update_ipc_call_binary() {
  if (const char* named = std::getenv("TARNIX_KILL_IPC_CALL"); named != nullptr && *named != '\0')
    return named;
  return tarnix::testing::test_build_dir() + "/ipc-call";
}

// The installing tool that kills itself at a chosen change, beside the
// ipc-call above.
std::string killer_binary() {
  return (fs::path(update_ipc_call_binary()).parent_path() / "update-install-killer").string();
}

std::uint64_t update_kill_seed() {
  if (const char* seed = std::getenv("TARNIX_KILL_SEED"); seed != nullptr && *seed != '\0')
    return std::strtoull(seed, nullptr, 10);
  return std::random_device{}();
}

void write(const fs::path& path, const std::string& data, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
  fs::permissions(path, mode);
}

struct ChildOutcome {
  bool killed = false;  // ended by SIGKILL
  int exit_code = -1;
  std::string err;
  Millis elapsed{0};
};

class UpdateWorld {
 public:
  UpdateWorld()
      : base_(fs::canonical(tmp_.path())), server_([this](const HttpRequest& request) {
          if (request.target == "/releases/latest.json") return HttpResponse{200, {}, manifest_};
          if (request.target == "/pkg/brevandor.zip") return HttpResponse{200, {}, package_};
          return HttpResponse{404, {}, "missing"};
        }) {
    // An executable of a few megabytes, so that staging it takes a while.
    std::mt19937_64 rng(7);
    std::string executable(4 << 20, ' ');
    for (auto& c : executable) c = static_cast<char>('a' + rng() % 26);
    const auto zip = make_zip({
        zip_file("bin/brevandor", executable),
        zip_file("share/applications/com.tarnix.desktop.desktop", "[Desktop Entry]\nName=99\n"),
        zip_file("share/icons/hicolor/scalable/apps/com.tarnix.desktop.svg", "<svg>99</svg>"),
        zip_file("share/icons/hicolor/symbolic/apps/com.tarnix.desktop-symbolic.svg", "<svg/>"),
    });
    package_.assign(zip.begin(), zip.end());
    manifest_ =
        json::Json{{"version", kVersion},
                   {"platforms",
                    {{"linux-x86_64",
                      {{"url", server_.origin() + "/pkg/brevandor.zip"},
                       {"signature", MinisignKey::b64(key_.sign(package_, true,
                                                                std::string("version:") + kVersion +
                                                                    " platform:linux-x86_64"))}}}}}}
            .dump();
    env_ = {"HOME=" + (base_ / "home").string(),
            "XDG_DATA_HOME=" + (base_ / "home/.local/share").string(),
            "XDG_CACHE_HOME=" + (base_ / "home/.cache").string(),
            "XDG_CONFIG_HOME=" + (base_ / "home/.config").string(),
            "PATH=/usr/bin:/bin",
            "LANG=C.UTF-8",
            "TARNIX_UPDATER_TEST_CONFIG=" + config_file().string()};
    fs::create_directories(base_ / "home");
    fs::create_directories(base_ / "io");
    configure();
    write_old();
  }

  fs::path prefix() const { return base_ / "prefix"; }
  fs::path config_file() const { return base_ / "updater.json"; }

  // The installed old version.
  void write_old() const {
    fs::remove_all(prefix());
    write(prefix() / "bin/brevandor", "#!/bin/sh\necho 1.3.0\n", fs::perms(0755));
    write(prefix() / "share/applications/com.tarnix.desktop.desktop", "[Desktop Entry]\nName=1\n");
    write(prefix() / "share/icons/hicolor/scalable/apps/com.tarnix.desktop.svg", "<svg>1</svg>");
  }

  // The updater's test configuration.
  void configure() const {
    const json::Json config = {
        {"trustedHosts", "127.0.0.1"},          {"publicKey", key_.public_key_base64()},
        {"caFile", server_.ca_file().string()}, {"allowLoopback", true},
        {"installPrefix", prefix().string()},   {"cacheDir", (base_ / "cache").string()}};
    write(config_file(), config.dump());
  }

  std::string endpoint() const { return server_.origin() + "/releases/latest.json"; }

  std::string endpoint_args() const {
    return json::Json{{"endpoint", endpoint()}, {"expectedVersion", kVersion}}.dump();
  }

  // Starts ipc-call in its own process group; `err` names its error file.
  pid_t spawn(const std::string& command, const std::string& args, const std::string& err) const {
    return spawn_program({update_ipc_call_binary(), command, args}, err);
  }

  // Starts `argv_text` (the program first) in its own process group.
  pid_t spawn_program(std::vector<std::string> argv_text, const std::string& err) const {
    const std::string binary = argv_text.front();
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env_;
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const fs::path err_file = base_ / "io" / err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, binary.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    EXPECT_EQ(spawned, 0) << std::strerror(spawned);
    return spawned == 0 ? pid : -1;
  }

  ChildOutcome wait(pid_t pid, Clock::time_point start, const std::string& err) const {
    ChildOutcome outcome;
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.elapsed = Clock::now() - start;
    outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.err = slurp(base_ / "io" / err);
    return outcome;
  }

  // Runs one ipc-call; with `delay`, its process group is killed then.
  ChildOutcome ipc(const std::string& command, const std::string& args,
                   std::optional<Millis> delay = std::nullopt) const {
    const auto start = Clock::now();
    const pid_t pid = spawn(command, args, "err");
    if (delay && pid > 0) {
      std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(*delay));
      ::kill(-pid, SIGKILL);  // a finished child is still a zombie here
    }
    return wait(pid, start, "err");
  }

  // Installs the downloaded update in update-install-killer, which kills
  // itself in place of the installation's `n`th file change.
  ChildOutcome install_killed_at(std::size_t n) const {
    const auto start = Clock::now();
    const pid_t pid =
        spawn_program({killer_binary(), endpoint(), kVersion, std::to_string(n)}, "err");
    return wait(pid, start, "err");
  }

  // Starts the application again: once, or twice at the same moment.
  void restart(bool twice) const {
    const auto start = Clock::now();
    const pid_t first = spawn("e2e_paths", "{}", "err-1");
    const pid_t second = twice ? spawn("e2e_paths", "{}", "err-2") : -1;
    const auto one = wait(first, start, "err-1");
    EXPECT_EQ(one.exit_code, 0) << one.err;
    if (twice) {
      const auto two = wait(second, start, "err-2");
      EXPECT_EQ(two.exit_code, 0) << two.err;
    }
  }

 private:
  TempDir tmp_;
  fs::path base_;
  MinisignKey key_;
  std::string package_;
  std::string manifest_;
  HttpsServer server_;
  std::vector<std::string> env_;
};

struct InstallTally {
  int olds = 0;
  int news = 0;
  std::vector<std::string> failures;

  void add(const std::string& after, const std::string& old_tree, const std::string& new_tree,
           const std::string& what) {
    if (after == old_tree) {
      ++olds;
    } else if (after == new_tree) {
      ++news;
    } else {
      failures.push_back(what + " left neither the old nor the new installation:\n" + after);
    }
  }
};

TEST(KillUpdateInstall, AKillAtAnyPointLeavesTheOldOrTheNewApplication) {
#ifndef TARNIX_UPDATER_TEST_SOURCE
  GTEST_SKIP() << "the build has no updater test source";
#endif
  const std::uint64_t seed = update_kill_seed();
  SCOPED_TRACE("TARNIX_KILL_SEED=" + std::to_string(seed));
  const UpdateWorld world;
  const ChildOutcome downloaded = world.ipc("download_signed_app_update", world.endpoint_args());
  ASSERT_EQ(downloaded.exit_code, 0) << downloaded.err;
  const std::string old_tree = tree_snapshot(world.prefix());

  // Uninterrupted installations: the new tree and the call's span.
  Millis span{1e9};
  std::string new_tree;
  for (int i = 0; i < 2; ++i) {
    world.write_old();
    const ChildOutcome done = world.ipc("install_signed_app_update", world.endpoint_args());
    ASSERT_EQ(done.exit_code, 0) << done.err;
    span = std::min(span, done.elapsed);
    new_tree = tree_snapshot(world.prefix());
  }
  Millis startup{1e9};
  for (int i = 0; i < 2; ++i) startup = std::min(startup, world.ipc("e2e_paths", "{}").elapsed);
  ASSERT_NE(new_tree, old_tree);
  ASSERT_NE(new_tree.find("bin/brevandor mode=755 file:"), std::string::npos);

  InstallTally tally;
  // Every change of the installation in turn, each start after it alone or
  // beside another.
  std::size_t changes = 0;
  for (std::size_t n = 1;; ++n) {
    world.write_old();
    const ChildOutcome killed = world.install_killed_at(n);
    if (!killed.killed) {
      ASSERT_EQ(killed.exit_code, 0) << killed.err;
      EXPECT_EQ(tree_snapshot(world.prefix()), new_tree);
      break;
    }
    ++changes;
    world.restart(/*twice=*/n % 2 == 0);
    tally.add(tree_snapshot(world.prefix()), old_tree, new_tree,
              "the kill at change " + std::to_string(n));
  }
  EXPECT_GT(changes, 15u);
  // Random delays from outside: over the whole call, or (every other run)
  // past its start-up, while it installs.
  std::mt19937_64 rng(seed);
  int delayed_kills = 0;
  for (int run = 0; run < kDelayedKills; ++run) {
    world.write_old();
    const double from = run % 2 == 0 ? 0.0 : std::min(startup.count() * 0.9, span.count());
    const Millis delay(std::uniform_real_distribution<double>(from, span.count() * 1.1)(rng));
    const ChildOutcome killed =
        world.ipc("install_signed_app_update", world.endpoint_args(), delay);
    delayed_kills += killed.killed;
    world.restart(/*twice=*/run % 2 == 1);
    tally.add(tree_snapshot(world.prefix()), old_tree, new_tree,
              "the kill after " + std::to_string(delay.count()) + " ms" +
                  (killed.killed ? "" : " (finished first)"));
  }
  std::cout << "[KillUpdateInstall] TARNIX_KILL_SEED=" << seed << ": " << changes
            << " changes killed in turn, " << delayed_kills << " of " << kDelayedKills
            << " delayed kills landed; start-up ~" << static_cast<int>(startup.count())
            << " ms, call ~" << static_cast<int>(span.count()) << " ms; afterwards the old version "
            << tally.olds << " times, the new " << tally.news << " times\n";
  for (const auto& failure : tally.failures) ADD_FAILURE() << failure;
  EXPECT_GT(tally.olds, 10);
  EXPECT_GE(tally.news, 1);
}

}  // namespace install_kill_test
}  // namespace
}  // namespace tarnix::testing
