#include "commands/open_path.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/file_manager.h"
#include "support/temp_dir.h"

namespace tarnix::commands::open_path {
namespace {

TEST(OpenLocalPath, RevealsWhatExistsAndNamesWhatDoesNot) {
  testing::TempDir dir;
  const auto folder = dir / "--help dir";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "a b.txt") << "x";
  std::filesystem::create_symlink(folder / "a b.txt", dir / "link");
  std::filesystem::create_symlink(dir / "gone", dir / "broken");

  std::vector<std::filesystem::path> revealed;
  const Revealer record = [&](const std::filesystem::path& p) -> Result<void> {
    revealed.push_back(p);
    return Ok();
  };

  // Files, folders and links to them are revealed by their absolute path.
  ASSERT_TRUE(open_local_path((folder / "a b.txt").string(), record));
  ASSERT_TRUE(open_local_path(folder.string(), record));
  ASSERT_TRUE(open_local_path((dir / "link").string(), record));
  EXPECT_EQ(revealed,
            (std::vector<std::filesystem::path>{folder / "a b.txt", folder, dir / "link"}));

  // Nothing there, a broken link, an empty path, a path holding NUL (which
  // does not name the folder before it): the path exactly as sent.
  revealed.clear();
  for (std::string missing :
       {(dir / "nope").string(), (dir / "broken").string(), (dir / "nope").string() + "/",
        std::string(), folder.string() + std::string("\0x", 2)}) {
    auto result = open_local_path(missing, record);
    ASSERT_FALSE(result) << missing;
    EXPECT_EQ(result.error().code(), ErrorCode::DirectoryMissing);
  }
  EXPECT_TRUE(revealed.empty());

  // A relative path is made absolute against the working directory.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto relative = open_local_path("--help dir", record);
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(relative);
  EXPECT_EQ(revealed, std::vector<std::filesystem::path>{folder});

  // The file manager cannot be started.
  auto failed = open_local_path(folder.string(), [](const std::filesystem::path&) -> Result<void> {
    return Err("No such file or directory");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), ErrorCode::OpenDirectoryFailed);
}

// A FIFO, a socket, a device, or a link to one has no place in the file
// manager: refused in words of its own, never handed to it.
TEST(OpenLocalPath, WhatIsNeitherAFileNorAFolderIsRefused) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mknod((dir / "socket").c_str(), S_IFSOCK | 0600, 0), 0);
  std::filesystem::create_symlink(dir / "pipe", dir / "to-pipe");
  std::vector<std::filesystem::path> revealed;
  const Revealer record = [&](const std::filesystem::path& p) -> Result<void> {
    revealed.push_back(p);
    return Ok();
  };
  for (const std::string& path : {(dir / "pipe").string(), (dir / "socket").string(),
                                  (dir / "to-pipe").string(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    auto result = open_local_path(path, record);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), ErrorCode::PathNotOpenable);
    EXPECT_EQ(result.error().details(), (ErrorDetails{{"path", path}}));
  }
  EXPECT_TRUE(revealed.empty());
}

TEST(OpenLocalPath, FileUrisEscapeEverythingButUnreservedCharacters) {
  EXPECT_EQ(platform::file_manager::file_uri("/home/ann/a b/c%d/文件?#.txt"),
            "file:///home/ann/a%20b/c%25d/%E6%96%87%E4%BB%B6%3F%23.txt");
  EXPECT_EQ(platform::file_manager::file_uri("/tmp/--help"), "file:///tmp/--help");
  EXPECT_EQ(platform::file_manager::file_uri("/"), "file:///");
}

// Without a desktop shell the folder opens through xdg-open on the search
// path, started detached: a fake one reports its process id, where its
// standard streams lead and its arguments into a pipe, then runs on.
TEST(OpenLocalPath, TheDefaultRevealerStartsXdgOpenDetachedOnTheParentFolder) {
  testing::TempDir dir;
  const auto root = std::filesystem::canonical(dir.path());
  const auto bin = root / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(root / "a b");
  ASSERT_EQ(::mkfifo((root / "report").c_str(), 0600), 0);
  const platform::desktop_apps::Environment env{bin.string(), {}, {}, {}};
  const auto revealer = [&env](const std::filesystem::path& p) {
    return platform::file_manager::reveal(p, env);
  };

  // No xdg-open, or only a file of that name that may not be run.
  auto missing = open_local_path((root / "a b").string(), revealer);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::OpenDirectoryFailed);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\n";
  std::filesystem::permissions(
      bin / "xdg-open", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  missing = open_local_path((root / "a b").string(), revealer);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::OpenDirectoryFailed);

  std::ofstream(bin / "xdg-open")
      << "#!/bin/sh\n"
         "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
         "printf '%s\\n' \"$$\" $streams \"$@\" > '"
      << (root / "report").string() << "'\nexec sleep 300\n";
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const int report = ::open((root / "report").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(report, 0);
  ASSERT_TRUE(open_local_path((root / "a b").string(), revealer));

  // Everything the program wrote, once it has closed the pipe (a bound of
  // ten seconds only for a program that never started).
  std::string text;
  char buffer[1024];
  for (pollfd watched{report, POLLIN, 0}; ::poll(&watched, 1, 10000) > 0;) {
    const ssize_t got = ::read(report, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(report);
  std::istringstream lines(text);
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);) seen.push_back(line);
  ASSERT_FALSE(seen.empty()) << "xdg-open did not start";
  const pid_t pid = std::stoi(seen.front());
  EXPECT_EQ(::kill(pid, 0), 0) << "it was waited for";
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1) << "it is this process's child";
  EXPECT_NE(::getsid(pid), ::getsid(0)) << "it shares this process's session";
  ::kill(pid, SIGKILL);
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.end()),
            (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null",
                                      platform::file_manager::file_uri(root)}));
}

}  // namespace
}  // namespace tarnix::commands::open_path
