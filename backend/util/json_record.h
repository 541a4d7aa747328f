// Reading JSON objects into records through a table of fields.
//
// A record reader lists its fields once, each a JSON key, the member it
// fills and whether the key must be present:
//
//   return json::read_record<ScanSource>(v, "ScanSource", {
//       json::required_field<&ScanSource::kind>("kind"),
//       json::required_field<&ScanSource::path>("path"),
//   });
//
// read_record() then behaves as every record reader of the IPC layer does:
//   - a value that is not an object fails with
//     "invalid type: {found}, expected struct {name}";
//   - the object's keys are visited in their order; a key of the table is
//     read with FromJson of the member's type (a std::optional member takes
//     null as absent) and its first failure is the call's error; keys
//     outside the table are ignored;
//   - afterwards the first required field (in table order) that was not
//     seen fails with "missing field `{key}`";
//   - members of fields not seen keep the value of a value-initialised
//     record.
// A repeated key cannot be seen in a parsed value: callers that must refuse
// one parse the text strictly (util/json_strict.h).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "util/json.h"
#include "util/result.h"

namespace tarnix::json {

// One field of a record: its key, whether it must be present, and the reader
// that fills its member.
template <class R>
struct Field {
  std::string_view key;
  bool required = false;
  Result<void> (*read)(const Json& value, R& record) = nullptr;
};

namespace record_detail {

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};

template <auto Member>
using RecordOf = typename MemberOf<decltype(Member)>::Record;

template <auto Member>
Result<void> read_member(const Json& value, RecordOf<Member>& record) {
  using T = typename MemberOf<decltype(Member)>::Type;
  auto read = FromJson<T>::read(value);
  if (!read) return Err(std::move(read).error());
  record.*Member = std::move(*read);
  return {};
}

}  // namespace record_detail

// A field whose key must be present.
template <auto Member>
constexpr Field<record_detail::RecordOf<Member>> required_field(std::string_view key) {
  return {key, true, &record_detail::read_member<Member>};
}

// A field whose key may be missing.
template <auto Member>
constexpr Field<record_detail::RecordOf<Member>> optional_field(std::string_view key) {
  return {key, false, &record_detail::read_member<Member>};
}

template <class R, std::size_t N>
Result<R> read_record(const Json& v, std::string_view name, const Field<R> (&fields)[N]) {
  if (!v.is_object()) return Err(invalid_type(v, "struct " + std::string(name)));
  R out{};
  std::array<bool, N> seen{};
  for (const auto& [key, value] : v.items()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].key != key) continue;
      auto read = fields[i].read(value, out);
      if (!read) return Err(std::move(read).error());
      seen[i] = true;
      break;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && !seen[i]) {
      return Err("missing field `" + std::string(fields[i].key) + "`");
    }
  }
  return out;
}

}  // namespace tarnix::json
