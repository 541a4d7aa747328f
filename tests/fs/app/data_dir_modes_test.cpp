// The modes of the application data directory and the files start-up keeps
// in it, through the real ipc-call binary: private (0700 directories, 0600
// files) from the first start whatever the file-creation mask allows, and
// made private again where an older version left them open to others.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/ipc_failure.h"
#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;

class DataDirModes : public ::testing::Test {
 protected:
  // Runs one command through ipc-call under the file-creation mask 022 (the
  // usual one, which leaves files 0644 unless the app says otherwise).
  void ipc_call(const std::string& command) {
    const std::string line = "umask 022; env -i PATH=/usr/bin:/bin HOME=" + quote(home().string()) +
                             " " + quote(tarnix::testing::test_build_dir() + "/ipc-call") + " " +
                             command + " >/dev/null 2>" + quote((tmp_.path() / "err").string());
    const int status = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(tmp_.path() / "err");
  }

  // The same without judging: the exit status and what it wrote to stderr
  // (124 when it was still running after a minute, as on a FIFO).
  std::pair<int, std::string> ipc_call_status(const std::string& command) {
    const std::string line =
        "umask 022; timeout 60 env -i PATH=/usr/bin:/bin HOME=" + quote(home().string()) + " " +
        quote(tarnix::testing::test_build_dir() + "/ipc-call") + " " + command + " >/dev/null 2>" +
        quote((tmp_.path() / "err").string());
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(tmp_.path() / "err")};
  }

  fs::path home() const { return tmp_.path() / "home"; }
  fs::path data() const { return home() / ".local/share/com.tarnix.desktop"; }

  // The mode of each of start-up's entries (relative to the data
  // directory), every backup in db-backups included.
  std::map<std::string, unsigned> modes() const {
    std::vector<std::string> names = {".",         "tarnix.db",          "tarnix.lock",
                                      "logs",      "logs/brevandor.log", ".tarnix-device",
                                      "db-backups"};
    for (const auto& entry : fs::directory_iterator(data() / "db-backups"))
      names.push_back("db-backups/" + entry.path().filename().string());
    std::map<std::string, unsigned> out;
    for (const auto& name : names) {
      struct stat st {};
      EXPECT_EQ(::lstat((data() / name).c_str(), &st), 0) << name;
      out[name] = st.st_mode & 07777;
    }
    return out;
  }

  // What a private data directory holding one backup shows.
  std::map<std::string, unsigned> private_modes() const {
    std::map<std::string, unsigned> out = {
        {".", 0700},          {"tarnix.db", 0600},          {"tarnix.lock", 0600},
        {"logs", 0700},       {"logs/brevandor.log", 0600}, {".tarnix-device", 0600},
        {"db-backups", 0700},
    };
    for (const auto& entry : fs::directory_iterator(data() / "db-backups"))
      out["db-backups/" + entry.path().filename().string()] = 0600;
    return out;
  }

  TempDir tmp_;
};

