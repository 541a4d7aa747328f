// Delivery of requests to the quick-import page.
//
// A completed capture or a link request is sent to the page in the window
// "quick-import" as an event {"seq": n}; the window is shown only once the
// page has acknowledged n (quick_import_delivery_ack), or after the state's
// ack_timeout (kAckTimeout, 500 ms) at the latest, and only when no newer delivery has begun
// meanwhile. Each delivery waits on a thread of its own, never on the caller's. Requests made
// before the page has reported ready are queued and replayed, in order, by quick_import_ready. The
// page may resize (and re-place) the window for the current delivery; showing and resizing exclude
// each other through the gate's show lock, whose holder never waits for the main thread (the window
// actions of ipc::AppHandle are handed over without waiting), so a command on the main thread may
// take it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/app_handle.h"
#include "library/capture/state.h"

namespace tarnix::library::capture {

inline constexpr std::string_view kCaptureCompletedEvent = "quick-import://capture-completed";
inline constexpr std::string_view kLinkOpenEvent = "quick-import://link-open";
inline constexpr std::string_view kCaptureFailedEvent = "quick-import://capture-failed";

enum class Shape { FullWindow, LinkPill };

// The body of one delivery thread: begins a delivery with `anchor`, emits
// `event` {"seq": n} to the window, waits for the acknowledgement (warning
// "delivery ack timed out for {event}#{seq}; showing anyway" when it does
// not come), and shows the window in `shape` unless a newer delivery has
// begun (debug record, nothing shown). Once shown, the info record
// "delivery {event}#{seq} shown {t} ms after it began, {a} ms of them
// waiting for the ack" gives the time to the shown window.
void deliver_and_show(ipc::AppHandle& app, CaptureState& state, std::string_view event,
                      std::optional<Anchor> anchor, Shape shape);

// Until the page has reported ready, has it loaded: the shell loads a
// window's page when the window is first sent an event of its own, and the
// page is sent "quick-import://window-hidden" (null), which holds for a
// window that no delivery has shown yet and leaves a fresh page as it is.
void load_page_unless_ready(ipc::AppHandle& app, const CaptureState& state);

// A completed capture: delivered on a new thread when the page is ready,
// else queued (and the page loaded).
void deliver_completed(ipc::AppHandle& app, CaptureState& state, std::optional<Anchor> anchor);

// A link request: the window is made sure of first (warning "failed to
// prepare quick import window: {}" and nothing shown or delivered when it
// cannot be built). While the page is not ready the request is queued (and
// the page loaded), and the link pill is shown at once (the shell holds the
// keys typed into a window shown before its page, shell/app_shell.h);
// otherwise the request is delivered on a new thread
// as the link pill.
void open_link_input(ipc::AppHandle& app, CaptureState& state);

// A capture tool that could not be started: warning "capture failed: {}",
// "quick-import://capture-failed" with "" to the main window, then the
// quick-import window hidden.
void deliver_failed(ipc::AppHandle& app, std::string_view message);

// The commands of the page.
// Marks the page ready and replays the queued requests in order.
void quick_import_ready(ipc::AppHandle& app, CaptureState& state);
void quick_import_delivery_ack(CaptureState& state, std::uint64_t seq);
// Resizes the window to 360 x h (h = `height` when finite and >= 280, else
// 280) and re-places it by the anchor; with `seq`, only for the latest
// delivery, whose relayout record it then updates.
void quick_import_relayout(ipc::AppHandle& app, CaptureState& state, double height,
                           std::optional<std::uint64_t> seq);

}  // namespace tarnix::library::capture
