/*
 * Converts import source references, the resolve input and the resolve result between C++ values
 * and JSON. The "kind" text selects the variant alternative, so writer and reader must use the
 * same kind and key names or a written reference can't be read back. Reading goes through two
 * small helpers, one for required and one for optional text, and stops at the first field that
 * fails.
 */
#include "library/import/source_ref.h"

#include <string_view>

namespace tarnix::library::import {

using json::Json;

namespace {

// The callers have already checked that `object` is an object. A null value is refused here as a
// wrong type, not reported as missing.
Result<std::string> required_text(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end()) return Err("missing field `" + std::string(key) + "`");
  if (!it->is_string()) return Err(json::invalid_type(*it, "a string"));
  return it->get<std::string>();
}

// Missing and null both succeed with an empty optional, which matches the writer's null for absent
// values. An empty text is kept as a present value.
Result<std::optional<std::string>> optional_field(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return Err(json::invalid_type(*it, "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Json to_json(const ImportSourceRef& source) {
  Json out = Json::object();
  if (const auto* github = std::get_if<GithubSource>(&source)) {
    out["kind"] = "github";
    out["owner"] = github->owner;
    out["repo"] = github->repo;
    out["branch"] = json::optional_text(github->branch);
    out["commit"] = json::optional_text(github->commit);
    out["subpath"] = json::optional_text(github->subpath);
    out["skillFilter"] = json::optional_text(github->skill_filter);
  } else if (const auto* hub = std::get_if<SkillHubSource>(&source)) {
    out["kind"] = "skillHub";
    out["namespace"] = json::optional_text(hub->ns);
    out["slug"] = hub->slug;
  } else {
    out["kind"] = "folder";
    // std::get throws on another alternative, so this branch relies on the two tests above; a new
    // alternative in the variant needs its own branch before it.
    out["path"] = std::get<FolderSource>(source).path;
  }
  return out;
}

Result<ImportSourceRef> read_source_ref(const Json& value) {
  if (!value.is_object()) return Err(json::invalid_type(value, "an import source object"));
  auto kind_it = value.find("kind");
  if (kind_it == value.end()) return Err(std::string("missing field `kind`"));
  if (!kind_it->is_string()) return Err(json::invalid_type(*kind_it, "a string"));
  const auto kind = kind_it->get<std::string>();
  if (kind == "github") {
    GithubSource github;
    TARNIX_TRY(github.owner, required_text(value, "owner"));
    TARNIX_TRY(github.repo, required_text(value, "repo"));
    TARNIX_TRY(github.branch, optional_field(value, "branch"));
    TARNIX_TRY(github.commit, optional_field(value, "commit"));
    TARNIX_TRY(github.subpath, optional_field(value, "subpath"));
    TARNIX_TRY(github.skill_filter, optional_field(value, "skillFilter"));
    return ImportSourceRef(std::move(github));
  }
  // {"kind": "skillHub", "namespace": null, "slug": "pdf"} gives an unset ns and slug "pdf";
  // without "slug" it fails.
  if (kind == "skillHub") {
    SkillHubSource hub;
    TARNIX_TRY(hub.ns, optional_field(value, "namespace"));
    TARNIX_TRY(hub.slug, required_text(value, "slug"));
    return ImportSourceRef(std::move(hub));
  }
  if (kind == "folder") {
    FolderSource folder;
    TARNIX_TRY(folder.path, required_text(value, "path"));
    return ImportSourceRef(std::move(folder));
  }
  // The list of names is kept by hand and must match the branches above.
  return Err(json::unknown_variant(kind, {"github", "skillHub", "folder"}));
}

Result<ResolveImportInput> read_resolve_input(const Json& value) {
  if (!value.is_object()) return Err(json::invalid_type(value, "an object with `text`"));
  // Only the presence and type of the text are checked, so an empty text passes.
  TARNIX_TRY(auto text, required_text(value, "text"));
  return ResolveImportInput{std::move(text)};
}

Json to_json(const ResolveImportResult& result) {
  Json out = Json::object();
  // Starting from an explicit array makes a result without sources write [] and not null; the
  // warnings below do the same.
  Json sources = Json::array();
  for (const auto& source : result.sources) sources.push_back(to_json(source));
  out["sources"] = std::move(sources);
  Json warnings = Json::array();
  for (const auto& warning : result.warnings) warnings.push_back(json::error_value(warning));
  out["warnings"] = std::move(warnings);
  return out;
}

}  // namespace tarnix::library::import
