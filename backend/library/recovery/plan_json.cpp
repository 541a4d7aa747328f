/*
 * Converts plan fields between memory and the JSON text kept in the journal. Paths take one of two
 * forms depending on whether their bytes are valid UTF-8, and the path reader accepts both. Broken
 * input gives a discarded value, no kind or an error result, which callers can test without
 * catching exceptions.
 */
#include "library/recovery/plan_json.h"

#include <utility>

#include "platform/sha256.h"
#include "util/utf8.h"

namespace tarnix::library::recovery::plan_json {

namespace {

// Upper-case digits give -1 too, since the stored form is lower-case.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

StoredJson object_of_kind(std::string_view kind) {
  StoredJson out = StoredJson::object();
  out["kind"] = std::string(kind);
  return out;
}

StoredJson path_value(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (utf8::is_valid(bytes)) return bytes;
  // JSON text must be UTF-8, so other bytes go in as hex: the letter a followed by byte 0xFF is
  // stored as "61ff".
  return StoredJson{{"bytes", platform::sha256::hex(bytes)}};
}

StoredJson paths_value(const std::vector<std::filesystem::path>& paths) {
  StoredJson out = StoredJson::array();
  for (const auto& path : paths) out.push_back(path_value(path));
  return out;
}

std::string dump(const StoredJson& plan) {
  // The library's default handler throws on invalid UTF-8; `replace` avoids that. The indent of -1
  // keeps the text on one line.
  return plan.dump(-1, ' ', false, StoredJson::error_handler_t::replace);
}

json::Json parse(std::string_view text) {
  return json::Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

std::optional<std::string> kind_of(const json::Json& plan) {
  // A discarded value from parse is not an object, so it is caught here.
  if (!plan.is_object()) return std::nullopt;
  const auto it = plan.find("kind");
  if (it == plan.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<std::filesystem::path> Stored<std::filesystem::path>::read(const json::Json& value) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    if (text.empty()) return Err(std::string("empty path"));
    return std::filesystem::path(std::move(text));
  }
  const json::Json* hex = nullptr;
  if (value.is_object()) {
    const auto it = value.find("bytes");
    if (it != value.end() && it->is_string()) hex = &*it;
  }
  if (hex == nullptr) return Err(json::invalid_type(value, "a path"));
  const auto& digits = hex->get_ref<const std::string&>();
  // The even length is what makes digits[i + 1] valid on every pass of the loop.
  if (digits.empty() || digits.size() % 2 != 0) return Err(std::string("bad path bytes"));
  std::string bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = hex_digit(digits[i]);
    const int low = hex_digit(digits[i + 1]);
    if (high < 0 || low < 0) return Err(std::string("bad path bytes"));
    // For "c3" this is 12 * 16 + 3 = 195, and the cast keeps it as the single byte 0xC3.
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return std::filesystem::path(std::move(bytes));
}

}  // namespace tarnix::library::recovery::plan_json
