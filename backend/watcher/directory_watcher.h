// A directory watcher on inotify with its own recursive watch set.
//
// Directories are registered one by one, recursive (the directory and its
// whole subtree; subdirectories that appear later are added as they appear)
// or non-recursive (the directory and its direct entries). Symbolic links
// inside a watched tree are not followed; a registered path that is itself a
// link is watched at its target but reported under the registered path.
//
// Each change is handed to the event handler as one Notification naming the
// changed entry (the watched directory's registered path joined with the
// entry's name, or the directory itself when it was deleted or moved). An
// overflow of the kernel's event queue is handed over as a notification
// that names no path: something changed, where is unknown.
//
// The handler runs on the watcher's own delivery thread, one notification at
// a time, and must not block for long. Destroying the watcher stops the
// delivery thread (waiting for a running handler call to return) and then
// destroys the handler; it must not be destroyed from inside the handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/result.h"

namespace tarnix::watcher {

enum class WatchMode { Recursive, NonRecursive };

struct Notification {
  std::vector<std::filesystem::path> paths;  // empty: the change has no known place
};

using NotificationHandler = std::function<void(const Notification&)>;

class DirectoryWatcher {
 public:
  // A watcher with no registration yet, its delivery thread running. Fails
  // with a text naming the system error when inotify or the thread cannot be
  // set up.
  static Result<std::unique_ptr<DirectoryWatcher>> create(NotificationHandler handler);

  ~DirectoryWatcher();
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  // Registers `path` (links followed for the path itself). Fails when the
  // path cannot be watched (missing, not a directory, no permission, the
  // system's watch limit); for a recursive registration, subdirectories that
  // cannot be watched are left out without failing it. Thread-safe.
  Result<void> watch(const std::filesystem::path& path, WatchMode mode);

 private:
  // A watched directory by its watch descriptor: its path, a range of
  // texts_, and whether changes below it are watched too. A large tree has
  // tens of thousands of them: kept in two growing blocks (the entries and
  // their texts), they take a few megabytes in one piece, where a map of
  // path objects took tens of megabytes in small pieces spread among the
  // other work's allocations.
  struct Watched {
    int wd = -1;
    bool recursive = false;
    bool gone = false;  // the kernel dropped the watch; removed at the next compaction
    std::uint32_t size = 0;
    std::size_t offset = 0;
  };
  DirectoryWatcher(int inotify_fd, int wake_fd, NotificationHandler handler);
  void run();
  void handle_buffer(const char* data, std::size_t length);
  // Adds a watch for `path` and, when recursive, for every subdirectory below
  // it. Returns the error number of the watch on `path` itself (0: success).
  int add_tree(const std::string& path, bool recursive, bool follow_link);
  int add_one(const std::string& path, bool recursive, bool follow_link);

  int inotify_fd_;
  int wake_fd_;
  NotificationHandler handler_;
  // The entry of `wd` in watches_, or nullptr. Called with mu_ held.
  Watched* find_watched(int wd);
  // Records `path` for `wd` (a new entry, or the newest path of one reached
  // again). Called with mu_ held.
  void record_watched(int wd, std::string_view path, bool recursive);
  // Drops the entries the kernel ended and the texts no entry names, once
  // they are most of what is kept. Called with mu_ held.
  void compact_watched();

  std::mutex mu_;  // guards watches_, texts_ and the counts of what is stale
  // Ordered by descriptor: the kernel hands out increasing descriptors, so a
  // new watch is nearly always appended.
  std::vector<Watched> watches_;
  std::string texts_;
  std::size_t gone_entries_ = 0;
  std::size_t stale_text_ = 0;
  std::thread thread_;
};

}  // namespace tarnix::watcher
