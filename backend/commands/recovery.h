// Critical-failure notifications: the interface asks for a desktop
// notification that reaches the user also while the windows are hidden.
// Both texts are sanitised first, so that credentials and control
// characters never reach the notification centre.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ipc/app_handle.h"
#include "ipc/dispatcher.h"
#include "util/result.h"

namespace tarnix::commands::recovery {

// What a text that mentions a credential becomes.
inline constexpr std::string_view kRedactedText = "操作失败，详细信息已脱敏";

// Maximum numbers of characters (code points) of the two texts.
inline constexpr std::size_t kMaxTitleChars = 60;
inline constexpr std::size_t kMaxMessageChars = 180;

// The text as a notification may show it:
//  - when the text with its ASCII letters lower-cased contains "token",
//    "password", "secret", "api_key", "apikey" or "cookie", the whole of it
//    is kRedactedText (neither filtered nor cut);
//  - otherwise the control characters (U+0000..U+001F, U+007F..U+009F) are
//    dropped, the first `max_chars` characters that remain are kept, and
//    white space (Unicode White_Space) is trimmed from both ends of them.
// Invalid UTF-8 is read with each invalid sequence as U+FFFD. Never fails;
// the result may be empty.
std::string sanitize_notification_text(std::string_view text, std::size_t max_chars);

// Sanitises the title (kMaxTitleChars) and the message (kMaxMessageChars);
// when either comes out empty answers "通知内容无效" and shows nothing,
// otherwise posts them through app.notify() and answers its result (the
// notification service's error text unchanged).
Result<void> notify_critical_failure(ipc::AppHandle& app, std::string_view title,
                                     std::string_view message);

// Registers, async:
//   notify_critical_failure  title: string; message: string -> null
void register_recovery_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::recovery
