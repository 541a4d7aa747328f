// Reading typed values out of JSON with the reader's mismatch descriptions.
//
// FromJson<T>::read(value) converts one JSON value or fails with a reason
// text: "invalid type: {found}, expected {what}" for a value of the wrong
// kind, "invalid value: {found}, expected {what}" for a number out of range,
// and "unknown variant `{text}`, expected {one of}" for an enum text outside
// its values. Record and enum types add their own specialisations. A text
// that a reason echoes is cut to kMaxEchoChars characters (utf8::elide), so
// that a huge argument never makes a huge error text.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/result.h"

namespace tarnix::json {

// JSON as it travels over IPC: objects keep their keys in insertion order,
// since several records fix the order of their keys.
using Json = nlohmann::ordered_json;

// The most characters (code points) of a value that an error text echoes.
inline constexpr std::size_t kMaxEchoChars = 200;

// Describes a JSON value the way mismatch texts name it:
// null, boolean `true`, integer `5`, floating point `1.5`, string "x", sequence, map.
// A string longer than kMaxEchoChars characters is shown cut: string "abc…".
std::string describe_json(const Json& value);

// "invalid type: {describe_json(value)}, expected {expected}"
std::string invalid_type(const Json& value, std::string_view expected);

// "unknown variant `{text}`, expected `a` or `b`" / "expected one of `a`, `b`, `c`",
// `text` cut to kMaxEchoChars characters.
std::string unknown_variant(std::string_view text, const std::vector<std::string_view>& variants);

template <class T>
struct FromJson;

template <>
struct FromJson<std::string> {
  static Result<std::string> read(const Json& v);
};
template <>
struct FromJson<bool> {
  static Result<bool> read(const Json& v);
};
template <>
struct FromJson<std::uint64_t> {
  static Result<std::uint64_t> read(const Json& v);
};
template <>
struct FromJson<std::int64_t> {
  static Result<std::int64_t> read(const Json& v);
};
template <>
struct FromJson<std::uint8_t> {
  static Result<std::uint8_t> read(const Json& v);
};
template <>
struct FromJson<double> {
  static Result<double> read(const Json& v);
};
// A byte string (the compact form of a byte list, util/json_strict.h) is
// handed on as the array of its numbers, so that a command reading plain
// JSON sees the value the text held.
template <>
struct FromJson<Json> {
  static Result<Json> read(const Json& v);
};

// The value with every byte string turned back into an array of numbers.
Json expand_byte_strings(const Json& value);

// The same value with every object's keys in ascending byte order at every
// level (nlohmann::json keeps objects in a std::map of std::string): the
// form of a record written for later reading, whatever order its writer
// built the keys in. A key given twice has kept its last value already.
nlohmann::json with_sorted_keys(const Json& value);

// An answer carried as its JSON text: a command with a large answer writes
// the text once, a piece at a time, instead of building the whole value
// first. `text` must hold exactly one JSON value. The answer's sinks (the
// page bridge, ipc-call) send the text as it stands; other readers call
// answer_value.
Json raw_json_text(std::string_view text);
Json raw_json_text(std::vector<std::uint8_t>&& text);

// The text of a raw_json_text value; none for any other value.
std::optional<std::string_view> raw_json_view(const Json& value);

// An answer that is a file's bytes: the page bridge hands them to the page
// as one Uint8Array (not a number per byte); other readers see the list of
// numbers (answer_value, ipc-call).
Json byte_answer(std::vector<std::uint8_t>&& bytes);

// The bytes of a byte_answer value; none for any other value.
const Json::binary_t* byte_answer_view(const Json& value);

// The value an answer stands for: a raw_json_text parsed (keys in their
// order), a byte_answer as its list of numbers, any other value as it is. A
// text that json_strict::parse_strict_ordered refuses gives a discarded
// value.
Json answer_value(Json value);

// The text as a JSON string, or null when there is none.
inline Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Sequences: bytes (std::vector<std::uint8_t>), string[], arrays of records.
// A byte string reads as the sequence of its numbers. take() reads the same
// and fails the same, but moves a byte string read as bytes out of `v`
// (and the byte strings of elements whose reader has a take()).
template <class T>
struct FromJson<std::vector<T>> {
  static Result<std::vector<T>> take(Json& v) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      if (v.is_binary()) return std::vector<T>(std::move(v.get_binary()));
    } else if constexpr (requires(Json & item) { FromJson<T>::take(item); }) {
      if (v.is_array()) {
        std::vector<T> out;
        out.reserve(v.size());
        for (auto& item : v) {
          auto converted = FromJson<T>::take(item);
          if (!converted) return Err(std::move(converted).error());
          out.push_back(std::move(*converted));
        }
        return out;
      }
    }
    return read(v);
  }

  static Result<std::vector<T>> read(const Json& v) {
    if (v.is_binary()) {
      const auto& bytes = v.get_binary();
      if constexpr (std::is_same_v<T, std::uint8_t>) {
        return std::vector<T>(bytes.begin(), bytes.end());
      } else {
        std::vector<T> out;
        out.reserve(bytes.size());
        for (const std::uint8_t b : bytes) {
          auto converted = FromJson<T>::read(Json(Json::number_unsigned_t{b}));
          if (!converted) return Err(std::move(converted).error());
          out.push_back(std::move(*converted));
        }
        return out;
      }
    }
    if (!v.is_array()) return Err(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto converted = FromJson<T>::read(item);
      if (!converted) return Err(std::move(converted).error());
      out.push_back(std::move(*converted));
    }
    return out;
  }
};

// Optional values: null is absent, anything else is read as T.
template <class T>
struct FromJson<std::optional<T>> {
  static Result<std::optional<T>> read(const Json& v) {
    if (v.is_null()) return std::optional<T>();
    auto converted = FromJson<T>::read(v);
    if (!converted) return Err(std::move(converted).error());
    return std::optional<T>(std::move(*converted));
  }
};

// Objects of strings / of integers.
template <class T>
struct FromJson<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(const Json& v) {
    if (!v.is_object()) return Err(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (const auto& [key, item] : v.items()) {
      auto converted = FromJson<T>::read(item);
      if (!converted) return Err(std::move(converted).error());
      out.emplace(key, std::move(*converted));
    }
    return out;
  }
};

// An error as the interface receives it: {kind, code, message, details},
// the kind in lower-case words ("not_found"), the code its wire name or
// null, the message the error's text and the details an object of texts.
Json error_value(const Error& error);

}  // namespace tarnix::json
