// Strict JSON parsing: standard JSON, whole text, no duplicate keys.
//
// nlohmann's own parse keeps the last of duplicate keys without a word;
// these parsers reject them, as documents that must not be ambiguous need.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "util/result.h"

namespace tarnix::json_strict {

// Parses `text` as one JSON value (RFC 8259: no comments, surrounding white
// space only). Fails with
//   "duplicate field `{key}`" when an object at any depth has a key twice
//     (keys compared after unescaping; the first duplicate in the text);
//   nlohmann's parse error text (it gives line and column) for a syntax
//     error, trailing text after the value, or invalid UTF-8 in a string.
Result<nlohmann::json> parse_strict(std::string_view text);

// The same, keeping object keys in the order of the text.
Result<nlohmann::ordered_json> parse_strict_ordered(std::string_view text);

}  // namespace tarnix::json_strict
