/*
 * Gives database records to skill directories under the shared library root that have none yet.
 * register_shared_skills resolves the root and hands it to a SharedRootWalk, whose constructor
 * loads the known relative paths and whose run() works through a queue of directories.
 * handle_child drops each entry, queues it for listing or passes it to register_one. Problems are
 * gathered as scan issues while the walk goes on, so the caller gets a list and no error.
 */
#include "library/registration.h"

#include <algorithm>
#include <deque>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "content/ignore.h"
#include "db/audit.h"
#include "db/local_management.h"
#include "library/adopt/adopt.h"
#include "library/paths.h"
#include "records/portable_path.h"
#include "util/fs_read.h"
#include "util/json.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace tarnix::library::registration {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kRegistrationLogTarget = "tarnix_lib::library::register";
constexpr std::string_view kSkillMarker = "SKILL.md";

// The root has an empty rel_path and depth 0; each level below adds one segment and one to the
// depth.
struct QueuedDir {
  fs::path dir;
  std::string rel_path;
  int depth = 0;
};

// run() moves issues_ out at its end, so an instance serves a single walk.
class SharedRootWalk {
 public:
  SharedRootWalk(db::Connection& conn, fs::path root) : conn_(conn), root_(std::move(root)) {
    // Known records are recognised by relative path, loaded once for the
    // whole walk rather than looked up skill by skill.
    auto known = db::local_management::load_library_skill_rel_paths(conn_);
    if (known) {
      known_.insert(std::make_move_iterator(known->begin()), std::make_move_iterator(known->end()));
    } else {
      // A failed load does not stop the walk. register_one reports it for each skill directory met
      // and inserts nothing, because without the known paths a recorded skill cannot be told from
      // a new one.
      known_error_ = std::pair(known.error().display(), known.error().to_error());
    }
  }

  std::vector<records::ScanIssue> run() {
    std::deque<QueuedDir> queue;
    queue.push_back({root_, std::string(), 0});
    while (!queue.empty() && registered_ < kMaxRegistrationsPerCall) {
      QueuedDir entry = std::move(queue.front());
      queue.pop_front();
      std::vector<fs::path> children;
      if (!list_children(entry, children)) continue;
      for (const fs::path& child : children) {
        // Checked for each child as well as for each directory, since one directory can hold more
        // skills than the limit still allows. Only successful inserts count, so known skills and
        // failures use up none of it.
        if (registered_ >= kMaxRegistrationsPerCall) break;
        handle_child(entry, child, queue);
      }
    }
    return std::move(issues_);
  }

