/*
 * Turns JSON values into typed C++ values and back, and words the reasons when a value does not
 * fit. The scalar readers check a value's kind, and integers their range too, and build their
 * failure texts on describe_json, which cuts long strings before echoing them. Large answers
 * travel inside binary values whose subtype says whether the bytes are JSON text or plain bytes;
 * the view functions test that mark, and answer_value uses them to recover the value meant. No
 * state is kept between calls.
 */
#include "util/json.h"

#include <cmath>
#include <limits>

#include "util/json_strict.h"
#include "util/utf8.h"

namespace tarnix::json {

namespace {

std::string format_float(double value) {
  // Shortest text that reads back as the same double, with a ".0" for whole
  // numbers so floating point stays recognisable ("1.0", "0.5", "1e300").
  std::string text = Json(value).dump();
  // The "n" in the set is for "null", which dump() writes for NaN and the infinities: without it
  // they would read "null.0".
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Kept apart from the signed case because a value above the int64_t maximum, such as
    // 18446744073709551615, would come out as -1 there.
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case Json::value_t::string:
      // Cut first and quoted after, so the limit counts the string's own characters and no escape
      // sequence such as \n is split.
      return "string " +
             Json(utf8::elide(value.get_ref<const std::string&>(), kMaxEchoChars)).dump();
    case Json::value_t::array:
    // A byte string stands for a list of numbers, so a mismatch text names it as one.
    case Json::value_t::binary:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Result<Json> FromJson<Json>::read(const Json& v) {
  return expand_byte_strings(v);
}

// Rebuilds the value recursively and looks at no subtype: a raw_json_text would also become the
// numbers of its bytes, which is why answer_value parses that kind instead of passing it here.
Json expand_byte_strings(const Json& value) {
  switch (value.type()) {
    case Json::value_t::binary: {
      Json out = Json::array();
      out.get_ref<Json::array_t&>().reserve(value.get_binary().size());
      for (const std::uint8_t b : value.get_binary()) out.push_back(Json::number_unsigned_t{b});
      return out;
    }
    case Json::value_t::array: {
      Json out = Json::array();
      for (const auto& item : value) out.push_back(expand_byte_strings(item));
      return out;
    }
    case Json::value_t::object: {
      // Appended as they come (the keys of an object are distinct): an
      // ordered object's own insertion searches every key before it.
      Json out = Json::object();
      auto& object = out.get_ref<Json::object_t&>();
      object.reserve(value.size());
      for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
        object.emplace_back(key, expand_byte_strings(item));
      }
      return out;
    }
    default:
      return value;
  }
}

// Rebuilds each value by its kind, since the source and the result are different nlohmann types;
// the sorting comes from the std::map behind the result's objects.
nlohmann::json with_sorted_keys(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, item] : value.items()) out[key] = with_sorted_keys(item);
      return out;
    }
    case Json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : value) out.push_back(with_sorted_keys(item));
      return out;
    }
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::binary:
      // Only the bytes are carried over, not the subtype, so raw_json_view and byte_answer_view no
      // longer recognise the copy.
      return nlohmann::json::binary(value.get_binary());
    default:
      // Null lands here, and so does a discarded value, which thereby becomes null.
      return nullptr;
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