TEST_F(DataDirModes, FirstStartsMakeEverythingPrivate) {
  // The first start makes the database; the second, finding it with tables,
  // takes the first pre-migration backup.
  ipc_call("e2e_paths");
  ipc_call("e2e_paths");
  ASSERT_EQ(std::distance(fs::directory_iterator(data() / "db-backups"), {}), 1);
  EXPECT_EQ(modes(), private_modes());
  // Directories made above the data directory are private too (the XDG
  // rule for a missing data home).
  struct stat st {};
  ASSERT_EQ(::stat((home() / ".local/share").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(DataDirModes, WhatAnOlderVersionLeftOpenIsMadePrivate) {
  ipc_call("e2e_paths");
  ipc_call("e2e_paths");
  // As an older version left them: directories 0755, files 0644.
  for (const auto& [name, mode] : private_modes()) {
    fs::permissions(data() / name, fs::perms(mode == 0700 ? 0755 : 0644));
  }
  ipc_call("e2e_paths");
  EXPECT_EQ(modes(), private_modes());
}

// The data and cache directories are the user's own directories: a link at
// either is not followed, so nothing of the app lands where it points.
TEST_F(DataDirModes, ALinkAtTheDataOrCacheDirectoryIsNotFollowed) {
  const fs::path skill = home() / ".agents/skills/linked-places";
  fs::create_directories(skill);
  std::ofstream(skill / "SKILL.md") << "---\nname: linked-places\ndescription: d\n---\nbody\n";
  const std::string inspect =
      "inspect_skill_manifest " + quote("{\"path\":\"" + skill.string() + "\"}");

  // The cache directory: the command still answers, with no cache.
  const fs::path cache_target = tmp_.path() / "cache-elsewhere";
  fs::create_directories(cache_target);
  fs::create_directories(home() / ".cache");
  fs::create_directory_symlink(cache_target, home() / ".cache/com.tarnix.desktop");
  const auto [cache_code, cache_err] = ipc_call_status(inspect);
  EXPECT_EQ(cache_code, 0) << cache_err;
  EXPECT_TRUE(fs::is_empty(cache_target));

  // The data directory: nothing starts on it.
  const fs::path data_target = tmp_.path() / "data-elsewhere";
  fs::create_directories(data_target);
  fs::permissions(data_target, fs::perms(0755));
  fs::remove_all(data());
  fs::create_directory_symlink(data_target, data());
  const auto [data_code, data_err] = ipc_call_status(inspect);
  EXPECT_EQ(data_code, 1);
  EXPECT_NE(ipc_failure_message(data_err).find(
                "failed to resolve app data dir: " + data().string() + " is a symbolic link"),
            std::string::npos)
      << data_err;
  EXPECT_TRUE(fs::is_empty(data_target));
  EXPECT_EQ(fs::status(data_target).permissions(), fs::perms(0755));
}

// A link or a special file where the database or its log should be is
// refused by a code of its own, for every command, before SQLite follows
// or opens it: the link's target is left as it was, and once the entry is
// gone every command answers again.
TEST_F(DataDirModes, ALinkOrAFifoAtTheDatabaseOrItsLogIsRefused) {
  ipc_call("get_skill_scan_state '{}'");  // the first start makes a real database
  const fs::path db = data() / "tarnix.db";
  ASSERT_TRUE(fs::is_regular_file(db));
  const fs::path elsewhere = tmp_.path() / "elsewhere.db";
  std::ofstream(elsewhere) << "someone else's file";

  const struct {
    const char* name;
    fs::path at;
    bool fifo;
  } cases[] = {
      {"link at tarnix.db", db, false},
      {"FIFO at tarnix.db", db, true},
      {"link at tarnix.db-wal", data() / "tarnix.db-wal", false},
      {"FIFO at tarnix.db-wal", data() / "tarnix.db-wal", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path aside = tmp_.path() / "aside";
    const bool had = fs::exists(fs::symlink_status(c.at));
    if (had) fs::rename(c.at, aside);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(c.at.c_str(), 0600), 0);
    } else {
      fs::create_symlink(elsewhere, c.at);
    }
    for (const char* command :
         {"get_skill_scan_state '{}'", R"(list_library_skills '{"refreshStatus":true}')"}) {
      const auto [code, err] = ipc_call_status(command);
      EXPECT_EQ(code, 1) << err;
      EXPECT_EQ(ipc_failure_code(err), "databaseFileInvalid") << err;
      EXPECT_EQ(ipc_failure_message(err),
                "技能库数据文件 " + c.at.string() + " 是链接或特殊文件，无法打开。\n");
    }
    EXPECT_EQ(slurp(elsewhere), "someone else's file");
    EXPECT_EQ(fs::symlink_status(c.at).type(),
              c.fifo ? fs::file_type::fifo : fs::file_type::symlink);
    fs::remove(c.at);
    if (had) fs::rename(aside, c.at);
    ipc_call(R"(list_library_skills '{"refreshStatus":true}')");
  }
}

}  // namespace
}  // namespace tarnix::testing
