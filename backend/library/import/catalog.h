// The catalog of one import source: the importable skills found with their
// paths, identities and provenance, and the rule that turns each scanned
// skill into a catalog entry.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/credentials.h"
#include "library/import/source_ref.h"
#include "records/scan_types.h"
#include "util/json.h"

namespace tarnix::library::import {

// Provenance values (text or null), written with keys in ascending byte order.
using SourceMeta = std::map<std::string, std::optional<std::string>>;

struct ImportSkillEntry {
  std::string name;
  std::optional<std::string> slug;
  std::optional<std::string> description;
  std::optional<std::string> version;
  std::optional<std::string> icon;
  std::string dir_path;  // relative to the package root, "/" separators; "" for the root
  std::string abs_path;
  std::optional<std::string> content_hash;
  // The files that hold credentials (content::credential_files), in
  // manifest order with their kinds: an upload leaves them out unless the
  // user keeps them.
  std::vector<content::CredentialFile> credential_files;
  std::string source_key;
  std::string source_url;
  SourceMeta source_meta;
};

struct ImportSourceCatalog {
  std::string staging_id;  // "" for a folder import
  ImportSourceRef source;
  std::string source_key;
  std::string source_url;
  SourceMeta source_meta;
  std::vector<ImportSkillEntry> skills;
};

// Every key written, absent values as null, in the fixed order.
json::Json to_json(const ImportSkillEntry& entry);
json::Json to_json(const ImportSourceCatalog& catalog);

// A skill's directory relative to the package root: the root text dropped
// when it is a byte prefix, then leading "/" and "\" dropped and "\" made "/".
std::string relative_dir_path(std::string_view skill_path, std::string_view root_text);

// The entry of one scanned skill: dirPath against `root_text`, the
// catalog's key followed by "#" and dirPath (the key alone for the root),
// and a copy of the catalog's meta with "subpath" = dirPath.
ImportSkillEntry make_entry(const records::SkillEntry& skill, std::string_view root_text,
                            const std::string& catalog_key, std::string source_url,
                            const SourceMeta& catalog_meta);

}  // namespace tarnix::library::import
