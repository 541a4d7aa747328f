/*
 * Checks and cleans the text of a desktop notification, then posts it.
 * sanitize_notification_text() either replaces a text as a whole or walks it one code point at a
 * time, and notify_critical_failure() does this for title and message before the application
 * handle sees either. The registered command only unpacks its two arguments and answers null on
 * success.
 */
#include "commands/recovery.h"

#include <array>

#include "util/utf8.h"

namespace tarnix::commands::recovery {

namespace {

using ipc::Invocation;
using ipc::Mode;
using json::Json;

constexpr std::array<std::string_view, 6> kCredentialWords = {"token",   "password", "secret",
                                                              "api_key", "apikey",   "cookie"};

// Matches plain substrings, not whole words, so "Tokenizer failed" counts as a mention of "token".
// Only A-Z is folded; bytes of multi-byte characters pass through unchanged.
bool mentions_credential(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view word : kCredentialWords) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

// Length in bytes of the valid UTF-8 sequence that begins with `lead`.
std::size_t sequence_length(unsigned char lead) {
  // Looks only at the lead byte, so the text must be valid UTF-8 already; 0xE6, for example, lies
  // below 0xF0 and gives 3.
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// The code point of the valid UTF-8 sequence `seq`.
char32_t decode(std::string_view seq) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(seq[i]); };
  switch (seq.size()) {
    case 1:
      return byte(0);
    case 2:
      // For example C2 85 gives (0x02 << 6) | 0x05 = 0x85, which is_control() then recognises.
      return ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    case 3:
      return ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    default:
      return ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
             (byte(3) & 0x3Fu);
  }
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::string sanitize_notification_text(std::string_view text, std::size_t max_chars) {
  // Looks at the whole text before any cut, so a credential word beyond `max_chars` still redacts
  // it.
  if (mentions_credential(text)) return std::string(kRedactedText);
  const std::string valid = utf8::lossy(text);
  std::string kept;
  std::size_t count = 0;
  for (std::size_t at = 0; at < valid.size() && count < max_chars;) {
    const std::string_view seq =
        std::string_view(valid).substr(at, sequence_length(static_cast<unsigned char>(valid[at])));
    // Advances before the control check, as `continue` would otherwise meet the same character
    // forever. Dropped characters don't raise `count`.
    at += seq.size();
    if (is_control(decode(seq))) continue;
    kept.append(seq);
    ++count;
  }
  // Trimming comes after the cut, so the result can be shorter than `max_chars` even for a long
  // text.
  return utf8::trim(kept);
}

Result<void> notify_critical_failure(ipc::AppHandle& app, std::string_view title,
                                     std::string_view message) {
  const std::string shown_title = sanitize_notification_text(title, kMaxTitleChars);
  const std::string shown_message = sanitize_notification_text(message, kMaxMessageChars);
  // A text of nothing but white space or control characters ends up empty here.
  if (shown_title.empty() || shown_message.empty()) return Err("通知内容无效");
  return app.notify(shown_title, shown_message);
}

void register_recovery_commands(ipc::Dispatcher& d) {
  d.add("notify_critical_failure", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto title, inv.arg<std::string>("title"));
    TARNIX_TRY(auto message, inv.arg<std::string>("message"));
    TARNIX_CHECK(notify_critical_failure(inv.app(), title, message));
    return Json(nullptr);
  });
}

}  // namespace tarnix::commands::recovery
