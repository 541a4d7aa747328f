#include "library/import/resolve.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "library/import/hosts.h"
#include "library/import/rules.h"
#include "util/utf8.h"

namespace tarnix::library::import {

namespace {

// Decodes the code point at `i` (advancing `i`); an invalid byte decodes as
// itself so it is never taken for white space.
char32_t decode_at(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  if (length <= 1 || i + length > text.size()) {
    ++i;
    return lead < 0x80 ? lead : 0xFFFD;
  }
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
  return std::make_pair(start, std::min(i, to));
}

std::size_t skip_white(std::string_view text, std::size_t i, std::size_t to) {
  std::size_t next = 0;
  while (i < to && white_at(text, i, next)) i = next;
  return i;
}

constexpr std::string_view kTrimAscii = "\"'(),;[]`{}";
constexpr std::string_view kFullwidthComma = "\xEF\xBC\x8C";
constexpr std::string_view kIdeographicStop = "\xE3\x80\x82";

// Strips quotes, brackets, commas, semicolons, backticks and the full-width
// comma and ideographic full stop from both ends.
std::string trim_token(std::string_view token) {
  for (bool changed = true; changed && !token.empty();) {
    changed = false;
    if (kTrimAscii.find(token.front()) != std::string_view::npos) {
      token.remove_prefix(1);
      changed = true;
    } else if (token.starts_with(kFullwidthComma) || token.starts_with(kIdeographicStop)) {
      token.remove_prefix(3);
      changed = true;
    }
  }
  for (bool changed = true; changed && !token.empty();) {
    changed = false;
    if (kTrimAscii.find(token.back()) != std::string_view::npos) {
      token.remove_suffix(1);
      changed = true;
    } else if (token.ends_with(kFullwidthComma) || token.ends_with(kIdeographicStop)) {
      token.remove_suffix(3);
      changed = true;
    }
  }
  return std::string(token);
}

// Where trim_token's leading strip of text[from, to) ends.
std::size_t trim_front(std::string_view text, std::size_t from, std::size_t to) {
  while (from < to) {
    const auto rest = text.substr(from, to - from);
    if (kTrimAscii.find(rest.front()) != std::string_view::npos) {
      ++from;
    } else if (rest.starts_with(kFullwidthComma) || rest.starts_with(kIdeographicStop)) {
      from += 3;
    } else {
      break;
    }
  }
  return std::min(from, to);
}

// Where trim_token's trailing strip of text[from, to) leaves it ending.
std::size_t trim_back(std::string_view text, std::size_t from, std::size_t to) {
  while (to > from) {
    const auto rest = text.substr(from, to - from);
    if (kTrimAscii.find(rest.back()) != std::string_view::npos) {
      --to;
    } else if (rest.ends_with(kFullwidthComma) || rest.ends_with(kIdeographicStop)) {
      to -= 3;
    } else {
      break;
    }
  }
  return to;
}

// Occurrences of `phrase` in `search`, left to right, not overlapping.
std::vector<std::size_t> occurrences(std::string_view search, std::string_view phrase) {
  std::vector<std::size_t> out;
  for (auto at = search.find(phrase); at != std::string_view::npos;
       at = search.find(phrase, at + phrase.size()))
    out.push_back(at);
  return out;
}

// The first match at or after a position (the text's length when there is
// none). Asked for positions that never decrease, each answer is searched
// for once, so all the questions of one pass cost one walk of the text.
class NextMatch {
 public:
  NextMatch(std::string_view text, std::function<std::size_t(std::size_t)> find)
      : text_(text), find_(std::move(find)) {}

