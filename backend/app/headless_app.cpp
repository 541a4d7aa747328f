/*
 * Stands in for a windowed application by keeping its whole state in memory: calls from the
 * application side change or append to records, and the caller's side sets up answers beforehand
 * and reads copies of the records afterwards. One mutex, mu_, guards everything except options_,
 * which is const after construction. That mutex is not recursive, so a method holding it must not
 * call another one that locks, and the injected functions and shortcut handlers run with it
 * released. Window actions go through act(), which pairs each change with its log entry.
 */
#include "app/headless_app.h"

#include <fmt/format.h>

#include "platform/file_manager.h"

namespace tarnix::app {

void HeadlessApp::restore_main_window() {
  std::lock_guard lock(mu_);
  ++restore_requests_;
}

bool HeadlessApp::open_main_inspector() {
  // No lock is needed here, because options_ cannot change after the constructor.
  return options_.has_inspector;
}

void HeadlessApp::emit_all(std::string_view event, const json::Json& payload) {
  std::lock_guard lock(mu_);
  events_.push_back(Event{std::string(), std::string(event), payload});
}

void HeadlessApp::emit_to(std::string_view label, std::string_view event,
                          const json::Json& payload) {
  std::lock_guard lock(mu_);
  // The label is not looked up in windows_, so an event for a window that was never added is
  // recorded as well.
  events_.push_back(Event{std::string(label), std::string(event), payload});
}

Result<void> HeadlessApp::reveal_path(const std::filesystem::path& absolute) {
  // Runs without mu_, so an injected function may call back into this object.
  if (options_.reveal) return options_.reveal(absolute);
  return platform::file_manager::reveal(absolute);
}

void HeadlessApp::request_restart() {
  std::lock_guard lock(mu_);
  ++restart_requests_;
}

std::size_t HeadlessApp::restart_requests() const {
  std::lock_guard lock(mu_);
  return restart_requests_;
}

// The entry is recorded in a scope of its own so that mu_ is released before options_.notify runs.
// A callback that calls notifications() would otherwise lock the same mutex twice; this way it
// finds the new entry already there. The entry also stays when the callback returns an error.
Result<void> HeadlessApp::notify(std::string_view title, std::string_view body) {
  {
    std::lock_guard lock(mu_);
    notifications_.push_back(Notification{std::string(title), std::string(body)});
  }
  if (options_.notify) return options_.notify(title, body);
  return Ok();
}

namespace {
// Gives the size part of a log entry: 360 and 280 become "360x280".
std::string size_text(double width, double height) {
  return fmt::format("{}x{}", width, height);
}
}  // namespace

// Looks up the record, logs and applies the change under one lock, so the log order matches the
// order of the changes. An unknown label is ignored without a log entry or an error. `apply` runs
// with mu_ held and must touch nothing but the record it is given.
void HeadlessApp::act(std::string_view label, const std::string& text,
                      const std::function<void(WindowRecord&)>& apply) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  window_log_.push_back(std::string(label) + " " + text);
  apply(it->second);
}

void HeadlessApp::set_window_min_size(std::string_view label, double width, double height) {
  act(label, "min " + size_text(width, height), [&](WindowRecord& w) {
    w.min_width = width;
    w.min_height = height;
  });
}

void HeadlessApp::set_window_size(std::string_view label, double width, double height) {
  act(label, "size " + size_text(width, height), [&](WindowRecord& w) {
    w.width = width;
    w.height = height;
  });
}

void HeadlessApp::set_window_position(std::string_view label, int x, int y) {
  act(label, fmt::format("move {},{}", x, y), [&](WindowRecord& w) {
    w.position = std::pair{x, y};
  });
}

void HeadlessApp::center_window(std::string_view label) {
  // Leaves the record alone, including any earlier position; the action shows up in the log only.
  act(label, "center", [](WindowRecord&) {});
}

void HeadlessApp::show_window(std::string_view label) {
  act(label, "show", [](WindowRecord& w) { w.visible = true; });
}

void HeadlessApp::hide_window(std::string_view label) {
  // Hiding also drops the focus, whereas showing a window does not give it any.
  act(label, "hide", [](WindowRecord& w) {
    w.visible = false;
    w.focused = false;
  });
}

void HeadlessApp::focus_window(std::string_view label) {
  // Focus is kept per record: this neither clears the flag on other windows nor makes this one
  // visible, so several records can be focused at once.
  act(label, "focus", [](WindowRecord& w) { w.focused = true; });
}

bool HeadlessApp::has_window(std::string_view label) {
  std::lock_guard lock(mu_);
  return windows_.find(label) != windows_.end();
}

Result<void> HeadlessApp::build_window(std::string_view label) {
  std::lock_guard lock(mu_);
  // An existing window counts as success even while a build error is set, and adds no log entry. A
  // build that fails leaves both windows_ and the log unchanged.
  if (windows_.find(label) != windows_.end()) return Ok();
  if (build_error_) return Err(*build_error_);
  windows_.emplace(std::string(label), WindowRecord{});
  window_log_.push_back(std::string(label) + " built");
  return Ok();
}

Result<bool> HeadlessApp::window_visible(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return Err("window not found");
  return it->second.visible;
}

