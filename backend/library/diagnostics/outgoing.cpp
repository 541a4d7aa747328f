/*
 * Turns log text and JSON event records into the form that may leave the machine, keeping values
 * of a known shape and putting the rest through the detector in redact.h. For log text, a line
 * that starts with a shape mark describes the line before it. The shape is parsed into spans, and
 * each span of that record is copied, home-masked or redacted by its kind, while text without a
 * usable shape is redacted in whole runs. For an event, members with a known name and a fitting
 * form are set aside, the detector runs over the remainder, and they are then put back. Nothing is
 * kept between calls.
 */
#include "library/diagnostics/outgoing.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "redact/redact.h"
#include "util/log.h"

namespace tarnix::library::diagnostics {

namespace {

using nlohmann::json;

// ---- the log text -----------------------------------------------------------

struct OutgoingSpan {
  log::Kind kind;
  // Byte offset from the start of the record line, not from the start of the log.
  std::size_t start;
  std::size_t size;
};

// The cast accepts any character, so one that matches no listed kind falls out of the switch and
// makes the whole shape invalid. A kind added here also needs a look at
// append_structured_record(), whose default case writes the value unchanged.
bool is_outgoing_kind(char c) {
  switch (static_cast<log::Kind>(c)) {
    case log::Kind::Number:
    case log::Kind::Id:
    case log::Kind::Name:
    case log::Kind::Code:
    case log::Kind::Version:
    case log::Kind::Hash:
    case log::Kind::Path:
    case log::Kind::Text:
      return true;
  }
  return false;
}

// Reads decimal digits from `at` on and leaves `at` after them; false when there is none. It stops
// after 12 digits, which keeps a 64-bit size_t from overflowing. A 13th digit is then found where
// the caller expects a comma, a space or the end, so the shape is refused.
bool read_outgoing_number(std::string_view text, std::size_t& at, std::size_t& out) {
  const std::size_t begin = at;
  out = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 12) {
    out = out * 10 + static_cast<std::size_t>(text[at] - '0');
    ++at;
  }
  return at > begin;
}

// The spans a shape line (after its mark) gives a record line of
// `record_size` bytes; nullopt when it is not one or does not fit.
std::optional<std::vector<OutgoingSpan>> parse_outgoing_shape(std::string_view shape,
                                                              std::size_t record_size) {
  std::vector<OutgoingSpan> spans;
  std::size_t at = 0;
  std::size_t end_of_last = 0;
  while (at < shape.size()) {
    // Exactly one space separates spans. A trailing space is refused too, because a kind must
    // follow it.
    if (!spans.empty()) {
      if (shape[at] != ' ') return std::nullopt;
      ++at;
    }
    if (at >= shape.size() || !is_outgoing_kind(shape[at])) return std::nullopt;
    OutgoingSpan span{static_cast<log::Kind>(shape[at]), 0, 0};
    ++at;
    if (!read_outgoing_number(shape, at, span.start)) return std::nullopt;
    if (at >= shape.size() || shape[at] != ',') return std::nullopt;
    ++at;
    if (!read_outgoing_number(shape, at, span.size)) return std::nullopt;
    // Spans must be in ascending order without overlap, though they may touch. The start is
    // compared with the record size before the subtraction, which would otherwise wrap. In a
    // record of 10 bytes, a span "8,3" is refused because 3 is more than the 2 bytes left.
    if (span.start < end_of_last || span.start > record_size ||
        span.size > record_size - span.start)
      return std::nullopt;
    end_of_last = span.start + span.size;
    spans.push_back(span);
  }
  return spans;
}

// Turns the two-character escapes for line feed and carriage return back into real breaks, so that
// the detector sees line starts. Other backslashes stay as they are.
std::string outgoing_unescape_breaks(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == 'n' || value[i + 1] == 'r')) {
      out.push_back(value[i + 1] == 'n' ? '\n' : '\r');
      ++i;
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

// Keeps a quoted value on its record's single line after unescaping; a raw break would split the
// record in the output.
void outgoing_escape_breaks(std::string& out, std::string_view value) {
  for (const char c : value) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
}

// At most the last `limit` bytes of `text`, starting on a character.
std::string_view outgoing_tail_of(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t from = text.size() - limit;
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  return text.substr(from);
}

// A quoted value through the detector: read on its own first (where it
// starts a line, as another program wrote it), then after the words just
// before it in the record.
void append_quoted_value(std::string& out, std::string_view before, std::string_view value,
                         const std::optional<std::string>& home) {
  // `before` starts after the previous span, so the context holds only literal text of the record
  // and never another value.
  const std::string_view context = outgoing_tail_of(before, 64);
  std::string joined(context);
  joined += redact::redact_text(outgoing_unescape_breaks(value), home);
  const std::string redacted = redact::redact_text(joined, home);
  // The context can be cut off again only if the detector left it unchanged. Otherwise the place
  // where the value begins is unknown, and the whole value is replaced.
  if (redacted.size() >= context.size() &&
      std::string_view(redacted).substr(0, context.size()) == context) {
    outgoing_escape_breaks(out, std::string_view(redacted).substr(context.size()));
  } else {
    out += "[redacted]";
  }
}

// `spans` must come from parse_outgoing_shape() for this same record: the subtraction and the
// substr calls rely on its order and bounds. Text between spans is written unchanged.
void append_structured_record(std::string& out, std::string_view record,
                              const std::vector<OutgoingSpan>& spans,
                              const std::optional<std::string>& home) {
  std::size_t at = 0;
  for (const OutgoingSpan& span : spans) {
    const std::string_view before = record.substr(at, span.start - at);
    const std::string_view value = record.substr(span.start, span.size);
    out += before;
    switch (span.kind) {
      case log::Kind::Path:
        out += mask_home(value, home);
        break;
      case log::Kind::Text:
        append_quoted_value(out, before, value, home);
        break;
      default:
        out += value;  // a number, id, name, code, version or digest
        break;
    }
    at = span.start + span.size;
  }
  out += record.substr(at);
}

// Bytes from 0x80 up count as part of a name, so a home directory is not matched inside a longer
// non-ASCII name.
bool outgoing_continues_name(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || u >= 0x80;
}

// ---- records ------------------------------------------------------------------

enum class OutgoingFieldKind { Time, Id, Code, Version };

struct OutgoingField {
  std::string_view key;
  OutgoingFieldKind kind;
};

// Keys match exactly, at any depth of the record. The array size must follow the list: too many
// entries do not compile, and too few leave entries with an empty key, which would match a member
// named "".
constexpr std::array<OutgoingField, 28> kOutgoingFields = {{
    {"occurredAt", OutgoingFieldKind::Time},
    {"at", OutgoingFieldKind::Time},
    {"createdAt", OutgoingFieldKind::Time},
    {"eventId", OutgoingFieldKind::Id},
    {"requestId", OutgoingFieldKind::Id},
    {"deviceId", OutgoingFieldKind::Id},
    {"reportId", OutgoingFieldKind::Id},
    {"stackHash", OutgoingFieldKind::Id},
    {"fingerprint", OutgoingFieldKind::Id},
    {"code", OutgoingFieldKind::Code},
    {"serverCode", OutgoingFieldKind::Code},
    {"category", OutgoingFieldKind::Code},
    {"stage", OutgoingFieldKind::Code},
    {"flow", OutgoingFieldKind::Code},
    {"platform", OutgoingFieldKind::Code},
    {"locale", OutgoingFieldKind::Code},
    {"outcome", OutgoingFieldKind::Code},
    {"method", OutgoingFieldKind::Code},
    {"appVersion", OutgoingFieldKind::Version},
    {"version", OutgoingFieldKind::Version},
    // The telemetry events' names for the same fields.
    {"event_id", OutgoingFieldKind::Id},
    {"device_id", OutgoingFieldKind::Id},
    {"occurred_at", OutgoingFieldKind::Time},
    {"server_code", OutgoingFieldKind::Code},
    {"surface", OutgoingFieldKind::Code},
    {"os", OutgoingFieldKind::Code},
    {"feature", OutgoingFieldKind::Code},
    {"source", OutgoingFieldKind::Code},
}};

bool outgoing_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool outgoing_all_of(std::string_view text, std::string_view extra) {
  for (const char c : text) {
    if (!outgoing_alnum(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// A code is words: no part between separators mixes letters and digits over
// eight characters, the way a token does.
bool outgoing_reads_as_words(std::string_view text) {
  std::size_t part = 0;
  bool letters = false;
  bool digits = false;
  // Runs one step past the end so that the last part is judged as well. "abc12345" has eight
  // characters and passes, "abc123456" has nine and fails, and a long part of letters alone
  // passes.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size() || !outgoing_alnum(text[i]);
    if (end) {
      if (letters && digits && part > 8) return false;
      part = 0;
      letters = digits = false;
      continue;
    }
    ++part;
    (text[i] >= '0' && text[i] <= '9' ? digits : letters) = true;
  }
  return true;
}

// False leaves the member in the record for the detector. Returning early for an empty string also
// makes the text[0] reads below valid.
bool outgoing_field_form(OutgoingFieldKind kind, const json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty()) return true;
  if (redact::contains_secret(text)) return false;  // a kind's form never lets a secret by
  switch (kind) {
    // Only the length, the first digit and the character set are tested, not whether the text is a
    // real date.
    case OutgoingFieldKind::Time:
      return text.size() <= 40 && text[0] >= '0' && text[0] <= '9' &&
             outgoing_all_of(text, "-:T.Z+");
    case OutgoingFieldKind::Id:
      return text.size() <= 128 && outgoing_all_of(text, "._:|-");
    case OutgoingFieldKind::Code:
      return text.size() <= 64 && outgoing_all_of(text, "._-") && outgoing_reads_as_words(text);
    case OutgoingFieldKind::Version:
      return text.size() <= 40 && text[0] >= '0' && text[0] <= '9' && outgoing_all_of(text, ".+-");
  }
  return false;
}

const OutgoingField* outgoing_known_field(std::string_view key) {
  for (const OutgoingField& field : kOutgoingFields) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

// Takes the members of known kinds out of `value` (leaving null, which the
// detector keeps), with where they were.
void take_outgoing_fields(json& value, const json::json_pointer& at,
                          std::vector<std::pair<json::json_pointer, json>>& taken) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      const json::json_pointer here = at / it.key();
      const OutgoingField* field = outgoing_known_field(it.key());
      // A known name whose value does not fit is still descended into, so an object or array under
      // it can give up members of its own.
      if (field && outgoing_field_form(field->kind, it.value())) {
        taken.emplace_back(here, std::move(it.value()));
        it.value() = nullptr;
      } else {
        take_outgoing_fields(it.value(), here, taken);
      }
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) take_outgoing_fields(value[i], at / i, taken);
  }
}

}  // namespace

