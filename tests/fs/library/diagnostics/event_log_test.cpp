// The diagnostics event logs on a temporary home: line format, rotation at
// 1 MiB, and appends from several threads at once.
#include "library/diagnostics/event_log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tarnix::library::diagnostics {
namespace {
namespace event_log_test {

namespace fs = std::filesystem;
using json::Json;

// Reads in binary so that sizes and newlines compare byte for byte. A file that cannot be opened
// yields an empty string, which then fails the comparison.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class EventLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    // With these unset the data directory falls back to .local/share under HOME, which is the path
    // dir() spells out. A value inherited from the user's session would send the logs elsewhere.
    for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
      ::unsetenv(var);
  }
  fs::path dir() const { return home_.path() / ".local/share/com.tarnix.desktop/diagnostics"; }

  testing::TempDir home_;
};

TEST_F(EventLog, FirstEventsMakePrivateFilesOfCompactSortedLines) {
  // The keys are given as b, a and expected back as a, b, with the non-ASCII character written as
  // it is and not escaped.
  ASSERT_TRUE(append_json_line(kRequestsLog, Json::parse(R"({"b":1,"a":"中 /home/x?q"})")));
  for (const char* scalar : {R"("text")", "42", "true", "null"})
    ASSERT_TRUE(append_json_line(kRequestsLog, Json::parse(scalar)));
  ASSERT_TRUE(append_json_line(kErrorsLog, Json::parse(R"([{"z":[],"y":{}}])")));

  EXPECT_EQ(slurp(dir() / "requests.jsonl"),
            "{\"a\":\"中 /home/x?q\",\"b\":1}\n\"text\"\n42\ntrue\nnull\n");
  EXPECT_EQ(slurp(dir() / "errors.jsonl"), "[{\"y\":{},\"z\":[]}]\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((dir() / "errors.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(EventLog, AnOlderVersionsOpenDirectoryAndLogsAreMadePrivate) {
  fs::create_directories(dir());
  fs::permissions(dir(), fs::perms(0755));
  for (const char* name : {"errors.jsonl", "requests.jsonl"}) {
    // The temporary stream is closed at the end of the statement, so the line is on disk before
    // the append.
    std::ofstream(dir() / name) << "1\n";
    fs::permissions(dir() / name, fs::perms(0644));
  }
  ASSERT_TRUE(append_json_line(kErrorsLog, Json(2)));
  ASSERT_TRUE(append_json_line(kRequestsLog, Json(2)));
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const char* name : {"errors.jsonl", "requests.jsonl"}) {
    ASSERT_EQ(::stat((dir() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    EXPECT_EQ(slurp(dir() / name), "1\n2\n") << name;
  }
}

TEST_F(EventLog, RotatesIntoOnePreviousGenerationAtOneMebibyte) {
  struct Case {
    std::uintmax_t size;
    bool rotates;
  };
  // The size before the append decides. At kRotateBytes - 1 the two bytes of "7\n" bring the file
  // to kRotateBytes + 1, and it still stays in place until the next append.
  for (const Case c :
       {Case{kRotateBytes - 1, false}, Case{kRotateBytes, true}, Case{kRotateBytes + 5, true}}) {
    fs::remove_all(dir());
    fs::create_directories(dir());
    std::ofstream(dir() / "errors.jsonl") << std::string(c.size, 'x');
    // Shows whether the previous generation is replaced: after a rotation it must hold the full
    // log, and "older" is gone.
    std::ofstream(dir() / "errors.jsonl.1") << "older\n";
    ASSERT_TRUE(append_json_line(kErrorsLog, Json(7)));
    if (c.rotates) {
      EXPECT_EQ(fs::file_size(dir() / "errors.jsonl.1"), c.size) << c.size;
      EXPECT_EQ(slurp(dir() / "errors.jsonl"), "7\n") << c.size;
    } else {
      EXPECT_EQ(slurp(dir() / "errors.jsonl.1"), "older\n") << c.size;
      EXPECT_EQ(fs::file_size(dir() / "errors.jsonl"), c.size + 2) << c.size;
    }
  }
}

TEST_F(EventLog, ConcurrentWritersLoseAndSplitNoLine) {
  constexpr int kThreads = 8;
  constexpr int kEach = 170;  // about 1.2 MiB in all: exactly one rotation
  // Makes each line about 904 bytes, so roughly 1160 of the 1360 lines fill the first file and the
  // rest go to the second. A second rotation would overwrite the previous generation and lose
  // lines.
  const std::string padding(880, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        ASSERT_TRUE(append_json_line(kRequestsLog, Json{{"t", t}, {"i", i}, {"pad", padding}}));
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_GE(fs::file_size(dir() / "requests.jsonl.1"), kRotateBytes);
  std::set<std::pair<int, int>> seen;
  for (const char* name : {"requests.jsonl.1", "requests.jsonl"}) {
    std::istringstream lines(slurp(dir() / name));
    for (std::string line; std::getline(lines, line);) {
      // With exceptions turned off, a torn or interleaved line comes back as a discarded value.
      const auto value = nlohmann::json::parse(line, nullptr, false);
      ASSERT_FALSE(value.is_discarded()) << line.substr(0, 60);
      ASSERT_EQ(value["pad"], padding);
      // emplace reports false for a pair seen before, so a line written twice is caught here, and
      // the count below catches a lost one.
      EXPECT_TRUE(seen.emplace(value["t"].get<int>(), value["i"].get<int>()).second);
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace event_log_test
}  // namespace
}  // namespace tarnix::library::diagnostics
