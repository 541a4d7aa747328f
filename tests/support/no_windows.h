// The application handle the command tests pass to a dispatcher: there is
// no window, so every window operation does nothing.
#pragma once

#include <string_view>

#include "ipc/dispatcher.h"

namespace tarnix::testing {

class NoWindows : public ipc::AppHandle {
 public:
  void restore_main_window() override {}
  bool open_main_inspector() override { return false; }
  void emit_all(std::string_view, const json::Json&) override {}
  void emit_to(std::string_view, std::string_view, const json::Json&) override {}
};

}  // namespace tarnix::testing