// Replaces the home directory with "<home>" where it stands as a whole path: with "/home/al",
// "/home/al/x" becomes "<home>/x" and "/home/alex" stays. An empty home also returns the text as
// it is; find() would match it at every position without moving on.
std::string mask_home(std::string_view text, const std::optional<std::string>& home) {
  // A home that is the root alone ("/") hides no one's name.
  if (!home || home->find_first_not_of('/') == std::string::npos) return std::string(text);
  const std::string_view h = *home;
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (;;) {
    const std::size_t found = text.find(h, at);
    if (found == std::string_view::npos) break;
    const std::size_t after = found + h.size();
    // A home that starts with a slash may follow anything, while another must not continue a name.
    const bool begins = found == 0 || h.front() == '/' || !outgoing_continues_name(text[found - 1]);
    const bool ends =
        after == text.size() || text[after] == '/' || !outgoing_continues_name(text[after]);
    if (begins && ends) {
      out.append(text.substr(at, found - at));
      out += "<home>";
      at = after;
    } else {
      // Moves on by one byte only, so that a match overlapping the rejected one is still found.
      out.append(text.substr(at, found + 1 - at));
      at = found + 1;
    }
  }
  out.append(text.substr(at));
  return out;
}

std::string render_log_text(std::string_view text, const std::optional<std::string>& home) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  std::size_t run_begin = 0;  // unstructured text not yet written
  // Start of the line just before `pos` when it may be a record, npos when there is none.
  std::size_t last_line = std::string_view::npos;
  const auto flush_run = [&](std::size_t end) {
    if (end <= run_begin) return;
    std::string redacted = redact::redact_text(text.substr(run_begin, end - run_begin), home);
    // A log without structured records is one run: its text is taken as
    // it is, not copied.
    if (out.empty())
      out = std::move(redacted);
    else
      out += redacted;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] != log::kShapeMark) {
      // On to the next line that starts with a shape mark: the lines
      // before it are text, and the last of them may be its record.
      std::size_t mark = text.find(log::kShapeMark, pos);
      // text[pos] is not a mark here, so `mark` is at least 1 and the look back stays inside the
      // text.
      while (mark != std::string_view::npos && text[mark - 1] != '\n')
        mark = text.find(log::kShapeMark, mark + 1);
      if (mark == std::string_view::npos) break;
      // The line before it starts after the line feed before its own.
      const std::size_t feed = mark < 2 ? std::string_view::npos : text.rfind('\n', mark - 2);
      // With "a\nbc\n" before it, the mark is at 5, the feed found is at 1 and the record "bc"
      // starts at 2.
      last_line = feed == std::string_view::npos ? 0 : feed + 1;
      pos = mark;
      continue;
    }
    std::size_t end = text.find('\n', pos);
    const bool has_break = end != std::string_view::npos;
    if (!has_break) end = text.size();
    const std::size_t next = has_break ? end + 1 : text.size();
    bool rendered = false;
    // There is no record when the text begins with a shape line or when one shape line follows
    // another.
    if (last_line != std::string_view::npos) {
      const std::string_view record = text.substr(last_line, pos - 1 - last_line);
      if (auto spans = parse_outgoing_shape(text.substr(pos + 1, end - pos - 1), record.size())) {
        flush_run(last_line);
        append_structured_record(out, record, *spans, home);
        out.push_back('\n');
        rendered = true;
      }
    }
    // Without a usable shape, the line before stays in the run and goes through the detector as
    // plain text.
    if (!rendered) flush_run(pos);
    run_begin = next;  // the shape line is dropped
    last_line = std::string_view::npos;
    pos = next;
  }
  flush_run(text.size());
  return out;
}

// The order matters: known members must be out before the detector runs, or it could alter the ids
// and codes that link records.
void redact_record(json& value, const std::optional<std::string>& home) {
  std::vector<std::pair<json::json_pointer, json>> taken;
  take_outgoing_fields(value, json::json_pointer(), taken);
  redact::redact_json_value(value, home);
  // Only strings are taken, so a null still at the place is the marker left there; anything else
  // is the detector's result and stays.
  for (auto& [where, kept] : taken) {
    // A parent the detector replaced takes its members with it.
    if (!value.contains(where) || !value.at(where).is_null()) continue;
    value.at(where) = std::move(kept);
  }
}

}  // namespace tarnix::library::diagnostics
