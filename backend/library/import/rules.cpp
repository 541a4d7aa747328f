/*
 * Turns pieces of pasted text into GitHub and SkillHub references by checking each field against
 * its length and character rule. For GitHub, the host's position is first read as a location (web,
 * SSH or API form, past a port), then the end of the URL-like run is found, then the path is
 * walked piece by piece. A bad owner or repository gives no result, while a bad branch or sub-path
 * only leaves that field empty. The functions share no mutable state, but offsets pass between
 * them, so the lower-cased text used for searching must keep the length of the original.
 */
#include "library/import/rules.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "library/import/hosts.h"
#include "util/utf8.h"

namespace tarnix::library::import {

// Searched linearly, so the order is free, but the count 32 is part of the type here and in the
// header: an added word has to raise both. The words are compared as written, so "docs" is refused
// as an owner while "Docs" passes.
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

// Explicit ranges rather than the <cctype> functions, which depend on the locale and have
// undefined behaviour for negative char values, such as UTF-8 bytes where char is signed.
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

// True for empty text, so the rules that need at least one character test for emptiness
// themselves.
bool only(std::string_view text, std::string_view extra) {
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return is_alnum(c) || extra.find(c) != std::string_view::npos;
  });
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Joins the half-open range [from, to) with single slashes; equal bounds give an empty string.
std::string join(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace

// Works byte for byte and keeps the length, so a position found in the result is also valid in the
// original text. extract_github_from_text relies on that.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool has_control_character(std::string_view text) {
  // Decoding first means a C2 byte followed by 80..9F in the result is a real two-byte character,
  // not a chance pair of stray bytes.
  const std::string decoded = utf8::lossy(text);
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const auto c = static_cast<unsigned char>(decoded[i]);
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

// Form alone decides: "deadbeef" counts as a commit, and so would a branch named "1234567";
// "abc123" is one digit too short.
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

// The pair is (branch, commit) and at most one side is set; parse_path unpacks it in that order.
std::pair<std::optional<std::string>, std::optional<std::string>> split_reference(
    const std::optional<std::string>& reference) {
  if (!reference) return {std::nullopt, std::nullopt};
  if (is_commit_form(*reference)) return {std::nullopt, *reference};
  return {*reference, std::nullopt};
}

// The result is the input without its outer slashes: "/a/b/" gives "a/b". Inner slashes are not
// collapsed, so "a//b" is refused for its empty piece.
std::optional<std::string> normalize_subpath(std::string_view subpath) {
  while (!subpath.empty() && subpath.front() == '/') subpath.remove_prefix(1);
  while (!subpath.empty() && subpath.back() == '/') subpath.remove_suffix(1);
  if (subpath.empty() || subpath.size() > 500) return std::nullopt;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const auto slash = subpath.find('/', start);
    const auto piece = subpath.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Counted before the piece is checked, so 20 pieces pass and the 21st refuses the whole path.
    if (++count > 20) return std::nullopt;
    if (piece.empty() || piece == "." || piece == ".." || !only(piece, "._-")) return std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(subpath);
}

// SSH runs admit ":" but not "%", "@" or "~"; web runs are the reverse. Text written directly
// after a link, such as a full-width comma, ends the run because its first byte is not ASCII.
std::size_t token_end(std::string_view text, std::size_t start, bool ssh) {
  const std::string_view extra = ssh ? "-./:_" : "%-./@_~";
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) return i;
    if (!is_alnum(c) && extra.find(c) == std::string_view::npos) return i;
  }
  return text.size();
}

