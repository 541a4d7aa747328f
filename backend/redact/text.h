// The detector's reading of text: classes of ASCII characters asked of
// every byte, and the small comparisons every rule makes.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tarnix::redact::detail {

constexpr std::string_view kMarker = "[redacted]";

// Longest key a key/value rule looks back over, and longest scheme name.
constexpr std::size_t kMaxKeyLength = 64;

constexpr std::size_t kMaxSchemeLength = 32;

// Longest local part of an e-mail address.
constexpr std::size_t kMaxLocalPartLength = 64;

constexpr std::size_t npos = std::string_view::npos;

// Classes of ASCII characters, looked up rather than compared: the scan
// asks them of every byte.
enum CharClass : std::uint8_t {
  kAlphaClass = 1,
  kDigitClass = 2,
  kShapeClass = 4,   // letters, digits, '_', '-', '.'
  kRandomClass = 8,  // letters, digits, '_', '-', '+'
  kBase64UrlClass = 16,
};

constexpr std::array<std::uint8_t, 256> char_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t cls = 0;
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (alpha) cls |= kAlphaClass;
    if (digit) cls |= kDigitClass;
    if (alpha || digit || c == '_' || c == '-') cls |= kShapeClass | kRandomClass | kBase64UrlClass;
    if (c == '.') cls |= kShapeClass;
    if (c == '+') cls |= kRandomClass;
    classes[static_cast<std::size_t>(c)] = cls;
  }
  return classes;
}

constexpr std::array<std::uint8_t, 256> kCharClasses = char_classes();

inline bool has_class(char c, std::uint8_t cls) {
  return (kCharClasses[static_cast<unsigned char>(c)] & cls) != 0;
}

constexpr struct {
  bool operator()(char c) const { return has_class(c, kAlphaClass); }
} is_alpha;

constexpr struct {
  bool operator()(char c) const { return has_class(c, kAlphaClass | kDigitClass); }
} is_alnum;

constexpr struct {
  bool operator()(char c) const { return c >= 'A' && c <= 'Z'; }
} is_upper;

constexpr struct {
  bool operator()(char c) const { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
} is_lower_or_digit;

inline char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

inline bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(text[at + i]) != word[i]) return false;
  return true;
}

// Whether `text` holds `word` at `at`.
inline bool has_at(std::string_view text, std::size_t at, std::string_view word) {
  return at <= text.size() && text.size() - at >= word.size() &&
         text.substr(at, word.size()) == word;
}

// Whether `text` holds the literal `word` at `at`.
template <std::size_t N>
bool has_at(std::string_view text, std::size_t at, const char (&word)[N]) {
  constexpr std::size_t size = N - 1;
  return at <= text.size() && text.size() - at >= size &&
         std::memcmp(text.data() + at, word, size) == 0;
}

// The end of the run of characters satisfying `pred` that starts at `from`.
template <class Pred>
std::size_t run_end(std::string_view text, std::size_t from, Pred pred) {
  while (from < text.size() && pred(text[from])) ++from;
  return from;
}

}  // namespace tarnix::redact::detail
