/*
 * Delivers captures and link requests to the quick window, and shows the window once its page has
 * acknowledged the event or the wait has run out. A request that comes before the page is ready is
 * queued, and quick_import_ready later sends it through the same entry points. Otherwise a spawned
 * thread takes a sequence number from the gate, emits the event and waits for the ack with that
 * number. A newer number supersedes an older one, so a late delivery gives up instead of showing.
 * Showing and relayout both hold the gate's show_lock, which keeps their window changes from
 * interleaving.
 */
#include "library/capture/delivery.h"

#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "library/capture/window.h"
#include "util/clock.h"
#include "util/log.h"

namespace tarnix::library::capture {

namespace {

json::Json seq_payload(std::uint64_t seq) {
  json::Json payload = json::Json::object();
  payload["seq"] = seq;
  return payload;
}

// The event name is copied because the thread may outlive the caller's view of it. `app` and
// `state` are captured by reference and must outlive the thread. When no thread starts, the
// request is dropped with a warning.
void start_delivery(ipc::AppHandle& app, CaptureState& state, std::string_view event,
                    std::optional<Anchor> anchor, Shape shape) {
  const bool started = state.spawn([&app, &state, event = std::string(event), anchor, shape] {
    deliver_and_show(app, state, event, anchor, shape);
  });
  if (!started) log::warn(kTarget, "failed to start delivery thread for {}", event);
}

// Queues `entry` unless the page is ready; true when it was queued, and
// then the page is made sure of, since only a loaded page reports ready.
// The flag is read under the queue's lock, the lock under which the ready
// page sets it and drains the queue.
bool hold_unless_ready(ipc::AppHandle& app, CaptureState& state, PendingDelivery entry) {
  {
    std::lock_guard lock(state.pending_mu);
    if (state.page_ready.load()) return false;
    state.pending_deliveries.push_back(std::move(entry));
  }
  load_page_unless_ready(app, state);
  return true;
}

}  // namespace

void load_page_unless_ready(ipc::AppHandle& app, const CaptureState& state) {
  if (!state.page_ready.load()) app.emit_to(kQuickWindow, kWindowHiddenEvent, json::Json(nullptr));
}

// Blocks for up to state.ack_timeout, which is why start_delivery runs it on a thread of its own.
void deliver_and_show(ipc::AppHandle& app, CaptureState& state, std::string_view event,
                      std::optional<Anchor> anchor, Shape shape) {
  const auto begun = clock::current()->now();
  // The number must exist before the event goes out, since the page can answer only with the
  // number it was sent.
  const std::uint64_t seq = state.gate.begin(anchor);
  app.emit_to(kQuickWindow, event, seq_payload(seq));
  if (!state.gate.wait(seq, state.ack_timeout)) {
    log::warn(kTarget, "delivery ack timed out for {}#{}; showing anyway", event, seq);
  }
  const auto answered = clock::current()->now();
  if (const auto latest = state.gate.latest().seq; latest != seq) {
    log::debug(kTarget, "delivery {}#{} superseded by #{}, skip show", event, seq, latest);
    return;
  }
  {
    std::lock_guard show(state.gate.show_lock);
    // Checked again because a newer delivery can begin while this one waits for the lock: if #5
    // begins while #4 waits here, #4 returns and leaves the showing to #5.
    if (state.gate.latest().seq != seq) {
      log::debug(kTarget, "delivery {}#{} superseded while waiting show lock, skip show", event,
                 seq);
      return;
    }
    if (shape == Shape::FullWindow) {
      const DeliveryGate::Relayout relayout = state.gate.relayout();
      // The page may have asked for a height before the window is shown. That height counts only
      // when noted for this delivery: one noted for #6 is ignored by #7, which opens at
      // kFullHeight.
      const double height = relayout.seq == seq ? relayout.height : kFullHeight;
      show_quick_window(app, state, seq, height);
    } else {
      show_link_pill(app);
    }
  }
  // The question waits for the main thread, which has carried out the
  // showing before it: the answer comes once the window is up.
  (void)app.window_visible(kQuickWindow);
  const auto shown = clock::current()->now();
  const auto ms = [](auto span) { return std::chrono::duration<double, std::milli>(span).count(); };
  log::info(kTarget,
            "delivery {}#{} shown {:.1f} ms after it began, {:.1f} ms of them waiting for the ack",
            event, seq, ms(shown - begun), ms(answered - begun));
}

void deliver_completed(ipc::AppHandle& app, CaptureState& state, std::optional<Anchor> anchor) {
  if (hold_unless_ready(app, state, PendingDelivery{PendingDelivery::Kind::Completed, anchor}))
    return;
  start_delivery(app, state, kCaptureCompletedEvent, anchor, Shape::FullWindow);
}

void open_link_input(ipc::AppHandle& app, CaptureState& state) {
  if (auto window = ensure_quick_window(app); !window) {
    log::warn(kTarget, "failed to prepare quick import window: {}", window.error());
    return;
  }
  if (hold_unless_ready(app, state,
                        PendingDelivery{PendingDelivery::Kind::LinkOpen, std::nullopt})) {
    // The pill shows at once, before its page is there: the shell holds
    // what the user types and pastes into it until the page takes it.
    show_link_pill(app);
    return;
  }
  start_delivery(app, state, kLinkOpenEvent, std::nullopt, Shape::LinkPill);
}

void deliver_failed(ipc::AppHandle& app, std::string_view message) {
  log::warn(kTarget, "capture failed: {}", message);
  app.emit_to(kMainWindow, kCaptureFailedEvent, json::Json(""));
  hide_quick_window(app);
}

void quick_import_ready(ipc::AppHandle& app, CaptureState& state) {
  std::deque<PendingDelivery> pending;
  {
    std::lock_guard lock(state.pending_mu);
    state.page_ready.store(true);
    // Swapped out so that the loop runs without pending_mu, which both calls below take again in
    // hold_unless_ready.
    pending.swap(state.pending_deliveries);
  }
  for (const PendingDelivery& entry : pending) {
    if (entry.kind == PendingDelivery::Kind::LinkOpen) {
      open_link_input(app, state);
    } else {
      deliver_completed(app, state, entry.anchor);
    }
  }
}

void quick_import_delivery_ack(CaptureState& state, std::uint64_t seq) {
  state.gate.ack(seq);
}

// A request carrying a number is dropped once a newer delivery has begun; one without a number
// applies to whatever is current.
void quick_import_relayout(ipc::AppHandle& app, CaptureState& state, double height,
                           std::optional<std::uint64_t> seq) {
  if (seq && state.gate.latest().seq != *seq) return;
  std::lock_guard show(state.gate.show_lock);
  if (seq && state.gate.latest().seq != *seq) return;
  if (!app.has_window(kQuickWindow)) return;
  // NaN, infinities and anything below kFullHeight become kFullHeight.
  const double h = std::isfinite(height) && height >= kFullHeight ? height : kFullHeight;
  // Noted under show_lock, so a delivery of the same number that shows afterwards opens at this
  // height.
  if (seq) state.gate.note_relayout(*seq, h);
  app.set_window_size(kQuickWindow, kWindowWidth, h);
  const DeliveryGate::Latest latest = state.gate.latest();
  std::optional<Anchor> anchor;
  // Read afresh, as a delivery may have begun since the check above; its anchor must not move the
  // window for an older request.
  if (!seq || latest.seq == *seq) anchor = latest.anchor;
  if (anchor) {
    if (auto at = anchor_placement(app, anchor->first, anchor->second, h)) {
      app.set_window_position(kQuickWindow, at->first, at->second);
    }
  }
}

}  // namespace tarnix::library::capture
