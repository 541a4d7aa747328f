#include "util/json_strict.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnix::json_strict {
namespace {

// Where the value of each key of an object being read goes. Appending is
// the reader's own business: nlohmann's ordered object searches all its
// keys before each insertion, which would make reading an object cost the
// square of its key count. An ordered object's keys are looked up here in
// constant time (a small object by searching it, a larger one through a
// hash table of the positions of its keys), so that a repeated key is
// refused and every other is appended at the end.
class OrderedKeySlots {
 public:
  using Json = nlohmann::ordered_json;

  explicit OrderedKeySlots(Json::object_t& object) : object_(&object) {}

  // The slot of `key`, appended (null) at the object's end with the key
  // moved into it; none, and `key` left as it was, when the object holds
  // the key already.
  Json* add(std::string& key) {
    if (object_->size() < kSearchedUpTo) {
      for (const auto& [held, value] : *object_) {
        if (held == key) return nullptr;
      }
      Json& slot = object_->emplace_back(std::move(key), Json()).second;
      if (object_->size() == kSearchedUpTo) index_all();
      return &slot;
    }
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
    if (holds(key, hash)) return nullptr;
    Json& slot = object_->emplace_back(std::move(key), Json()).second;
    if (object_->size() * 2 > slots_.size()) grow();
    place(slots_, entry(object_->size() - 1, hash));
    return &slot;
  }

 private:
  static constexpr std::size_t kSearchedUpTo = 16;

  // A table entry: the key's hash in the high half (compared before the
  // key itself, so that a lookup touches the object only for a likely
  // match) and its position + 1 in the low half; 0 for an empty entry.
  static std::uint64_t entry(std::size_t index, std::uint32_t hash) {
    return (std::uint64_t{hash} << 32) | static_cast<std::uint32_t>(index + 1);
  }
  static std::uint32_t hash_of(std::uint64_t entry) {
    return static_cast<std::uint32_t>(entry >> 32);
  }

  bool holds(std::string_view key, std::uint32_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const std::uint64_t found = slots_[at];
      if (found == 0) return false;
      if (hash_of(found) != hash) continue;
      const auto index = static_cast<std::ptrdiff_t>((found & 0xffffffffu) - 1);
      if (object_->begin()[index].first == key) return true;
    }
  }

  static void place(std::vector<std::uint64_t>& table, std::uint64_t item) {
    const std::size_t mask = table.size() - 1;
    std::size_t at = hash_of(item) & mask;
    while (table[at] != 0) at = (at + 1) & mask;
    table[at] = item;
  }

  // The first table, of the keys so far: at most a quarter full.
  void index_all() {
    slots_.assign(kSearchedUpTo * 4, 0);
    for (std::size_t i = 0; i < object_->size(); ++i) {
      const auto hash =
          static_cast<std::uint32_t>(std::hash<std::string_view>{}(object_->begin()[i].first));
      place(slots_, entry(i, hash));
    }
  }

  // A table twice as large once this one is half full, from the entries
  // alone.
  void grow() {
    std::vector<std::uint64_t> larger(slots_.size() * 2, 0);
    for (const std::uint64_t item : slots_) {
      if (item != 0) place(larger, item);
    }
    slots_ = std::move(larger);
  }

  Json::object_t* object_;
  std::vector<std::uint64_t> slots_;
};

// The same for a sorted object (nlohmann::json), whose own insertion
// finds a repeated key in logarithmic time.
class SortedKeySlots {
 public:
  using Json = nlohmann::json;

  explicit SortedKeySlots(Json::object_t& object) : object_(&object) {}

  Json* add(std::string& key) {
    const auto at = object_->lower_bound(key);
    if (at != object_->end() && at->first == key) return nullptr;
    return &object_->emplace_hint(at, std::move(key), Json())->second;
  }

 private:
  Json::object_t* object_;
};

template <class Json>
using KeySlots = std::conditional_t<std::is_same_v<Json, nlohmann::ordered_json>, OrderedKeySlots,
                                    SortedKeySlots>;

// Builds a value from parse events as nlohmann's own builder does, refusing
// duplicate keys, in time linear in the text. With `Bytes` set, the
// elements of an array that holds only small unsigned integers are
// collected into a byte buffer (a binary value).
template <class Json, bool Bytes>
class StrictBuilder {
 public:
  Json& result() { return root_; }
  const std::optional<std::string>& error() const { return error_; }

