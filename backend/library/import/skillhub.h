// Fetching a SkillHub marketplace skill into a staged catalog.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "library/import/catalog.h"
#include "library/import/net_config.h"
#include "library/import/source_ref.h"
#include "library/import/staging.h"
#include "util/result.h"

namespace tarnix::library::import {

// The largest detail body read (1 MiB; exactly this many bytes is fine).
inline constexpr std::size_t kMaxSkillHubDetailBytes = 1'048'576;

// The detail record's fields the fetch uses (each may be absent).
struct SkillHubDetail {
  std::optional<std::string> canonical_name;
  std::optional<std::string> handle;
  std::optional<std::string> public_slug;
  std::optional<std::string> latest_version;
  std::optional<std::string> upstream_url;
  std::optional<std::string> source_url;
};

// Reads the detail body: one JSON object, optional "namespace",
// "latestVersion" and "skill" objects (or null) with text-or-null fields;
// "upstream_url"/"source_url" read as alternatives; a repeated key, a key
// given with its alternative, a wrong type or trailing text fails.
Result<SkillHubDetail> read_skillhub_detail(std::string_view body);

struct ResolvedSkillHubNamespace {
  std::string canonical_name;
  std::string slug;
  std::optional<std::string> handle;
};

// The canonical name, slug and handle of a skill from its detail record
// and the requested namespace and slug. Never fails.
ResolvedSkillHubNamespace resolve_skillhub_namespace(
    const SkillHubDetail& detail, const std::optional<std::string>& requested_namespace,
    const std::string& requested_slug);

// The handle, else the part of the canonical name before its first "/"
// (leading "@" removed), else none.
std::optional<std::string> download_namespace(const ResolvedSkillHubNamespace& resolved);

// Checks the request, reads the detail record (stopping past 1 MiB),
// downloads the package ("SkillHub 技能不存在" for 404), stages it without
// its root "_meta.json", scans it and registers the staging. Names taken
// from the detail must pass the slug and namespace rules before they go
// into an address.
Result<ImportSourceCatalog> fetch_skillhub_source(
    const SkillHubSource& source, const std::filesystem::path& library_root,
    ImportStagingState& staging, const ImportNetConfig& config = import_net_config());

}  // namespace tarnix::library::import
