// The stored form of journal plans, shared by every plan kind's codec.
//
// A plan is one JSON object: its "kind" and its fields, keys in name order
// (a StoredJson object sorts them), written without spaces. A path is its
// text when that is valid UTF-8, else {"bytes": "<lower-case hex of its
// bytes>"}. Readers fill a plan through a table of fields
// (util/json_record.h); the readers below give paths and the fields whose
// value has always been taken leniently.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/json_record.h"
#include "util/result.h"

namespace tarnix::library::recovery::plan_json {

// The object a plan is written as: keys kept in name order.
using StoredJson = nlohmann::json;

// A plan object holding just its kind.
StoredJson object_of_kind(std::string_view kind);

StoredJson path_value(const std::filesystem::path& path);
StoredJson paths_value(const std::vector<std::filesystem::path>& paths);

// The text stored for `plan`. Never fails (text that is not UTF-8 is
// replaced; the writers store such paths by their bytes beforehand).
std::string dump(const StoredJson& plan);

// The object a stored plan text holds, and its "kind"; a text that does not
// parse gives a discarded value and no kind.
json::Json parse(std::string_view text);
std::optional<std::string> kind_of(const json::Json& plan);

// How a stored value of type T is read: paths (a non-empty text or its
// bytes), lists of them, null for an absent path, lists of records with a
// reader of their own; anything else as json::FromJson reads it.
template <class T>
struct Stored {
  static Result<T> read(const json::Json& value) { return json::FromJson<T>::read(value); }
};
template <>
struct Stored<std::filesystem::path> {
  static Result<std::filesystem::path> read(const json::Json& value);
};
template <class T>
struct Stored<std::optional<T>> {
  static Result<std::optional<T>> read(const json::Json& value) {
    if (value.is_null()) return std::optional<T>();
    auto read = Stored<T>::read(value);
    if (!read) return Err(std::move(read).error());
    return std::optional<T>(std::move(*read));
  }
};
template <class T>
struct Stored<std::vector<T>> {
  static Result<std::vector<T>> read(const json::Json& value) {
    if (!value.is_array()) return Err(json::invalid_type(value, "a sequence"));
    std::vector<T> out;
    for (const auto& item : value) {
      auto read = Stored<T>::read(item);
      if (!read) return Err(std::move(read).error());
      out.push_back(std::move(*read));
    }
    return out;
  }
};

// Reads `value` into `member` as Stored<T> does.
template <class T>
Result<void> read_into(const json::Json& value, T& member) {
  auto read = Stored<T>::read(value);
  if (!read) return Err(std::move(read).error());
  member = std::move(*read);
  return {};
}

namespace detail {
template <auto Member>
Result<void> read_member(const json::Json& value, json::record_detail::RecordOf<Member>& record) {
  return read_into(value, record.*Member);
}
// A list of texts, entries that are not texts passed over; a value that is
// no list gives none.
template <auto Member>
Result<void> read_texts(const json::Json& value, json::record_detail::RecordOf<Member>& record) {
  auto& out = record.*Member;
  out.clear();
  if (!value.is_array()) return {};
  for (const auto& item : value) {
    if (item.is_string()) out.push_back(item.template get<std::string>());
  }
  return {};
}
// A flag that is false unless it is `true`.
template <auto Member>
Result<void> read_flag(const json::Json& value, json::record_detail::RecordOf<Member>& record) {
  record.*Member = value.is_boolean() && value.template get<bool>();
  return {};
}
}  // namespace detail

// A field that must be present, read as Stored<T>.
template <auto Member>
constexpr json::Field<json::record_detail::RecordOf<Member>> required(std::string_view key) {
  return {key, true, &detail::read_member<Member>};
}

// A field that may be missing, read as Stored<T>.
template <auto Member>
constexpr json::Field<json::record_detail::RecordOf<Member>> optional_field(std::string_view key) {
  return {key, false, &detail::read_member<Member>};
}

// A list of texts that may be missing (see detail::read_texts).
template <auto Member>
constexpr json::Field<json::record_detail::RecordOf<Member>> texts(std::string_view key) {
  return {key, false, &detail::read_texts<Member>};
}

// A flag that may be missing (see detail::read_flag).
template <auto Member>
constexpr json::Field<json::record_detail::RecordOf<Member>> flag(std::string_view key) {
  return {key, false, &detail::read_flag<Member>};
}

}  // namespace tarnix::library::recovery::plan_json
