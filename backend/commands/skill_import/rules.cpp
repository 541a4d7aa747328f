/*
 * Turns link text into a GitHub source, or a slug with an optional namespace into a SkillHub
 * source, and holds the character and length rules for each part. For GitHub,
 * extract_github_from_text finds the host, token_end marks where the link stops, and
 * parse_github_path splits and checks what lies between. A bad owner, repo or slug yields an empty
 * optional, while a bad reference, subpath or namespace is left unset and the source still stands.
 * No state is kept between calls.
 */
#include "commands/skill_import/rules.h"

#include <algorithm>
#include <vector>

#include "commands/skill_import/hosts.h"
#include "util/utf8.h"

namespace tarnix::commands::skill_import {

const std::array<std::string_view, 32> kReservedOwners = {
    "about",     "advisories", "blog",        "collections", "customer-stories",
    "customers", "docs",       "education",   "enterprise",  "events",
    "explore",   "features",   "git-guides",  "home",        "import",
    "issues",    "login",      "marketplace", "new",         "notifications",
    "orgs",      "pricing",    "pulls",       "readme",      "search",
    "security",  "settings",   "site",        "sponsors",    "support",
    "topics",    "trending",
};

namespace {

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_alnum(char c) {
  return is_letter(c) || is_digit(c);
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True for empty text, since all_of has nothing to reject; that is why the validators below test
// for emptiness themselves.
bool only(std::string_view text, std::string_view extra) {
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return is_alnum(c) || extra.find(c) != std::string_view::npos;
  });
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// The non-empty pieces of `text` split at "/".
std::vector<std::string_view> pieces(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // `<=` lets a trailing slash, which leaves start equal to the size, run one last pass that adds
  // nothing and breaks.
  while (start <= text.size()) {
    const auto slash = text.find('/', start);
    const auto end = slash == std::string_view::npos ? text.size() : slash;
    if (end > start) out.push_back(text.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Joins the half-open range [from, to); equal bounds give an empty string.
std::string join(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace

// Changes bytes in place and leaves non-ASCII ones alone, so the length stays the same and an
// offset found in the result also fits the input. extract_github_from_text depends on this.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool has_control_character(std::string_view text) {
  // Decoding first leaves well-formed UTF-8, so a C2 byte below can be read as the lead of a
  // two-byte character.
  const std::string decoded = utf8::lossy(text);
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const auto c = static_cast<unsigned char>(decoded[i]);
    // Tab and line breaks fall in this range too, so multi-line text counts as having a control
    // character.
    if (c <= 0x1F || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < decoded.size()) {
      const auto next = static_cast<unsigned char>(decoded[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool is_valid_owner(std::string_view owner) {
  // The size test comes before front(), which must not be called on an empty view.
  if (owner.empty() || owner.size() > 39 || !is_alnum(owner.front())) return false;
  return only(owner, "_-");
}

bool is_valid_repo(std::string_view repo) {
  return !repo.empty() && repo.size() <= 100 && only(repo, "._-");
}

bool is_valid_reference(std::string_view reference) {
  return !reference.empty() && reference.size() <= 200 &&
         reference.find("..") == std::string_view::npos && only(reference, "-./_");
}

// Goes by shape alone: 7 to 40 hex digits in either case. A branch called "feedbee" therefore
// counts as a commit.
bool is_commit_form(std::string_view text) {
  return text.size() >= 7 && text.size() <= 40 && std::all_of(text.begin(), text.end(), is_hex);
}

bool is_valid_slug(std::string_view slug) {
  return !slug.empty() && slug.size() <= 120 && slug.find("..") == std::string_view::npos &&
         only(slug, "-._");
}

bool is_valid_namespace(std::string_view ns) {
  return !ns.empty() && ns.size() <= 120 && ns.find("..") == std::string_view::npos &&
         only(ns, "-.@_");
}

// Returns {branch, commit} with at most one set: "main" gives the branch, "1a2b3c4" the commit,
// and no reference leaves both empty.
std::pair<std::optional<std::string>, std::optional<std::string>> split_reference(
    const std::optional<std::string>& reference) {
  if (!reference) return {std::nullopt, std::nullopt};
  if (is_commit_form(*reference)) return {std::nullopt, *reference};
  return {*reference, std::nullopt};
}

std::optional<std::string> normalize_subpath(std::string_view subpath) {
  while (!subpath.empty() && subpath.front() == '/') subpath.remove_prefix(1);
  while (!subpath.empty() && subpath.back() == '/') subpath.remove_suffix(1);
  // The length limit applies after the outer slashes are gone, so "/" alone is refused as empty
  // and "/a/b/" is measured as "a/b".
  if (subpath.empty() || subpath.size() > 500) return std::nullopt;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const auto slash = subpath.find('/', start);
    const auto piece = subpath.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Counts the piece before checking it: 20 pieces pass, the 21st refuses the whole path.
    if (++count > 20) return std::nullopt;
    // Refusing "." and ".." keeps the result from stepping out of the folder it is joined to. An
    // inner double slash, as in "a//b", gives an empty piece and is refused as well, unlike in
    // pieces().
    if (piece.empty() || piece == "." || piece == ".." || !only(piece, "._-")) return std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(subpath);
}

// Returns the index just past the link, which may be the size of the text. Any byte outside the
// allowed set ends it, so a closing bracket, "?", "#" or non-ASCII punctuation directly after a
// link is cut off.
std::size_t token_end(std::string_view text, std::size_t start, bool ssh) {
  const std::string_view extra = ssh ? "-./:_" : "%-./@_~";
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) return i;
    if (!is_alnum(c) && extra.find(c) == std::string_view::npos) return i;
  }
  return text.size();
}

std::optional<GithubSource> parse_github_path(std::string_view path, bool ssh,
                                              const std::optional<std::string>& skill_filter) {
  const auto parts = pieces(path);
  if (parts.size() < 2) return std::nullopt;
  const auto owner = parts[0];
  auto repo = parts[1];
  // "owner/tool.git" means the repo "tool"; a bare ".git" leaves nothing and is refused.
  if (repo.size() >= 4 && repo.substr(repo.size() - 4) == ".git") {
    repo.remove_suffix(4);
    if (repo.empty()) return std::nullopt;
  }
  if (!is_valid_owner(owner) || !is_valid_repo(repo)) return std::nullopt;
  // Site pages such as "docs/..." have the same shape as owner/repo and would otherwise pass the
  // checks above.
  if (std::find(kReservedOwners.begin(), kReservedOwners.end(), owner) != kReservedOwners.end())
    return std::nullopt;

  GithubSource source{std::string(owner), std::string(repo), {}, {}, {}, skill_filter};
  // An SSH path carries no web route, so pieces after the repo are ignored.
  if (ssh || parts.size() < 3) return source;
  const auto route = parts[2];
  if (route != "tree" && route != "blob") return source;

  std::optional<std::string> reference;
  // The reference is a single path piece; whatever follows it is read as the subpath.
  if (parts.size() > 3 && is_valid_reference(parts[3])) reference = std::string(parts[3]);
  std::tie(source.branch, source.commit) = split_reference(reference);
  if (parts.size() <= 4) return source;
  // With "o/r/tree/main/skills/pdf" the pieces from index 4 on give "skills/pdf".
  if (route == "tree") {
    source.subpath = normalize_subpath(join(parts, 4, parts.size()));
  } else if (iequals_ascii(parts.back(), "SKILL.md") && parts.size() > 5) {
    source.subpath = normalize_subpath(join(parts, 4, parts.size() - 1));
  }
  return source;
}

std::optional<GithubSource> extract_github_from_text(
    std::string_view token, const std::optional<std::string>& skill_filter) {
  const auto lower = ascii_lower(token);
  const auto at = lower.find(kGithubWebHost);
  if (at == std::string::npos) return std::nullopt;
  // An "@" right before the host marks the SSH form, as in "git@host:owner/repo".
  const bool ssh = at > 0 && token[at - 1] == '@';
  auto start = at + kGithubWebHost.size();
  // Left in, the colon would become the first character of the owner and fail is_valid_owner.
  if (ssh && start < token.size() && token[start] == ':') ++start;
  const auto end = token_end(token, start, ssh);
  return parse_github_path(token.substr(start, end - start), ssh, skill_filter);
}

std::optional<SkillHubSource> parse_skillhub_source(const std::optional<std::string>& ns,
                                                    std::string_view slug) {
  std::string trimmed = utf8::trim(slug);
  while (!trimmed.empty() && trimmed.back() == ')') trimmed.pop_back();
  if (!is_valid_slug(trimmed)) return std::nullopt;
  SkillHubSource source{std::nullopt, std::move(trimmed)};
  if (ns) {
    std::string name = utf8::trim(*ns);
    const auto first = name.find_first_not_of('@');
    // Drops every leading "@": "@@acme" becomes "acme", and a name of nothing but "@" becomes
    // empty and fails the check below.
    name = first == std::string::npos ? std::string() : name.substr(first);
    if (is_valid_namespace(name)) source.ns = std::move(name);
  }
  return source;
}

}  // namespace tarnix::commands::skill_import
