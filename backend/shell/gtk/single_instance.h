// One running instance per user session.
//
// The first instance owns the application id on the session bus. A later
// launch finds it there, asks it to activate (handing over its
// startup-notification id, so that focusing works under focus-stealing
// prevention) and ends. A plain GApplication does this: a GtkApplication
// would also set up session and menu handling the app has no use for, at
// a cost of tens of milliseconds on every start. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

typedef struct _GApplication GApplication;

namespace tarnix::shell::gtk {

class SingleInstance {
 public:
  // Registers `app_id` on the session bus. When no session bus can be
  // reached the guard is not available: a warning is logged and this
  // process runs as the primary instance.
  explicit SingleInstance(std::string_view app_id);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when another instance is already running.
  bool is_secondary() const { return secondary_; }

  // Secondary only: asks the running instance to activate and waits until
  // the request has left this process.
  void hand_over();

  // Primary only: `callback` runs on the main thread for every later launch.
  void on_second_launch(std::function<void()> callback);

 private:
  static void on_activate(GApplication* app, void* self);

  GApplication* app_ = nullptr;
  bool secondary_ = false;
  std::function<void()> callback_;
};

}  // namespace tarnix::shell::gtk
