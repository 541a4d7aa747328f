#include "library/scan.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <exception>
#include <future>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "adapters/skill_reader.h"
#include "db/local_management/deployments.h"
#include "db/local_management/operations.h"
#include "db/local_management/scan_state.h"
#include "library/adopt/adopt.h"
#include "library/adopt/copies.h"
#include "library/registration.h"
#include "records/portable_path.h"
#include "scanner/scanner.h"
#include "util/fs_read.h"
#include "util/sort_moves.h"
#include "util/thread_pool.h"
#include "util/utf8.h"

namespace tarnix::library::scan {

namespace {

namespace fs = std::filesystem;
using LeftLink = adapters::skill_reader::ScanSession::LeftLink;

std::optional<std::string> canonical_text(const fs::path& path) {
  auto canonical = fs_read::resolve(path);
  if (!canonical) return std::nullopt;
  return utf8::lossy(canonical->native());
}

// The canonical path text of each skill whose walk already settled it: a
// project skill's path is canonical (a project walk enters canonical
// directories only and follows no link out of its root), and an agent's
// link into the library carries its canonical target. Keyed by the path.
std::unordered_map<std::string_view, std::string_view> settled_canonical_paths(
    const records::ScanResult& result) {
  std::unordered_map<std::string_view, std::string_view> settled;
  for (const auto& skill : result.skills) {
    if (skill.source == records::SkillSource::Project) {
      settled.emplace(skill.path, skill.path);
    } else if (skill.library_link) {
      settled.emplace(skill.path, *skill.library_link);
    }
  }
  return settled;
}

// Removes from `result.skills` every skill the library has deployed into an
// agent tool, keeping the order of the rest. Paths compare in canonical
// form; what the walk settled (its entries and the links it left unread) is
// not resolved again.
void remove_managed_skills(records::ScanResult& result,
                           const std::vector<std::string>& managed_targets,
                           const std::vector<LeftLink>& left) {
  if (managed_targets.empty()) return;
  auto settled = settled_canonical_paths(result);
  for (const auto& link : left) settled.emplace(link.path, link.target);
  const auto canonical_of = [&settled](const std::string& path) -> std::optional<std::string> {
    if (auto known = settled.find(path); known != settled.end()) return std::string(known->second);
    return canonical_text(fs::path(path));
  };
  std::unordered_set<std::string> managed;
  for (const auto& target : managed_targets) {
    if (auto text = canonical_of(target)) managed.insert(std::move(*text));
  }
  if (managed.empty()) return;
  std::vector<bool> drop(result.skills.size());
  for (std::size_t i = 0; i < result.skills.size(); ++i) {
    const auto& skill = result.skills[i];
    drop[i] = managed.count(canonical_of(skill.path).value_or(skill.path)) != 0;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < result.skills.size(); ++i) {
    if (drop[i]) continue;
    if (kept != i) result.skills[kept] = std::move(result.skills[i]);
    ++kept;
  }
  result.skills.erase(result.skills.begin() + static_cast<std::ptrdiff_t>(kept),
                      result.skills.end());
}

// The registrations of a scan (links into the library, directories of the
// shared root, content copies) change no file: they are written in one
// transaction, so that a scan waits for the disk once however many skills
// it registers. Each registration keeps its rows and its audit row
// together (a savepoint of its own, or single statements); a scan that
// fails to commit them fails, and the next scan registers them again.
class RegisteringTransaction {
 public:
  explicit RegisteringTransaction(db::Connection& conn) : conn_(conn) {}

  // Opens the transaction. Should that fail, the registrations commit one
  // by one, which costs only time.
  void begin() {
    if (tx_ || !conn_.is_autocommit()) return;
    auto begun = db::Transaction::begin(conn_);
    if (begun) tx_.emplace(std::move(*begun));
  }

  Result<void> commit() {
    if (!tx_) return Ok();
    std::optional<db::Transaction> tx = std::move(tx_);
    tx_.reset();
    // The database ended the transaction itself (a full disk, an I/O
    // error): what it held is gone.
    if (conn_.is_autocommit()) {
      tx->rollback();
      return Err("扫描登记事务已被数据库中止");
    }
    if (auto committed = tx->commit(); !committed) {
      return Err(db::DbError(committed.error()).to_error().with_context("扫描登记事务提交失败: "));
    }
    return Ok();
  }

