/*
 * Turns inotify events into path notifications. Registration adds a kernel watch for each
 * directory and records its descriptor and path in a table sorted by descriptor; the delivery
 * thread reads events, looks the descriptor up and joins the stored path with the entry name. That
 * thread also extends recursive watches to new directories, so the table is shared with callers of
 * watch() and guarded by a mutex. An eventfd wakes the thread for shutdown, and both descriptors
 * stay open until it has been joined.
 */
#include "watcher/directory_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "util/os_error.h"

namespace tarnix::watcher {

namespace {

namespace fs = std::filesystem;

// Adding a watch on an already watched directory replaces its mask, so the same event bits are
// used everywhere. IN_ONLYDIR makes the kernel refuse anything that is not a directory.
constexpr std::uint32_t kEventMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The real subdirectories of `dir` (links are not followed), appended to
// `out` as paths in text.
void append_subdirectories(const std::string& dir, std::vector<std::string>& out) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return;
  int dir_fd = ::dirfd(handle);
  while (struct dirent* item = ::readdir(handle)) {
    std::string_view name(item->d_name);
    if (name == "." || name == "..") continue;
    bool is_dir = item->d_type == DT_DIR;
    // Some file systems do not fill in d_type; only then is a stat call spent, without following
    // links so that a link to a directory stays excluded.
    if (item->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir =
          ::fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (!is_dir) continue;
    std::string sub;
    sub.reserve(dir.size() + 1 + name.size());
    sub.append(dir);
    if (sub.empty() || sub.back() != '/') sub.push_back('/');
    sub.append(name);
    out.push_back(std::move(sub));
  }
  ::closedir(handle);
}

}  // namespace

Result<std::unique_ptr<DirectoryWatcher>> DirectoryWatcher::create(NotificationHandler handler) {
  int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return Err("failed to create an inotify instance: " + os_error::text(errno));
  int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    // Saved first because close() may overwrite errno.
    int err = errno;
    ::close(inotify_fd);
    return Err("failed to create the watcher's wake-up descriptor: " + os_error::text(err));
  }
  std::unique_ptr<DirectoryWatcher> watcher(
      new DirectoryWatcher(inotify_fd, wake_fd, std::move(handler)));
  try {
    watcher->thread_ = std::thread([raw = watcher.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    // Returning destroys the watcher, whose destructor skips the join for a thread that never
    // started and closes both descriptors.
    return Err(std::string("failed to start the watcher's delivery thread: ") + e.what());
  }
  return watcher;
}

DirectoryWatcher::DirectoryWatcher(int inotify_fd, int wake_fd, NotificationHandler handler)
    : inotify_fd_(inotify_fd), wake_fd_(wake_fd), handler_(std::move(handler)) {}

DirectoryWatcher::~DirectoryWatcher() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of a counter overflow.
    [[maybe_unused]] ssize_t written = ::write(wake_fd_, &one, sizeof one);
    // Joining before the closes keeps run() from polling a descriptor number that has been closed
    // or reused.
    thread_.join();
  }
  ::close(inotify_fd_);
  ::close(wake_fd_);
}

Result<void> DirectoryWatcher::watch(const fs::path& path, WatchMode mode) {
  int err = add_tree(path.native(), mode == WatchMode::Recursive, /*follow_link=*/true);
  if (err != 0) return Err("failed to watch " + path.string() + ": " + os_error::text(err));
  return Ok();
}

int DirectoryWatcher::add_one(const std::string& path, bool recursive, bool follow_link) {
  std::uint32_t mask = kEventMask | (follow_link ? 0 : IN_DONT_FOLLOW);
  int wd = ::inotify_add_watch(inotify_fd_, path.c_str(), mask);
  if (wd < 0) return errno;
  std::lock_guard lock(mu_);
  record_watched(wd, path, recursive);
  return 0;
}

// Binary search, which relies on watches_ staying sorted by wd. Entries marked gone are returned
// too, so callers test that flag; the pointer is valid only until watches_ is next changed or
// compacted.
DirectoryWatcher::Watched* DirectoryWatcher::find_watched(int wd) {
  auto it = std::lower_bound(watches_.begin(), watches_.end(), wd,
                             [](const Watched& entry, int key) { return entry.wd < key; });
  return it != watches_.end() && it->wd == wd ? &*it : nullptr;
}