std::string unknown_variant(std::string_view text, const std::vector<std::string_view>& variants) {
  std::string out = "unknown variant `" + utf8::elide(text, kMaxEchoChars) + "`, expected ";
  if (variants.empty()) return out + "nothing";
  if (variants.size() == 1) return out + "`" + std::string(variants[0]) + "`";
  if (variants.size() == 2) {
    return out + "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  }
  out += "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(variants[i]) + "`";
  }
  return out;
}

Result<std::string> FromJson<std::string>::read(const Json& v) {
  if (!v.is_string()) return Err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> FromJson<bool>::read(const Json& v) {
  // Nothing is coerced: 0, 1 and "true" are refused.
  if (!v.is_boolean()) return Err(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

namespace {

// Integers of any JSON kind checked against [lo, hi]; floats are a kind mismatch.
template <class T>
Result<T> read_integer(const Json& v, std::string_view name) {
  // Must come before the is_number_integer test, which is true for unsigned numbers as well: read
  // as int64_t, 18446744073709551615 would turn into -1 and pass as an i64.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return Err("invalid value: " + describe_json(v) + ", expected " + std::string(name));
    }
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // The sign is tested before the cast: -1 cast to uint64_t equals the u64 maximum, so the
      // second test alone would let it through.
      if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) {
        return Err("invalid value: " + describe_json(v) + ", expected " + std::string(name));
      }
    } else {
      // For int64_t these are the type's own limits, so no value fails here; the test matters for
      // narrower signed types.
      if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          n > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        return Err("invalid value: " + describe_json(v) + ", expected " + std::string(name));
      }
    }
    return static_cast<T>(n);
  }
  // Floats end here even when whole: 5.0 gives "invalid type: floating point `5.0`, expected u64".
  return Err(invalid_type(v, name));
}

}  // namespace

Result<std::uint64_t> FromJson<std::uint64_t>::read(const Json& v) {
  return read_integer<std::uint64_t>(v, "u64");
}

Result<std::int64_t> FromJson<std::int64_t>::read(const Json& v) {
  return read_integer<std::int64_t>(v, "i64");
}

// 255 is read, while 256 fails with "invalid value: integer `256`, expected u8".
Result<std::uint8_t> FromJson<std::uint8_t>::read(const Json& v) {
  return read_integer<std::uint8_t>(v, "u8");
}

Result<double> FromJson<double>::read(const Json& v) {
  // Integers are accepted too and converted; beyond 2^53 they may be rounded, as 9007199254740993
  // becomes 9007199254740992.
  if (!v.is_number()) return Err(invalid_type(v, "f64"));
  return v.get<double>();
}

namespace {

// The subtype that marks a binary value as a raw JSON text ("JSON").
constexpr std::uint64_t kRawJsonSubtype = 0x4a534f4e;
// The subtype that marks a binary value as a byte answer ("BYTE").
constexpr std::uint64_t kByteAnswerSubtype = 0x42595445;

}  // namespace

// The text is copied but not parsed, so a malformed one shows only when answer_value reads it.
Json raw_json_text(std::string_view text) {
  // From byte pointers, so that the bytes are copied in one block.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return Json::binary(Json::binary_t::container_type(bytes, bytes + text.size()), kRawJsonSubtype);
}

Json raw_json_text(std::vector<std::uint8_t>&& text) {
  return Json::binary(std::move(text), kRawJsonSubtype);
}

// The view points into `value` and holds only while that value lives unchanged. A binary value
// with no subtype, or another one, gives none.
std::optional<std::string_view> raw_json_view(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const Json::binary_t& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kRawJsonSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Json byte_answer(std::vector<std::uint8_t>&& bytes) {
  return Json::binary(std::move(bytes), kByteAnswerSubtype);
}

// The pointer refers to the bytes inside `value`, so it must not outlive it.
const Json::binary_t* byte_answer_view(const Json& value) {
  if (!value.is_binary()) return nullptr;
  const Json::binary_t& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kByteAnswerSubtype) return nullptr;
  return &bytes;
}

// Only the outermost value is examined: a marked binary nested in an array or object comes back as
// it was, as does an unmarked binary.
Json answer_value(Json value) {
  if (byte_answer_view(value) != nullptr) return expand_byte_strings(value);
  const auto text = raw_json_view(value);
  if (!text) return value;
  auto parsed = json_strict::parse_strict_ordered(*text);
  // A refused text yields no error, so a caller has to test is_discarded(); a text of "null" gives
  // an ordinary null instead.
  return parsed ? std::move(*parsed) : Json(Json::value_t::discarded);
}

Json error_value(const Error& error) {
  // Started as an object so that an error without details still gives {} and not null.
  Json details = Json::object();
  for (const auto& [name, value] : error.details()) details[name] = value;
  const std::string_view code = error_code_info(error.code()).wire;
  return Json{{"kind", error_kind_wire(error.kind())},
              {"code", code.empty() ? Json(nullptr) : Json(code)},
              {"message", error.text()},
              {"details", std::move(details)}};
}

}  // namespace tarnix::json
