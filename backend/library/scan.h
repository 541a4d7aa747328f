// The interface's scan with the library passes it runs, the stored scan
// state, and the check of a directory picked as a scan source: what the
// commands `scan_agents`, `save_skill_scan_state`, `get_skill_scan_state`
// and `canonicalize_scan_source_path` do.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "db/db.h"
#include "records/scan_types.h"
#include "util/result.h"

namespace tarnix::library::scan {

// The canonical form of a directory the user picked as a scan source, in the
// portable text form (records/portable_path.h: no trailing separator). Errors:
//   "扫描目录必须使用绝对路径"          the path does not begin with "/"
//   "无法访问扫描目录：{system error}"  it cannot be resolved (missing, ...)
//   "扫描路径不是目录"                  it resolves to something else
// Touches the file system only to resolve the path.
Result<std::string> canonical_scan_source_path(const std::string& path);

// Whether scan_agents runs the library passes (LibraryPasses::Run, always
// for the command) or only reads (Skip: a yardstick for what the passes cost).
enum class LibraryPasses { Run, Skip };

// The interface's full scan: scanner::scan_all over the agent tools and
// `sources` on the blocking pool (without the database lock), then, holding
// the changing library lock, the library passes in this order: links that a
// dead link replacement left under their moved-aside names settled
// (adopt::settle_moved_aside_link, unless a journal row is still pending; a
// settled one leaves `skills`, none is adopted or registered), links into
// another manager's store adopted ("foreign_link_adopt_failed" issues),
// links into the library registered ("library_link_adopt_failed"), the
// shared root's skills registered, plain content copies in agent
// directories adopted (their issues appended in that order); then the
// removal from `skills` of every skill whose path (canonicalised where it
// can be) is the canonical target of an agent-global deployment: a skill the
// library deploys into an agent is not reported as that agent's own.
// Problems of the walks and passes are issues, not errors. Fails only with
// the blocking task's failure text, "poisoned lock: another task failed
// inside", or the database error's text when the deployment targets cannot
// be read (the scan is then discarded; what the passes changed stays).
Result<records::ScanResult> scan_agents(db::DbState& db, const std::filesystem::path& library_root,
                                        const std::vector<records::ScanSource>& sources,
                                        LibraryPasses passes = LibraryPasses::Run);

// Stores both values in one transaction, replacing what was stored. Fails
// with the poisoned-lock text or the database error's text.
Result<void> save_skill_scan_state(db::DbState& db,
                                   const std::map<std::string, std::int64_t>& first_seen,
                                   const std::vector<std::string>& last_scan_paths);

// The stored values; an empty map and list when nothing was stored. Fails
// with the poisoned-lock text or the database error's text.
Result<records::SkillScanState> get_skill_scan_state(db::DbState& db);

}  // namespace tarnix::library::scan
