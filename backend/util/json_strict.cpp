#include "util/json_strict.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnix::json_strict {
namespace {

template <class Json>
Result<Json> parse_checked(std::string_view text) {
  TARNIX_CHECK(check_depth(text));
  // One key set per open object; the first duplicate found is remembered and
  // reported even when the text breaks off later, since it comes first.
  std::vector<std::set<std::string, std::less<>>> open_objects;
  std::optional<std::string> duplicate;
  const auto callback = [&](int, typename Json::parse_event_t event, Json& parsed) {
    using Event = typename Json::parse_event_t;
    if (duplicate) return true;
    switch (event) {
      case Event::object_start:
        open_objects.emplace_back();
        break;
      case Event::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Event::key: {
        const auto& key = parsed.template get_ref<const std::string&>();
        if (!open_objects.empty() && !open_objects.back().insert(key).second) duplicate = key;
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                             /*ignore_comments=*/false);
    if (duplicate) return Err("duplicate field `" + *duplicate + "`");
    return value;
  } catch (const typename Json::exception& e) {
    if (duplicate) return Err("duplicate field `" + *duplicate + "`");
    return Err(e.what());
  }
}

}  // namespace

Result<void> check_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxDepth) return Err(std::string(kTooDeepText));
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return Ok();
}

Result<nlohmann::json> parse_strict(std::string_view text) {
  return parse_checked<nlohmann::json>(text);
}

Result<nlohmann::ordered_json> parse_strict_ordered(std::string_view text) {
  return parse_checked<nlohmann::ordered_json>(text);
}

}  // namespace tarnix::json_strict
