// What whole ipc-call processes read of a skill holding a big file (sparse,
// so that the test writes nothing of it): the bytes each process read, as
// the kernel counted them (/proc/<pid>/io, read while the finished process
// waits to be reaped). A list with refreshStatus never reads a changed file
// too large to read in passing; a command that needs the content reads it
// once, and every process after it, the list included, takes its hash from
// the manifest cache by the file's identity and times. And SKILL.md has one
// limit for every command that takes a skill in.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "records/manifest_types.h"
#include "support/detection_fixture.h"
#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Larger than a list reads in passing, and still quick to hash once.
constexpr std::uint64_t kBigFileSize = records::kMaxSkillFileSize + (16u << 20);

struct ProcessRun {
  int exit_code = -1;
  std::uint64_t bytes_read = 0;  // the process's rchar
  Json out;
  Json error;
};

std::uint64_t rchar_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  std::uint64_t value = 0;
  while (in >> name >> value) {
    if (name == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar for process " << pid;
  return 0;
}

class BigFileReads : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(tmp_.path());
    home_ = base_ / "home";
    claude_ = home_ / ".claude" / "skills";
    library_ = home_ / ".agents" / "skills";
    fs::create_directories(claude_);
    fs::create_directories(library_);
  }

  // One ipc-call process with HOME at the fake home.
  ProcessRun call(const std::string& command, const Json& args) {
    const std::string out = (base_ / "out").string(), err = (base_ / "err").string();
    const std::string binary = test_build_dir() + "/ipc-call";
    const std::string home = "HOME=" + home_.string();
    const std::string args_text = args.dump();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
      char* const argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>(command.c_str()),
                            const_cast<char*>(args_text.c_str()), nullptr};
      char* const envp[] = {const_cast<char*>(home.c_str()), const_cast<char*>("PATH=/nonexistent"),
                            nullptr};
      ::execve(binary.c_str(), argv, envp);
      ::_exit(127);
    }
    ProcessRun run;
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      return run;
    }
    // Finished but not yet reaped: its counts are still there to read.
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    run.bytes_read = rchar_of(pid);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    run.out = Json::parse(slurp(base_ / "out"), nullptr, /*allow_exceptions=*/false);
    run.error = Json::parse(slurp(base_ / "err"), nullptr, /*allow_exceptions=*/false);
    return run;
  }

  static void make_sparse(const fs::path& file, std::uint64_t size) {
    fs::create_directories(file.parent_path());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << file;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }

  // Waits until the last change of `file` lies further back than any file
  // system's time granularity, so that a read from now on may vouch for it.
  static void wait_until_settled(const fs::path& file) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    while (std::time(nullptr) <= st.st_ctim.tv_sec + 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  TempDir tmp_;
  fs::path base_, home_, claude_, library_;
};

TEST_F(BigFileReads, AChangedBigFileIsReadOnceAndNeverByAList) {
  const fs::path skill = claude_ / "big";
  write_file(skill / "SKILL.md", "---\nname: big\n---\nbody\n");
  make_sparse(skill / "data.bin", kBigFileSize);
  const ProcessRun ingest =
      call("ingest_skill_into_library", Json{{"paths", {skill.string()}}, {"workspaceId", "w1"}});
  ASSERT_EQ(ingest.exit_code, 0) << slurp(base_ / "err");
  const fs::path entity = library_ / ".spaces" / "w1" / "big";
  ASSERT_TRUE(fs::is_regular_file(entity / "data.bin"));
  const ProcessRun listed = call("list_library_skills", Json{{"refreshStatus", true}});
  ASSERT_EQ(listed.exit_code, 0) << slurp(base_ / "err");
  ASSERT_EQ(listed.out.size(), 1u);
  const std::string old_hash = listed.out[0].at("contentHash").get<std::string>();

  // Four bytes written into the big file.
  {
    const int fd = ::open((entity / "data.bin").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "EDIT", 4, 1 << 20), 4);
    ::close(fd);
  }
  // A list reads none of it, however often it runs, and keeps the record.
  for (int i = 0; i < 2; ++i) {
    const ProcessRun list = call("list_library_skills", Json{{"refreshStatus", true}});
    ASSERT_EQ(list.exit_code, 0) << slurp(base_ / "err");
    EXPECT_LT(list.bytes_read, kBigFileSize / 2);
    ASSERT_EQ(list.out.size(), 1u);
    EXPECT_EQ(list.out[0].at("contentHash"), old_hash);
  }

  // A command that needs the content reads it once...
  wait_until_settled(entity / "data.bin");
  const ProcessRun inspected = call("inspect_skill_manifest", Json{{"path", entity.string()}});
  ASSERT_EQ(inspected.exit_code, 0) << slurp(base_ / "err");
  EXPECT_GE(inspected.bytes_read, kBigFileSize);
  const std::string new_hash = inspected.out.at("contentHash").get<std::string>();
  EXPECT_NE(new_hash, old_hash);

  // ...and no process reads it again: the list takes the new content from
  // the cache, as does the next command.
  const ProcessRun list = call("list_library_skills", Json{{"refreshStatus", true}});
  ASSERT_EQ(list.exit_code, 0) << slurp(base_ / "err");
  EXPECT_LT(list.bytes_read, kBigFileSize / 2);
  ASSERT_EQ(list.out.size(), 1u);
  EXPECT_EQ(list.out[0].at("contentHash"), new_hash);
  const ProcessRun again = call("inspect_skill_manifest", Json{{"path", entity.string()}});
  ASSERT_EQ(again.exit_code, 0) << slurp(base_ / "err");
  EXPECT_LT(again.bytes_read, kBigFileSize / 2);
  EXPECT_EQ(again.out.at("contentHash"), new_hash);
}

TEST_F(BigFileReads, EveryCommandThatTakesASkillInRefusesTheSameTooLargeSkillFile) {
  const fs::path skill = claude_ / "huge";
  make_sparse(skill / "SKILL.md", records::kMaxSkillFileSize + 1);
  const std::string skill_file = (skill / "SKILL.md").string();
  const std::string limit = std::to_string(records::kMaxSkillFileSize);
  struct Case {
    const char* command;
    Json args;
  };
  const Case cases[] = {
      {"ingest_skill_into_library", Json{{"paths", {skill.string()}}, {"workspaceId", "w1"}}},
      {"inspect_skill_manifest", Json{{"path", skill.string()}}},
      {"inspect_skill_manifest",
       Json{{"path", skill.string()},
            {"limits",
             {{"maxFiles", 2000}, {"maxTotalBytes", 1u << 30}, {"maxFileBytes", 1u << 30}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    const ProcessRun run = call(c.command, c.args);
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_TRUE(run.error.is_object()) << slurp(base_ / "err");
    EXPECT_EQ(run.error.value("code", Json()), "skillFileTooLarge");
    EXPECT_EQ(run.error.value("message", ""),
              "SKILL.md 超过 " + limit + " 字节上限，未读取：" + skill_file);
    EXPECT_LT(run.bytes_read, records::kMaxSkillFileSize / 2);
  }
  EXPECT_TRUE(fs::is_regular_file(skill / "SKILL.md"));
  EXPECT_TRUE(fs::is_empty(library_));
}

}  // namespace
}  // namespace tarnix::testing
