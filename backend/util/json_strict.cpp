#include "util/json_strict.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <istream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnix::json_strict {
namespace {

// The nesting depth of a text taken in one byte at a time, as check_depth
// judges it: brackets inside strings do not count.
class DepthCheck {
 public:
  // False once the text nests deeper than kMaxDepth.
  bool take(char c) {
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      return true;
    }
    switch (c) {
      case '"':
        in_string_ = true;
        break;
      case '[':
      case '{':
        if (++depth_ > kMaxDepth) return false;
        break;
      case ']':
      case '}':
        if (depth_ > 0) --depth_;
        break;
      default:
        break;
    }
    return true;
  }

 private:
  std::size_t depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
};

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

// What a StreamReader has taken in so far, kept so that a text it refuses
// can be read again by the full reader: the text itself, except that runs
// of a byte list's numbers are kept as the bytes already held (in the value
// being built) and the separator between them, and written out again when
// read back.
class TakenText {
 public:
  // Numbers start .. start+count-1 of `bytes`, each after the first
  // preceded by `separator`.
  struct Run {
    const std::vector<std::uint8_t>* bytes = nullptr;  // null: the open list's
    std::size_t start = 0;
    std::size_t count = 0;
    std::string separator;
  };

  void text(std::string_view piece) {
    if (piece.empty()) return;
    if (parts_.empty() || !std::holds_alternative<std::string>(parts_.back())) {
      parts_.emplace_back(std::string());
    }
    std::get<std::string>(parts_.back()).append(piece);
  }

  std::size_t size() const { return parts_.size(); }

  // Byte `index` of the open list, preceded by `separator` (none before the
  // first).
  void byte(std::size_t index, const std::string& separator) {
    Run* run = parts_.empty() ? nullptr : std::get_if<Run>(&parts_.back());
    if (index > 0 && run != nullptr && run->bytes == nullptr &&
        (run->count == 1 || run->separator == separator)) {
      if (run->count == 1) run->separator = separator;
      ++run->count;
      return;
    }
    text(separator);
    parts_.emplace_back(Run{nullptr, index, 1, {}});
  }

  // The open list's bytes now live in `bytes`.
  void close_list(const std::vector<std::uint8_t>& bytes) {
    for (auto it = parts_.rbegin(); it != parts_.rend(); ++it) {
      Run* run = std::get_if<Run>(&*it);
      if (run == nullptr) continue;
      if (run->bytes != nullptr) break;
      run->bytes = &bytes;
    }
  }

  // The parts from `first` on, whose open list's bytes are `open`, written
  // out as text (the list turned out to hold something else).
  void flatten(std::size_t first, const std::vector<std::uint8_t>& open) {
    std::string out;
    for (std::size_t i = first; i < parts_.size(); ++i) append(parts_[i], open, out);
    parts_.resize(first);
    text(out);
  }

  // Part `index` as text, the open list's bytes being `open`.
  void append_part(std::size_t index, const std::vector<std::uint8_t>& open,
                   std::string& out) const {
    append(parts_[index], open, out);
  }

 private:
  static void append(const std::variant<std::string, Run>& part,
                     const std::vector<std::uint8_t>& open, std::string& out) {
    if (const auto* piece = std::get_if<std::string>(&part)) {
      out += *piece;
      return;
    }
    const Run& run = std::get<Run>(part);
    const auto& bytes = run.bytes != nullptr ? *run.bytes : open;
    for (std::size_t i = 0; i < run.count; ++i) {
      if (i > 0) out += run.separator;
      out += std::to_string(bytes[run.start + i]);
    }
  }

  std::vector<std::variant<std::string, Run>> parts_;
};

// The reader of parse_strict_compact for a text read from a stream a piece
// at a time: what QuickReader is for a whole text, building the value in
// place (as CompactBuilder does) so that what it has built stays whole when
// it gives up. It keeps what it takes in (TakenText) for the full reader,
// which then reads that and the rest of the stream.
class StreamReader {
 public:
  using Json = nlohmann::ordered_json;

  StreamReader(std::istream& in, std::size_t chunk)
      : in_(in), buffer_(std::max<std::size_t>(chunk, 1) + kLookahead) {}

  // The value, or nothing when the text is refused or the reader gives up
  // on it (failed() tells a stream that could not be read).
  std::optional<Json> read() {
    skip_space();
    if (!value_at(root_, 0)) return std::nullopt;
    skip_space();
    if (ensure(1) != 0) return std::nullopt;
    return std::move(root_);
  }

  bool failed() const { return failed_; }

  // After read() gave up: the whole text again, what was taken in and then
  // the rest of the stream, one piece after the other; false at its end.
  // A piece stays valid until the next call.
  bool next_piece(std::string_view& piece) {
    if (!replaying_) {
      replaying_ = true;
      if (recording_) {
        taken_.text(std::string_view(buffer_.data() + mark_, pos_ - mark_));
      } else {
        taken_.text(pending_);
      }
      recording_ = false;
    }
    if (replayed_ < taken_.size()) {
      scratch_.clear();
      taken_.append_part(replayed_++, bytes_, scratch_);
      piece = scratch_;
      return true;
    }
    if (pos_ == end_) {
      if (eof_) return false;
      fill();
      if (pos_ == end_) return false;
    }
    piece = std::string_view(buffer_.data() + pos_, end_ - pos_);
    pos_ = end_;
    return true;
  }

