// libFuzzer target: any text as a SKILL.md. The front matter reader never
// fails or throws; every value it gives is non-empty, trimmed, one line and,
// from valid UTF-8, valid UTF-8; nothing after the closing line counts; and
// a head cut in the middle of a line reads as the text before that line.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "records/frontmatter.h"
#include "util/utf8.h"

namespace {

using tarnix::records::SkillMetadata;

void require(bool holds) {
  if (!holds) std::abort();
}

void check_value(const std::optional<std::string>& value, bool valid_text) {
  if (!value) return;
  require(!value->empty());
  require(value->find('\n') == std::string::npos);
  require(tarnix::utf8::trim(*value) == *value);
  if (valid_text) require(tarnix::utf8::is_valid(*value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnix::records;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const SkillMetadata meta = parse_frontmatter(text);
  const bool valid_text = tarnix::utf8::is_valid(text);
  for (const auto* value : {&meta.name, &meta.slug, &meta.icon, &meta.description, &meta.version}) {
    check_value(*value, valid_text);
  }

  require(parse_frontmatter_head(text, true) == meta);
  // A closing line ends the front matter: lines after it change nothing.
  require(parse_frontmatter(text + "\n---\nname: after the end\nversion: 9\n") == meta);
  // A head whose cut shortened its last line reads as the lines before it.
  const std::string lines = text.empty() || text.back() == '\n' ? text : text + "\n";
  require(parse_frontmatter_head(lines + "name: cut", false) == parse_frontmatter(lines));
  return 0;
}
