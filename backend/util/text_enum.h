// Enums whose values travel as fixed texts (in JSON, in the database and in
// IPC arguments).
//
// Each such enum keeps one constant table of {value, text} pairs, built with
// make<E>({...}); its parse(), as_str() and JSON reader are then one-line
// calls into the table:
//   - text(v): the text of `v`; the first entry's text for a value the table
//     does not list;
//   - find(text): the value whose text equals `text` exactly (no trimming, no
//     case folding); nullopt when none does;
//   - parse(text, prefix): find(), or the error `prefix + text` (each enum
//     brings its own Chinese prefix, e.g. "未知部署模式: "), the text cut to
//     json::kMaxEchoChars characters (utf8::elide);
//   - read_json(v): a JSON string holding one of the texts; another string
//     fails with json::unknown_variant() naming the texts in table order,
//     another kind of value with json::invalid_type(v, "string or map").
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"
#include "util/utf8.h"

namespace tarnix::text_enum {

template <class E>
struct Entry {
  E value;
  std::string_view text;
};

template <class E, std::size_t N>
struct Table {
  std::array<Entry<E>, N> entries;

  constexpr std::string_view text(E value) const {
    for (const auto& entry : entries) {
      if (entry.value == value) return entry.text;
    }
    return entries[0].text;
  }

  constexpr std::optional<E> find(std::string_view text) const {
    for (const auto& entry : entries) {
      if (entry.text == text) return entry.value;
    }
    return std::nullopt;
  }

  Result<E> parse(std::string_view text, std::string_view error_prefix) const {
    if (auto value = find(text)) return *value;
    return Err(ErrorKind::InvalidInput,
               std::string(error_prefix) + utf8::elide(text, json::kMaxEchoChars));
  }

  // The texts in table order.
  std::vector<std::string_view> texts() const {
    std::vector<std::string_view> out;
    out.reserve(N);
    for (const auto& entry : entries) out.push_back(entry.text);
    return out;
  }

  Result<E> read_json(const json::Json& v) const {
    if (!v.is_string()) return Err(json::invalid_type(v, "string or map"));
    const auto& text = v.get_ref<const std::string&>();
    if (auto value = find(text)) return *value;
    return Err(json::unknown_variant(text, texts()));
  }
};

// The table of the given {value, text} pairs, in the order given (the order
// unknown_variant() lists them in).
template <class E, std::size_t N>
constexpr Table<E, N> make(const Entry<E> (&entries)[N]) {
  Table<E, N> table{};
  for (std::size_t i = 0; i < N; ++i) table.entries[i] = entries[i];
  return table;
}

}  // namespace tarnix::text_enum