  bool null() { return value(Json(nullptr)); }
  bool boolean(bool v) { return value(Json(v)); }
  bool number_integer(typename Json::number_integer_t v) { return value(Json(v)); }
  bool number_unsigned(typename Json::number_unsigned_t v) {
    if constexpr (Bytes) {
      if (bytes_ && v <= 255) {
        bytes_->push_back(static_cast<std::uint8_t>(v));
        return true;
      }
    }
    return value(Json(v));
  }
  bool number_float(typename Json::number_float_t v, const typename Json::string_t&) {
    return value(Json(v));
  }
  bool string(typename Json::string_t& v) { return value(Json(std::move(v))); }
  bool binary(typename Json::binary_t& v) { return value(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    Json* object = place(Json::object());
    stack_.push_back(object);
    keys_.emplace_back(object->template get_ref<typename Json::object_t&>());
    return true;
  }
  bool key(typename Json::string_t& k) {
    pending_ = keys_.back().add(k);
    if (pending_ == nullptr) {
      error_ = "duplicate field `" + k + "`";
      return false;
    }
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
    if constexpr (Bytes) bytes_.emplace();
    return true;
  }
  bool end_array() {
    if constexpr (Bytes) {
      if (bytes_ && !bytes_->empty()) *stack_.back() = Json::binary(std::move(*bytes_));
      bytes_.reset();
    }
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
    if constexpr (Bytes) {
      if (!bytes_) return;
      Json& array = *stack_.back();
      array.template get_ref<typename Json::array_t&>().reserve(bytes_->size() + 1);
      for (const std::uint8_t b : *bytes_) {
        array.push_back(Json(typename Json::number_unsigned_t{b}));
      }
      bytes_.reset();
    }
  }

  // Puts `v` where the parser stands: the root, the open array's end, or
  // the slot of the open object's last key. Answers where it went.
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
    *pending_ = std::move(v);
    return pending_;
  }

  bool value(Json v) {
    place(std::move(v));
    return true;
  }

  Json root_;
  std::vector<Json*> stack_;
  std::vector<KeySlots<Json>> keys_;
  Json* pending_ = nullptr;
  // The bytes of the innermost open array while it holds nothing else.
  std::optional<std::vector<std::uint8_t>> bytes_;
  std::optional<std::string> error_;
};

// Reads `text` whole with a StrictBuilder: the value, or the first
// duplicate key's or nlohmann's error text.
template <class Json, bool Bytes>
Result<Json> build_strict(std::string_view text) {
  StrictBuilder<Json, Bytes> builder;
  const bool parsed =
      Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                      /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed) return Err(ErrorKind::InvalidInput, builder.error().value_or("JSON parse failed"));
  return std::move(builder.result());
}

template <class Json>
Result<Json> parse_checked(std::string_view text) {
  TARNIX_CHECK(check_depth(text));
  return build_strict<Json, false>(text);
}

// A quick reader for the common case of parse_strict_compact: well-formed
// text without duplicate keys. Byte lists, plain ASCII strings and small
// numbers are read here directly; any other string or number token is
// handed to nlohmann's parser alone, so that its value (escapes, UTF-8
// checks, number forms) is exactly what the full reader makes. Anything it
// does not accept (a syntax error, a duplicate key) makes it give up, and the
// full reader (StrictBuilder) then gives the answer and its error text. The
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
    OrderedKeySlots keys(out.get_ref<Json::object_t&>());
    for (;;) {
      skip_space();
      std::string key;
      if (pos_ >= text_.size() || text_[pos_] != '"' || !string_at(key)) return false;
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != ':') return false;
      ++pos_;
      skip_space();
      Json* item = keys.add(key);
      if (item == nullptr || !value_at(*item)) return false;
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

// The reader of parse_strict_compact for a text read from a stream a piece
// at a time: what QuickReader is for a whole text, never holding the whole
// text. A byte list's numbers go straight into a byte buffer of the reader's
// own as they are read; the value holds a numbered placeholder for it until
// the whole text has been read.
//
// It keeps what it has taken in, so that a text it gives up on can be handed
// whole to the in-memory reader: the text itself, except that a run of a
// byte list's numbers separated by plain commas is kept as the run's place
// in its byte buffer. Everything the record refers to belongs to the reader.
class StreamReader {
 public:
  using Json = nlohmann::ordered_json;

  StreamReader(std::istream& in, std::size_t chunk)
      : in_(in), buffer_(std::max<std::size_t>(chunk, 1) + kLookahead) {}

