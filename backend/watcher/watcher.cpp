#include "watcher/watcher.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "adapters/skill_reader.h"
#include "content/ignore.h"
#include "scanner/scanner.h"
#include "util/clock.h"
#include "util/fs_read.h"
#include "util/sys_path.h"
#include "util/utf8.h"

namespace tarnix::watcher {

namespace {

namespace fs = std::filesystem;
using clock::SteadyTime;

bool follows_to_directory(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---------------------------------------------------------------------------
// The event channel: unbounded, never blocks the sender; closed when the
// watcher's event handler, which owns the sending end, is destroyed.

class EventChannel {
 public:
  enum class Received { Message, Timeout, Closed };

  void send(std::string message) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(message));
    }
    ready_.notify_one();
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // The next message, waiting until `deadline` of the process's steady
  // clock (for ever without one). Messages already queued are delivered
  // before the closing is reported.
  Received receive(std::string& out, std::optional<SteadyTime> deadline) {
    const auto time = clock::current();
    std::unique_lock lock(mu_);
    if (!time->wait_until(ready_, lock, deadline, [this] { return !queue_.empty() || closed_; })) {
      return Received::Timeout;
    }
    if (queue_.empty()) return Received::Closed;
    out = std::move(queue_.front());
    queue_.pop_front();
    return Received::Message;
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  bool closed_ = false;
};

// The sending end; the channel closes when the last copy goes.
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<EventChannel> channel) : channel_(std::move(channel)) {}
  ~ChannelSender() { channel_->close(); }
  ChannelSender(const ChannelSender&) = delete;
  ChannelSender& operator=(const ChannelSender&) = delete;
  void send(std::string message) { channel_->send(std::move(message)); }

 private:
  std::shared_ptr<EventChannel> channel_;
};

// ---------------------------------------------------------------------------
// Mute state and path comparison

struct MuteState {
  std::optional<SteadyTime> until;
  // Every comparable form of every muted path.
  std::vector<fs::path> paths;
};

// Both live for the whole process and are never destroyed, so a debounce
// thread still running while the process exits never meets a dead mutex.
std::mutex& mute_mutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

MuteState& mute_state() {
  static auto* state = new MuteState;
  return *state;
}

