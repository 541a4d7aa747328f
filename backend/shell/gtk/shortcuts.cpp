/*
 * Keeps a table of system-wide key grabs, keyed by the accelerator text as given, and routes each
 * key press from keybinder to the stored callback. Keybinder holds a raw pointer to the table's
 * entry, so an entry has to live as long as its grab.
 */
#include "shell/gtk/shortcuts.h"

#include <keybinder.h>

#include <map>
#include <memory>
#include <utility>

#include "platform/accelerator.h"

namespace tarnix::shell::gtk {

namespace {

// Allocated on its own so that its address stays the same when ownership moves into the table.
struct Binding {
  std::string keystring;
  std::function<void()> on_press;
};

std::map<std::string, std::unique_ptr<Binding>>& bindings() {
  static std::map<std::string, std::unique_ptr<Binding>> table;
  return table;
}

void on_key(const char* /*keystring*/, void* data) {
  static_cast<Binding*>(data)->on_press();
}

void ensure_init() {
  static bool done = false;
  if (!done) {
    keybinder_init();
    done = true;
  }
}

}  // namespace

Result<void> bind_shortcut(const std::string& accelerator, std::function<void()> on_press) {
  // Translated first, so an unsupported accelerator returns before any existing binding is
  // touched.
  TARNIX_TRY(auto keystring, platform::accelerator::to_gtk(accelerator));
  ensure_init();
  if (bindings().count(accelerator) != 0) (void)unbind_shortcut(accelerator);
  auto binding = std::make_unique<Binding>(Binding{keystring, std::move(on_press)});
  if (!keybinder_bind(keystring.c_str(), on_key, binding.get())) {
    return Err("the key combination " + accelerator + " is taken by another program");
  }
  bindings()[accelerator] = std::move(binding);
  return Ok();
}

Result<void> unbind_shortcut(const std::string& accelerator) {
  auto it = bindings().find(accelerator);
  if (it == bindings().end()) return Err("shortcut not registered: " + accelerator);
  // Release the grab before erasing: the erase frees both the keystring used here and the entry
  // on_key would read.
  keybinder_unbind(it->second->keystring.c_str(), on_key);
  bindings().erase(it);
  return Ok();
}

}  // namespace tarnix::shell::gtk
