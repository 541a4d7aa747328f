#include "commands/view/view.h"

#include <cstdint>
#include <set>
#include <utility>

#include "db/writer_wait.h"
#include "library/library_root.h"
#include "library/reconcile.h"
#include "library/view/compact_list.h"
#include "util/json.h"
#include "util/malloc_arenas.h"
#include "util/utf8.h"

namespace tarnix::commands::view {

namespace {

namespace fs = std::filesystem;
using fs_seam::FileSystem;
using library::store::LibrarySkillView;
using ::tarnix::library::view::CompactListWriter;

}  // namespace

namespace {

// The compact list's rows that judge the room for the rest, and the room
// kept beside for its places.
constexpr std::size_t kRowsJudged = 32;
constexpr std::size_t kTailRoom = 64 * 1024;

// The workspace filter as a set; none for an absent or empty list.
std::optional<std::set<std::string>> visible_set_of(
    const std::optional<std::vector<std::string>>& visible_workspace_ids) {
  std::optional<std::set<std::string>> visible;
  if (visible_workspace_ids && !visible_workspace_ids->empty()) {
    visible.emplace(visible_workspace_ids->begin(), visible_workspace_ids->end());
  }
  return visible;
}

}  // namespace

Result<std::vector<LibrarySkillView>> list_library_skills(
    db::DbState& db, const fs::path& root, bool refresh_status,
    const std::optional<std::string>& owner_user_id,
    const std::optional<std::vector<std::string>>& visible_workspace_ids, FileSystem& fs) {
  std::vector<LibrarySkillView> views;
  TARNIX_CHECK(list_library_skills_each(
      db, root, refresh_status, owner_user_id, visible_workspace_ids,
      [&](LibrarySkillView&& view, std::size_t) { views.push_back(std::move(view)); }, fs));
  return views;
}

Result<void> list_library_skills_each(
    db::DbState& db, const fs::path& root, bool refresh_status,
    const std::optional<std::string>& owner_user_id,
    const std::optional<std::vector<std::string>>& visible_workspace_ids,
    const ::tarnix::library::view::ViewSink& sink, FileSystem& fs) {
  // A refresh reads the records ahead on a read connection, so that changes
  // need not wait while 10,000 of them are read: taken when nothing was
  // committed between a look at the writer before and the writer taken
  // after; read again under the writer otherwise.
  std::shared_ptr<::tarnix::library::view::ListingStart> start;
  if (refresh_status) {
    ::tarnix::library::view::DatabaseMark before;
    {
      TARNIX_TRY(auto writer, db.lock(db::Access::Change));
      before = ::tarnix::library::view::database_mark(*writer);
    }
    TARNIX_TRY(auto reader, db.lock(db::Access::Read));
    TARNIX_TRY(const bool any_gone, library::any_library_entity_unavailable(*reader, root, fs));
    if (!any_gone) {
      TARNIX_TRY(start, ::tarnix::library::view::read_listing_start(*reader, owner_user_id));
    }
    TARNIX_TRY(auto conn, db.lock(db::Access::Change));
    if (::tarnix::library::view::database_mark(*conn) != before) start.reset();
    // A refresh of a large library takes seconds: between its groups, and
    // within one as soon as a change has waited for the writer a little
    // while, the writer goes to the changes waiting for it, so that none
    // waits for the refresh.
    return ::tarnix::library::view::list_library_views_each(
        *conn, root, true, owner_user_id, visible_set_of(visible_workspace_ids), fs, sink,
        [&]() -> Result<bool> { return db.yield_writer(conn); },
        [&db] { return db::writer_overdue(db); }, std::move(start));
  }
  // A plain listing only reads.
  TARNIX_TRY(auto conn, db.lock(db::Access::Read));
  return ::tarnix::library::view::list_library_views_each(
      *conn, root, false, owner_user_id, visible_set_of(visible_workspace_ids), fs, sink);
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
        if (compact.value_or(false)) {
          // Each view is written as it is made and then dropped, its row
          // moved on into the answer's bytes: a large library's views are
          // never all held at once, nor its text twice.
          const std::string library_root = utf8::lossy(root->path.native());
          std::string row;
          std::vector<std::uint8_t> bytes;
          const auto move_row = [&] {
            const auto* first = reinterpret_cast<const std::uint8_t*>(row.data());
            bytes.insert(bytes.end(), first, first + row.size());
            row.clear();
          };
          CompactListWriter writer(row, library_root, owner_user_id);
          std::size_t written = 0;
          TARNIX_CHECK(list_library_skills_each(
              *db, root->path, refresh_status, owner_user_id, visible,
              [&](library::store::LibrarySkillView&& view, std::size_t listed) {
                writer.add(view);
                move_row();
                // Room for all, judged by the first rows: growing by
                // doubling would hold the text one and a half times.
                if (++written == kRowsJudged && listed > written) {
                  bytes.reserve(bytes.size() +
                                (bytes.size() / written) * (listed - written) * 5 / 4 + kTailRoom);
                }
              }));
          writer.finish();
          move_row();
          return json::raw_json_text(std::move(bytes));
        }
        TARNIX_TRY(auto views,
                   list_library_skills(*db, root->path, refresh_status, owner_user_id, visible));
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
