/*
 * Turns one shortcut text into GTK notation: to_gtk splits the text at each plus sign, looks up
 * the parts before the last as modifiers and the last as a key, and joins the results without
 * separators. The lookup helpers report an unknown name with a null pointer or an empty optional,
 * and to_gtk turns either into the same error, which quotes the text as it was given.
 */
#include "platform/accelerator.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace tarnix::platform::accelerator {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// sequences pass through unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Expects a name that is already lower-cased, because the comparison is exact; null means the name
// is no modifier.
const char* modifier(const std::string& name) {
  static const std::array<std::pair<const char*, const char*>, 10> table = {{
      {"alt", "<Alt>"},
      {"option", "<Alt>"},
      {"ctrl", "<Control>"},
      {"control", "<Control>"},
      {"commandorcontrol", "<Control>"},
      {"cmdorctrl", "<Control>"},
      {"shift", "<Shift>"},
      {"super", "<Super>"},
      {"cmd", "<Super>"},
      {"command", "<Super>"},
  }};
  if (name == "meta") return "<Super>";
  for (const auto& [from, to] : table) {
    if (name == from) return to;
  }
  return nullptr;
}

std::optional<std::string> key(std::string_view part) {
  if (part.size() == 1) {
    const char c = part[0];
    if (c >= 'A' && c <= 'Z') return std::string(1, static_cast<char>(c - 'A' + 'a'));
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return std::string(1, c);
    return std::nullopt;
  }
  const std::string name = lower(part);
  // A name of two or more characters that starts with f is settled here and never reaches the
  // table below. "f12" gives n = 12 and the result "F12"; "f0", "f05" and "f25" are refused.
  if (name.size() >= 2 && name[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return std::nullopt;
      n = n * 10 + (name[i] - '0');
    }
    if (n >= 1 && n <= 24 && name[1] != '0') return "F" + name.substr(1);
    return std::nullopt;
  }
  static const std::array<std::pair<const char*, const char*>, 17> named = {{
      {"space", "space"},
      {"enter", "Return"},
      {"return", "Return"},
      {"tab", "Tab"},
      {"esc", "Escape"},
      {"escape", "Escape"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
  }};
  for (const auto& [from, to] : named) {
    if (name == from) return std::string(to);
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> to_gtk(std::string_view text) {
  const auto refuse = [text] { return Err("unsupported shortcut: " + std::string(text)); };
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    // For the last part plus is npos, and substr then takes the rest of the text. "Ctrl++" yields
    // "Ctrl" and two empty parts, the first of which is refused as a modifier.
    parts.push_back(trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (parts.size() < 2) return refuse();
  std::string out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* mod = parts[i].empty() ? nullptr : modifier(lower(parts[i]));
    if (mod == nullptr) return refuse();
    // Two names for one modifier are written once: "Ctrl+Control+X" becomes "<Control>x".
    if (out.find(mod) == std::string::npos) out += mod;
  }
  auto last = key(parts.back());
  if (!last) return refuse();
  return out + *last;
}

}  // namespace tarnix::platform::accelerator
