// The shared state of the quick-capture component: the quick-import
// window's delivery gate, the two shortcut statuses, the last usage trigger
// of each feature, the deliveries held until the page is ready, and the
// flags of a running capture and of a ready page.
//
// One CaptureState lives for the whole process; start-up creates it and
// registers it as managed state before any command runs. Each part has its
// own lock. Lock order: `show_lock` before `latest` and before `relayout`;
// `ack_waiter` before `acked`; `latest` and `relayout` never together; the
// shortcut-status, usage-trigger and pending-delivery locks alone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "util/clock.h"

namespace tarnix::library::capture {

inline constexpr const char* kTarget = "tarnix_lib::commands::capture";
inline constexpr std::string_view kQuickWindow = "quick-import";
inline constexpr std::string_view kMainWindow = "main";
// How long a delivery waits for the page's acknowledgement before it shows
// the window anyway.
inline constexpr std::chrono::milliseconds kAckTimeout{500};

// The pointer position in physical desktop pixels.
using Anchor = std::pair<double, double>;

// Sequence numbers, acknowledgements and the show lock of the deliveries.
// Numbers are handed out from 1; 0 names no delivery.
class DeliveryGate {
 public:
  struct Relayout {
    std::uint64_t seq = 0;
    double height = 0.0;
  };
  struct Latest {
    std::uint64_t seq = 0;
    std::optional<Anchor> anchor;
  };

  // Begins a delivery: the next number becomes the latest, with `anchor`.
  std::uint64_t begin(std::optional<Anchor> anchor);
  // True once `seq` is acknowledged, false when `timeout` (monotonic clock,
  // util/clock.h) passes first. An acknowledgement made before the wait
  // begins counts.
  bool wait(std::uint64_t seq, std::chrono::steady_clock::duration timeout);
  // Records the page's acknowledgement of `seq` and wakes every waiter.
  void ack(std::uint64_t seq);

  Latest latest() const;
  Relayout relayout() const;
  // Sets the relayout record to {seq, height} unless it holds a higher number.
  void note_relayout(std::uint64_t seq, double height);

  // Held while a delivery shows the window and while the page resizes it.
  std::mutex show_lock;

 private:
  mutable std::mutex acked_mu_;
  std::set<std::uint64_t> acked_;
  mutable std::mutex relayout_mu_;
  Relayout relayout_;
  mutable std::mutex latest_mu_;
  Latest latest_;
  std::mutex ack_waiter_;
  std::condition_variable ack_signal_;
};

// A feature's shortcut: the accelerator of its last successful registration
// and the message of the last failed one (cleared by the next success).
struct ShortcutStatus {
  std::optional<std::string> shortcut;
  std::optional<std::string> error;
};

enum class Feature { Capture, Link };
enum class TriggerSource { Shortcut, Tray };

struct UsageTrigger {
  TriggerSource source;
  clock::SteadyTime at;
};

struct UsageTriggers {
  std::optional<UsageTrigger> capture;
  std::optional<UsageTrigger> link;
};

// A delivery held back until the page is ready: a completed capture (with
// its anchor, if any) or a link request.
struct PendingDelivery {
  enum class Kind { Completed, LinkOpen } kind;
  std::optional<Anchor> anchor;
};

struct CaptureState {
  DeliveryGate gate;
  // The wait for a delivery's acknowledgement: kAckTimeout unless start-up
  // set another before any delivery began (app_config.h).
  std::chrono::milliseconds ack_timeout = kAckTimeout;

  std::mutex capture_shortcut_mu;
  ShortcutStatus capture_shortcut;
  std::mutex link_shortcut_mu;
  ShortcutStatus link_shortcut;

  std::mutex usage_mu;
  UsageTriggers usage_triggers;

  // Guards the queue and the setting of `page_ready`, so that nothing is
  // queued after the ready page has drained it.
  std::mutex pending_mu;
  std::deque<PendingDelivery> pending_deliveries;

  std::atomic<bool> capturing{false};
  std::atomic<bool> page_ready{false};

  // ---- Seams, for tests.
  // Starts `task` on a thread of its own; false when no thread can start.
  std::function<bool(std::function<void()> task)> spawn = spawn_detached;
  // The interactive area-selection program (platform/screen_capture.h).
  std::filesystem::path capture_tool = "/usr/bin/maim";

  static bool spawn_detached(std::function<void()> task);
};

}  // namespace tarnix::library::capture