 private:
  // The entries of the directory sorted by name; false when it cannot be
  // listed. Entries that fail while listing are left out.
  bool list_children(const QueuedDir& entry, std::vector<fs::path>& children) {
    std::error_code ec;
    fs::directory_iterator it(entry.dir, ec);
    if (ec) {
      if (entry.depth == 0) {
        const std::string reason = os_error::text(ec);
        issues_.push_back({records::portable_path_string(entry.dir), "unreadable_directory",
                           "无法读取共享库根目录: " + reason,
                           Error::io(ec.value(), reason, reason)});
      }
      return false;
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops and the
    // children gathered so far are still handled.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      children.push_back(it->path());
    }
    // The order decides which skills get their records first when the limit cuts the walk short.
    std::sort(children.begin(), children.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return true;
  }

  void handle_child(const QueuedDir& parent, const fs::path& child, std::deque<QueuedDir>& queue) {
    const std::string name = child.filename().native();
    if (!utf8::is_valid(name)) return;
    if (name.starts_with('.')) {
      log::debug(kRegistrationLogTarget, "共享库登记跳过隐藏目录: {}", log::path(child));
      return;
    }
    if (content::ignore::is_ignored_library_discovery_directory(name)) {
      log::debug(kRegistrationLogTarget, "共享库登记跳过依赖/缓存目录: {}", log::path(child));
      return;
    }
    std::error_code ec;
    // symlink_status does not follow links, so a link to a directory is caught by the link test
    // below and does not pass as a directory.
    const fs::file_status own = fs::symlink_status(child, ec);
    if (ec) {
      const std::string reason = os_error::text(ec);
      issues_.push_back({utf8::lossy(child.native()), "unreadable_skill", reason,
                         Error::io(ec.value(), reason, reason)});
      return;
    }
    // No link is entered, which keeps the walk from looping through one. Links below the top level
    // end here without an issue.
    if (fs::is_symlink(own)) {
      if (parent.depth == 0 && !library::space_link_back_target(root_, child)) {
        issues_.push_back({records::portable_path_string(child), "shared_root_link_skipped",
                           "共享库根内的链接不登记为库技能"});
      }
      return;
    }
    if (!fs::is_directory(own)) return;
    // A name that cannot be a segment of a relative path would give a record
    // whose entity directory can never be formed again: neither registered
    // nor walked.
    if (auto valid = library::validate_rel_segment(name); !valid) {
      issues_.push_back(
          {utf8::lossy(child.native()), "unreadable_skill", valid.error().text(), valid.error()});
      return;
    }
    // For example, "lint" found in the top-level directory "tools" becomes "tools/lint", while
    // "tools" itself has no prefix.
    std::string rel_path = parent.rel_path.empty() ? name : parent.rel_path + "/" + name;
    // A missing marker or a failed status yields a type that is not a regular file, so ec needs no
    // check and the directory is treated as an ordinary one.
    if (fs::is_regular_file(fs::status(child / kSkillMarker, ec))) {
      register_one(child, rel_path, name);
      return;
    }
    const int depth = parent.depth + 1;
    // A directory at depth 4 is still listed. Its children come out at 5 and are not queued, but
    // the marker test above has already run on them, so a skill at "a/b/c/d/e" is registered and
    // one at "a/b/c/d/e/f" is not reached.
    if (depth < kWalkDepthLimit) queue.push_back({child, std::move(rel_path), depth});
  }

  void register_one(const fs::path& dir, const std::string& rel_path, const std::string& name) {
    const std::string dir_text = utf8::lossy(dir.native());
    if (known_error_) {
      issues_.push_back({dir_text, "unreadable_skill", known_error_->first, known_error_->second});
      return;
    }
    // This test comes before the lookup and the manifest build, so a skill that already has a
    // record costs nothing more.
    if (known_.contains(rel_path)) return;
    // Another tool may have placed a skill of the library here again and
    // re-pointed its link: the same skill, not a new record.
    auto again = adopt::skill_held_again_at(conn_, dir);
    if (!again) {
      issues_.push_back(
          {dir_text, "unreadable_skill", again.error().display(), again.error().to_error()});
      return;
    }
    if (*again) {
      log::debug(kRegistrationLogTarget,
                 "shared root directory {} holds library skill {} again; not registered", dir_text,
                 (*again)->id);
      return;
    }
    // A failure here or at the insert leaves no record and no entry in known_, so a later scan
    // tries the directory again.
    auto built = adopt::build_library_skill_record(dir, rel_path, name);
    if (!built) {
      issues_.push_back({dir_text, "unreadable_skill", built.error().text(), built.error()});
      return;
    }
    const records::LibrarySkillRecord& record = built->first;
    if (auto inserted = db::local_management::insert_library_skill(conn_, record); !inserted) {
      issues_.push_back(
          {dir_text, "unreadable_skill", inserted.error().display(), inserted.error().to_error()});
      return;
    }
    json::Json metadata = json::Json::object();
    metadata["contentHash"] = record.content_hash;
    metadata["path"] = dir_text;
    metadata["relPath"] = rel_path;
    metadata["slug"] = name;
    // The record stands without its audit row.
    (void)db::audit::record_event(conn_, "library_register_shared", "library_skill", record.id,
                                  "success", std::nullopt, metadata);
    // Reached even when the audit row could not be written, as that result is discarded. The
    // earlier returns leave the set and the count untouched.
    known_.insert(rel_path);
    ++registered_;
  }

  db::Connection& conn_;
  fs::path root_;
  std::unordered_set<std::string> known_;
  // The failure to load the known records, as a database text and whole.
  std::optional<std::pair<std::string, Error>> known_error_;
  std::size_t registered_ = 0;
  std::vector<records::ScanIssue> issues_;
};

}  // namespace

std::vector<records::ScanIssue> register_shared_skills(db::Connection& conn,
                                                       const fs::path& library_root) {
  auto root = fs_read::resolve(library_root);
  if (!root) return {};
  // Child paths, and with them the path in the audit metadata, are built from the resolved root
  // and not from the caller's spelling.
  return SharedRootWalk(conn, std::move(*root)).run();
}

}  // namespace tarnix::library::registration
