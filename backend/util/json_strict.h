// Strict JSON parsing: standard JSON, whole text, no duplicate keys.
//
// nlohmann's own parse keeps the last of duplicate keys without a word;
// these parsers reject them, as documents that must not be ambiguous need.
//
// They also refuse values nested too deep. Parsing itself does not recurse,
// but copying, comparing and writing a value do, once per level: a value
// tens of thousands of levels deep would overflow the stack of whatever
// handles it later. The depth is judged from the text alone, before any
// value is built.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string_view>

#include "util/result.h"

namespace tarnix::json_strict {

// The deepest nesting of arrays and objects accepted: "[[1]]" is 2 deep.
inline constexpr std::size_t kMaxDepth = 512;

// The refusal of a text nested deeper than kMaxDepth (kind Refused; a
// malformed text fails with kind InvalidInput, a stream that fails with Io).
inline constexpr std::string_view kTooDeepText = "JSON 嵌套层级过深（超过 512 层）";

// Fails with kTooDeepText when arrays and objects in `text` nest deeper than
// kMaxDepth. Brackets inside strings do not count. Looks at nothing else: a
// text it passes may still be malformed, and a malformed text may be
// refused here for its depth first. One pass over the bytes; builds nothing.
Result<void> check_depth(std::string_view text);

// Parses `text` as one JSON value (RFC 8259: no comments, surrounding white
// space only). Fails with
//   kTooDeepText, before anything else, as check_depth() does;
//   "duplicate field `{key}`" when an object at any depth has a key twice
//     (keys compared after unescaping; the first duplicate in the text);
//   nlohmann's parse error text (it gives line and column) for a syntax
//     error, trailing text after the value, or invalid UTF-8 in a string.
Result<nlohmann::json> parse_strict(std::string_view text);

// The same, keeping object keys in the order of the text.
Result<nlohmann::ordered_json> parse_strict_ordered(std::string_view text);

// parse_strict_ordered for an IPC call's arguments, whose byte lists (a file
// as an array of numbers, one per byte) can run to hundreds of megabytes of
// text: a non-empty array whose every element is an unsigned integer from 0
// to 255 is held as one byte string (a binary value) instead of one value
// per element. Any other array, and an empty one, stays an array. The
// readers of util/json.h take such a byte string wherever they take an
// array (FromJson<Json> hands it on as an array again). Same refusals and
// texts as parse_strict_ordered; builds the value while it reads the text,
// without a value per byte.
Result<nlohmann::ordered_json> parse_strict_compact(std::string_view text);

// The refusal of a stream that cannot be read to its end.
inline constexpr std::string_view kUnreadableText = "无法读取 JSON 文本";

// parse_strict_compact for a text read from `in`, `chunk` bytes at a time,
// without holding the whole text: each byte list goes into its byte string
// as it is read. Same values, refusals and texts as for the text in memory
// (and kUnreadableText when the stream fails). A text it gives up on (one
// to be refused, or a form the quick path leaves alone) is put together
// again, whole, from what was kept of it and the rest of the stream, and
// read in memory.
Result<nlohmann::ordered_json> parse_strict_compact(std::istream& in,
                                                    std::size_t chunk = std::size_t{1} << 16);

}  // namespace tarnix::json_strict
