// The field rules of import sources and the parsers that build GitHub and
// SkillHub references from pieces of text. All pure: text in, an optional
// reference or a verdict out.
//
// Lengths are UTF-8 bytes; "letters" are ASCII A-Z and a-z, "digits" 0-9;
// no rule admits a non-ASCII character.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "library/import/source_ref.h"

namespace tarnix::library::import {

// `text` with the ASCII letters A-Z in lower case, every other byte kept.
std::string ascii_lower(std::string_view text);

// Whether `text` (read as lossy UTF-8) holds a control character,
// U+0000-U+001F or U+007F-U+009F.
bool has_control_character(std::string_view text);

// GitHub routes that are never an account (compared case-sensitively).
extern const std::array<std::string_view, 32> kReservedOwners;

// 1-39 bytes; first a letter or digit, the rest letters, digits, "_", "-".
// (Reserved words are not consulted here.)
bool is_valid_owner(std::string_view owner);
// 1-100 bytes of letters, digits, ".", "_", "-".
bool is_valid_repo(std::string_view repo);
// 1-200 bytes, no "..", letters, digits, "-", ".", "/", "_".
bool is_valid_reference(std::string_view reference);
// 7-40 hexadecimal digits of either case.
bool is_commit_form(std::string_view text);
// 1-120 bytes, no "..", letters, digits, "-", ".", "_".
bool is_valid_slug(std::string_view slug);
// 1-120 bytes, no "..", letters, digits, "-", ".", "@", "_".
bool is_valid_namespace(std::string_view ns);

// A reference of commit form becomes the commit, any other the branch.
std::pair<std::optional<std::string>, std::optional<std::string>> split_reference(
    const std::optional<std::string>& reference);

// Leading and trailing "/" removed; nothing for an empty result, more than
// 500 bytes, more than 20 pieces, or a piece that is empty, ".", ".." or
// holds anything but letters, digits, ".", "_", "-".
std::optional<std::string> normalize_subpath(std::string_view subpath);

// Where a URL-like run starting at `start` ends: at the first byte outside
// the mode's set (SSH: letters, digits, "-./:_"; web: letters, digits,
// "%-./@_~"); any non-ASCII byte ends it.
std::size_t token_end(std::string_view text, std::size_t start, bool ssh);

// A GitHub location after the host name, or an owner/repo shorthand:
// owner and repository (".git" dropped once), and, outside SSH mode, the
// branch or commit and the sub-path of "tree/..." and "blob/.../SKILL.md"
// forms. A field that fails its rule is left out; the repository stands.
// Reads no further into `path` than the answer depends on, so its cost
// does not grow with the length of what follows a location.
std::optional<GithubSource> parse_github_path(std::string_view path, bool ssh,
                                              const std::optional<std::string>& skill_filter);

// Whether a host name found at `p` in `search` (lower-case text) stands on
// its own: at the start, after a character other than an ASCII letter,
// digit, ".", "_" or "-", or after "www.".
bool host_boundary(std::string_view search, std::size_t p);

// How a GitHub location reads whose host name lies at `host_at`.
struct GithubLocation {
  std::size_t path_start = 0;  // where its path begins
  bool ssh = false;            // "@" before the host: owner and repository only
  bool api = false;            // the API host: "/repos/{owner}/{repo}"
};

// The location of the GitHub host name at `host_at` of `search` (the text
// with ASCII letters in lower case), or nothing when it names no
// repository. "api." in front of the host (itself standing on its own)
// makes an API location. Otherwise the path begins after the host; after a
// URL's port (":22", ":443", up to five digits before "/" or the end, with a
// scheme "...://" in front); or, in SSH form without such a port, one
// character later when that is ":" ("git@host:owner/repo"). A web URL
// "scheme://host:" followed by no port names nothing. (Whether the host
// stands on its own is the caller's test, host_boundary.)
std::optional<GithubLocation> github_location(std::string_view search, std::size_t host_at);

// The reference of a location whose path runs to `end` in `text`: an API
// path gives its owner and repository ("repos" first, anything after the
// repository ignored), any other parse_github_path in the location's mode.
std::optional<GithubSource> parse_github_location(std::string_view text,
                                                  const GithubLocation& location, std::size_t end,
                                                  const std::optional<std::string>& skill_filter);

// The first GitHub web host inside one token (any letter case, anything
// before it), its location (github_location), then parse_github_location up
// to token_end in the location's mode.
std::optional<GithubSource> extract_github_from_text(
    std::string_view token, const std::optional<std::string>& skill_filter);

// Slug trimmed of white space and trailing ")", checked by the slug rule;
// namespace trimmed, leading "@" removed, dropped when it fails its rule.
std::optional<SkillHubSource> parse_skillhub_source(const std::optional<std::string>& ns,
                                                    std::string_view slug);

}  // namespace tarnix::library::import
