#include "commands/view/view.h"

#include <cstdint>
#include <set>
#include <utility>

#include "commands/view/compact_list.h"
#include "library/library_root.h"
#include "util/json.h"
#include "util/malloc_arenas.h"
#include "util/utf8.h"

namespace tarnix::commands::view {

namespace {

namespace fs = std::filesystem;
using fs_seam::FileSystem;
using library::store::LibrarySkillView;

}  // namespace

Result<std::vector<LibrarySkillView>> list_library_skills(
    db::DbState& db, const fs::path& root, bool refresh_status,
    const std::optional<std::string>& owner_user_id,
    const std::optional<std::vector<std::string>>& visible_workspace_ids, FileSystem& fs) {
  // A refresh heals and writes; a plain listing only reads.
  TARNIX_TRY(auto conn, db.lock(refresh_status ? db::Access::Change : db::Access::Read));
  std::optional<std::set<std::string>> visible;
  if (visible_workspace_ids && !visible_workspace_ids->empty()) {
    visible.emplace(visible_workspace_ids->begin(), visible_workspace_ids->end());
  }
  return ::tarnix::library::view::list_library_views(*conn, root, refresh_status, owner_user_id,
                                                     visible, fs);
}

void register_library_view_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add(
      "list_library_skills", ipc::Mode::Async,
      [](const ipc::Invocation& inv) -> Result<json::Json> {
        // A large library's views take tens of megabytes for a moment: given
        // back once they are freed, so that the process does not keep them.
        const malloc_arenas::ReleaseFreeMemoryAtEnd release;
        TARNIX_TRY(const bool refresh_status, inv.arg<bool>("refreshStatus"));
        TARNIX_TRY(auto owner_user_id, inv.opt<std::string>("ownerUserId"));
        TARNIX_TRY(auto visible, inv.opt<std::vector<std::string>>("visibleWorkspaceIds"));
        TARNIX_TRY(auto compact, inv.opt<bool>("compact"));
        TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
        TARNIX_TRY(auto root, inv.state<library::LibraryRoot>("libraryRoot"));
        TARNIX_TRY(auto views,
                   list_library_skills(*db, root->path, refresh_status, owner_user_id, visible));
        if (compact.value_or(false)) {
          std::string text;
          append_compact_list(text, views, utf8::lossy(root->path.native()), owner_user_id);
          return json::raw_json_text(std::string_view(text));
        }
        // Tens of megabytes for a large library: written as text one view
        // at a time rather than built as one value first, straight into
        // the bytes the answer keeps (a copy of them all would touch every
        // page twice).
        std::vector<std::uint8_t> bytes(1, '[');
        std::string view_text;
        for (std::size_t i = 0; i < views.size(); ++i) {
          if (i > 0) bytes.push_back(',');
          view_text.clear();
          library::store::append_json_text(view_text, views[i]);
          // Room for all, judged by the first: growing by doubling would
          // copy the text again and again.
          if (i == 0) {
            bytes.reserve(views.size() * (view_text.size() + view_text.size() / 4 + 2) + 2);
          }
          const auto* first = reinterpret_cast<const std::uint8_t*>(view_text.data());
          bytes.insert(bytes.end(), first, first + view_text.size());
        }
        bytes.push_back(']');
        return json::raw_json_text(std::move(bytes));
      });
}

}  // namespace tarnix::commands::view