namespace {

// One "/"-separated piece of a path, empty pieces skipped. The piece is read
// only as far as its caller needs: `overlong` when it holds more than the
// limit asked for (its end then not searched), `none` at the path's end.
struct Piece {
  // Offsets into the path given to next_piece. `end` stays 0 for an overlong or missing piece, so
  // test both flags before using it.
  std::size_t begin = 0;
  std::size_t end = 0;
  bool none = false;
  bool overlong = false;
};

// Skips leading slashes, so callers can pass the previous piece's `end` as `from`.
Piece next_piece(std::string_view path, std::size_t from, std::size_t limit) {
  Piece piece;
  while (from < path.size() && path[from] == '/') ++from;
  if (from >= path.size()) {
    piece.none = true;
    return piece;
  }
  piece.begin = from;
  // One byte beyond the limit is enough to tell a piece that fits from a longer one. With limit 4,
  // "tree/main" stops at the slash after 4 bytes and fits, while "trees" reaches 5 and is
  // overlong.
  const std::size_t stop = std::min(path.size(), from + limit + 1);
  std::size_t at = from;
  while (at < stop && path[at] != '/') ++at;
  if (at == stop && at - from > limit) {
    piece.overlong = true;
    return piece;
  }
  piece.end = at;
  return piece;
}

// The end of the piece that begins at `from`.
std::size_t piece_end(std::string_view path, std::size_t from) {
  // Unlike next_piece this scan has no limit; parse_path needs it to step over an overlong
  // reference.
  const auto slash = path.find('/', from);
  return slash == std::string_view::npos ? path.size() : slash;
}

// Longest pieces that can still matter: an owner, a repository with ".git",
// the route word, a reference; a sub-path's bytes and pieces.
constexpr std::size_t kOwnerMax = 39;
// The 100 bytes is_valid_repo allows plus 4 for ".git".
constexpr std::size_t kRepoPieceMax = 104;
// Both accepted routes, "tree" and "blob", have 4 letters, so a longer word can be dismissed
// unread.
constexpr std::size_t kRouteMax = 4;
constexpr std::size_t kReferenceMax = 200;
constexpr std::size_t kSubpathMax = 500;
constexpr std::size_t kSubpathPiecesMax = 20;

// The same character rule normalize_subpath applies, checked early so the walk can stop at the
// first bad piece. Emptiness is not tested because next_piece never returns an empty piece.
bool subpath_piece(std::string_view piece) {
  return piece != "." && piece != ".." && only(piece, "._-");
}

// parse_github_path, reading no further into `path` than the answer needs,
// so that a long path costs what its first pieces cost. `ignore_rest` takes
// owner and repository only (an API path's, or an SSH location's).
std::optional<GithubSource> parse_path(std::string_view path, bool ignore_rest,
                                       const std::optional<std::string>& skill_filter) {
  const Piece owner_piece = next_piece(path, 0, kOwnerMax);
  if (owner_piece.none || owner_piece.overlong) return std::nullopt;
  const auto owner = path.substr(owner_piece.begin, owner_piece.end - owner_piece.begin);
  if (!is_valid_owner(owner)) return std::nullopt;
  const Piece repo_piece = next_piece(path, owner_piece.end, kRepoPieceMax);
  if (repo_piece.none || repo_piece.overlong) return std::nullopt;
  auto repo = path.substr(repo_piece.begin, repo_piece.end - repo_piece.begin);
  // Dropped once: "tool.git" gives "tool", "a.git.git" gives "a.git", and a bare ".git" leaves
  // nothing and is refused.
  if (repo.size() >= 4 && repo.substr(repo.size() - 4) == ".git") {
    repo.remove_suffix(4);
    if (repo.empty()) return std::nullopt;
  }
  if (!is_valid_repo(repo)) return std::nullopt;
  if (std::find(kReservedOwners.begin(), kReservedOwners.end(), owner) != kReservedOwners.end())
    return std::nullopt;

  // From here on the repository stands: every later exit returns `source` with whatever has been
  // filled in so far.
  GithubSource source{std::string(owner), std::string(repo), {}, {}, {}, skill_filter};
  if (ignore_rest) return source;
  const Piece route_piece = next_piece(path, repo_piece.end, kRouteMax);
  if (route_piece.none || route_piece.overlong) return source;
  const auto route = path.substr(route_piece.begin, route_piece.end - route_piece.begin);
  if (route != "tree" && route != "blob") return source;

  const Piece reference_piece = next_piece(path, route_piece.end, kReferenceMax);
  if (reference_piece.none) return source;
  std::size_t after_reference = 0;
  std::optional<std::string> reference;
  if (reference_piece.overlong) {
    // An overlong reference is left out, but its end is still needed so that the sub-path behind
    // it can be read.
    after_reference = piece_end(path, reference_piece.begin);
  } else {
    after_reference = reference_piece.end;
    const auto text =
        path.substr(reference_piece.begin, reference_piece.end - reference_piece.begin);
    if (is_valid_reference(text)) reference = std::string(text);
  }
  std::tie(source.branch, source.commit) = split_reference(reference);

  // The pieces after the reference, while they can still make a sub-path
  // (plus, for "blob", the SKILL.md after it): any more, or one that is too
  // long or holds a character no sub-path piece may, gives none.
  const bool blob = route == "blob";
  const std::size_t max_pieces = kSubpathPiecesMax + (blob ? 1 : 0);
  // For "blob" the extra 1 + 8 bytes hold "/SKILL.md", so a folder path of the full 500 bytes
  // still fits, 509 in all.
  const std::size_t max_bytes = kSubpathMax + (blob ? 1 + 8 : 0);
  std::vector<std::string_view> rest;
  std::size_t joined = 0;
  for (std::size_t at = after_reference;;) {
    // Bytes left for the next piece after its separating slash. The min keeps the unsigned
    // subtraction from wrapping: with 500 of 500 bytes used the budget is 0, where any further
    // piece is overlong but a trailing slash still counts as the end.
    const std::size_t budget = max_bytes - std::min(max_bytes, joined + (rest.empty() ? 0 : 1));
    const Piece piece = next_piece(path, at, budget);
    if (piece.none) break;
    // Tested after `none`, so exactly max_pieces pieces are accepted. The branch or commit already
    // set is kept.
    if (piece.overlong || rest.size() == max_pieces) return source;
    const auto text = path.substr(piece.begin, piece.end - piece.begin);
    if (!subpath_piece(text)) return source;
    joined += text.size() + (rest.empty() ? 0 : 1);
    rest.push_back(text);
    at = piece.end;
  }
  if (rest.empty()) return source;
  if (!blob) {
    // The pieces are rejoined with single slashes, so "tree/main/a//b" yields "a/b" although
    // normalize_subpath alone would refuse the doubled slash.
    source.subpath = normalize_subpath(join(rest, 0, rest.size()));
  } else if (iequals_ascii(rest.back(), "SKILL.md") && rest.size() > 1) {
    // The file name is cut off to leave its folder: "blob/main/skills/foo/SKILL.md" gives
    // "skills/foo". With SKILL.md at the root, or any other file, the sub-path stays empty.
    source.subpath = normalize_subpath(join(rest, 0, rest.size() - 1));
  }
  return source;
}

// The scheme of a URL whose authority ends just before `at`: the letters
// before "://" in front of the authority (an "@"-ended user part skipped,
// looked for no further back than a user name can be long), or empty.
std::string url_scheme(std::string_view search, std::size_t at) {
  // Both limits bound the backward scans, so a host name after a long unbroken run costs no more
  // than one after a short run.
  constexpr std::size_t kUserMax = 64;
  constexpr std::size_t kSchemeMax = 16;
  std::size_t start = at;
  if (start > 0 && search[start - 1] == '@') {
    --start;
    const std::size_t floor = start > kUserMax ? start - kUserMax : 0;
    while (start > floor && search[start - 1] != '/' && search[start - 1] != '@' &&
           static_cast<unsigned char>(search[start - 1]) > 0x20)
      --start;
  }
  if (start < 3 || search.substr(start - 3, 3) != "://") return {};
  std::size_t begin = start - 3;
  const std::size_t floor = begin > kSchemeMax ? begin - kSchemeMax : 0;
  while (begin > floor && (is_letter(search[begin - 1]) || search[begin - 1] == '+')) --begin;
  return std::string(search.substr(begin, start - 3 - begin));
}

}  // namespace

