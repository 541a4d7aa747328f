/*
 * Turns scanned skills into catalog entries and writes entries and whole catalogs as JSON.
 * make_entry works out the relative directory first, because the source key and the "subpath"
 * value are both built from it, and reads the skill's directory on disk for the content hash and
 * the credential files. The to_json overloads only read finished structs, and the catalog's
 * overload calls the entry's for its skills. No state is kept between calls.
 */
#include "library/import/catalog.h"

#include <algorithm>
#include <filesystem>

#include "content/credentials.h"
#include "content/manifest.h"

namespace tarnix::library::import {

using json::Json;

namespace {

Json meta_json(const SourceMeta& meta) {
  Json out = Json::object();
  for (const auto& [key, value] : meta) out[key] = json::optional_text(value);
  return out;
}

}  // namespace

Json to_json(const ImportSkillEntry& entry) {
  Json out = Json::object();
  out["name"] = entry.name;
  out["slug"] = json::optional_text(entry.slug);
  out["description"] = json::optional_text(entry.description);
  out["version"] = json::optional_text(entry.version);
  out["icon"] = json::optional_text(entry.icon);
  out["dirPath"] = entry.dir_path;
  out["absPath"] = entry.abs_path;
  out["contentHash"] = json::optional_text(entry.content_hash);
  json::Json credentials = json::Json::array();
  for (const auto& file : entry.credential_files) {
    credentials.push_back(
        {{"path", file.path}, {"kind", std::string(content::credential_kind_name(file.kind))}});
  }
  out["credentialFiles"] = std::move(credentials);
  out["sourceKey"] = entry.source_key;
  out["sourceUrl"] = entry.source_url;
  out["sourceMeta"] = meta_json(entry.source_meta);
  return out;
}

Json to_json(const ImportSourceCatalog& catalog) {
  Json out = Json::object();
  out["stagingId"] = catalog.staging_id;
  out["source"] = to_json(catalog.source);
  out["sourceKey"] = catalog.source_key;
  out["sourceUrl"] = catalog.source_url;
  out["sourceMeta"] = meta_json(catalog.source_meta);
  Json skills = Json::array();
  for (const auto& entry : catalog.skills) skills.push_back(to_json(entry));
  out["skills"] = std::move(skills);
  return out;
}

std::string relative_dir_path(std::string_view skill_path, std::string_view root_text) {
  if (skill_path.starts_with(root_text)) skill_path.remove_prefix(root_text.size());
  // The root text may come with or without a closing separator, so leftover ones are dropped here:
  // "/tmp/p/skills/a" against "/tmp/p" leaves "/skills/a", then "skills/a". A path equal to the
  // root ends as "".
  while (!skill_path.empty() && (skill_path.front() == '/' || skill_path.front() == '\\'))
    skill_path.remove_prefix(1);
  std::string out(skill_path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

ImportSkillEntry make_entry(const records::SkillEntry& skill, std::string_view root_text,
                            const std::string& catalog_key, std::string source_url,
                            const SourceMeta& catalog_meta) {
  ImportSkillEntry entry;
  entry.name = skill.name;
  entry.slug = skill.slug;
  entry.description = skill.description;
  entry.version = skill.version;
  entry.icon = skill.icon;
  entry.dir_path = relative_dir_path(skill.path, root_text);
  entry.abs_path = skill.path;
  // The content identity a space records for a version (the manifest's
  // hash), so that an entry compares with the space's skills and with the
  // other entries by all of its files, not by its SKILL.md alone.
  if (auto manifest = content::build_manifest(std::filesystem::path(skill.path))) {
    // When no manifest can be built, this block is skipped: the hash stays unset, the credential
    // list stays empty, and the entry is still returned.
    entry.content_hash = manifest->content_hash;
    std::vector<std::string> paths;
    for (const auto& file : manifest->files) paths.push_back(file.path);
    if (auto found = content::credential_files(std::filesystem::path(skill.path), paths)) {
      entry.credential_files = std::move(*found);
    }
  }
  // With the key "k", the directory "skills/a" gives "k#skills/a" and the root gives "k", so
  // skills from different directories of one source get different keys.
  entry.source_key = entry.dir_path.empty() ? catalog_key : catalog_key + "#" + entry.dir_path;
  entry.source_url = std::move(source_url);
  entry.source_meta = catalog_meta;
  // Set on the entry's own copy, so entries made from the same catalog meta don't affect each
  // other. It replaces a "subpath" the catalog already had, and the root is stored as "" rather
  // than null.
  entry.source_meta["subpath"] = entry.dir_path;
  return entry;
}

}  // namespace tarnix::library::import
