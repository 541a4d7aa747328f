// libFuzzer target: any text as an IPC call's arguments or a service's
// answer. The strict readers agree with one another (the same values, the
// same refusals with the same texts, from a stream read in pieces as from
// memory), and a value they accept is written out and read back the same.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/json_strict.h"

namespace {

using Ordered = nlohmann::ordered_json;

void require(bool holds) {
  if (!holds) std::abort();
}

// Infinity (a number such as 1e999) is written as null: only values of
// finite numbers can come back the same.
bool finite(const Ordered& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_array() || value.is_object()) {
    for (const auto& item : value) {
      if (!finite(item)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnix;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto ordered = json_strict::parse_strict_ordered(text);
  const auto plain = json_strict::parse_strict(text);
  const auto compact = json_strict::parse_strict_compact(text);
  // A small piece size moves the stream reader's piece boundaries over
  // every token.
  std::istringstream stream{std::string(text)};
  const auto streamed = json_strict::parse_strict_compact(stream, 1 + size % 7);

  require(plain.has_value() == ordered.has_value());
  require(compact.has_value() == ordered.has_value());
  require(streamed.has_value() == ordered.has_value());
  if (!ordered) {
    require(plain.error().text() == ordered.error().text());
    require(compact.error().text() == ordered.error().text());
    require(streamed.error().text() == ordered.error().text());
    return 0;
  }
  require(*plain == nlohmann::json(*ordered));
  require(json::expand_byte_strings(*compact) == *ordered);
  require(*streamed == *compact);

  if (finite(*ordered)) {
    const auto again = json_strict::parse_strict_ordered(ordered->dump());
    require(again.has_value() && *again == *ordered);
  }
  return 0;
}
