// Compact JSON text written straight into a string, exactly as
// json::Json::dump writes the same value (keys in the order given), for
// answers too large to build as one value first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix::json {

class JsonText {
 public:
  explicit JsonText(std::string& out) : out_(out) {}

  void open_object() {
    comma();
    out_ += '{';
    first_ = true;
  }
  void close_object() {
    out_ += '}';
    first_ = false;
  }
  void open_array() {
    comma();
    out_ += '[';
    first_ = true;
  }
  void close_array() {
    out_ += ']';
    first_ = false;
  }
  // The next value's key.
  void key(std::string_view name) {
    comma();
    out_ += '"';
    out_ += name;
    out_ += "\":";
    first_ = true;
  }
  // A string value, escaped as the JSON library escapes it (invalid UTF-8
  // replaced by U+FFFD).
  void text(std::string_view value);
  void text(const std::string& value) { text(std::string_view(value)); }
  void text(const std::optional<std::string>& value) {
    if (value) {
      text(*value);
    } else {
      null();
    }
  }
  void number(std::uint64_t value) {
    comma();
    out_ += std::to_string(value);
  }
  void number(const std::optional<std::uint64_t>& value) {
    if (value) {
      number(*value);
    } else {
      null();
    }
  }
  // A value given as its compact JSON text, written as it stands.
  void raw(std::string_view value) {
    comma();
    out_ += value;
  }
  void null() {
    comma();
    out_ += "null";
  }
  void texts(const std::vector<std::string>& values) {
    open_array();
    for (const auto& value : values) text(value);
    close_array();
  }

 private:
  // A separator before every value or key but the first of its container.
  void comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }

  std::string& out_;
  bool first_ = true;
};

}  // namespace tarnix::json
