/*
 * Pulls one top-level value, "declaredIcon", out of a manifest's JSON text with a streaming
 * reader, so that no document tree is built. The parser reports each token to the reader; a
 * matching key arms a flag that the next value event consumes, and a callback that returns false
 * stops the parse. The reader's end state becomes a projection or the first error text, which
 * declared_icon_of() then flattens, so that its callers cannot tell a broken manifest from a
 * missing icon.
 */
#include "library/view/declared_icon.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "util/utf8.h"

namespace tarnix::library::view {

namespace {

// Reads the top-level "declaredIcon" of one JSON object and skips the rest.
class DeclaredIconReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return scalar(std::nullopt); }
  bool boolean(bool) override { return other_value("boolean"); }
  bool number_integer(number_integer_t) override { return other_value("integer"); }
  bool number_unsigned(number_unsigned_t) override { return other_value("integer"); }
  bool number_float(number_float_t, const string_t&) override { return other_value("float"); }
  bool binary(binary_t&) override { return other_value("bytes"); }
  bool string(string_t& value) override { return scalar(value); }
  bool start_object(std::size_t) override { return open("map"); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open("sequence"); }
  bool end_array() override { return close(); }
  // Depth 1 is the inside of the root object: in {"a":{"declaredIcon":"x"}} the inner key arrives
  // at depth 2 and is passed over.
  bool key(string_t& name) override {
    if (depth_ != 1 || name != "declaredIcon") return true;
    if (seen_) return fail("duplicate field `declaredIcon`");
    seen_ = true;
    capture_ = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    return fail(error.what());
  }

  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& icon() const { return icon_; }

 private:
  // The first text wins, and the false returned here ends the parse.
  bool fail(std::string text) {
    if (!error_) error_ = std::move(text);
    return false;
  }
  bool invalid(std::string_view found, std::string_view expected) {
    return fail("invalid type: " + std::string(found) + ", expected " + std::string(expected));
  }
  bool scalar(std::optional<std::string> value) {
    if (depth_ == 0) return invalid("a scalar", "struct DeclaredIconProjection");
    if (capture_) {
      capture_ = false;
      icon_ = std::move(value);
    }
    return true;
  }
  bool other_value(std::string_view found) {
    if (depth_ == 0) return invalid(found, "struct DeclaredIconProjection");
    if (capture_) return invalid(found, "a string");
    return true;
  }
  // Both checks come before the depth grows. A container given as the icon's value is refused
  // while capture_ is still set, so the flag never carries over into nested values.
  bool open(std::string_view found) {
    if (depth_ == 0 && found != "map") return invalid(found, "struct DeclaredIconProjection");
    if (capture_) return invalid(found, "a string");
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool seen_ = false;
  bool capture_ = false;
  std::optional<std::string> icon_;
  std::optional<std::string> error_;
};

}  // namespace

Result<DeclaredIconProjection> DeclaredIconProjection::parse(std::string_view manifest_json) {
  DeclaredIconReader reader;
  // The last argument asks for strict parsing: anything but white space after the root object is
  // an error.
  const bool parsed =
      nlohmann::json::sax_parse(manifest_json, &reader, nlohmann::json::input_format_t::json, true);
  if (!parsed || reader.error()) {
    return Err(reader.error().value_or(std::string("invalid manifest JSON")));
  }
  return DeclaredIconProjection{reader.icon()};
}

std::optional<std::string> declared_icon_of(std::string_view manifest_json) {
  auto projection = DeclaredIconProjection::parse(manifest_json);
  // A null value and an absent key both parse successfully with no icon, hence the second test.
  if (!projection || !projection->declared_icon) return std::nullopt;
  if (utf8::trim(*projection->declared_icon).empty()) return std::nullopt;
  return std::move(projection->declared_icon);
}

}  // namespace tarnix::library::view
