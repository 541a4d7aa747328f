#include "util/json_strict.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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

// Builds an ordered_json from parse events as nlohmann's own builder does,
// refusing duplicate keys, and collecting the elements of an array that
// holds only small unsigned integers into a byte buffer.
class CompactBuilder {
 public:
  using Json = nlohmann::ordered_json;

  Json& result() { return root_; }
  const std::optional<std::string>& error() const { return error_; }

  bool null() { return value(Json(nullptr)); }
  bool boolean(bool v) { return value(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return value(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) {
    if (bytes_ && v <= 255) {
      bytes_->push_back(static_cast<std::uint8_t>(v));
      return true;
    }
    return value(Json(v));
  }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return value(Json(v)); }
  bool string(Json::string_t& v) { return value(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return value(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    Json* object = place(Json::object());
    stack_.push_back(object);
    keys_.emplace_back();
    return true;
  }
  bool key(Json::string_t& k) {
    if (!keys_.back().insert(k).second) {
      error_ = "duplicate field `" + k + "`";
      return false;
    }
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* array = place(Json::array());
    stack_.push_back(array);
    bytes_.emplace();
    return true;
  }
  bool end_array() {
    if (bytes_ && !bytes_->empty()) *stack_.back() = Json::binary(std::move(*bytes_));
    bytes_.reset();
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

 private:
  // The open array's bytes become ordinary elements: it holds something else.
  void spill_bytes() {
    if (!bytes_) return;
    Json& array = *stack_.back();
    array.get_ref<Json::array_t&>().reserve(bytes_->size() + 1);
    for (const std::uint8_t b : *bytes_) array.push_back(Json(Json::number_unsigned_t{b}));
    bytes_.reset();
  }

  // Puts `v` where the parser stands: the root, the open array's end, or
  // the open object's pending key. Answers where it went.
  Json* place(Json v) {
    spill_bytes();
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[pending_key_];
    slot = std::move(v);
    return &slot;
  }

  bool value(Json v) {
    place(std::move(v));
    return true;
  }

  Json root_;
  std::vector<Json*> stack_;
  std::vector<std::set<std::string, std::less<>>> keys_;
  std::string pending_key_;
  // The bytes of the innermost open array while it holds nothing else.
  std::optional<std::vector<std::uint8_t>> bytes_;
  std::optional<std::string> error_;
};

// A quick reader for the common case of parse_strict_compact: well-formed
// text without duplicate keys. Byte lists, plain ASCII strings and small
// numbers are read here directly; any other string or number token is
// handed to nlohmann's parser alone, so that its value (escapes, UTF-8
// checks, number forms) is exactly what the full reader makes. Anything it
// does not accept (a syntax error, a duplicate key) makes it give up, and the
// full reader (CompactBuilder) then gives the answer and its error text. The
// nesting depth is checked before it runs.
class QuickReader {
 public:
  using Json = nlohmann::ordered_json;

  explicit QuickReader(std::string_view text) : text_(text) {}

  std::optional<Json> read() {
    Json value;
    skip_space();
    if (!value_at(value)) return std::nullopt;
    skip_space();
    if (pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // A token parsed by nlohmann alone.
  bool delegated(std::size_t begin, Json& out) {
    auto parsed = Json::parse(text_.substr(begin, pos_ - begin), nullptr,
                              /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (parsed.is_discarded()) return false;
    out = std::move(parsed);
    return true;
  }

  bool string_at(std::string& out) {
    const std::size_t begin = pos_++;
    bool plain = true;
    for (;;) {
      if (pos_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') break;
      if (c == '\\') {
        plain = false;
        pos_ += 2;
        continue;
      }
      if (c < 0x20 || c >= 0x80) plain = false;
      ++pos_;
    }
    ++pos_;
    if (plain) {
      out.assign(text_.substr(begin + 1, pos_ - begin - 2));
      return true;
    }
    Json value;
    if (!delegated(begin, value) || !value.is_string()) return false;
    out = std::move(value.get_ref<std::string&>());
    return true;
  }

  static bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  }

  // An unsigned integer 0..255 written plainly, as one byte; false (nothing
  // consumed) for any other number.
  bool small_number(std::uint8_t& out) {
    std::size_t end = pos_;
    unsigned value = 0;
    while (end < text_.size() && end - pos_ < 4 && text_[end] >= '0' && text_[end] <= '9') {
      value = value * 10 + static_cast<unsigned>(text_[end] - '0');
      ++end;
    }
    const std::size_t digits = end - pos_;
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text_[pos_] == '0')) {
      return false;
    }
    if (end < text_.size() && is_number_char(text_[end])) return false;
    out = static_cast<std::uint8_t>(value);
    pos_ = end;
    return true;
  }

  bool number_at(Json& out) {
    std::uint8_t byte = 0;
    if (small_number(byte)) {
      out = Json::number_unsigned_t{byte};
      return true;
    }
    const std::size_t begin = pos_;
    while (pos_ < text_.size() && is_number_char(text_[pos_])) ++pos_;
    return delegated(begin, out);
  }

  bool array_at(Json& out) {
    ++pos_;
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      out = Json::array();
      return true;
    }
    std::vector<std::uint8_t> bytes;
    Json array;
    bool as_bytes = true;
    for (;;) {
      skip_space();
      std::uint8_t byte = 0;
      if (as_bytes && pos_ < text_.size() && small_number(byte)) {
        bytes.push_back(byte);
      } else {
        if (as_bytes) {
          array = Json::array();
          array.get_ref<Json::array_t&>().reserve(bytes.size() + 1);
          for (const std::uint8_t b : bytes) array.push_back(Json::number_unsigned_t{b});
          bytes = {};
          as_bytes = false;
        }
        Json item;
        if (!value_at(item)) return false;
        array.push_back(std::move(item));
      }
      skip_space();
      if (pos_ >= text_.size()) return false;
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] != ']') return false;
      ++pos_;
      break;
    }
    out = as_bytes ? Json::binary(std::move(bytes)) : std::move(array);
    return true;
  }

  bool object_at(Json& out) {
    ++pos_;
    out = Json::object();
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_space();
      std::string key;
      if (pos_ >= text_.size() || text_[pos_] != '"' || !string_at(key)) return false;
      if (out.contains(key)) return false;
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != ':') return false;
      ++pos_;
      skip_space();
      Json item;
      if (!value_at(item)) return false;
      out.emplace(std::move(key), std::move(item));
      skip_space();
      if (pos_ >= text_.size()) return false;
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] != '}') return false;
      ++pos_;
      return true;
    }
  }

  bool value_at(Json& out) {
    if (pos_ >= text_.size()) return false;
    switch (text_[pos_]) {
      case '{':
        return object_at(out);
      case '[':
        return array_at(out);
      case '"': {
        std::string text;
        if (!string_at(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      default:
        if (text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9')) {
          return number_at(out);
        }
        return false;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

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

Result<nlohmann::ordered_json> parse_strict_compact(std::string_view text) {
  TARNIX_CHECK(check_depth(text));
  if (auto quick = QuickReader(text).read()) return std::move(*quick);
  // Refused text (or text the quick reader leaves alone): the full reader
  // decides, with nlohmann's error texts.
  CompactBuilder builder;
  const bool parsed = nlohmann::ordered_json::sax_parse(
      text.begin(), text.end(), &builder, nlohmann::ordered_json::input_format_t::json,
      /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed) return Err(builder.error().value_or("JSON parse failed"));
  return std::move(builder.result());
}

}  // namespace tarnix::json_strict
