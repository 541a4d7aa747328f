// Desktop notifications through libnotify and the session's notification
// service (org.freedesktop.Notifications).
#pragma once

#include <string>

#include "util/result.h"

namespace tarnix::shell::gtk {

// Posts one notification with `title` as its summary and `body` as its text
// and nothing else (no icon, sound, actions or hints), under the
// application name "Brevandor". A service that reads markup in bodies gets
// the body escaped, so that it shows exactly the text given. Returns once
// the service has answered; the error is the service's (or the bus's) own
// text. Usable from any thread: calls are serialised by a lock of their own.
Result<void> post_notification(const std::string& title, const std::string& body);

}  // namespace tarnix::shell::gtk