 private:
  db::Connection& conn_;
  std::optional<db::Transaction> tx_;
};

// Scan-time library passes over the skills reached through links, in skill
// order: links into another manager's store are adopted, links into the
// library registered in place. A failure becomes an issue of the scan
// ("foreign_link_adopt_failed" / "library_link_adopt_failed") and the next
// skill goes on; a link left alone on purpose reports its own issue. No
// skill entry is changed; only a moved-aside link that was settled leaves
// the skills.
// `recorded` holds the path texts of the library's agent placements, `left`
// the placements the walk left unread.
void adopt_linked_skills(db::Connection& conn, const fs::path& library_root,
                         records::ScanResult& result,
                         const std::unordered_set<std::string>& recorded,
                         const std::vector<LeftLink>& left, RegisteringTransaction& registering) {
  // A link found under the name a link replacement moves the old link aside
  // to was left by a process that died in the middle: it is never adopted.
  // It is settled unless a journaled operation still awaits the start-up
  // recovery (which then owns what lies aside); a settled one, gone from its
  // path, leaves the skills.
  std::optional<bool> journal_settled;
  const auto nothing_pending = [&] {
    if (!journal_settled) {
      auto pending = db::local_management::list_pending_library_operations(conn);
      journal_settled = pending && pending->empty();
    }
    return *journal_settled;
  };
  std::unordered_set<std::string> working_entries;
  std::erase_if(result.skills, [&](const records::SkillEntry& skill) {
    if (!skill.foreign_store && !skill.library_link) return false;
    if (!library::adopt::moved_aside_original(fs::path(skill.path))) return false;
    if (nothing_pending()) {
      switch (library::adopt::settle_moved_aside_link(fs::path(skill.path))) {
        case library::adopt::MovedAsideLink::Discarded:
        case library::adopt::MovedAsideLink::PutBack:
          return true;
        case library::adopt::MovedAsideLink::NotWorkingEntry:
        case library::adopt::MovedAsideLink::Left:
          break;
      }
    }
    working_entries.insert(skill.path);
    return false;
  });

  // A link with a row at its path was adopted or registered before, and both
  // passes leave it as it is.
  const auto pass = [&](auto member, std::string_view failure_code, auto operation) {
    for (const auto& skill : result.skills) {
      if (!(skill.*member) || working_entries.count(skill.path) != 0) continue;
      if (recorded.count(records::portable_path_string(fs::path(skill.path))) != 0) continue;
      auto outcome = operation(fs::path(skill.path));
      if (!outcome) {
        result.issues.push_back(
            {skill.path, std::string(failure_code), outcome.error().text(), outcome.error()});
      } else if (outcome->skipped) {
        result.issues.push_back(*outcome->skipped);
      }
    }
  };
  // An adoption changes files, and each commits its own rows right after.
  pass(&records::SkillEntry::foreign_store, "foreign_link_adopt_failed", [&](const fs::path& link) {
    return library::adopt::adopt_foreign_link_skill(conn, library_root, link, result.agents);
  });
  registering.begin();
  library::adopt::LibraryLinkRegistrar registrar(conn, library_root, result.agents);
  pass(&records::SkillEntry::library_link, "library_link_adopt_failed",
       [&](const fs::path& link) { return registrar.register_link(link); });
  // The library's own placements, left unread by the walk: one that another
  // skills tool re-pointed at its newer version of the skill goes to that
  // version's record.
  for (const auto& link : left) {
    if (recorded.count(link.path) == 0) continue;
    auto taken = registrar.take_repointed_placement(fs::path(link.path), fs::path(link.target));
    if (!taken) {
      result.issues.push_back(
          {link.path, "library_link_adopt_failed", taken.error().text(), taken.error()});
    }
  }
}

// Plain skill directories of agent tools (no foreign store, no library link,
// no project) whose content equals a library entity become that entity's
// copy deployments; the pass's problems join the scan's issues.
// The pass picks those skills itself, so they are not copied out first.
void adopt_content_copies(db::Connection& conn, const fs::path& library_root,
                          records::ScanResult& result) {
  for (auto& issue : library::adopt::adopt_content_copy_skills(conn, library_root, result.skills,
                                                               result.agents)) {
    result.issues.push_back(std::move(issue));
  }
}

}  // namespace

Result<std::string> canonical_scan_source_path(const std::string& path) {
  if (path.empty() || path.front() != '/') return Err("扫描目录必须使用绝对路径");
  auto canonical = fs_read::canonicalize(fs::path(path));
  if (!canonical)
    return Err(ErrorCode::ScanDirUnreachable, {{"reason", canonical.error().text()}},
               "无法访问扫描目录：" + canonical.error().text());
  struct stat st {};
  if (::stat(canonical->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Err("扫描路径不是目录");
  }
  return records::portable_path_string(*canonical);
}

Result<records::ScanResult> scan_agents(db::DbState& db, const fs::path& library_root,
                                        const std::vector<records::ScanSource>& sources,
                                        LibraryPasses passes) {
  // The library's own placements leave the answer whatever the walk finds
  // at them: the walk leaves their skills unread. A placement moved aside
  // by a replacement that did not finish is read, as the passes settle it.
  // They are loaded beside the first walks; a failure to load them only
  // leaves every link to be read (the load after the walk reports it).
  const auto load_placements = [&db] {
    std::unordered_set<std::string> out;
    auto conn = db.lock(db::Access::Read);
    if (!conn) return out;
    auto paths = db::local_management::load_managed_agent_paths(**conn);
    if (!paths) return out;
    for (auto& path : *paths) {
      if (!library::adopt::moved_aside_original(fs::path(path))) out.insert(std::move(path));
    }
    return out;
  };
  scanner::LibraryPlacements placements;
  try {
    placements.loading = std::async(std::launch::async, load_placements);
  } catch (const std::system_error&) {
    placements.paths = load_placements();  // no thread to be had: before the walks
  }
  auto scanned = thread_pool::run_blocking(
      [&sources, &placements, root = library_root]() -> Result<records::ScanResult> {
        return scanner::scan_all(sources, root, scanner::LinkedManifests::Later, &placements);
      });
  if (!scanned) return Err(std::move(scanned).error());
  records::ScanResult result = std::move(*scanned);

  // The scan-time library passes change the library, so the lock is the
  // changing one (it also keeps another process's library change out); a
  // scan without them only reads.
  std::vector<std::string> managed;
  {
    TARNIX_TRY(auto conn,
               db.lock(passes == LibraryPasses::Run ? db::Access::Change : db::Access::Read));
    TARNIX_TRY(managed, db::to_result(db::local_management::load_managed_agent_paths(*conn)));
    // A link left unread whose placement another process removed meanwhile
    // is read now, as the walk would have read it.
    const std::unordered_set<std::string> recorded(managed.begin(), managed.end());
    bool read_late = false;
    for (const auto& link : placements.left) {
      if (recorded.count(link.path) != 0) continue;
      sort_moves::append(result.skills, adapters::skill_reader::walk_left_link(link, library_root));
      read_late = true;
    }
    if (read_late) scanner::sort_by_skill_order(result.skills);
    if (passes == LibraryPasses::Run) {
      const auto changes_before = sqlite3_total_changes64((*conn).raw());
      RegisteringTransaction registering(*conn);
      adopt_linked_skills(*conn, library_root, result, recorded, placements.left, registering);
      registering.begin();
      for (auto& issue : library::registration::register_shared_skills(*conn, library_root)) {
        result.issues.push_back(std::move(issue));
      }
      adopt_content_copies(*conn, library_root, result);
      TARNIX_CHECK(registering.commit());
      result.library_changed = sqlite3_total_changes64((*conn).raw()) != changes_before;
      TARNIX_TRY(managed, db::to_result(db::local_management::load_managed_agent_paths(*conn)));
    }
  }
  remove_managed_skills(result, managed, placements.left);
  // The library's own deployments are gone from the answer: only the links
  // left are read for their manifests, after the lock is given back.
  scanner::complete_linked_skills(result.skills);
  return result;
}

Result<void> save_skill_scan_state(db::DbState& db,
                                   const std::map<std::string, std::int64_t>& first_seen,
                                   const std::vector<std::string>& last_scan_paths) {
  TARNIX_TRY(auto conn, db.lock(db::Access::Change));
  // What the interface last saw is saved again after its next scan: a
  // power cut that forgets it loses no promise, so the save does not wait
  // for the disk.
  const db::RelaxedCommits relaxed(*conn);
  return db::to_result(db::local_management::save_scan_state(*conn, first_seen, last_scan_paths));
}

Result<records::SkillScanState> get_skill_scan_state(db::DbState& db) {
  TARNIX_TRY(auto conn, db.lock(db::Access::Read));
  return db::to_result(db::local_management::load_scan_state(*conn));
}

}  // namespace tarnix::library::scan
