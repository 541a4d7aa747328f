/*
 * Stands in for the desktop window by counting requests and recording events and notifications in
 * memory. The counters and lists are shared state: the methods that change or read them hold mu_,
 * and the readers return copies taken under it. options_ is const, so it is read without the lock.
 */
#include "lib/headless_app.h"

#include "commands/open_path.h"

namespace tarnix::app {

void HeadlessApp::restore_main_window() {
  std::lock_guard lock(mu_);
  ++restore_requests_;
}

bool HeadlessApp::open_main_inspector() {
  return options_.has_inspector;
}

void HeadlessApp::emit_all(std::string_view event, const json::Json& payload) {
  std::lock_guard lock(mu_);
  // An empty window label is what marks an event as sent to every window; emit_to stores the label
  // it is given.
  events_.push_back(Event{std::string(), std::string(event), payload});
}

void HeadlessApp::emit_to(std::string_view label, std::string_view event,
                          const json::Json& payload) {
  std::lock_guard lock(mu_);
  events_.push_back(Event{std::string(label), std::string(event), payload});
}

Result<void> HeadlessApp::reveal_path(const std::filesystem::path& absolute) {
  if (options_.reveal) return options_.reveal(absolute);
  return commands::open_path::default_revealer(absolute);
}

void HeadlessApp::request_restart() {
  std::lock_guard lock(mu_);
  ++restart_requests_;
}

std::size_t HeadlessApp::restart_requests() const {
  std::lock_guard lock(mu_);
  return restart_requests_;
}

Result<void> HeadlessApp::notify(std::string_view title, std::string_view body) {
  {
    // The inner scope releases mu_ before the injected function runs. The mutex is not recursive,
    // so a function that calls notifications() or events() on this object would otherwise
    // deadlock.
    std::lock_guard lock(mu_);
    notifications_.push_back(Notification{std::string(title), std::string(body)});
  }
  if (options_.notify) return options_.notify(title, body);
  return Ok();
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