 private:
  // The most bytes looked at ahead of the current one.
  static constexpr std::size_t kLookahead = 8;

  // Reads more of the stream into the buffer, keeping the bytes not yet
  // taken in (and recording those taken in since the mark).
  void fill() {
    if (recording_) taken_.text(std::string_view(buffer_.data() + mark_, pos_ - mark_));
    const std::size_t kept = end_ - pos_;
    std::memmove(buffer_.data(), buffer_.data() + pos_, kept);
    pos_ = 0;
    mark_ = 0;
    end_ = kept;
    in_.read(buffer_.data() + end_, static_cast<std::streamsize>(buffer_.size() - end_));
    const auto got = static_cast<std::size_t>(in_.gcount());
    if (in_.bad()) failed_ = true;
    if (got == 0) eof_ = true;
    end_ += got;
  }

  // The bytes in view from the current one, at least `n` unless the text
  // ends first.
  std::size_t ensure(std::size_t n) {
    while (end_ - pos_ < n && !eof_) fill();
    return end_ - pos_;
  }

  int peek() { return ensure(1) == 0 ? -1 : static_cast<unsigned char>(buffer_[pos_]); }

  // Stops recording the text taken in (a byte list's numbers are kept as
  // bytes) and starts again.
  void pause() {
    taken_.text(std::string_view(buffer_.data() + mark_, pos_ - mark_));
    recording_ = false;
    pending_.clear();
  }
  void resume() {
    taken_.text(pending_);
    pending_.clear();
    recording_ = true;
    mark_ = pos_;
  }

  static bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  void skip_space() {
    while (is_space(peek())) ++pos_;
  }

  // White space taken in while recording is paused.
  void space_to_pending() {
    for (int c = peek(); is_space(c); c = peek()) {
      pending_ += static_cast<char>(c);
      ++pos_;
    }
  }

  static bool is_number_char(int c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  }