std::optional<GithubSource> parse_github_path(std::string_view path, bool ssh,
                                              const std::optional<std::string>& skill_filter) {
  return parse_path(path, ssh, skill_filter);
}

bool host_boundary(std::string_view search, std::size_t p) {
  if (p == 0) return true;
  const char before = search[p - 1];
  const bool word = static_cast<unsigned char>(before) < 0x80 &&
                    (is_alnum(before) || before == '.' || before == '_' || before == '-');
  if (!word) return true;
  return p >= 4 && search.substr(p - 4, 4) == "www.";
}

std::optional<GithubLocation> github_location(std::string_view search, std::size_t host_at) {
  GithubLocation location;
  location.path_start = host_at + kGithubWebHost.size();
  // A fully qualified host name may end in a dot ("github.com./o/r"); a dot
  // that begins another label ("github.com.example") is another host.
  if (const std::size_t dot = location.path_start;
      dot < search.size() && search[dot] == '.' &&
      (dot + 1 == search.size() || search[dot + 1] == '/' || search[dot + 1] == ':'))
    location.path_start = dot + 1;
  // The API host names a repository as "/repos/{owner}/{repo}", not as a
  // path of the web host.
  if (host_at >= 4 && search.substr(host_at - 4, 4) == "api." &&
      host_boundary(search, host_at - 4)) {
    location.api = true;
    return location;
  }
  location.ssh = host_at > 0 && search[host_at - 1] == '@';
  const std::size_t after = location.path_start;
  if (after >= search.size() || search[after] != ':') return location;
  // A URL's authority may end in a port (":22", ":443"), which is no part of
  // the path; a location without scheme ("git@host:owner/repo") puts the
  // path itself after the ":".
  std::size_t digits = after + 1;
  while (digits < search.size() && digits - after <= 5 && search[digits] >= '0' &&
         search[digits] <= '9')
    ++digits;
  // At least one digit, then "/" or the end. The loop takes at most five digits, so a sixth is
  // left at `digits` and the run is no port.
  const bool port = digits > after + 1 && (digits == search.size() || search[digits] == '/');
  if (!url_scheme(search, host_at).empty()) {
    if (port) {
      location.path_start = digits;
    } else if (location.ssh) {
      location.path_start = after + 1;
    } else {
      return std::nullopt;  // "scheme://host:" without a port
    }
    return location;
  }
  if (location.ssh) location.path_start = after + 1;
  return location;
}

