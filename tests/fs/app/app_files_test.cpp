// The files the application keeps, and the files it writes for the user,
// meeting what a user or another program left in their place: links planted
// at the app's own files and directories, and FIFOs at the paths it reads or
// writes. A link's target outside the data directory stays as it was and the
// app refuses with a warning; a FIFO is answered at once with an error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library/diagnostics/event_log.h"
#include "library/diagnostics/export.h"
#include "library/media_cache.h"
#include "library/secure_session.h"
#include "platform/export_file.h"
#include "platform/sha256.h"
#include "support/failure.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/log.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
namespace mc = library::media_cache;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// "ok", or the error text of `result`.
template <class T>
std::string outcome(const Result<T>& result) {
  return result ? "ok" : std::string(tarnix::testing::failure(result.error()));
}

// Name, content and mode of every entry below `dir`, links as their target
// text: what a test compares before and after.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    const std::string key = fs::relative(entry.path(), dir).string();
    std::string value = std::to_string(st.st_mode & 07777) + ":";
    if (S_ISLNK(st.st_mode)) {
      value += "-> " + fs::read_symlink(entry.path()).string();
    } else if (S_ISREG(st.st_mode)) {
      value += slurp(entry.path());
    }
    out[key] = value;
  }
  return out;
}

// The entries that differ between two snapshots, one a line: "" when none.
std::string differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [name, value] : before) {
    auto found = after.find(name);
    if (found == after.end())
      out += "gone: " + name + "\n";
    else if (found->second != value)
      out += "changed: " + name + "\n";
  }
  for (const auto& [name, value] : after)
    if (!before.contains(name)) out += "added: " + name + "\n";
  return out;
}

class AppFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home().c_str(), 1);
    for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
      ::unsetenv(var);
    fs::create_directories(data());
    // What a planted link points at: a file and a directory of 300 files,
    // all outside the data directory.
    fs::create_directories(outside() / "many");
    std::ofstream(outside() / "victim") << "keep me";
    for (int i = 0; i < 300; ++i) {
      const std::string name = platform::sha256::sha256_hex("file " + std::to_string(i));
      std::ofstream(outside() / "many" / name) << "user file " << i;
    }
    fs::permissions(outside() / "victim", fs::perms(0644));
  }

  fs::path home() const { return tmp_.path() / "home"; }
  fs::path data() const { return home() / ".local/share/com.tarnix.desktop"; }
  fs::path outside() const { return tmp_.path() / "outside"; }

  TempDir tmp_;
};