  // The value, or nothing when the text is refused or the reader gives up on
  // it (failed() tells a stream that could not be read).
  std::optional<Json> read() {
    Json root;
    skip_space();
    if (!value_at(root, 0)) return std::nullopt;
    skip_space();
    if (ensure(1) != 0) return std::nullopt;
    take_byte_lists(root);
    return root;
  }

  bool failed() const { return failed_; }

  // After read() gave up: the whole text, what was taken in and then the
  // rest of the stream.
  std::string whole_text() {
    std::string text;
    for (const Segment& segment : record_) {
      if (segment.list == kNoList) {
        text += segment.text;
        continue;
      }
      const auto& bytes = lists_[segment.list];
      for (std::size_t i = 0; i < segment.count; ++i) {
        if (i > 0) text += ',';
        append_number(text, bytes[segment.start + i]);
      }
    }
    if (recording_) {
      text.append(buffer_.data() + mark_, pos_ - mark_);
    } else {
      text += pending_;
    }
    text.append(buffer_.data() + pos_, end_ - pos_);
    record_ = {};
    lists_ = {};
    pos_ = end_ = mark_ = 0;
    while (!eof_) {
      fill();
      text.append(buffer_.data(), end_);
      pos_ = end_ = 0;
    }
    return text;
  }

 private:
  // The most bytes looked at ahead of the current one.
  static constexpr std::size_t kLookahead = 8;
  static constexpr std::size_t kNoList = static_cast<std::size_t>(-1);

  // A piece of the text taken in: plain text, or numbers start ..
  // start+count-1 of byte buffer `list`, separated by commas.
  struct Segment {
    std::string text;
    std::size_t list = kNoList;
    std::size_t start = 0;
    std::size_t count = 0;
  };

  static void append_number(std::string& out, std::uint8_t value) {
    if (value >= 100) out += static_cast<char>('0' + value / 100);
    if (value >= 10) out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
  }

  void record_text(const char* data, std::size_t size) {
    if (size == 0) return;
    if (record_.empty() || record_.back().list != kNoList) record_.emplace_back();
    record_.back().text.append(data, size);
  }

