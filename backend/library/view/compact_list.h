// The library list in the compact form the interface asks for
// (list_library_skills with `compact`): what the pages show of each skill,
// its deployments' places written once for the whole list, and every value
// that equals its default left out, so that the answer grows with the
// skills and their deployments by a few hundred bytes each.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/store.h"

namespace tarnix::json {
class JsonText;
}

namespace tarnix::library::view {

// Appends the compact list's JSON text to `out` (invalid UTF-8 replaced by
// U+FFFD), one object:
// - "libraryRoot": the library root's text; "ownerUserId": `owner_user_id`
//   (null when none);
// - "skillFields", "attributionFields", "deploymentFields", "placeFields":
//   the names of the positions of the rows below, in order;
// - "places": one row per distinct place a deployment goes to: scope,
//   agentInstanceId, toolType, projectRoot, directory (the target path up
//   to its last "/", null when it has none), mode;
// - "skills": one row per view, in order.
// A row holds the values of its fields by position; a null stands for the
// field's default and trailing defaults are left out. Skill defaults:
// updatedAt = createdAt, relPath = slug, libraryPath = libraryRoot + "/" +
// relPath, displayStyle "icon", tags, deployments and
// attributionWorkspaceIds empty, actionState "can_upload",
// listingSyncState "not_uploaded", source "local", the rest null (id, slug,
// title, contentHash, iconTone and createdAt are always given). Its
// "attribution" is a row of attributionFields (ownerUserId defaults to the
// list's; librarySkillId is the skill's id), "deployments" rows of
// deploymentFields: id, place (an index into "places"), name (the target's
// last segment; default the skill's slug), healthStatus (default "ok"),
// deployedHash (default the skill's contentHash), replacedBy (the skill
// folder another tool's link in a replaced slot leads to, from the view's
// replacing_links; default null); librarySkillId is the skill's id. Left out as no page reads them:
// a deployment's projectId, fallbackReason, lastError, lastCheckedAt, createdAt and updatedAt, and
// an attribution's listingHash, createdAt and updatedAt. The format's fixture, which the
// interface's decoder reads too: tests/unit/library/view/ compact_lists.json.
void append_compact_list(std::string& out,
                         const std::vector<::tarnix::library::store::LibrarySkillView>& views,
                         std::string_view library_root,
                         const std::optional<std::string>& owner_user_id);

// The same text written one view at a time, so that the views need not be
// kept until the end: the constructor appends the list's head to `out`,
// add() each skill's row, finish() the rest. `out`, `library_root` and
// `owner_user_id` must outlive the writer.
class CompactListWriter {
 public:
  CompactListWriter(std::string& out, std::string_view library_root,
                    const std::optional<std::string>& owner_user_id);
  ~CompactListWriter();
  CompactListWriter(const CompactListWriter&) = delete;
  CompactListWriter& operator=(const CompactListWriter&) = delete;

  void add(const ::tarnix::library::store::LibrarySkillView& view);
  void finish();

 private:
  class Places;
  std::unique_ptr<json::JsonText> w_;
  std::unique_ptr<Places> places_;
  std::string_view library_root_;
  const std::optional<std::string>& owner_user_id_;
};

}  // namespace tarnix::library::view
