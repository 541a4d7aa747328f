// Accelerator texts: the interface's form ("Alt+X", "Ctrl+Shift+F5") in
// GTK's form ("<Alt>x", "<Control><Shift>F5"), for the global shortcuts.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace tarnix::platform::accelerator {

// Parts are separated by "+" and trimmed; the last is the key, the others
// modifiers, matched without regard to case: "alt"/"option" -> <Alt>,
// "ctrl"/"control"/"commandorcontrol"/"cmdorctrl" -> <Control>,
// "shift" -> <Shift>, "super"/"cmd"/"command"/"meta" -> <Super>. A letter
// key is lower-cased, a digit kept, "F1".."F24" kept; named keys take GDK's
// names ("Space" -> space, "Enter" -> Return, "Esc" -> Escape, "PageUp" ->
// Page_Up ...). The error "unsupported shortcut: {text}" for an empty
// part, an unknown modifier or key, or a key without any modifier.
Result<std::string> to_gtk(std::string_view text);

}  // namespace tarnix::platform::accelerator
