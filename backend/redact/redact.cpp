/*
 * Forwards text to one scanner, detail::scan, with different arguments, and walks JSON trees on
 * top of it. Plain strings in a tree go back through redact_text, while members and header pairs
 * whose names give them away are masked without scanning their value. Nothing is kept between
 * calls, and only redact_json_value changes its argument.
 */
#include "redact/redact.h"
#include "redact/rules.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tarnix::redact {

// Weak and Strong both count here; redact_json_value asks classify_key itself where the difference
// matters.
bool names_credential(std::string_view key) {
  return detail::classify_key(key) != detail::KeyClass::None;
}

std::string redact_text(std::string_view text, const std::optional<std::string>& home) {
  return detail::scan(text, home, false, nullptr);
}

std::string redact_text_in_parts(std::string_view text, const std::optional<std::string>& home,
                                 std::size_t parts) {
  // A count of 0 is scan's default argument, the one redact_text uses, so it is raised to 1 here.
  return detail::scan(text, home, false, nullptr, std::max<std::size_t>(parts, 1));
}

std::string redact_text_every_rule(std::string_view text, const std::optional<std::string>& home) {
  return detail::scan(text, home, false, nullptr, 0, true);
}

bool contains_secret(std::string_view text) {
  bool secret = false;
  // The answer comes back through the pointer and the returned text is dropped. Without a home, no
  // home folder is looked for.
  detail::scan(text, std::nullopt, true, &secret);
  return secret;
}

void redact_json_value(nlohmann::json& value, const std::optional<std::string>& home) {
  if (value.is_string()) {
    value = redact_text(value.get_ref<const std::string&>(), home);
  } else if (value.is_array()) {
    // A header given as a [name, value] pair.
    if (value.size() == 2 && value[0].is_string() &&
        names_credential(value[0].get_ref<const std::string&>())) {
      value[1] = std::string(detail::kMarker);
      return;
    }
    for (auto& item : value) redact_json_value(item, home);
  } else if (value.is_object()) {
    // A header written as {"name": "X-Api-Key", "value": ...} (or with
    // "key" or "header" for "name", in any letter case).
    bool named_credential = false;
    // A full pass before any masking, because members may come in an order where "Value" precedes
    // "name".
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string label = detail::ascii_lower(it.key());
      if ((label == "name" || label == "key" || label == "header") && it.value().is_string() &&
          names_credential(it.value().get_ref<const std::string&>()))
        named_credential = true;
    }
    // A JSON web key: its private members.
    const bool jwk = value.contains("kty");
    for (auto it = value.begin(); it != value.end(); ++it) {
      // Numbers are judged by their printed digits; booleans, null and containers leave this
      // empty.
      const std::string scalar = it.value().is_string()
                                     ? it.value().get<std::string>()
                                     : (it.value().is_number() ? it.value().dump() : std::string());
      // A Strong key masks a whole object or array unseen, but a Weak one can only mask a string.
      const detail::KeyClass key_class = detail::classify_key(it.key());
      const bool credential =
          key_class == detail::KeyClass::Strong
              ? it.value().is_structured() || detail::is_credential_value(it.key(), scalar)
              : it.value().is_string() && detail::is_credential_value(it.key(), scalar);
      const std::string label = detail::ascii_lower(it.key());
      // A digest under its label stays as it is.
      if (!credential && it.value().is_string() && detail::is_digest(scalar)) {
        const detail::KeyWords words = detail::key_words(it.key());
        if (words.size() > 0 && detail::one_of(words[words.size() - 1], detail::kDigestLabels))
          continue;
      }
      // Skipping the scan keeps such ids: "spanId" splits into "span" and "id", so its 16 hex
      // digits stay.
      if (!credential && it.value().is_string() &&
          (detail::is_trace_context(scalar) ||
           (scalar.size() >= 16 && std::all_of(scalar.begin(), scalar.end(), detail::is_hex))) &&
          detail::labels_trace_id(detail::key_words(it.key())))
        continue;
      // The last two cases ignore the value's type, so even null becomes the marker. Only values
      // are assigned, never keys, so the iterator stays valid.
      if (credential || (named_credential && (label == "value" || label == "val")) ||
          (jwk && detail::one_of(it.key(), detail::kJwkPrivateMembers)))
        it.value() = std::string(detail::kMarker);
      else
        redact_json_value(it.value(), home);
    }
  }
}

}  // namespace tarnix::redact