// `location` and `end` must be offsets into `text` or an equally long lower-cased copy, with `end`
// not before path_start; otherwise the length subtraction wraps.
std::optional<GithubSource> parse_github_location(std::string_view text,
                                                  const GithubLocation& location, std::size_t end,
                                                  const std::optional<std::string>& skill_filter) {
  const auto path = text.substr(location.path_start, end - location.path_start);
  if (!location.api) return parse_path(path, location.ssh, skill_filter);
  const Piece route = next_piece(path, 0, 5);
  if (route.none || route.overlong || path.substr(route.begin, route.end - route.begin) != "repos")
    return std::nullopt;
  // For "/repos/o/r/contents/x" the path left is "/o/r/contents/x", and ignoring the rest yields
  // owner "o" and repository "r".
  return parse_path(path.substr(route.end), true, skill_filter);
}

std::optional<GithubSource> extract_github_from_text(
    std::string_view token, const std::optional<std::string>& skill_filter) {
  // The host is searched for in the lower-cased copy, but the fields are cut from `token`, so
  // owner and repository keep their case. Only the first occurrence is tried, and host_boundary is
  // not consulted.
  const auto lower = ascii_lower(token);
  const auto at = lower.find(kGithubWebHost);
  if (at == std::string::npos) return std::nullopt;
  const auto location = github_location(lower, at);
  if (!location) return std::nullopt;
  const auto end = token_end(token, location->path_start, location->ssh);
  return parse_github_location(token, *location, end, skill_filter);
}

// The slug decides whether there is a result at all; a namespace that fails its rule is merely
// left out. Closing brackets go before the check, so "my-skill)" from a Markdown link gives
// "my-skill".
std::optional<SkillHubSource> parse_skillhub_source(const std::optional<std::string>& ns,
                                                    std::string_view slug) {
  std::string trimmed = utf8::trim(slug);
  while (!trimmed.empty() && trimmed.back() == ')') trimmed.pop_back();
  if (!is_valid_slug(trimmed)) return std::nullopt;
  SkillHubSource source{std::nullopt, std::move(trimmed)};
  if (ns) {
    std::string name = utf8::trim(*ns);
    const auto first = name.find_first_not_of('@');
    // "@@acme" becomes "acme". A name of "@" alone becomes empty, which is_valid_namespace
    // refuses, so the source carries no namespace.
    name = first == std::string::npos ? std::string() : name.substr(first);
    if (is_valid_namespace(name)) source.ns = std::move(name);
  }
  return source;
}

}  // namespace tarnix::library::import
