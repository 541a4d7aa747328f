// The compact library list against its committed fixture, compact_lists.json
// beside this test: for each list there, the views (as the pages read them)
// written by append_compact_list give exactly the list's "compact" value, keys
// and rows in order. The interface's tests read the same file
// (web/src/test/compactLibraryList.test.ts): the page's decoder must read
// each "compact" value back into its views. A change of the format on either
// side fails one of the two until the fixture says the new format.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/held_back.h"
#include "library/store.h"
#include "library/view/compact_list.h"
#include "support/test_dirs.h"

namespace tarnix::library::view {
namespace {

using library::store::LibrarySkillView;
using records::CloudWorkspaceType;
using records::DeploymentMode;
using records::DeploymentRecord;
using records::DeploymentScope;
using records::DeploymentStatus;
using records::LibraryActionState;
using records::LibrarySkillAttribution;
using records::LibrarySkillSource;
using records::ListingSyncState;
using records::SkillDisplayStyle;
using records::SkillIconSource;

json::Json compact_list_fixture() {
  std::ifstream in(tarnix::testing::test_source_dir() +
                   "/tests/unit/library/view/compact_lists.json");
  return json::Json::parse(in);
}

std::optional<std::string> fixture_text(const json::Json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

// An enum read from its text with its own parse.
template <class E>
E fixture_parsed(const json::Json& value) {
  auto parsed = E::parse(value.get<std::string>());
  EXPECT_TRUE(parsed) << value;
  return parsed ? *parsed : E();
}

// An enum that is only ever written: the variant whose text is `value`.
template <class E>
E fixture_named(const json::Json& value, std::initializer_list<typename E::Value> variants) {
  for (const typename E::Value variant : variants) {
    if (E(variant).as_str() == value.get<std::string>()) return E(variant);
  }
  ADD_FAILURE() << "no variant named " << value;
  return E();
}

LibrarySkillView fixture_view(const json::Json& j) {
  LibrarySkillView view;
  records::LibrarySkillRecord& r = view.record;
  r.id = j.at("id").get<std::string>();
  r.slug = j.at("slug").get<std::string>();
  r.rel_path = j.at("relPath").get<std::string>();
  r.title = j.at("title").get<std::string>();
  r.description = fixture_text(j.at("description"));
  r.version = fixture_text(j.at("version"));
  r.icon = fixture_text(j.at("icon"));
  if (!j.at("iconSource").is_null())
    r.icon_source = fixture_parsed<SkillIconSource>(j["iconSource"]);
  r.icon_tone = j.at("iconTone").get<std::uint8_t>();
  r.cover_blob_ref = fixture_text(j.at("coverBlobRef"));
  r.display_style = fixture_parsed<SkillDisplayStyle>(j.at("displayStyle"));
  r.content_hash = j.at("contentHash").get<std::string>();
  r.display_name = fixture_text(j.at("displayName"));
  r.display_description = fixture_text(j.at("displayDescription"));
  r.display_version = fixture_text(j.at("displayVersion"));
  r.tags = j.at("tags").get<std::vector<std::string>>();
  r.created_at = j.at("createdAt").get<std::string>();
  r.updated_at = j.at("updatedAt").get<std::string>();
  if (const json::Json& a = j.at("attribution"); !a.is_null()) {
    view.attribution = LibrarySkillAttribution{
        .library_skill_id = a.at("librarySkillId").get<std::string>(),
        .owner_user_id = a.at("ownerUserId").get<std::string>(),
        .cloud_skill_id = a.at("cloudSkillId").get<std::string>(),
        .workspace_id = a.at("workspaceId").get<std::string>(),
        .workspace_type = fixture_parsed<CloudWorkspaceType>(a.at("workspaceType")),
        .base_version = a.at("baseVersion").get<std::string>(),
        .base_hash = a.at("baseHash").get<std::string>(),
        .latest_cloud_version = a.at("latestCloudVersion").get<std::string>(),
        .latest_cloud_hash = a.at("latestCloudHash").get<std::string>(),
    };
  }
  view.attribution_workspace_ids = j.at("attributionWorkspaceIds").get<std::vector<std::string>>();
  view.action_state = fixture_named<LibraryActionState>(
      j.at("actionState"), {LibraryActionState::Idle, LibraryActionState::CanUpload,
                            LibraryActionState::CanUpdate, LibraryActionState::Conflict});
  view.listing_sync_state = fixture_named<ListingSyncState>(
      j.at("listingSyncState"),
      {ListingSyncState::NotUploaded, ListingSyncState::Synced, ListingSyncState::Stale});
  view.source = fixture_named<LibrarySkillSource>(
      j.at("source"),
      {LibrarySkillSource::Local, LibrarySkillSource::Personal, LibrarySkillSource::Team});
  view.library_path = j.at("libraryPath").get<std::string>();
  if (!j.at("createdAtMs").is_null()) view.created_at_ms = j["createdAtMs"].get<std::uint64_t>();
  if (!j.at("modifiedAtMs").is_null()) view.modified_at_ms = j["modifiedAtMs"].get<std::uint64_t>();
  for (const json::Json& d : j.at("deployments")) {
    view.deployments.push_back(DeploymentRecord{
        .id = d.at("id").get<std::string>(),
        .library_skill_id = d.at("librarySkillId").get<std::string>(),
        .target_path = d.at("targetPath").get<std::string>(),
        .scope = fixture_parsed<DeploymentScope>(d.at("scope")),
        .agent_instance_id = fixture_text(d.at("agentInstanceId")),
        .tool_type = fixture_text(d.at("toolType")),
        .project_root = fixture_text(d.at("projectRoot")),
        .mode = fixture_parsed<DeploymentMode>(d.at("mode")),
        .deployed_hash = d.at("deployedHash").get<std::string>(),
        .health_status = fixture_parsed<DeploymentStatus>(d.at("healthStatus")),
    });
    if (d.contains("heldBack")) {
      std::vector<content::CredentialFile> files;
      for (const auto& file : d.at("heldBack")) {
        files.push_back({file.at("path").get<std::string>(),
                         held_back::kind_named(file.at("kind").get<std::string>())});
      }
      view.held_back.emplace_back(view.deployments.back().id, std::move(files));
    }
    if (auto replaced_by = fixture_text(d.at("replacedBy"))) {
      view.replacing_links.emplace_back(view.deployments.back().id, *replaced_by);
    }
  }
  view.declared_icon = fixture_text(j.at("declaredIcon"));
  return view;
}

// The view's JSON as the full list writes it, less the keys the compact list
// leaves out: what the pages read of it.
nlohmann::json fixture_page_view(const LibrarySkillView& view) {
  json::Json j = view;
  for (json::Json& d : j["deployments"]) {
    for (const char* key :
         {"projectId", "fallbackReason", "lastError", "lastCheckedAt", "createdAt", "updatedAt"}) {
      d.erase(key);
    }
  }
  if (!j["attribution"].is_null()) {
    for (const char* key : {"listingHash", "createdAt", "updatedAt"}) j["attribution"].erase(key);
  }
  return nlohmann::json::parse(j.dump());
}

TEST(CompactLibraryList, WritesEachFixtureListAsItsCommittedEncoding) {
  const json::Json fixture = compact_list_fixture();
  ASSERT_GE(fixture.at("lists").size(), 1u);
  for (const json::Json& list : fixture.at("lists")) {
    SCOPED_TRACE(list.at("name").get<std::string>());
    std::vector<LibrarySkillView> views;
    for (const json::Json& j : list.at("views")) {
      views.push_back(fixture_view(j));
      // Read whole: the backend writes this very view (keys in any order).
      EXPECT_EQ(fixture_page_view(views.back()), nlohmann::json::parse(j.dump()));
    }
    std::string text;
    append_compact_list(text, views, list.at("libraryRoot").get<std::string>(),
                        fixture_text(list.at("ownerUserId")));
    // Keys, fields and rows in their order.
    EXPECT_EQ(json::Json::parse(text), list.at("compact"));
  }
}

}  // namespace
}  // namespace tarnix::library::view