Result<bool> HeadlessApp::window_focused(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return Err("window not found");
  return it->second.focused;
}

Result<std::vector<ipc::Monitor>> HeadlessApp::monitors() {
  std::lock_guard lock(mu_);
  // Having no list is an error, but an empty list set by the caller is a successful answer with no
  // monitors.
  if (!monitors_) return Err("no monitors");
  return *monitors_;
}

Result<std::pair<double, double>> HeadlessApp::pointer_position() {
  std::lock_guard lock(mu_);
  if (!pointer_) return Err("no pointer");
  return *pointer_;
}

Result<ipc::RgbaImage> HeadlessApp::clipboard_image() {
  std::lock_guard lock(mu_);
  if (!clipboard_) return Err("the clipboard contains no image");
  return *clipboard_;
}

Result<void> HeadlessApp::set_clipboard_picture(const std::string& encoded) {
  std::lock_guard lock(mu_);
  pictures_.push_back(encoded);
  // The picture is not decoded, which is why the size is 0 x 0. A later set_clipboard_image()
  // replaces this image but leaves pictures_ as it is.
  clipboard_ = ipc::RgbaImage{0, 0, encoded};
  return Ok();
}

Result<void> HeadlessApp::register_shortcut(const std::string& accelerator,
                                            ShortcutHandler handler) {
  std::lock_guard lock(mu_);
  // Logged before the checks, so refused attempts appear in the log too.
  shortcut_log_.push_back("+" + accelerator);
  if (auto held = held_elsewhere_.find(accelerator); held != held_elsewhere_.end()) {
    return Err(held->second);
  }
  // A second registration keeps the first handler. The check for accelerators held elsewhere comes
  // earlier, so its error wins when both apply.
  if (shortcuts_.count(accelerator) != 0) return Err("already registered: " + accelerator);
  shortcuts_[accelerator] = std::move(handler);
  return Ok();
}

Result<void> HeadlessApp::unregister_shortcut(const std::string& accelerator) {
  std::lock_guard lock(mu_);
  shortcut_log_.push_back("-" + accelerator);
  if (shortcuts_.erase(accelerator) == 0) return Err("not registered: " + accelerator);
  return Ok();
}

void HeadlessApp::add_window(std::string_view label) {
  // Must not lock mu_ itself, since the overload it calls does.
  add_window(label, WindowRecord{});
}

void HeadlessApp::add_window(std::string_view label, WindowRecord record) {
  std::lock_guard lock(mu_);
  // Replaces the whole record if the label exists, and unlike build_window() writes nothing to the
  // log.
  windows_[std::string(label)] = record;
}

std::optional<HeadlessApp::WindowRecord> HeadlessApp::window(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> HeadlessApp::window_log() const {
  std::lock_guard lock(mu_);
  return window_log_;
}

void HeadlessApp::clear_window_log() {
  std::lock_guard lock(mu_);
  window_log_.clear();
}

void HeadlessApp::fail_window_builds(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  build_error_ = std::move(error);
}

void HeadlessApp::set_monitors(std::optional<std::vector<ipc::Monitor>> monitors) {
  std::lock_guard lock(mu_);
  monitors_ = std::move(monitors);
}

void HeadlessApp::set_pointer(std::optional<std::pair<double, double>> pointer) {
  std::lock_guard lock(mu_);
  pointer_ = pointer;
}

void HeadlessApp::set_clipboard_image(std::optional<ipc::RgbaImage> image) {
  std::lock_guard lock(mu_);
  clipboard_ = std::move(image);
}

std::vector<std::string> HeadlessApp::clipboard_pictures() const {
  std::lock_guard lock(mu_);
  return pictures_;
}

void HeadlessApp::hold_shortcut_elsewhere(const std::string& accelerator, std::string error) {
  std::lock_guard lock(mu_);
  // Affects later registrations only: an accelerator that is already registered keeps its handler
  // and can still be pressed. Marking it again replaces the error text.
  held_elsewhere_[accelerator] = std::move(error);
}

std::vector<std::string> HeadlessApp::shortcuts() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  // The map is ordered by key, so the result is sorted by text and not by time of registration.
  for (const auto& [accelerator, handler] : shortcuts_) out.push_back(accelerator);
  return out;
}

std::vector<std::string> HeadlessApp::shortcut_log() const {
  std::lock_guard lock(mu_);
  return shortcut_log_;
}

bool HeadlessApp::press_shortcut(const std::string& accelerator, bool pressed) {
  // The handler is copied under the lock and called after its release. It can therefore register
  // or unregister shortcuts, even its own, without deadlocking or destroying the function that is
  // running.
  ShortcutHandler handler;
  {
    std::lock_guard lock(mu_);
    auto it = shortcuts_.find(accelerator);
    if (it == shortcuts_.end()) return false;
    handler = it->second;
  }
  handler(pressed);
  return true;
}

std::size_t HeadlessApp::restore_requests() const {
  std::lock_guard lock(mu_);
  return restore_requests_;
}

std::vector<HeadlessApp::Event> HeadlessApp::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<HeadlessApp::Notification> HeadlessApp::notifications() const {
  std::lock_guard lock(mu_);
  return notifications_;
}

}  // namespace tarnix::app
