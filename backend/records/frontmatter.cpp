#include "records/frontmatter.h"

#include <vector>

#include "util/utf8.h"

namespace tarnix::records {

namespace {

// The lines of `text`: split at "\n", one "\r" ending a line dropped, a last
// line without "\n" kept, no line for an empty text.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool is_quote(char c) {
  return c == '"' || c == '\'';
}

// The value after the key's colon: trimmed, stripped of quote characters at
// both ends (any number, matched or not), trimmed again.
std::string clean_value(std::string_view raw) {
  std::string value = utf8::trim(raw);
  std::size_t begin = 0;
  std::size_t end = value.size();
  while (begin < end && is_quote(value[begin])) ++begin;
  while (end > begin && is_quote(value[end - 1])) --end;
  return utf8::trim(std::string_view(value).substr(begin, end - begin));
}

std::optional<std::string>* field_for(SkillMetadata& meta, std::string_view key) {
  if (key == "name") return &meta.name;
  if (key == "slug") return &meta.slug;
  if (key == "icon") return &meta.icon;
  if (key == "description") return &meta.description;
  if (key == "version") return &meta.version;
  return nullptr;
}

}  // namespace

SkillMetadata parse_frontmatter(std::string_view text) {
  SkillMetadata meta;
  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.empty() || utf8::trim(lines.front()) != "---") return meta;

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (utf8::trim(line) == "---") break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::optional<std::string>* field = field_for(meta, utf8::trim(line.substr(0, colon)));
    if (field == nullptr) continue;
    std::string value = clean_value(line.substr(colon + 1));
    if (!value.empty()) *field = std::move(value);
  }
  return meta;
}

SkillMetadata parse_frontmatter_head(std::string_view head, bool whole) {
  if (!whole) {
    const std::size_t last = head.rfind('\n');
    head = last == std::string_view::npos ? std::string_view() : head.substr(0, last + 1);
  }
  return parse_frontmatter(head);
}

}  // namespace tarnix::records