  std::size_t at_or_after(std::size_t from) {
    // The last answer holds for any position between its question and it.
    if (!searched_ || from < searched_from_ || found_ < from) {
      searched_from_ = from;
      found_ = std::min(find_(from), text_.size());
      searched_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_;
  std::function<std::size_t(std::size_t)> find_;
  std::size_t searched_from_ = 0;
  std::size_t found_ = 0;
  bool searched_ = false;
};

// The end of a run that begins at `from` and ends at the first position the
// run's test refuses, for positions that never decrease: a position inside
// the last run found shares its end.
class RunEnd {
 public:
  explicit RunEnd(std::function<std::size_t(std::size_t)> end) : end_(std::move(end)) {}

  std::size_t from(std::size_t start) {
    if (!known_ || start < begin_ || start > end_at_) {
      begin_ = start;
      end_at_ = end_(start);
      known_ = true;
    }
    return end_at_;
  }

 private:
  std::function<std::size_t(std::size_t)> end_;
  std::size_t begin_ = 0;
  std::size_t end_at_ = 0;
  bool known_ = false;
};

bool horizontal_space(char c) {
  return c == ' ' || c == '\t';
}

// The end of the skills tool's install phrase when one begins at `at` of the
// search copy: a launcher ("npx", "bunx", "pnpm dlx"), npx's flags ("-y",
// "--yes", ...), "skills" with an optional "@version", and "add", the words
// apart by spaces or tabs. What follows "add" needs no space.
std::optional<std::size_t> install_phrase_end(std::string_view search, std::size_t at) {
  constexpr std::size_t kWordMax = 64;
  constexpr int kFlagsMax = 4;
  const auto spaces = [&](std::size_t i) {
    const std::size_t start = i;
    while (i < search.size() && horizontal_space(search[i])) ++i;
    return i > start ? std::optional<std::size_t>(i) : std::nullopt;
  };
  const auto word = [&](std::size_t i, std::string_view w) {
    return search.substr(i).starts_with(w) ? std::optional<std::size_t>(i + w.size())
                                           : std::nullopt;
  };
  std::optional<std::size_t> i;
  if (auto after = word(at, "npx")) {
    i = spaces(*after);
  } else if (auto after_bunx = word(at, "bunx")) {
    i = spaces(*after_bunx);
  } else if (auto after_pnpm = word(at, "pnpm")) {
    if (auto gap = spaces(*after_pnpm))
      if (auto dlx = word(*gap, "dlx")) i = spaces(*dlx);
  }
  if (!i) return std::nullopt;
  for (int flags = 0; flags < kFlagsMax && *i < search.size() && search[*i] == '-'; ++flags) {
    std::size_t end = *i;
    while (end < search.size() && end - *i <= kWordMax && !horizontal_space(search[end]) &&
           search[end] != '\n' && search[end] != '\r')
      ++end;
    i = spaces(end);
    if (!i) return std::nullopt;
  }
  auto after_skills = word(*i, "skills");
  if (!after_skills) return std::nullopt;
  std::size_t j = *after_skills;
  if (j < search.size() && search[j] == '@') {
    const std::size_t version = j;
    while (j < search.size() && j - version <= kWordMax && !horizontal_space(search[j]) &&
           search[j] != '\n' && search[j] != '\r')
      ++j;
  }
  const auto gap = spaces(j);
  if (!gap) return std::nullopt;
  return word(*gap, "add");
}

class Resolution {
 public:
  explicit Resolution(std::string_view text)
      : text_(text),
        search_(ascii_lower(text)),
        line_ends_(text_, [this](std::size_t from) { return text_.find_first_of("\r\n", from); }) {}

  ResolveImportResult run() {
    skills_install_commands();
    skillhub_install_commands();
    github_shorthands();
    clone_commands();
    github_addresses();
    skillhub_addresses();
    if (result_.sources.empty()) bare_repository();
    if (result_.sources.empty()) other_platforms();
    std::vector<Error> warnings;
    for (auto& warning : result_.warnings)
      if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end())
        warnings.push_back(std::move(warning));
    result_.warnings = std::move(warnings);
    return std::move(result_);
  }

 private:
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

  template <class T>
  void add(const std::optional<T>& source) {
    if (source) add(ImportSourceRef(*source));
  }

  // The first CR or LF at or after `from`, else the length; asked in order
  // of the phrases found.
  std::size_t line_end(std::size_t from) { return line_ends_.at_or_after(from); }

  // Phrase positions in the search copy, left to right, not overlapping.
  std::vector<std::pair<std::size_t, std::size_t>> install_phrases() const {
    std::vector<std::size_t> starts;
    for (const std::string_view launcher : {"npx", "bunx", "pnpm"})
      for (const auto at : occurrences(search_, launcher)) starts.push_back(at);
    std::sort(starts.begin(), starts.end());
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t free_from = 0;
    for (const auto at : starts) {
      if (at < free_from) continue;
      if (const auto end = install_phrase_end(search_, at)) {
        out.emplace_back(at, *end);
        free_from = *end;
      }
    }
    return out;
  }

  // The skill filter of a flag whose name ends at `value_from`: the first
  // token after blanks, one "=" and blanks, through trim_token, when it is
  // 1-120 bytes of UTF-8 without control characters.
  std::optional<std::string> flag_value(std::size_t value_from, std::size_t to) const {
    auto i = skip_white(text_, value_from, to);
    if (i < to && text_[i] == '=') i = skip_white(text_, i + 1, to);
    const auto value = first_token(text_, i, to);
    if (!value) return std::nullopt;
    // trim_token by positions: only a short value is copied.
    const auto begin = trim_front(text_, value->first, value->second);
    const auto end = trim_back(text_, begin, value->second);
    if (end - begin > 120) return std::nullopt;
    std::string candidate(text_.substr(begin, end - begin));
    if (!candidate.empty() && utf8::is_valid(candidate) && !has_control_character(candidate))
      return candidate;
    return std::nullopt;
  }

  // Pass 1: the skills tool's install command, "<launcher> skills add <repo>
  // [--skill <name> | -s <name>]".
  void skills_install_commands() {
    // The first "--skill" and the first "-s" standing as a word of its own.
    NextMatch long_flags(text_, [this](std::size_t from) { return search_.find("--skill", from); });
    NextMatch short_flags(text_, [this](std::size_t from) {
      for (auto at = search_.find("-s", from); at != std::string::npos;
           at = search_.find("-s", at + 1)) {
        const bool starts = at == 0 || horizontal_space(search_[at - 1]);
        const bool ends =
            at + 2 == search_.size() || horizontal_space(search_[at + 2]) || search_[at + 2] == '=';
        if (starts && ends) return at;
      }
      return std::string::npos;
    });
    // The filter of the last flag read: phrases of one line share it.
    std::size_t cached_flag = std::string::npos;
    std::optional<std::string> cached_filter;
    for (const auto& [at, from] : install_phrases()) {
      (void)at;
      const auto to = line_end(from);
      const auto token = first_token(text_, from, to);
      if (!token) continue;
      const auto repository = trim_token(text_.substr(token->first, token->second - token->first));
      if (repository.empty()) continue;
      std::optional<std::string> filter;
      const auto long_flag = long_flags.at_or_after(from);
      const auto short_flag = short_flags.at_or_after(from);
      const auto flag = std::min(long_flag, short_flag);
      if (flag < to) {
        if (flag != cached_flag) {
          cached_flag = flag;
          cached_filter = flag_value(flag + (flag == long_flag ? 7 : 2), to);
        }
        filter = cached_filter;
      }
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
      const auto token = first_token(text_, from, line_end(from));
      if (!token) continue;
      auto value = trim_token(text_.substr(token->first, token->second - token->first));
      if (value.empty()) continue;
      if (value.front() == '@') value.erase(0, 1);
      const auto slash = value.find('/');
      if (slash == std::string::npos)
        add(parse_skillhub_source(std::nullopt, value));
      else
        add(parse_skillhub_source(value.substr(0, slash),
                                  std::string_view(value).substr(slash + 1)));
    }
  }

  // Pass 3: "github:owner/repo[/...][#commit]" (never a branch). Shorthands
  // glued together share their token: its end, its trailing strip and its
  // next "#" are found once.
  void github_shorthands() {
    static constexpr std::string_view kPhrase = "github:";
    RunEnd token_ends([this](std::size_t from) {
      std::size_t end = from;
      std::size_t next = 0;
      while (end < text_.size() && !white_at(text_, end, next)) end = next;
      return end;
    });
    NextMatch hashes(text_, [this](std::size_t from) { return text_.find('#', from); });
    std::size_t stripped_for = std::string::npos;
    std::size_t stripped_end = 0;
    for (const auto at : occurrences(search_, kPhrase)) {
      const auto from = at + kPhrase.size();
      const auto end = token_ends.from(from);
      if (end != stripped_for) {
        stripped_for = end;
        stripped_end = trim_back(text_, from, end);
      }
      const auto begin = trim_front(text_, from, end);
      const auto last = std::max(begin, stripped_end);
      const auto hash = std::min(hashes.at_or_after(begin), last);
      std::optional<std::string> commit;
      if (hash < last) {
        const auto after = text_.substr(hash + 1, last - hash - 1);
        if (is_commit_form(after)) commit = std::string(after);
      }
      auto source = parse_github_path(text_.substr(begin, hash - begin), false, std::nullopt);
      if (!source) continue;
      source->branch.reset();
      source->commit = commit;
      add(source);
    }
  }

  // Pass 4: "git clone ... <GitHub address> ...". Whole tokens of a line
  // are judged once: clone lines that share a line share the answer.
  void clone_commands() {
    static constexpr std::string_view kPhrase = "git clone";
    // The first token at or after `answered_from` (up to `answered_to`,
    // the line's end) that yields a reference, and that reference.
    std::size_t answered_from = std::string::npos;
    std::size_t answered_to = 0;
    std::size_t answer_at = 0;
    std::optional<GithubSource> answer;
    const auto yield = [this](std::size_t first, std::size_t second) {
      const auto value = trim_token(text_.substr(first, second - first));
      if (ascii_lower(value).find(kGithubWebHost) == std::string::npos)
        return std::optional<GithubSource>();
      return extract_github_from_text(value, std::nullopt);
    };
    for (const auto at : occurrences(search_, kPhrase)) {
      auto i = at + kPhrase.size();
      const auto to = line_end(i);
      // A token glued to the phrase begins inside a word: judged alone.
      std::size_t next = 0;
      if (i < to && !white_at(text_, i, next)) {
        const auto glued = first_token(text_, i, to);
        i = glued->second;
        if (auto source = yield(glued->first, glued->second)) {
          add(source);
          continue;
        }
      }
      i = skip_white(text_, i, to);
      if (answered_from == std::string::npos || answered_to != to || i < answered_from ||
          i > answer_at) {
        answered_from = i;
        answered_to = to;
        answer.reset();
        answer_at = to;
        while (const auto token = first_token(text_, i, to)) {
          i = token->second;
          if ((answer = yield(token->first, token->second))) {
            answer_at = token->first;
            break;
          }
        }
      }
      if (answer) add(answer);
    }
  }

  // Pass 5: GitHub web and SSH addresses anywhere in the text. Addresses
  // glued together share their run's end.
  void github_addresses() {
    RunEnd web_ends([this](std::size_t from) { return token_end(text_, from, false); });
    RunEnd ssh_ends([this](std::size_t from) { return token_end(text_, from, true); });
    for (const auto at : occurrences(search_, kGithubWebHost)) {
      if (!host_boundary(search_, at)) continue;
      const auto location = github_location(search_, at);
      if (!location) continue;
      const auto end =
          location->ssh ? ssh_ends.from(location->path_start) : web_ends.from(location->path_start);
      add(parse_github_location(text_, *location, end, std::nullopt));
    }
  }

  // Pass 6: SkillHub skill pages; plugin pages only warn.
  void skillhub_addresses() {
    RunEnd web_ends([this](std::size_t from) { return token_end(text_, from, false); });
    for (const auto at : occurrences(search_, kSkillHubWebHost)) {
      if (!host_boundary(search_, at)) continue;
      const auto start = at + kSkillHubWebHost.size();
      const auto run = text_.substr(start, web_ends.from(start) - start);
      // The first three pieces at most, the first read no further than the
      // two words that matter.
      std::vector<std::string_view> parts;
      for (std::size_t i = 0; i < run.size() && parts.size() < 3;) {
        while (i < run.size() && run[i] == '/') ++i;
        if (i >= run.size()) break;
        if (parts.empty()) {
          const auto head = run.substr(i, 8);
          const bool plugins = head.starts_with("plugins") && (head.size() == 7 || head[7] == '/');
          const bool skills = head.starts_with("skills") && (head.size() == 6 || head[6] == '/');
          if (!plugins && !skills) break;
        }
        const auto slash = run.find('/', i);
        const auto end = slash == std::string_view::npos ? run.size() : slash;
        parts.push_back(run.substr(i, end - i));
        i = end;
      }
      if (parts.empty()) continue;
      if (parts[0] == "plugins") {
        result_.warnings.push_back(plugins_warning());
      } else if (parts[0] == "skills") {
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
    if (!token || token->first != 0 || token->second != trimmed.size()) return;
    if (trimmed.find("://") != std::string::npos) return;
    add(parse_github_path(trimmed, false, std::nullopt));
  }

  // Pass 8: links of article and social platforms.
  void other_platforms() {
    for (const auto host : kOtherPlatformHosts) {
      if (search_.find(host) != std::string::npos) {
        result_.warnings.push_back(other_platform_warning());
        return;
      }
    }
  }

  std::string_view text_;
  std::string search_;
  NextMatch line_ends_;
  std::set<std::string> keys_;
  ResolveImportResult result_;
};

}  // namespace

Error plugins_warning() {
  return Error(ErrorCode::SkillhubPlugin, {}, std::string(kPluginsWarning));
}

Error other_platform_warning() {
  return Error(ErrorCode::LinkUnsupported, {}, std::string(kOtherPlatformWarning));
}

ResolveImportResult resolve_import_sources(std::string_view text) {
  return Resolution(text).run();
}

}  // namespace tarnix::library::import
