/*
 * Checks the logger by writing records into a temporary directory and reading the log file back as
 * text. Each test calls init to point the logger at its own directory, logs, and then calls
 * read_log, which flushes before it opens the file. The level belongs to the logger and not to the
 * fixture, so a test that changes it must not leave it changed for the next one.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tarnix::log {
namespace {

namespace fs = std::filesystem;

class LogTest : public ::testing::Test {
 protected:
  // With an empty path the tests would log to paths relative to the working directory, so the test
  // stops here instead.
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }
  // SetLevelShowsAndHidesRecords ends with the level at Off, so the level is put back here.
  void TearDown() override { set_level(Level::Info); }
  std::string read_log(const fs::path& dir) {
    flush();
    std::ifstream in(dir / "brevandor.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  testing::TempDir temp_;
  // Bound to what temp_ holds, so it must stay declared after temp_: members are initialised in
  // that order.
  const fs::path& dir_ = temp_.path();
};

TEST_F(LogTest, RecordsCarryTimeLevelTargetAndMessage) {
  init(dir_ / "logs");
  info("tarnix_lib::library::deploy", "deployed {} skills to {}", 3, "/tmp/x");
  warn("tarnix_lib::db", "slow query: {}ms", 250);
  error("tarnix_lib::sync", "upload failed");
  debug("tarnix_lib::library::deploy", "hidden at Info {}", 1);
  trace("tarnix_lib::library::deploy", "hidden at Info too");

  const std::string text = read_log(dir_ / "logs");
  // Checks the shape of the time and not its value: date, time with three decimals, and a closing
  // Z.
  const std::string stamp = R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\])";
  // A search, not a full match, so other lines may stand in the file. The \n at the end of the
  // pattern proves that nothing follows the message.
  EXPECT_TRUE(std::regex_search(
      text, std::regex(stamp +
                       R"(\[INFO\]\[tarnix_lib::library::deploy\] deployed 3 skills to /tmp/x\n)")))
      << text;
  EXPECT_TRUE(std::regex_search(
      text, std::regex(stamp + R"(\[WARN\]\[tarnix_lib::db\] slow query: 250ms\n)")))
      << text;
  EXPECT_TRUE(std::regex_search(
      text, std::regex(stamp + R"(\[ERROR\]\[tarnix_lib::sync\] upload failed\n)")))
      << text;
  // The debug and the trace message both contain this word, so one search covers both.
  EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
}

TEST_F(LogTest, SetLevelShowsAndHidesRecords) {
  init(dir_);
  EXPECT_EQ(level(), Level::Info);
  set_level(Level::Debug);
  debug("t::a", "debug shown");
  set_level(Level::Error);
  warn("t::a", "warn hidden");
  // Off ranks above Error, so even an error record is dropped.
  set_level(Level::Off);
  error("t::a", "error hidden");
  const std::string text = read_log(dir_);
  EXPECT_NE(text.find("[DEBUG][t::a] debug shown"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
}

TEST_F(LogTest, InitAgainSwitchesTheFile) {
  init(dir_ / "one");
  info("t::a", "first");
  // No flush comes before the switch: "first" must still end up in the old file.
  init(dir_ / "two");
  info("t::a", "second");
  const std::string one = read_log(dir_ / "one");
  const std::string two = read_log(dir_ / "two");
  EXPECT_NE(one.find("first"), std::string::npos);
  EXPECT_EQ(one.find("second"), std::string::npos);
  EXPECT_EQ(two.find("first"), std::string::npos);
  EXPECT_NE(two.find("second"), std::string::npos);
}

TEST_F(LogTest, UnusableDirectoryFallsBackToStandardOutput) {
  { std::ofstream(dir_ / "file") << "x"; }
  init(dir_ / "file" / "logs");  // a regular file stands where a directory must be
  info("t::a", "still logging");
  flush();
  // Nothing was created below the regular file. The record itself is not looked for, so the test
  // shows just that logging goes on without failing.
  EXPECT_FALSE(fs::exists(dir_ / "file" / "logs"));
}

TEST_F(LogTest, AFullFileStartsAfresh) {
  init(dir_);
  // Each message has 72 characters (12 for "record 0000 " and 60 of x), so 1000 of them come to
  // 72000 bytes even without their prefixes. That is well over the 40000 checked below, so the
  // file must have been emptied on the way.
  for (int i = 0; i < 1000; ++i) info("t::full", "record {:04} {}", i, std::string(60, 'x'));
  const std::string text = read_log(dir_);
  EXPECT_LE(text.size(), 40000u);
  EXPECT_EQ(text.find("record 0000 "), std::string::npos);
  EXPECT_NE(text.find("record 0999 "), std::string::npos);
  // Emptied between records, never inside one.
  EXPECT_TRUE(text.starts_with("[")) << text.substr(0, 80);
}

TEST_F(LogTest, ConcurrentRecordsStayWhole) {
  init(dir_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) info("t::concurrent", "thread {} record {}", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string text = read_log(dir_);
  std::istringstream lines(text);
  std::string line;
  int count = 0;
  // Matched against the whole line, so two records run together or one cut short would fail. One
  // digit is enough for threads 0 to 3.
  const std::regex shape(R"(\[[^\]]+Z\]\[INFO\]\[t::concurrent\] thread \d record \d+)");
  while (std::getline(lines, line)) {
    if (line.find("t::concurrent") == std::string::npos) continue;
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    ++count;
  }
  // 4 threads with 50 records each; a lost record would make the count smaller.
  EXPECT_EQ(count, 200);
}

}  // namespace
}  // namespace tarnix::log
