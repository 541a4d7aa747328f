// Import source references: where skills to import come from.
//
// A reference names a GitHub repository (optionally narrowed to a branch or
// commit, a directory and one skill), a skill of the SkillHub marketplace,
// or a local folder. The link resolution produces them from pasted text,
// the interface shows them, and hands one back to the fetch command.
//
// Reading (from the interface) checks shapes only: an empty owner or a
// malformed commit is accepted here and refused by whoever uses the field.
// Duplicate keys are refused by the strict JSON parse of the IPC request.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::import {

struct GithubSource {
  std::string owner;
  std::string repo;  // without a trailing ".git"
  std::optional<std::string> branch;
  std::optional<std::string> commit;  // 7 to 40 hexadecimal digits
  std::optional<std::string> subpath;
  std::optional<std::string> skill_filter;

  bool operator==(const GithubSource&) const = default;
};

struct SkillHubSource {
  std::optional<std::string> ns;  // without a leading "@"
  std::string slug;

  bool operator==(const SkillHubSource&) const = default;
};

struct FolderSource {
  std::string path;

  bool operator==(const FolderSource&) const = default;
};

using ImportSourceRef = std::variant<GithubSource, SkillHubSource, FolderSource>;

// The written form: "kind" ("github", "skillHub", "folder") first, then the
// alternative's keys in a fixed order, absent optional values as null.
json::Json to_json(const ImportSourceRef& source);

// Reads a reference sent by the interface. Fails with a reason text for a
// value that is not an object, a missing, non-text or unknown "kind" (exact
// letter case), a missing required key, or a defined key holding the wrong
// type (null counts as absent for optional keys). Undefined keys are ignored.
Result<ImportSourceRef> read_source_ref(const json::Json& value);

// The `input` argument of the resolution: the text the user pasted.
struct ResolveImportInput {
  std::string text;
};

// An object with the text key "text"; other keys are ignored.
Result<ResolveImportInput> read_resolve_input(const json::Json& value);

struct ResolveImportResult {
  std::vector<ImportSourceRef> sources;
  std::vector<Error> warnings;  // coded: the interface shows each by its code
};

// {"sources": [...], "warnings": [...]} in that order, each warning written
// whole as a rejection carries an error ({kind, code, message, details}).
json::Json to_json(const ResolveImportResult& result);

}  // namespace tarnix::library::import

namespace tarnix::json {

template <>
struct FromJson<library::import::ImportSourceRef> {
  static Result<library::import::ImportSourceRef> read(const Json& v) {
    return library::import::read_source_ref(v);
  }
};

template <>
struct FromJson<library::import::ResolveImportInput> {
  static Result<library::import::ResolveImportInput> read(const Json& v) {
    return library::import::read_resolve_input(v);
  }
};

}  // namespace tarnix::json
