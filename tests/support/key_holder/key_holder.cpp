// key-holder: another X client that holds a key combination, for tests.
//
//   key-holder COMBINATION        e.g. key-holder Ctrl+Alt+K
//
// Grabs COMBINATION (modifiers Ctrl, Alt, Shift, Super, then a key named as
// X names it: a letter, a digit, F1 ...) on the root window of the display
// named by DISPLAY, with and without Caps Lock and Num Lock, so that no
// other client can grab it. Prints "ready" on standard output once the grab
// is held; exits with status 1 when the combination cannot be read or is
// held already, and holds it until it is ended (SIGTERM, SIGINT).
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace {

bool refused = false;

int on_error(Display* /*display*/, XErrorEvent* error) {
  if (error->error_code == BadAccess) refused = true;
  return 0;
}

// The modifier mask for `name`, or 0 when it names no modifier.
unsigned modifier(const std::string& name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "ctrl" || lower == "control") return ControlMask;
  if (lower == "alt") return Mod1Mask;
  if (lower == "shift") return ShiftMask;
  if (lower == "super") return Mod4Mask;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: key-holder COMBINATION\n");
    return 2;
  }
  std::string combination = argv[1];
  unsigned modifiers = 0;
  std::string::size_type start = 0;
  for (auto plus = combination.find('+'); plus != std::string::npos;
       plus = combination.find('+', start)) {
    unsigned mask = modifier(combination.substr(start, plus - start));
    if (mask == 0) {
      std::fprintf(stderr, "key-holder: unknown modifier in %s\n", argv[1]);
      return 1;
    }
    modifiers |= mask;
    start = plus + 1;
  }
  std::string key = combination.substr(start);
  if (key.size() == 1) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "key-holder: cannot open the display\n");
    return 1;
  }
  KeySym sym = XStringToKeysym(key.c_str());
  KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
  if (code == 0) {
    std::fprintf(stderr, "key-holder: unknown key in %s\n", argv[1]);
    return 1;
  }
  XSetErrorHandler(on_error);
  Window root = DefaultRootWindow(display);
  for (unsigned extra : {0U, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                         static_cast<unsigned>(LockMask | Mod2Mask)}) {
    XGrabKey(display, code, modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(display, False);
  if (refused) {
    std::fprintf(stderr, "key-holder: %s is held by another client\n", argv[1]);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
  }
}