  // Reads more of the stream into the buffer, keeping the bytes not yet
  // taken in (and recording those taken in since the mark).
  void fill() {
    if (eof_) return;
    if (recording_) record_text(buffer_.data() + mark_, pos_ - mark_);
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

  // The bytes in view from the current one: at least `n` unless the text
  // ends first.
  std::size_t ensure(std::size_t n) {
    while (end_ - pos_ < n && !eof_) fill();
    return end_ - pos_;
  }

  int peek() { return ensure(1) == 0 ? -1 : static_cast<unsigned char>(buffer_[pos_]); }

  // Recording stops inside a byte list, whose numbers are kept as bytes and
  // whose separators are kept in `pending_`, and starts again after it.
  void pause() {
    record_text(buffer_.data() + mark_, pos_ - mark_);
    recording_ = false;
    pending_.clear();
  }
  void resume() {
    record_text(pending_.data(), pending_.size());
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

  bool literal(std::string_view word, Json value, Json& out) {
    if (ensure(word.size()) < word.size() ||
        std::string_view(buffer_.data() + pos_, word.size()) != word) {
      return false;
    }
    pos_ += word.size();
    out = std::move(value);
    return true;
  }

  // Byte `index` of byte list `list`, the separators before it being
  // `pending_`: a plain comma extends the run of the number before it.
  void add_byte(std::size_t list, std::size_t index, std::uint8_t byte) {
    lists_[list].push_back(byte);
    if (index > 0 && pending_.size() == 1 && pending_[0] == ',' && record_.back().list == list &&
        record_.back().start + record_.back().count == index) {
      ++record_.back().count;
    } else {
      record_text(pending_.data(), pending_.size());
      record_.push_back(Segment{{}, list, index, 1});
    }
    pending_.clear();
  }

  // After a byte of list `list` whose run ends the record: the plainest
  // continuation (",7", ",42", ",255") read straight from the buffer, as
  // many times as it comes. Anything else is left to the general steps.
  void take_plain_bytes(std::size_t list) {
    if (end_ - pos_ < kLookahead) return;
    auto& bytes = lists_[list];
    const char* const begin = buffer_.data();
    const char* at = begin + pos_;
    const char* const stop = begin + end_ - 5;
    std::size_t taken = 0;
    while (at < stop && at[0] == ',') {
      const unsigned d0 = static_cast<unsigned char>(at[1]) - '0';
      if (d0 > 9) break;
      unsigned value = d0;
      std::size_t digits = 1;
      const unsigned d1 = static_cast<unsigned char>(at[2]) - '0';
      if (d1 <= 9) {
        if (d0 == 0) break;
        value = value * 10 + d1;
        digits = 2;
        const unsigned d2 = static_cast<unsigned char>(at[3]) - '0';
        if (d2 <= 9) {
          value = value * 10 + d2;
          digits = 3;
          if (value > 255) break;
        }
      }
      if (is_number_char(static_cast<unsigned char>(at[1 + digits]))) break;
      bytes.push_back(static_cast<std::uint8_t>(value));
      at += 1 + digits;
      ++taken;
    }
    record_.back().count += taken;
    pos_ = static_cast<std::size_t>(at - begin);
  }

  // The rest of an array whose elements are not all bytes, from the first
  // that is not, as ordinary elements.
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
    space_to_pending();
    if (peek() == ']') {
      resume();
      ++pos_;
      out = Json::array();
      return true;
    }
    const std::size_t list = lists_.size();
    lists_.emplace_back();
    for (std::size_t index = 0;; ++index) {
      std::uint8_t byte = 0;
      if (!small_number(byte)) break;
      add_byte(list, index, byte);
      take_plain_bytes(list);
      index = lists_[list].size() - 1;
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
      auto& bytes = lists_[list];
      // Growth by doubling may leave a third of the buffer unused.
      if (bytes.capacity() - bytes.size() > bytes.size() / 8) bytes.shrink_to_fit();
      out = Json::binary({}, list);
      return true;
    }
    // Something else than a byte: the list so far becomes ordinary
    // elements (the record still refers to its bytes).
    resume();
    out = Json::array();
    auto& array = out.get_ref<Json::array_t&>();
    array.reserve(lists_[list].size() + 1);
    for (const std::uint8_t b : lists_[list]) array.emplace_back(Json::number_unsigned_t{b});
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
    OrderedKeySlots keys(out.get_ref<Json::object_t&>());
    for (;;) {
      skip_space();
      std::string key;
      if (peek() != '"' || !string_at(key)) return false;
      skip_space();
      if (peek() != ':') return false;
      ++pos_;
      skip_space();
      Json* item = keys.add(key);
      if (item == nullptr || !value_at(*item, depth)) return false;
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
    const int c = peek();
    switch (c) {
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
        return literal("true", true, out);
      case 'f':
        return literal("false", false, out);
      case 'n':
        return literal("null", nullptr, out);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number_at(out);
        return false;
    }
  }

  // Puts every byte list's bytes in place of its placeholder.
  void take_byte_lists(Json& value) {
    if (value.is_binary()) {
      auto& binary = value.get_binary();
      if (binary.has_subtype()) {
        static_cast<std::vector<std::uint8_t>&>(binary) = std::move(lists_[binary.subtype()]);
        binary.clear_subtype();
      }
    } else if (value.is_array()) {
      for (auto& item : value.get_ref<Json::array_t&>()) take_byte_lists(item);
    } else if (value.is_object()) {
      for (auto& [key, item] : value.get_ref<Json::object_t&>()) take_byte_lists(item);
    }
  }

  std::istream& in_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;  // the next byte to take in
  std::size_t end_ = 0;  // the end of the bytes read into the buffer
  bool eof_ = false;
  bool failed_ = false;
  // While recording, the text from `mark_` to `pos_` is taken in but not yet
  // in `record_`.
  bool recording_ = true;
  std::size_t mark_ = 0;
  // While recording is paused: the white space and comma taken in since the
  // last byte of the open list.
  std::string pending_;
  std::vector<Segment> record_;
  // Every byte list's bytes, numbered in the order the lists begin.
  std::vector<std::vector<std::uint8_t>> lists_;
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
        if (++depth > kMaxDepth) return Err(ErrorKind::Refused, std::string(kTooDeepText));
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
  return build_strict<nlohmann::ordered_json, true>(text);
}

Result<nlohmann::ordered_json> parse_strict_compact(std::istream& in, std::size_t chunk) {
  StreamReader reader(in, chunk);
  auto quick = reader.read();
  if (reader.failed()) return Err(ErrorKind::Io, std::string(kUnreadableText));
  if (quick) return std::move(*quick);
  // Refused text (or text the quick path leaves alone): the whole text goes
  // to the in-memory reader, which gives the answer and its error text.
  const std::string text = reader.whole_text();
  if (reader.failed()) return Err(ErrorKind::Io, std::string(kUnreadableText));
  return parse_strict_compact(text);
}

}  // namespace tarnix::json_strict
