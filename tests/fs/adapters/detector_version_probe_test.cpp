/*
 * Runs small shell scripts as fake tools and checks what the version probe makes of them: the text
 * it picks, or an empty optional when there is none. Two tests go through registry::detect_agent
 * instead, where a failed probe costs the version but not the detection. A hanging tool must be
 * cut off in time, and its helper process must go with it. The last test drives
 * platform::process::run_captured directly for exit status and open descriptors.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "adapters/registry.h"
#include "platform/process.h"
#include "support/detection_fixture.h"

namespace tarnix::adapters {
namespace {

namespace fs = std::filesystem;
using testing::agent_row;
using testing::FakeHome;
using testing::write_file;
using testing::write_tool;

TEST(ProbeVersion, AnswerFromEitherStream) {
  FakeHome fake;
  struct Case {
    const char* label;
    std::string script;
    std::optional<std::string> version;
  };
  // An empty optional means that no version was found. Trimming takes white space off the two ends
  // only, so the line break inside the two-line answer stays, and the lone byte \377 comes back as
  // the three bytes of U+FFFD.
  const std::vector<Case> cases = {
      {"stdout, trimmed", "printf '  \\n codex-cli 0.50.0 \\n\\n'", "codex-cli 0.50.0"},
      {"multi-line answer stays whole", "printf 'tool 1.0\\nbuild abc\\n'", "tool 1.0\nbuild abc"},
      {"stderr only", "echo 'v2 on stderr' >&2", "v2 on stderr"},
      {"stdout preferred over stderr", "echo out; echo err >&2", "out"},
      {"blank stdout falls back to stderr", "echo '   '; echo err >&2", "err"},
      {"non-zero exit after printing", "echo 'tool 3.1'; exit 3", "tool 3.1"},
      {"silent tool", "exit 0", std::nullopt},
      {"white space only", "printf ' \\t\\n'; printf '\\n' >&2", std::nullopt},
      {"argument is exactly --version", "[ \"$#\" = 1 ] && [ \"$1\" = --version ] && echo ok",
       "ok"},
      {"stdin is empty", "if read line; then echo got-input; else echo eof; fi", "eof"},
      {"invalid UTF-8 replaced", "printf 'v\\377\\n'", "v\xEF\xBF\xBD"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path tool = fake.bin() / ("tool" + std::to_string(n++));
    write_tool(tool, c.script);
    EXPECT_EQ(detector::probe_version(tool.string()), c.version) << c.label;
  }
}

TEST(ProbeVersion, ProgramsThatCannotStartHaveNoVersion) {
  FakeHome fake;
  // Found on PATH (the execute bit plays no part there) but not runnable.
  write_file(fake.bin() / "kimi", "#!/bin/sh\necho 1.0\n", 0644);
  // Executable, but no binary and no interpreter line: never handed to a shell.
  write_file(fake.bin() / "qoder", "echo ran-through-a-shell\n", 0755);

  for (const char* tool : {"kimi", "qoder"}) {
    // Detection still lists the tool by its path although starting it fails; the version alone
    // stays empty.
    const auto detections = registry::detect_agent(agent_row(tool), VersionProbe::Run);
    ASSERT_EQ(detections.size(), 1u) << tool;
    EXPECT_EQ(detections[0].binary_path, (fake.bin() / tool).string());
    EXPECT_EQ(detections[0].version, std::nullopt) << tool;
  }
  EXPECT_EQ(detector::probe_version((fake.bin() / "missing").string()), std::nullopt);
}

// Polls up to 200 times, 10 ms apart, so for about two seconds. A killed process that nobody has
// reaped still answers signal 0, so state Z in /proc counts as gone too. The fields are split at
// white space, which works as long as the process name has none, as with sleep.
bool process_gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    if (stat >> pid_field >> name >> state && state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ProbeVersion, HangingToolIsKilledWithItsProcessGroup) {
  FakeHome fake;
  const fs::path pid_file = fake.root() / "helper.pid";
  const fs::path tool = fake.bin() / "warp";
  // Prints part of an answer, leaves a helper holding the output pipe, hangs.
  write_tool(tool, "echo 'warp 1.0'\nsleep 60 &\necho $! > '" + pid_file.string() + "'\nsleep 60");

  const auto start = std::chrono::steady_clock::now();
  // The 300 ms limit runs out during the sleep; the line already printed does not count as a
  // version.
  EXPECT_EQ(detector::probe_version(tool.string(), std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  pid_t helper = 0;
  std::ifstream(pid_file) >> helper;
  // Zero means the helper's id was not read. Passed on, it would make kill address the test's own
  // process group.
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(process_gone(helper));
}

TEST(ProbeVersion, DetectionGivesUpOnAToolThatNeverAnswers) {
  FakeHome fake;
  write_tool(fake.bin() / "hermes", "exec sleep 60");
  fs::create_directories(fake.home() / ".hermes");

  const auto start = std::chrono::steady_clock::now();
  const auto detections = registry::detect_agent(agent_row("hermes"), VersionProbe::Run);
  // Staying below the tool's 60 seconds shows that the wait was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_EQ(detections.size(), 1u);
  EXPECT_EQ(detections[0].binary_path, (fake.bin() / "hermes").string());
  EXPECT_EQ(detections[0].version, std::nullopt);
}

TEST(RunCaptured, ReportsExitStatusAndKeepsDescriptorsPrivate) {
  FakeHome fake;
  const fs::path tool = fake.root() / "tool";
  // Lists the child's open descriptors: only 0, 1 and 2 (and the one ls opens).
  write_tool(tool, "ls /proc/self/fd; exit 7");
  const auto run = platform::process::run_captured(tool, {}, std::chrono::seconds(10));
  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->timed_out);
  // A non-zero exit is still a successful run and 7 arrives as a value, while a program that
  // cannot be started gives an error, as below.
  EXPECT_EQ(run->exit_code, 7);
  EXPECT_EQ(run->term_signal, std::nullopt);
  EXPECT_EQ(run->out, "0\n1\n2\n3\n");

  const auto missing =
      platform::process::run_captured(fake.root() / "none", {}, std::chrono::seconds(10));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text().rfind("无法启动程序 ", 0), 0u) << missing.error().text();
}

}  // namespace
}  // namespace tarnix::adapters
