// The diagnostics commands as the page calls them, on a temporary home: the
// two event logs, and the bundle written to the file the user chose, its
// progress heard by the calling window, a write that fails half-way
// included.
#include "commands/diagnostics/commands.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "support/failure.h"
#include "support/temp_dir.h"

namespace tarnix::commands::diagnostics {
namespace {

namespace fs = std::filesystem;
using json::Json;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// About `bytes` of words that compress poorly (a pseudo-random sequence of
// short lower-case words), so that the bundle is about as large.
std::string prose(std::size_t bytes) {
  std::string out;
  std::uint32_t state = 12345;
  while (out.size() < bytes) {
    state = state * 1103515245u + 12345u;
    const std::size_t length = 2 + (state >> 16) % 6;
    for (std::size_t i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      out += static_cast<char>('a' + (state >> 16) % 26);
    }
    out += ' ';
  }
  return out;
}

// Files grow no further than `bytes` while it lives: a write past that
// fails with EFBIG, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t saved_signal_ = SIG_DFL;
};

class DiagnosticsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home().c_str(), 1);
    for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
      ::unsetenv(var);
    register_diagnostics_commands(dispatcher_, "9.8.7");
    fs::create_directories(saves());
  }

  // The command's answer as JSON text, or "error: {text}".
  std::string call(const std::string& name, Json args, const std::string& window = "main") {
    std::optional<Result<Json>> answer;
    EXPECT_TRUE(dispatcher_.dispatch(name, std::move(args), window,
                                     [&](Result<Json> reply) { answer = std::move(reply); }));
    if (!answer) return "no answer";
    if (!*answer) return "error: " + tarnix::testing::failure(answer->error());
    return (*answer)->dump();
  }

  fs::path home() const { return tmp_.path() / "home"; }
  fs::path saves() const { return tmp_.path() / "saves"; }
  fs::path diagnostics() const { return home() / ".local/share/com.tarnix.desktop/diagnostics"; }
  std::vector<std::string> names_in(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir tmp_;
  app::HeadlessApp app_;
  ipc::StateRegistry states_;
  ipc::Dispatcher dispatcher_{states_, app_, [](std::function<void()> task) { task(); }};
};

TEST_F(DiagnosticsCommands, EventsGoToTheirOwnLogAndAnUnwritableLogIsNamed) {
  EXPECT_EQ(call("record_http_event", {{"event", {{"status", 502}, {"path", "/v1/me"}}}}), "null");
  EXPECT_EQ(call("record_client_event", {{"event", {{"message", "boom"}}}}), "null");
  EXPECT_EQ(slurp(diagnostics() / "requests.jsonl"), "{\"path\":\"/v1/me\",\"status\":502}\n");
  EXPECT_EQ(slurp(diagnostics() / "errors.jsonl"), "{\"message\":\"boom\"}\n");

  // A folder standing at a log's name: the event is refused in words, and
  // the folder stays.
  fs::remove(diagnostics() / "errors.jsonl");
  fs::create_directory(diagnostics() / "errors.jsonl");
  EXPECT_TRUE(
      call("record_client_event", {{"event", "x"}}).starts_with("error: 打开诊断日志失败: "));
  EXPECT_TRUE(fs::is_directory(diagnostics() / "errors.jsonl"));
}

// The bundle lands at the chosen path (".zip" added to a bare name) and the
// window that asked hears it grow to its end, no other window.
TEST_F(DiagnosticsCommands, TheExportAnswersThePathAndTellsTheCallingWindowHowFar) {
  EXPECT_EQ(call("record_client_event", {{"event", {{"message", prose(200'000)}}}}), "null");
  const fs::path chosen = saves() / "report";
  EXPECT_EQ(call("export_diagnostics", {{"savePath", chosen.string()}}, "settings"),
            Json((saves() / "report.zip").string()).dump());
  EXPECT_EQ(slurp(saves() / "report.zip").substr(0, 4), "PK\x03\x04");

  std::vector<Json> heard;
  for (const auto& event : app_.events()) {
    EXPECT_EQ(event.window, "settings");
    EXPECT_EQ(event.name, kExportProgressEvent);
    heard.push_back(event.payload);
  }
  ASSERT_FALSE(heard.empty());
  EXPECT_GT(heard.back()["total"].get<std::uint64_t>(), 100'000u);
  EXPECT_EQ(heard.back()["done"], heard.back()["total"]);
  for (std::size_t i = 1; i < heard.size(); ++i)
    EXPECT_LE(heard[i - 1]["done"].get<std::uint64_t>(), heard[i]["done"].get<std::uint64_t>());

  // A path that is no place for a file is refused before anything is written.
  EXPECT_TRUE(call("export_diagnostics", {{"savePath", "relative/report.zip"}})
                  .starts_with("error: exportPathRelative{path=relative/report.zip}"));
  EXPECT_TRUE(call("export_diagnostics", {{"savePath", saves().string()}}) ==
              "error: exportTargetNotFile{path=" + saves().string() + "}");
  EXPECT_EQ(names_in(saves()), std::vector<std::string>{"report.zip"});
}

// The disk fills while the bundle is written: the export fails in words,
// the file the user chose to replace keeps what it held, and a new file is
// not left behind half-made or empty.
TEST_F(DiagnosticsCommands, AWriteThatFailsHalfWayKeepsWhatTheChosenFileHeld) {
  EXPECT_EQ(call("record_client_event", {{"event", {{"message", prose(200'000)}}}}), "null");
  const std::string own = "the bundle sent last week\n";
  std::ofstream(saves() / "old.zip") << own;
  {
    FileSizeLimit full(4096);
    EXPECT_TRUE(call("export_diagnostics", {{"savePath", (saves() / "old.zip").string()}})
                    .starts_with("error: 完成诊断包失败: "));
    EXPECT_TRUE(call("export_diagnostics", {{"savePath", (saves() / "new.zip").string()}})
                    .starts_with("error: 完成诊断包失败: "));
  }
  EXPECT_EQ(slurp(saves() / "old.zip"), own);
  EXPECT_EQ(names_in(saves()), std::vector<std::string>{"old.zip"});

  // With room again, the same choice is written.
  EXPECT_EQ(call("export_diagnostics", {{"savePath", (saves() / "old.zip").string()}}),
            Json((saves() / "old.zip").string()).dump());
  EXPECT_EQ(slurp(saves() / "old.zip").substr(0, 4), "PK\x03\x04");
}

}  // namespace
}  // namespace tarnix::commands::diagnostics
