// libFuzzer target: any text as what goes into a diagnostics bundle. The
// input's first line is the home directory (when it starts with "/"), the
// rest the text. Redaction never fails or throws, its output stays within a
// bound of its input's length, redacting its output again changes nothing,
// passing over the lines that hold nothing but the home folder and paths
// gives what every rule on every line gives,
// redacting it in parts as a large text is gives the same bytes,
// a password or a random token on a line of its own after any text is taken
// out (and contains_secret() sees it), and so is the value of a credential
// member added to any JSON object.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "redact/redact.h"
#include "util/json_strict.h"

namespace {

using namespace tarnix;

constexpr std::string_view kSecret = "Qz7vTk3pWm9x";
// A token known only by its randomness.
constexpr std::string_view kToken = "Xk9Lm2Qv7Rt4Wz8Pn3Hs6Jd5Yb";

void require(bool holds) {
  if (!holds) std::abort();
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> home;
  const std::size_t line_end = input.find('\n');
  if (!input.empty() && input.front() == '/' && line_end != std::string_view::npos) {
    home = std::string(input.substr(0, line_end));
    input.remove_prefix(line_end + 1);
  }

  const std::string out = redact::redact_text(input, home);
  // Each replacement ("[redacted]", "<home>", "<path>") stands for at least
  // one byte of the input, with at most its quotes added.
  require(out.size() <= 12 * input.size() + 16);
  require(redact::redact_text(out, home) == out);
  // Lines only the home folder and path rules change, passed over by the
  // others, read as every rule on every line reads them.
  require(redact::redact_text_every_rule(input, home) == out);
  // Cut into parts at the line starts a large text is cut at, it reads the
  // same.
  require(redact::redact_text_in_parts(input, home, 2 + input.size() % 7) == out);

  // The home line holds no line break: it cannot reach into a line after
  // the text.
  const std::string planted = std::string(input) + "\npassword=" + std::string(kSecret) + "\n";
  const std::string planted_out = redact::redact_text(planted, home);
  require(count(planted_out, kSecret) <= count(input, kSecret));
  require(redact::contains_secret(planted));

  const std::string with_token = std::string(input) + "\n" + std::string(kToken) + "\n";
  require(count(redact::redact_text(with_token, home), kToken) <= count(input, kToken));

  auto value = json_strict::parse_strict(input);
  if (value && value->is_object()) {
    const std::size_t before = count(value->dump(), kSecret);
    (*value)["apiToken"] = std::string(kSecret);
    redact::redact_json_value(*value, home);
    require(count(value->dump(), kSecret) <= before);
  }
  return 0;
}
