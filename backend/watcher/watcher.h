// The scan-source watcher: tells the interface that something changed in the
// directories a scan covers, and keeps the application's own writes from
// echoing back.
//
// configure() builds a watcher over every detected agent tool's skill
// directories, the library root and the project sources, and a debounce
// thread that reduces each burst of changes to one "scan-sources-changed"
// event, 3 s after the last change of the burst, carrying the last changed
// path worth reporting (or "" for a change with no known place). Every call
// replaces the whole watcher; the previous one stops, and a change it had not
// yet reported is dropped.
//
// suppress_self_write_echo() opens a process-wide mute window of 1.5 s for
// the paths about to be written: changes under them are dropped, and any
// other change that arrives meanwhile is reported only after the window has
// closed. Muted paths and changed paths are compared in canonical form, so a
// path reached through a symbolic link matches the same place named
// directly.
//
// Both windows are measured, and waited out, on the process's clock
// (util/clock.h), which a test may replace to drive time.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/app_handle.h"
#include "records/scan_types.h"
#include "util/poison_lock.h"
#include "util/result.h"
#include "watcher/directory_watcher.h"

namespace tarnix::watcher {

inline constexpr const char* kScanSourcesChangedEvent = "scan-sources-changed";
// A burst ends after this long without a change.
inline constexpr std::chrono::milliseconds kQuietWindow{3000};
// How long suppress_self_write_echo() mutes its paths.
inline constexpr std::chrono::milliseconds kMuteWindow{1500};

// Shared application state: the live watcher, none until the interface first
// configures one. Only configure() changes it.
class ScanWatcherState {
 public:
  poison_lock::PoisonLock<std::unique_ptr<DirectoryWatcher>> watcher;
};

// One directory to watch: its path as listed (not canonicalised) and mode.
struct WatchDirectory {
  std::filesystem::path path;
  WatchMode mode = WatchMode::Recursive;

  bool operator==(const WatchDirectory&) const = default;
};

// The watch list, in order: each detected agent instance's skill
// directories, recursive; the library root when given, recursive; then per
// source whose path canonicalises to a directory: the canonical root
// (non-recursive), its hidden child directories that are not ignored content
// directories (recursive), and for every skill a project-mode scan finds
// below it, the skill directory (recursive) and each of its ancestors below
// the root (non-recursive). Sources that cannot be canonicalised or are no
// directories are skipped. Runs agent detection and the project scans on the
// calling thread.
std::vector<WatchDirectory> collect_watch_directories(
    const std::vector<records::ScanSource>& sources,
    const std::optional<std::filesystem::path>& library_root);

// Keeps, in order, each entry whose path is a directory (links followed)
// with a canonical path not kept before; the first occurrence wins whatever
// its mode. Kept entries keep their listed path.
std::vector<WatchDirectory> filter_watch_directories(std::vector<WatchDirectory> entries);

// Receives each reported change: the changed path as text, or "".
using Emitter = std::function<void(const std::string& path)>;

// Replaces the watcher in `state` with a new one over the filtered watch list
// and starts its debounce thread, which hands each burst's report to `emit`.
// Answers the number of directories registered (failed registrations are
// not counted). Fails with the watcher's error text when no watcher can be
// created (the previous one keeps running), with
// "poisoned lock: another task failed inside" when the state's lock is
// poisoned (the new watcher is discarded), and with a developer text when the
// debounce thread cannot be started (the new watcher is removed again).
Result<std::size_t> configure(ScanWatcherState& state, const Emitter& emit,
                              const std::vector<records::ScanSource>& sources,
                              const std::optional<std::filesystem::path>& library_root);

// The same, emitting "scan-sources-changed" with the path text as payload to
// every window of `app`, which must outlive the watcher.
Result<std::size_t> configure(ipc::AppHandle& app, ScanWatcherState& state,
                              const std::vector<records::ScanSource>& sources,
                              const std::optional<std::filesystem::path>& library_root);

// Mutes changes under `paths` (existing or not yet created) for 1.5 s from
// now, replacing whatever was muted before, for every watcher at once. An
// empty list changes nothing. Canonicalises before taking the mute lock,
// which it holds only for the swap; callable from any thread, with or
// without the database lock. Never fails.
void suppress_self_write_echo(const std::vector<std::filesystem::path>& paths);

// Routes one changed path: returned for reporting when no mute window is
// open; dropped (nothing returned) when it lies under a muted path; otherwise
// it becomes `deferred` (replacing an earlier one) and nothing is returned.
// Never changes the mute state.
std::optional<std::string> route_event(const std::string& path,
                                       std::optional<std::string>& deferred);

// Returns once the mute deadline current at the call has passed (at once when
// none is pending). Does not look again after waking.
void wait_until_mute_closes();

}  // namespace tarnix::watcher
