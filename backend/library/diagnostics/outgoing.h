// What leaves the machine, made safe by its structure and its content: the
// app's own log text (by the shape lines of util/log.h) and the records the
// interface sends or keeps (diagnostics events, error reports, telemetry,
// the diagnostics summary) by the kinds of their members.
//
// What the app wrote itself is kept as it stands: a record's template and
// each value of a kind known to be harmless (numbers, ids, skill names,
// codes, versions, labelled digests; paths with the home directory
// masked). Every other text (a value quoted from elsewhere, a record
// without a shape, a member of no known kind) passes redact.h's detector.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarnix::library::diagnostics {

// Every occurrence of `home` in `text` that begins a path component and
// ends one (followed by '/' or the end) becomes "<home>"; an absent or empty
// home changes nothing.
//   home "/home/al": "/home/al/x" -> "<home>/x";  "/home/alice" stays
std::string mask_home(std::string_view text, const std::optional<std::string>& home);

// The app's log text made safe. A record line followed by its shape line
// keeps its template; its values are kept, home-masked (Path) or passed
// through redact::redact_text() (Text: on its own, as it stood where it was
// written, then again after the template text just before it, so that a
// value after a credential word is known as one; when that text itself
// would change, the value becomes "[redacted]"), each by its kind. A Text value's "\n" and "\r" are
// read as the line breaks they stand for and written back so. Shape lines are dropped. Any other
// run of lines (older records, a record whose shape does not fit it) goes through
// redact::redact_text() as one text. Line feeds are kept as they were,
// a final one included.
std::string render_log_text(std::string_view text, const std::optional<std::string>& home);

// Redacts `value` in place as redact::redact_json_value() does, except
// that a member whose key names a field of a known harmless kind, and
// whose value has that kind's form, is kept as it is:
//   times ("occurredAt", "occurred_at", "at", "createdAt": digits, '-',
//   ':', 'T', '.', 'Z', '+'), ids ("eventId", "event_id", "requestId",
//   "deviceId", "device_id", "reportId", "stackHash", "fingerprint":
//   letters, digits and . _ : | -, 128 at most), codes ("code",
//   "serverCode", "server_code", "category", "stage", "flow", "platform",
//   "locale", "outcome", "method", "surface", "os", "feature", "source": a
//   word of letters, digits and . _ -, 64 at most, no part of it a mix of
//   letters and digits over eight characters) and versions ("appVersion",
//   "version": a digit, then letters, digits, . + -, 40 at most); a value
//   in which redact::contains_secret() finds a secret has no such form.
// A kept member whose parent the detector replaces goes with it.
void redact_record(nlohmann::json& value, const std::optional<std::string>& home);

}  // namespace tarnix::library::diagnostics