void DirectoryWatcher::record_watched(int wd, std::string_view path, bool recursive) {
  Watched* entry = find_watched(wd);
  if (entry != nullptr && !entry->gone) {
    // The same directory reached again: report it under the newest path and
    // keep it recursive once any registration asked for that.
    entry->recursive = entry->recursive || recursive;
    if (std::string_view(texts_).substr(entry->offset, entry->size) == path) return;
    stale_text_ += entry->size;
  } else if (entry != nullptr) {
    // A descriptor the kernel ended and gave out again.
    entry->gone = false;
    entry->recursive = recursive;
    --gone_entries_;
    stale_text_ += entry->size;
  } else {
    Watched added;
    added.wd = wd;
    added.recursive = recursive;
    // Appending keeps the order when wd is the highest so far; otherwise the entry is inserted at
    // its sorted place.
    if (watches_.empty() || watches_.back().wd < wd) {
      watches_.push_back(added);
      entry = &watches_.back();
    } else {
      auto at = std::lower_bound(watches_.begin(), watches_.end(), wd,
                                 [](const Watched& e, int key) { return e.wd < key; });
      entry = &*watches_.insert(at, added);
    }
  }
  entry->offset = texts_.size();
  entry->size = static_cast<std::uint32_t>(path.size());
  texts_.append(path);
  // Comes last because compaction may replace watches_ and leave `entry` dangling.
  compact_watched();
}

void DirectoryWatcher::compact_watched() {
  // Both a minimum and a half share are required, so small tables are left alone and the copying
  // is spread over many removals: 1500 gone of 3000 entries triggers it, 1500 of 4000 does not.
  const bool many_gone = gone_entries_ >= 1024 && gone_entries_ * 2 >= watches_.size();
  const bool much_stale = stale_text_ >= (std::size_t{1} << 20) && stale_text_ * 2 >= texts_.size();
  if (!many_gone && !much_stale) return;
  std::vector<Watched> kept;
  kept.reserve(watches_.size() - gone_entries_);
  std::string texts;
  texts.reserve(texts_.size() - stale_text_);
  for (const Watched& entry : watches_) {
    if (entry.gone) continue;
    Watched moved = entry;
    moved.offset = texts.size();
    texts.append(texts_, entry.offset, entry.size);
    kept.push_back(moved);
  }
  watches_ = std::move(kept);
  texts_ = std::move(texts);
  gone_entries_ = 0;
  stale_text_ = 0;
}

int DirectoryWatcher::add_tree(const std::string& path, bool recursive, bool follow_link) {
  // The watch is placed before the listing, so a subdirectory created in between is either listed
  // or reported as an event. Listing first could miss it altogether.
  if (int err = add_one(path, recursive, follow_link); err != 0) return err;
  if (!recursive) return 0;
  std::vector<std::string> work;
  append_subdirectories(path, work);
  while (!work.empty()) {
    std::string dir = std::move(work.back());
    work.pop_back();
    // A directory that vanished or cannot be watched is skipped with everything below it, and the
    // rest of the walk goes on.
    if (add_one(dir, true, /*follow_link=*/false) != 0) continue;
    append_subdirectories(dir, work);
  }
  return 0;
}

void DirectoryWatcher::run() {
  alignas(struct inotify_event) char buffer[65536];
  for (;;) {
    struct pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the inotify descriptor, so a shutdown request wins over events still waiting,
    // which are then dropped.
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return;
    for (;;) {
      ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
      if (n <= 0) break;  // EAGAIN: drained
      handle_buffer(buffer, static_cast<std::size_t>(n));
    }
  }
}

void DirectoryWatcher::handle_buffer(const char* data, std::size_t length) {
  std::size_t offset = 0;
  while (offset + sizeof(struct inotify_event) <= length) {
    struct inotify_event event {};
    std::memcpy(&event, data + offset, sizeof event);
    const char* name_bytes = data + offset + sizeof event;
    offset += sizeof event + event.len;
    if (offset > length) break;

    // Tested before the lookup because an overflow event carries descriptor -1, which matches no
    // entry.
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      handler_(Notification{});
      continue;
    }
    std::string watched_path;
    bool recursive = false;
    {
      // The lock covers only the lookup and the copy of the path. add_tree takes the same
      // non-recursive mutex below, and the handler should not hold up callers of watch().
      std::lock_guard lock(mu_);
      Watched* entry = find_watched(event.wd);
      if (entry == nullptr || entry->gone) continue;
      if ((event.mask & IN_IGNORED) != 0) {
        entry->gone = true;
        ++gone_entries_;
        stale_text_ += entry->size;
        compact_watched();
        continue;
      }
      watched_path.assign(texts_, entry->offset, entry->size);
      recursive = entry->recursive;
    }
    // event.len includes padding NULs: "a.txt" may arrive with len 16, and strnlen cuts it to 5.
    // An event about the watched directory itself has len 0 and gives an empty name.
    std::string_view name(name_bytes, ::strnlen(name_bytes, event.len));
    fs::path changed =
        name.empty() ? fs::path(std::move(watched_path)) : fs::path(std::move(watched_path)) / name;
    // Runs before the handler, so the new directory is normally being watched by the time its
    // creation is reported. Failure is ignored, since the directory may already be gone.
    if (recursive && (event.mask & IN_ISDIR) != 0 &&
        (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
      add_tree(changed.native(), /*recursive=*/true, /*follow_link=*/false);
    }
    handler_(Notification{{changed}});
  }
}

}  // namespace tarnix::watcher
