// The modes of the application data directory and the files start-up keeps
// in it, through the real ipc-call binary: private (0700 directories, 0600
// files) from the first start whatever the file-creation mask allows, and
// made private again where an older version left them open to others.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace tarnix::testing