  // As QuickReader::small_number.
  bool small_number(std::uint8_t& out) {
    const std::size_t in_view = ensure(5);
    const char* at = buffer_.data() + pos_;
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < in_view && digits < 4 && at[digits] >= '0' && at[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(at[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && at[0] == '0')) return false;
    if (digits < in_view && is_number_char(static_cast<unsigned char>(at[digits]))) return false;
    out = static_cast<std::uint8_t>(value);
    pos_ += digits;
    return true;
  }

  // A token parsed by nlohmann alone.
  static bool delegated(const std::string& token, Json& out) {
    auto parsed = Json::parse(token, nullptr, /*allow_exceptions=*/false,
                              /*ignore_comments=*/false);
    if (parsed.is_discarded()) return false;
    out = std::move(parsed);
    return true;
  }

  bool string_at(std::string& out) {
    std::string token(1, '"');
    ++pos_;
    bool plain = true;
    for (;;) {
      const int c = peek();
      if (c < 0) return false;
      token += static_cast<char>(c);
      ++pos_;
      if (c == '"') break;
      if (c == '\\') {
        plain = false;
        const int next = peek();
        if (next < 0) return false;
        token += static_cast<char>(next);
        ++pos_;
        continue;
      }
      if (c < 0x20 || c >= 0x80) plain = false;
    }
    if (plain) {
      out.assign(token, 1, token.size() - 2);
      return true;
    }
    Json value;
    if (!delegated(token, value) || !value.is_string()) return false;
    out = std::move(value.get_ref<std::string&>());
    return true;
  }

  bool number_at(Json& out) {
    std::uint8_t byte = 0;
    if (small_number(byte)) {
      out = Json::number_unsigned_t{byte};
      return true;
    }
    std::string token;
    for (int c = peek(); is_number_char(c); c = peek()) {
      token += static_cast<char>(c);
      ++pos_;
    }
    return delegated(token, out);
  }

  bool literal(std::string_view word) {
    if (ensure(word.size()) < word.size() ||
        std::string_view(buffer_.data() + pos_, word.size()) != word) {
      return false;
    }
    pos_ += word.size();
    return true;
  }

  // The rest of an array after its first element, which did not fit a byte
  // list, as ordinary elements.
  bool elements_at(Json& out, std::size_t depth) {
    for (;;) {
      Json& item = out.get_ref<Json::array_t&>().emplace_back();
      if (!value_at(item, depth)) return false;
      skip_space();
      const int c = peek();
      if (c == ',') {
        ++pos_;
        skip_space();
        continue;
      }
      if (c != ']') return false;
      ++pos_;
      return true;
    }
  }

  bool array_at(Json& out, std::size_t depth) {
    ++pos_;
    pause();
    const std::size_t first = taken_.size();
    space_to_pending();
    if (peek() == ']') {
      resume();
      ++pos_;
      out = Json::array();
      return true;
    }
    bytes_.clear();
    for (std::size_t index = 0;; ++index) {
      std::uint8_t byte = 0;
      if (!small_number(byte)) break;
      taken_.byte(index, pending_);
      pending_.clear();
      bytes_.push_back(byte);
      space_to_pending();
      const int c = peek();
      if (c == ',') {
        pending_ += ',';
        ++pos_;
        space_to_pending();
        continue;
      }
      if (c != ']') return false;
      resume();
      ++pos_;
      out = Json::binary(std::move(bytes_));
      bytes_ = {};
      taken_.close_list(out.get_binary());
      return true;
    }
    // Something else than a byte: the list so far becomes ordinary elements.
    taken_.flatten(first, bytes_);
    resume();
    out = Json::array();
    auto& array = out.get_ref<Json::array_t&>();
    array.reserve(bytes_.size() + 1);
    for (const std::uint8_t b : bytes_) array.emplace_back(Json::number_unsigned_t{b});
    bytes_ = {};
    return elements_at(out, depth);
  }

  bool object_at(Json& out, std::size_t depth) {
    ++pos_;
    out = Json::object();
    skip_space();
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    std::set<std::string, std::less<>> keys;
    for (;;) {
      skip_space();
      std::string key;
      if (peek() != '"' || !string_at(key)) return false;
      if (!keys.insert(key).second) return false;
      skip_space();
      if (peek() != ':') return false;
      ++pos_;
      skip_space();
      Json& item = out.get_ref<Json::object_t&>().emplace(std::move(key), Json()).first->second;
      if (!value_at(item, depth)) return false;
      skip_space();
      const int c = peek();
      if (c == ',') {
        ++pos_;
        continue;
      }
      if (c != '}') return false;
      ++pos_;
      return true;
    }
  }

  bool value_at(Json& out, std::size_t depth) {
    switch (peek()) {
      case '{':
        return depth < kMaxDepth && object_at(out, depth + 1);
      case '[':
        return depth < kMaxDepth && array_at(out, depth + 1);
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
      default: {
        const int c = peek();
        if (c == '-' || (c >= '0' && c <= '9')) return number_at(out);
        return false;
      }
    }
  }

  std::istream& in_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;  // the next byte to take in
  std::size_t end_ = 0;  // the end of the bytes read into the buffer
  bool eof_ = false;
  bool failed_ = false;
  // Text from `mark_` to `pos_` is taken in but not yet in `taken_`.
  bool recording_ = true;
  std::size_t mark_ = 0;
  // While recording is paused: white space and commas taken in since the
  // last byte of the open list.
  std::string pending_;
  // The open byte list's bytes.
  std::vector<std::uint8_t> bytes_;
  TakenText taken_;
  Json root_;
  bool replaying_ = false;
  std::size_t replayed_ = 0;  // parts of `taken_` handed out again
  std::string scratch_;
};

// An input iterator over pieces of text handed out by a source, for
// nlohmann's parser.
class PieceIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // `next` answers the next byte (0..255) or -1 at the end.
  explicit PieceIterator(std::function<int()>* next = nullptr)
      : next_(next), current_(next ? (*next)() : -1) {}

  char operator*() const { return static_cast<char>(current_); }
  PieceIterator& operator++() {
    current_ = (*next_)();
    return *this;
  }
  bool operator==(const PieceIterator& other) const {
    return (current_ < 0) == (other.current_ < 0);
  }
  bool operator!=(const PieceIterator& other) const { return !(*this == other); }

 private:
  std::function<int()>* next_;
  int current_;
};

}  // namespace

Result<void> check_depth(std::string_view text) {
  DepthCheck depth;
  for (const char c : text) {
    if (!depth.take(c)) return Err(std::string(kTooDeepText));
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

namespace tarnix::json_strict {

Result<nlohmann::ordered_json> parse_strict_compact(std::istream& in, std::size_t chunk) {
  StreamReader reader(in, chunk);
  auto quick = reader.read();
  if (reader.failed()) return Err(std::string(kUnreadableText));
  if (quick) return std::move(*quick);

  // Refused text (or text the quick reader leaves alone): the full reader
  // decides over the whole text read again, the depth of all of it first.
  DepthCheck depth;
  bool too_deep = false;
  std::string_view piece;
  std::size_t at = 0;
  std::function<int()> next = [&]() -> int {
    while (at == piece.size()) {
      if (too_deep || !reader.next_piece(piece)) return -1;
      at = 0;
    }
    const char c = piece[at++];
    if (!depth.take(c)) {
      too_deep = true;
      return -1;
    }
    return static_cast<unsigned char>(c);
  };
  CompactBuilder builder;
  const bool parsed = nlohmann::ordered_json::sax_parse(
      PieceIterator(&next), PieceIterator(), &builder, nlohmann::ordered_json::input_format_t::json,
      /*strict=*/true, /*ignore_comments=*/false);
  while (!too_deep && next() >= 0) {
  }
  if (too_deep) return Err(std::string(kTooDeepText));
  if (reader.failed()) return Err(std::string(kUnreadableText));
  if (!parsed) return Err(builder.error().value_or("JSON parse failed"));
  return std::move(builder.result());
}

}  // namespace tarnix::json_strict