// `path` without "." and ".." components and without a trailing separator.
fs::path normal_form(const fs::path& path) {
  fs::path out = path.lexically_normal();
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

// The canonical form as far as the path exists, the rest appended as written.
fs::path resolved_form(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? normal_form(path) : normal_form(out);
}

// Where the entry itself lies: its parent resolved, its own name kept, so a
// link is placed where it is and not where it leads.
fs::path location_form(const fs::path& path) {
  fs::path normal = normal_form(path);
  if (!normal.has_filename() || !normal.has_parent_path()) return resolved_form(normal);
  return resolved_form(normal.parent_path()) / normal.filename();
}

void add_form(std::vector<fs::path>& forms, fs::path form) {
  if (form.empty()) return;
  for (const auto& existing : forms) {
    if (existing == form) return;
  }
  forms.push_back(std::move(form));
}

// Whether `path` equals `prefix` or lies below it, component by component.
bool starts_with(const fs::path& path, const fs::path& prefix) {
  auto it = path.begin();
  for (const auto& part : prefix) {
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The debounce thread

void debounce(const std::shared_ptr<EventChannel>& channel, const Emitter& emit) {
  auto report = [&emit](const std::string& path) {
    try {
      emit(path);
    } catch (...) {
      // A failed emission is dropped; the next burst reports again.
    }
  };
  std::string message;
  for (;;) {
    if (channel->receive(message, std::nullopt) == EventChannel::Received::Closed) return;
    std::optional<std::string> deferred;
    std::optional<std::string> pending = route_event(message, deferred);
    for (;;) {
      auto received = channel->receive(message, clock::current()->now() + kQuietWindow);
      if (received == EventChannel::Received::Closed) return;
      if (received == EventChannel::Received::Timeout) break;
      if (auto routed = route_event(message, deferred)) pending = std::move(routed);
    }
    if (deferred) {
      std::string path = std::move(*deferred);
      wait_until_mute_closes();
      report(path);
    } else if (pending) {
      report(*pending);
    }
  }
}

void run_debounce_thread(std::shared_ptr<EventChannel> channel, Emitter emit) {
  try {
    debounce(channel, emit);
  } catch (...) {
    // Out of memory while routing: the thread ends, its watcher goes silent.
  }
}

// The hidden child directories of a project root worth watching as a whole.
void append_hidden_children(const fs::path& root, std::vector<WatchDirectory>& out) {
  DIR* handle = ::opendir(root.c_str());
  if (handle == nullptr) return;
  for (;;) {
    errno = 0;
    struct dirent* item = ::readdir(handle);
    if (item == nullptr) break;
    std::string_view name(item->d_name);
    if (name == "." || name == ".." || name.empty() || name.front() != '.') continue;
    if (!utf8::is_valid(name) || content::ignore::is_ignored_content_directory(name)) continue;
    fs::path child = root / name;
    if (follows_to_directory(child)) out.push_back({std::move(child), WatchMode::Recursive});
  }
  ::closedir(handle);
}

}  // namespace

std::vector<WatchDirectory> collect_watch_directories(
    const std::vector<records::ScanSource>& sources, const std::optional<fs::path>& library_root) {
  std::vector<WatchDirectory> out;
  for (const auto& detection : scanner::detect_agents(scanner::VersionProbe::Skip)) {
    for (const auto& dir : detection.skill_dirs)
      out.push_back({fs::path(dir), WatchMode::Recursive});
  }
  if (library_root) out.push_back({*library_root, WatchMode::Recursive});

  for (const auto& source : sources) {
    auto root = fs_read::resolve(fs::path(source.path));
    if (!root || !follows_to_directory(*root)) continue;
    out.push_back({*root, WatchMode::NonRecursive});
    append_hidden_children(*root, out);

    auto scan = adapters::skill_reader::scan_directory(*root, std::nullopt, std::nullopt);
    for (const auto& skill : scan.skills) {
      fs::path dir = fs_read::resolve(fs::path(skill.path)).value_or(fs::path(skill.path));
      out.push_back({dir, WatchMode::Recursive});
      // A root that is itself a skill adds no ancestors: they lie outside the
      // source, and watching them would report every change beside it.
      if (dir == *root) continue;
      fs::path current = dir;
      while (current.has_parent_path()) {
        fs::path parent = current.parent_path();
        if (parent == current || parent == *root) break;
        out.push_back({parent, WatchMode::NonRecursive});
        current = std::move(parent);
      }
    }
  }
  return out;
}

std::vector<WatchDirectory> filter_watch_directories(std::vector<WatchDirectory> entries) {
  std::vector<WatchDirectory> kept;
  std::unordered_set<std::string> seen;
  for (auto& entry : entries) {
    if (!follows_to_directory(entry.path)) continue;
    auto canonical = fs_read::resolve(entry.path);
    if (!canonical || !seen.insert(canonical->native()).second) continue;
    kept.push_back(std::move(entry));
  }
  return kept;
}

Result<std::size_t> configure(ScanWatcherState& state, const Emitter& emit,
                              const std::vector<records::ScanSource>& sources,
                              const std::optional<fs::path>& library_root) {
  const auto watch_list =
      filter_watch_directories(collect_watch_directories(sources, library_root));

  auto channel = std::make_shared<EventChannel>();
  auto sender = std::make_shared<ChannelSender>(channel);
  auto handler = [sender](const Notification& notification) {
    if (notification.paths.empty()) {
      sender->send(std::string());
      return;
    }
    for (const auto& path : notification.paths) {
      if (!content::is_ignored_artifact_path(path)) {
        sender->send(utf8::lossy(path.native()));
        return;
      }
    }
  };
  TARNIX_TRY(std::unique_ptr<DirectoryWatcher> created, DirectoryWatcher::create(handler));

  std::size_t count = 0;
  for (const auto& entry : watch_list) {
    if (created->watch(entry.path, entry.mode)) ++count;
  }

  const DirectoryWatcher* installed = created.get();
  std::unique_ptr<DirectoryWatcher> previous;
  {
    TARNIX_TRY(auto guard, state.watcher.lock());
    previous = std::exchange(*guard, std::move(created));
  }
  previous.reset();  // stops its delivery; its debounce thread then ends

  try {
    std::thread(run_debounce_thread, channel, emit).detach();
  } catch (const std::system_error& e) {
    auto guard = state.watcher.lock_ignoring_poison();
    if (guard->get() == installed) guard->reset();
    return Err(std::string("failed to start the watcher's debounce thread: ") + e.what());
  }
  return count;
}

Result<std::size_t> configure(ipc::AppHandle& app, ScanWatcherState& state,
                              const std::vector<records::ScanSource>& sources,
                              const std::optional<fs::path>& library_root) {
  Emitter emit = [&app](const std::string& path) {
    app.emit_all(kScanSourcesChangedEvent, json::Json(path));
  };
  return configure(state, emit, sources, library_root);
}

void suppress_self_write_echo(const std::vector<fs::path>& paths) {
  if (paths.empty()) return;
  std::vector<fs::path> forms;
  for (const auto& path : paths) {
    add_form(forms, normal_form(path));
    add_form(forms, resolved_form(path));
    add_form(forms, location_form(path));
  }
  const SteadyTime until = clock::current()->now() + kMuteWindow;
  std::lock_guard lock(mute_mutex());
  mute_state().until = until;
  mute_state().paths = std::move(forms);
}

std::optional<std::string> route_event(const std::string& path,
                                       std::optional<std::string>& deferred) {
  std::vector<fs::path> muted;
  const SteadyTime now = clock::current()->now();
  {
    std::lock_guard lock(mute_mutex());
    const auto& until = mute_state().until;
    if (!until || now >= *until) return path;
    muted = mute_state().paths;
  }
  auto is_muted = [&](const fs::path& form) {
    return std::any_of(muted.begin(), muted.end(),
                       [&](const fs::path& prefix) { return starts_with(form, prefix); });
  };
  // The path as written settles most events of a write the process made
  // itself; the resolved place, which asks the file system for every
  // directory on the way, is looked at only when it does not.
  if (!path.empty()) {
    const fs::path normal = normal_form(path);
    if (!normal.empty() && is_muted(normal)) return std::nullopt;
    const fs::path located = location_form(path);
    if (!located.empty() && is_muted(located)) return std::nullopt;
  }
  deferred = path;
  return std::nullopt;
}

void wait_until_mute_closes() {
  std::optional<SteadyTime> until;
  {
    std::lock_guard lock(mute_mutex());
    until = mute_state().until;
  }
  const auto time = clock::current();
  if (until && *until > time->now()) time->sleep_until(*until);
}

}  // namespace tarnix::watcher
