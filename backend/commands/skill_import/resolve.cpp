/*
 * Finds import sources in freely pasted text. A Resolution runs its passes over one text: install
 * and clone commands first, then addresses, and two fallbacks only while no source was found.
 * Passes search a lower-cased copy but cut tokens from the original, so names keep their spelling.
 * Every source goes through add(), which drops repeats, so the earliest pass to find one decides
 * its place and spelling.
 */
#include "commands/skill_import/resolve.h"

#include <set>
#include <string>
#include <vector>

#include "commands/skill_import/hosts.h"
#include "commands/skill_import/rules.h"
#include "util/utf8.h"

namespace tarnix::commands::skill_import {

namespace {

using ipc::Invocation;
using ipc::Mode;
using json::Json;

// Decodes the code point at `i` (advancing `i`); an invalid byte decodes as
// itself so it is never taken for white space.
char32_t decode_at(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // The lead byte's top bits give the length: 110 means 2, 1110 means 3, 11110 means 4. A stray
  // continuation byte or any other lead gives 0.
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  // Handles ASCII, bad lead bytes and sequences cut off by the end of the text. Exactly one byte
  // is consumed, so a scan always moves on.
  if (length <= 1 || i + length > text.size()) {
    ++i;
    return lead < 0x80 ? lead : 0xFFFD;
  }
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E3 80 80
  // starts as 3, becomes 0xC0 and then 0x3000, the ideographic space, so such a space also
  // separates tokens.
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return cp;
}

bool white_at(std::string_view text, std::size_t i, std::size_t& next) {
  // `next` ends up past the code point whether it is white space or not; the loops below rely on
  // that to step by whole characters.
  next = i;
  return utf8::is_white_space(decode_at(text, next));
}

// The first token of text[from, to): [start, end), or nothing.
std::optional<std::pair<std::size_t, std::size_t>> first_token(std::string_view text,
                                                               std::size_t from, std::size_t to) {
  std::size_t i = from;
  std::size_t next = 0;
  while (i < to && white_at(text, i, next)) i = next;
  if (i >= to) return std::nullopt;
  const std::size_t start = i;
  while (i < to && !white_at(text, i, next)) i = next;
  // Decoding is bounded by the whole text and not by `to`, hence the clamp.
  return std::make_pair(start, std::min(i, to));
}

std::size_t skip_white(std::string_view text, std::size_t i, std::size_t to) {
  std::size_t next = 0;
  while (i < to && white_at(text, i, next)) i = next;
  return i;
}

// The position of the first CR or LF at or after `from`, else the length.
std::size_t line_end(std::string_view text, std::size_t from) {
  const auto at = text.find_first_of("\r\n", from);
  return at == std::string_view::npos ? text.size() : at;
}

// Strips quotes, brackets, commas, semicolons, backticks and the full-width
// comma and ideographic full stop from both ends.
std::string trim_token(std::string_view token) {
  static constexpr std::string_view kAscii = "\"'(),;[]`{}";
  static constexpr std::string_view kFullwidthComma = "\xEF\xBC\x8C";
  static constexpr std::string_view kIdeographicStop = "\xE3\x80\x82";
  // Repeats until nothing more comes off, so nested marks go too: ("acme/tools"), becomes
  // acme/tools. A token of marks alone ends up empty, which callers must check.
  for (bool changed = true; changed && !token.empty();) {
    changed = false;
    if (kAscii.find(token.front()) != std::string_view::npos) {
      token.remove_prefix(1);
      changed = true;
    } else if (token.starts_with(kFullwidthComma) || token.starts_with(kIdeographicStop)) {
      // Both full-width marks take three bytes in UTF-8.
      token.remove_prefix(3);
      changed = true;
    }
  }
  for (bool changed = true; changed && !token.empty();) {
    changed = false;
    if (kAscii.find(token.back()) != std::string_view::npos) {
      token.remove_suffix(1);
      changed = true;
    } else if (token.ends_with(kFullwidthComma) || token.ends_with(kIdeographicStop)) {
      token.remove_suffix(3);
      changed = true;
    }
  }
  return std::string(token);
}

bool host_boundary(std::string_view search, std::size_t p) {
  if (p == 0) return true;
  const char before = search[p - 1];
  const bool word =
      static_cast<unsigned char>(before) < 0x80 &&
      ((before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') ||
       (before >= '0' && before <= '9') || before == '.' || before == '_' || before == '-');
  if (!word) return true;
  return p >= 4 && search.substr(p - 4, 4) == "www.";
}

// Occurrences of `phrase` in `search`, left to right, not overlapping.
std::vector<std::size_t> occurrences(std::string_view search, std::string_view phrase) {
  // `phrase` must not be empty, or the search would never advance.
  std::vector<std::size_t> out;
  for (auto at = search.find(phrase); at != std::string_view::npos;
       at = search.find(phrase, at + phrase.size()))
    out.push_back(at);
  return out;
}

// One resolution of one text. `text_` is only a view, so the caller's text must outlive the
// object, and run() moves the result out, so it is good for a single call.
class Resolution {
 public:
  // Offsets found in `search_` are used directly on `text_`; this holds only while lower-casing
  // leaves every byte at its position.
  explicit Resolution(std::string_view text) : text_(text), search_(ascii_lower(text)) {}

  ResolveImportResult run() {
    skills_install_commands();
    skillhub_install_commands();
    github_shorthands();
    clone_commands();
    github_addresses();
    skillhub_addresses();
    // The fallbacks read the text more loosely, so a source from any pass above rules them out.
    if (result_.sources.empty()) bare_repository();
    if (result_.sources.empty()) other_platforms();
    std::vector<std::string> warnings;
    // Repeated warnings are reduced to their first occurrence, in order, as two plugin links would
    // otherwise warn twice.
    for (auto& warning : result_.warnings)
      if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end())
        warnings.push_back(std::move(warning));
    result_.warnings = std::move(warnings);
    return std::move(result_);
  }

 private:
  // Builds the identity of a source. Owner, repository, namespace and slug compare without ASCII
  // case, while branch, commit, subpath and filter compare exactly; "Acme/Tools" and "acme/tools"
  // are one source, but two branches of it are two. Other kinds are ignored.
  void add(ImportSourceRef source) {
    std::string key;
    const auto part = [](const std::optional<std::string>& value) { return value.value_or(""); };
    if (const auto* github = std::get_if<GithubSource>(&source)) {
      key = "github:" + ascii_lower(github->owner) + ":" + ascii_lower(github->repo) + ":" +
            part(github->branch) + ":" + part(github->commit) + ":" + part(github->subpath) + ":" +
            part(github->skill_filter);
    } else if (const auto* hub = std::get_if<SkillHubSource>(&source)) {
      key = "skillhub:" + ascii_lower(part(hub->ns)) + ":" + ascii_lower(hub->slug);
    } else {
      return;
    }
    if (keys_.insert(key).second) result_.sources.push_back(std::move(source));
  }

  // Lets the passes hand over a parser's answer directly; an empty one adds nothing.
  template <class T>
  void add(const std::optional<T>& source) {
    if (source) add(ImportSourceRef(*source));
  }

  // Pass 1: "npx skills add <repo> [--skill <name>]".
  void skills_install_commands() {
    static constexpr std::string_view kPhrase = "npx skills add";
    for (const auto at : occurrences(search_, kPhrase)) {
      const auto from = at + kPhrase.size();
      const auto to = line_end(text_, from);
      const auto token = first_token(text_, from, to);
      if (!token) continue;
      const auto repository = trim_token(text_.substr(token->first, token->second - token->first));
      if (repository.empty()) continue;
      std::optional<std::string> filter;
      const auto flag = std::string_view(search_).substr(from, to - from).find("--skill");
      if (flag != std::string_view::npos) {
        // 7 is the length of "--skill". An equals sign may follow, with or without white space
        // around it, so "--skill=lint" and "--skill lint" both give "lint".
        auto i = skip_white(text_, from + flag + 7, to);
        if (i < to && text_[i] == '=') i = skip_white(text_, i + 1, to);
        if (const auto value = first_token(text_, i, to)) {
          auto candidate = trim_token(text_.substr(value->first, value->second - value->first));
          // The limit is 120 bytes, not characters. A value that fails a check is dropped, and the
          // repository is still added without a filter.
          if (!candidate.empty() && candidate.size() <= 120 && utf8::is_valid(candidate) &&
              !has_control_character(candidate))
            filter = std::move(candidate);
        }
      }
      // A token naming the web host is read as an address, any other as a plain owner/repo path.
      if (ascii_lower(repository).find(kGithubWebHost) != std::string::npos)
        add(extract_github_from_text(repository, filter));
      else
        add(parse_github_path(repository, false, filter));
    }
  }

  // Pass 2: "skillhub install [@namespace/]slug".
  void skillhub_install_commands() {
    static constexpr std::string_view kPhrase = "skillhub install";
    for (const auto at : occurrences(search_, kPhrase)) {
      const auto from = at + kPhrase.size();
      const auto token = first_token(text_, from, line_end(text_, from));
      if (!token) continue;
      auto value = trim_token(text_.substr(token->first, token->second - token->first));
      if (value.empty()) continue;
      if (value.front() == '@') value.erase(0, 1);
      const auto slash = value.find('/');
      // "@team/tool" gives namespace "team" and slug "tool"; plain "tool" has no namespace. Only
      // the first slash splits.
      if (slash == std::string::npos)
        add(parse_skillhub_source(std::nullopt, value));
      else
        add(parse_skillhub_source(value.substr(0, slash),
                                  std::string_view(value).substr(slash + 1)));
    }
  }

  // Pass 3: "github:owner/repo[/...][#commit]" (never a branch).
  void github_shorthands() {
    static constexpr std::string_view kPhrase = "github:";
    for (const auto at : occurrences(search_, kPhrase)) {
      const auto from = at + kPhrase.size();
      std::size_t end = from;
      std::size_t next = 0;
      while (end < text_.size() && !white_at(text_, end, next)) end = next;
      const auto token = trim_token(text_.substr(from, end - from));
      const auto hash = token.find('#');
      std::optional<std::string> commit;
      std::string_view path = token;
      if (hash != std::string::npos) {
        path = std::string_view(token).substr(0, hash);
        const auto after = std::string_view(token).substr(hash + 1);
        // Text after '#' that doesn't have the form of a commit is left out, and the repository is
        // still added.
        if (is_commit_form(after)) commit = std::string(after);
      }
      auto source = parse_github_path(path, false, std::nullopt);
      if (!source) continue;
      // Overrides whatever branch the path parser may have read, so the commit after '#' is the
      // only revision a shorthand can carry.
      source->branch.reset();
      source->commit = commit;
      add(source);
    }
  }

  // Pass 4: "git clone ... <GitHub address> ...".
  void clone_commands() {
    static constexpr std::string_view kPhrase = "git clone";
    for (const auto at : occurrences(search_, kPhrase)) {
      auto i = at + kPhrase.size();
      const auto to = line_end(text_, i);
      while (const auto token = first_token(text_, i, to)) {
        i = token->second;
        const auto value = trim_token(text_.substr(token->first, token->second - token->first));
        if (ascii_lower(value).find(kGithubWebHost) == std::string::npos) continue;
        if (const auto source = extract_github_from_text(value, std::nullopt)) {
          add(source);
          break;
        }
      }
    }
  }

  // Pass 5: GitHub web and SSH addresses anywhere in the text.
  void github_addresses() {
    for (const auto at : occurrences(search_, kGithubWebHost)) {
      if (!host_boundary(search_, at)) continue;
      const bool ssh = at > 0 && text_[at - 1] == '@';
      auto start = at + kGithubWebHost.size();
      if (ssh && start < text_.size() && text_[start] == ':') ++start;
      const auto end = token_end(text_, start, ssh);
      add(parse_github_path(text_.substr(start, end - start), ssh, std::nullopt));
    }
  }

  // Pass 6: SkillHub skill pages; plugin pages only warn.
  void skillhub_addresses() {
    for (const auto at : occurrences(search_, kSkillHubWebHost)) {
      if (!host_boundary(search_, at)) continue;
      const auto start = at + kSkillHubWebHost.size();
      const auto run = text_.substr(start, token_end(text_, start, false) - start);
      std::vector<std::string_view> parts;
      // Splits the path at slashes and leaves out empty segments, so "/skills//tool/" gives
      // "skills" and "tool". After a trailing slash `i` equals the size, and the pass that follows
      // finds no slash and ends the loop.
      for (std::size_t i = 0; i <= run.size();) {
        const auto slash = run.find('/', i);
        const auto end = slash == std::string_view::npos ? run.size() : slash;
        if (end > i) parts.push_back(run.substr(i, end - i));
        if (slash == std::string_view::npos) break;
        i = slash + 1;
      }
      if (parts.empty()) continue;
      if (parts[0] == "plugins") {
        result_.warnings.emplace_back(kPluginsWarning);
      } else if (parts[0] == "skills") {
        // Two segments are a slug alone, three a namespace and a slug: "/skills/team/tool" gives
        // "team" and "tool". Segments beyond the third are ignored.
        if (parts.size() == 2) add(parse_skillhub_source(std::nullopt, parts[1]));
        if (parts.size() >= 3) add(parse_skillhub_source(std::string(parts[1]), parts[2]));
      }
    }
  }

  // Pass 7: the whole text is one owner/repo token.
  void bare_repository() {
    const auto trimmed = utf8::trim(text_);
    if (trimmed.empty()) return;
    const auto token = first_token(trimmed, 0, trimmed.size());
    // The token must cover the whole trimmed text: "acme/tools" passes, "see acme/tools" does not,
    // so ordinary prose with a slash is not taken for a repository.
    if (!token || token->first != 0 || token->second != trimmed.size()) return;
    if (trimmed.find("://") != std::string::npos) return;
    add(parse_github_path(trimmed, false, std::nullopt));
  }

  // Pass 8: links of article and social platforms.
  void other_platforms() {
    for (const auto host : kOtherPlatformHosts) {
      // A plain substring test without host_boundary(), so subdomains such as "zhuanlan.zhihu.com"
      // match as well. One warning is enough, however many hosts appear.
      if (search_.find(host) != std::string::npos) {
        result_.warnings.emplace_back(kOtherPlatformWarning);
        return;
      }
    }
  }

  std::string_view text_;
  std::string search_;
  std::set<std::string> keys_;
  ResolveImportResult result_;
};

}  // namespace

ResolveImportResult resolve_import_sources(std::string_view text) {
  // The temporary lives until run() has returned, and the result owns its data, so only the call
  // itself needs `text` to stay valid.
  return Resolution(text).run();
}

void register_resolve_commands(ipc::Dispatcher& d) {
  d.add("resolve_import_sources", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto input, inv.arg<ResolveImportInput>("input"));
    // Text without any source is a success with an empty source list, perhaps with warnings;
    // `input` owns the text while it is being resolved.
    return to_json(resolve_import_sources(input.text));
  });
}

}  // namespace tarnix::commands::skill_import