TEST_F(AppFiles, PlantedLinksAreRefusedWithAWarningAndTheirTargetsStayUntouched) {
  const std::vector<std::uint8_t> image = {1, 2, 3};
  const std::string image_ref =
      "blob:" + platform::sha256::sha256_hex(std::string(image.begin(), image.end()));
  const json::Json event = json::Json::parse(R"({"requestId":"r1"})");
  struct Case {
    std::string name;
    fs::path link;    // made a link to `target`, inside the data directory
    fs::path target;  // outside it
    std::function<std::string()> act;
    std::string answer_prefix;  // "ok" when the action itself succeeds
  };
  const Case cases[] = {
      {"requests log", data() / "diagnostics/requests.jsonl", outside() / "victim",
       [&] { return outcome(library::diagnostics::append_json_line("requests.jsonl", event)); },
       "打开诊断日志失败: "},
      {"errors log", data() / "diagnostics/errors.jsonl", outside() / "victim",
       [&] { return outcome(library::diagnostics::append_json_line("errors.jsonl", event)); },
       "打开诊断日志失败: "},
      {"diagnostics directory", data() / "diagnostics", outside() / "many",
       [&] { return outcome(library::diagnostics::append_json_line("errors.jsonl", event)); },
       "创建诊断目录失败: "},
      {"application log", data() / "logs/brevandor.log", outside() / "victim",
       [&] {
         log::init(data() / "logs");
         log::info("tarnix_lib::test", "a record for the log file");
         return std::string("ok");
       },
       "ok"},
      {"application log directory", data() / "logs", outside() / "many",
       [&] {
         log::init(data() / "logs");
         log::info("tarnix_lib::test", "a record for the log file");
         return std::string("ok");
       },
       "ok"},
      {"media cache directory (write and trim)", data() / "media-cache", outside() / "many",
       [&] { return outcome(mc::write_cached_media(data(), image_ref, image)); },
       "无法创建素材缓存目录: "},
      // A read of a file whose digest does not match deletes it: never
      // through a linked directory.
      {"media cache directory (read)", data() / "media-cache", outside() / "many",
       [&] {
         return outcome(mc::read_cached_media(
             data(), "blob:" + platform::sha256::sha256_hex(std::string("file 0"))));
       },
       "读取素材缓存失败: "},
      {"refresh token", data() / "refresh-token", outside() / "victim",
       [&] { return outcome(library::secure_session::load_refresh_token()); },
       "本地会话凭据读取失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data());
    fs::create_directories(c.link.parent_path());
    fs::create_symlink(c.target, c.link);
    const auto before = snapshot(outside());

    ::testing::internal::CaptureStdout();
    const std::string answer = c.act();
    log::flush();
    const std::string console = ::testing::internal::GetCapturedStdout();

    EXPECT_TRUE(answer.starts_with(c.answer_prefix)) << answer;
    EXPECT_EQ(differences(before, snapshot(outside())), "");
    EXPECT_TRUE(fs::is_symlink(c.link));
    EXPECT_NE(console.find("refusing " + c.link.string()), std::string::npos) << console;
  }
}

// Runs `act` on a thread of its own and waits for it a bounded time; if it
// is still blocked then (on the FIFO at `fifo`), the FIFO's other end is
// opened to let it go, so that the test fails instead of hanging.
std::optional<std::string> answered_promptly(const fs::path& fifo,
                                             const std::function<std::string()>& act) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto answer = done->get_future();
  std::thread worker([done, act] { done->set_value(act()); });
  if (answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
    worker.join();
    return answer.get();
  }
  const int other_end = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (other_end >= 0) ::close(other_end);
  if (answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
    worker.join();
  } else {
    worker.detach();  // still stuck: the test fails without waiting for it
  }
  return std::nullopt;
}

TEST_F(AppFiles, FifosAreAnsweredAtOnceWithAnError) {
  // A write that goes ahead after the FIFO is released must not kill the run.
  std::signal(SIGPIPE, SIG_IGN);
  struct Case {
    std::string name;
    fs::path fifo;
    std::function<std::string()> act;
    std::string answer_prefix;
  };
  const fs::path exports = tmp_.path() / "exports";
  const Case cases[] = {
      {"save_exported_file", exports / "poster.png",
       [&] {
         return outcome(platform::export_file::save_exported_file((exports / "poster.png").string(),
                                                                  {1, 2, 3}));
       },
       "写入文件失败："},
      {"export_diagnostics", exports / "bundle.zip",
       [&] {
         return outcome(library::diagnostics::export_diagnostics(
             (exports / "bundle.zip").string(), library::diagnostics::current_sources("1.0.0")));
       },
       "exportTargetNotFile{path=" + (exports / "bundle.zip").string() + "}"},
      {"load_refresh_token", data() / "refresh-token",
       [&] { return outcome(library::secure_session::load_refresh_token()); },
       "本地会话凭据读取失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.fifo.parent_path());
    ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0600), 0);
    const auto answer = answered_promptly(c.fifo, c.act);
    if (answer) {
      EXPECT_TRUE(answer->starts_with(c.answer_prefix)) << *answer;
      EXPECT_EQ(fs::status(c.fifo).type(), fs::file_type::fifo);
    } else {
      ADD_FAILURE() << "blocked on the FIFO";
    }
    fs::remove(c.fifo);
  }
}

}  // namespace
}  // namespace tarnix::testing
