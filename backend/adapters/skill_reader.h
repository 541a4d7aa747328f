// The skill-tree reader: finds the skills under one directory.
//
// A skill is a directory holding a file named exactly "SKILL.md". The reader
// walks a tree depth first, stops descending at every skill directory, reads
// each skill's front matter (records/frontmatter.h), hashes it, and reports
// what it could not read as ScanIssue records beside the SkillEntry records.
// It follows symbolic links only where they stay inside the tree or, for an
// agent tool's skill directory (agent mode), where they lead into the local
// library or into another skill manager's store (~/.skills-manager/skills).
// Every directory is entered at most once per call.
//
// Nothing here fails: file-system problems become issues or are absorbed.
// No state outlives a call except the manifest cache (content/manifest.h); the
// functions take no lock of their own and may run on any thread, several at
// once. Path texts are a path's bytes read as UTF-8 with invalid sequences
// replaced by U+FFFD, nothing trimmed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "records/frontmatter.h"
#include "records/scan_types.h"

namespace tarnix::adapters::skill_reader {

// Issue codes the reader produces.
inline constexpr const char* kUnreadableDirectory = "unreadable_directory";
inline constexpr const char* kUnreadableSkill = "unreadable_skill";
inline constexpr const char* kPermissionDenied = "permission_denied";
inline constexpr const char* kLinkOutsideRoot = "link_outside_root";
// A skill listed without reading a file too large to read in passing: its
// SKILL.md (failure SkillFileTooLarge) or another of its files
// (SkillHoldsOversizedFile, the directory's hash then left unknown).
inline constexpr const char* kOversizedFile = "oversized_file";
// The message of a "link_outside_root" issue.
inline constexpr const char* kLinkOutsideRootMessage = "符号链接指向扫描根目录外部，已跳过";
// The failure of a SKILL.md whose start is not UTF-8 text.
inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

// The store of another skill manager whose links an agent-mode walk follows.
struct ForeignSkillStore {
  std::string name;            // ".skills-manager"
  std::filesystem::path path;  // canonical directory
};

// What a walk of one root found: skills sorted by sort_skills, issues in the
// order met.
struct DirectoryScan {
  std::vector<records::SkillEntry> skills;
  std::vector<records::ScanIssue> issues;
};

// What the agent-mode walks of one scan share, so that work done for one
// tool is not done again for the next: the entry of every skill directory
// reached through a link (by canonical directory; another tool linking the
// same directory takes it over with its own path, tool type and link
// fields), and whether the manifests kept for the library were read ahead.
// Thread-safe: the walks of several tools may use one at once.
class ScanSession {
 public:
  // With `defer_linked_manifests`, a skill directory reached through a link
  // that the entry names (`libraryLink` or `foreignStore` set) is read for
  // its SKILL.md only: its `directoryHash`, `createdAt` and `modifiedAt`
  // stay absent until complete_linked_entry fills them. A scan that drops
  // most such entries (the library's own deployments) skips their walks.
  explicit ScanSession(bool defer_linked_manifests = false)
      : defer_linked_manifests_(defer_linked_manifests) {}
  bool defers_linked_manifests() const { return defer_linked_manifests_; }
  // The entry kept for the canonical directory `dir`, waiting while another
  // walk reads it. Nothing when no walk has: the caller then reads it and
  // must end with keep_linked_entry or drop_linked_claim for `dir`.
  std::optional<records::SkillEntry> claim_linked_entry(const std::string& dir);
  // Keeps `entry` for the canonical directory `dir` its caller claimed.
  void keep_linked_entry(const std::string& dir, const records::SkillEntry& entry);
  // Gives up the claim on `dir` without an entry (no skill there, or one
  // that could not be read): the next walk reaching it reads it itself.
  void drop_linked_claim(const std::string& dir);
  // Reads ahead the manifests kept on disk for the skills below the
  // canonical `library_root`, the first time only.
  void read_library_manifests_ahead(const std::filesystem::path& library_root);

  // A link of an agent's skills directory into the library that a walk
  // left unread (see leave_library_links): its path text as listed, the
  // canonical text of the library directory it leads to, and the walk's
  // tool type.
  struct LeftLink {
    std::string path;
    std::string target;
    std::string agent_tool_type;
    bool operator==(const LeftLink&) const = default;
  };
  // The links, by path text, whose skills the caller drops from its answer
  // (the library's own placements). A walk meeting one of them directly in
  // a skills directory, leading into the library to a directory it would
  // follow that holds a regular "SKILL.md" (links followed), gives no entry
  // for it and reads nothing below it: it records a LeftLink instead. Set
  // before the walks begin.
  void leave_library_links(std::unordered_set<std::string> paths);
  // The same with the paths still being loaded: the first walk that asks
  // waits for them (walks that meet no link start at once).
  void leave_library_links(std::future<std::unordered_set<std::string>> paths);
  // Whether a walk leaves the link at `path` unread. Thread-safe.
  bool leaves_library_link(const std::string& path);
  void record_left_link(LeftLink link);
  // The links left so far, in no particular order; the session keeps none.
  std::vector<LeftLink> take_left_links();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // An absent entry: claimed, being read.
  std::unordered_map<std::string, std::optional<records::SkillEntry>> linked_;
  bool library_read_ahead_ = false;
  const bool defer_linked_manifests_;
  // Set before the walks, or taken from `loading_` by the first walk that
  // asks; read only after `leave_taken_`.
  std::unordered_set<std::string> leave_;
  std::future<std::unordered_set<std::string>> loading_;
  std::once_flag leave_taken_;
  std::vector<LeftLink> left_;
};

// What the walk would have found through the left link `link`, had the
// session not left it: the skill at its target (and, should the target no
// longer hold a "SKILL.md", the skills below it), each with every field set
// as an agent-mode walk of one tool sets it with no session. `library_root`
// as for scan_directory.
std::vector<records::SkillEntry> walk_left_link(
    const ScanSession::LeftLink& link, const std::optional<std::filesystem::path>& library_root);

// Fills what a session deferring linked manifests left out of `entry`: the
// content hash of its directory's manifest and the directory's times, from
// the directory its path reaches (links followed), as a walk sets them.
void complete_linked_entry(records::SkillEntry& entry);

// Walks `root` (any form; it is canonicalised first). With `agent_tool_type`
// the walk is in agent mode: every skill gets that tool type and source
// "tool_installed", hidden directories are not entered, and links leaving the
// tree are followed into `library_root` (an entry then carries `libraryLink`
// when it is the link's target itself) or into the foreign store (entries
// carry `foreignStore`). Without it the walk is in project mode: the tool type
// is inferred from the path below the root, the source is "project",
// `projectRoot` is the canonical root, ignored content directories
// (content/ignore.h) are left out, and every link leaving the tree gives a
// "link_outside_root" issue. Skills reached through a link report their path
// under the link. A root that cannot be canonicalised gives no skills and one
// issue carrying the root as given.
// With `session`, an agent-mode walk shares what it learns with the other
// walks of the same session.
DirectoryScan scan_directory(const std::filesystem::path& root,
                             const std::optional<std::string>& agent_tool_type,
                             const std::optional<std::filesystem::path>& library_root,
                             ScanSession* session = nullptr);

// Runs scan_directory in agent mode on each of `skill_dirs` in order and
// returns all skills found, sorted by sort_skills. The issues are dropped,
// but for the "oversized_file" issues of skills that are listed, which are
// appended to `oversized` when given: they say why a listed skill lacks a
// hash.
std::vector<records::SkillEntry> scan_skill_directories(
    const std::vector<std::string>& skill_dirs, const std::string& agent_tool_type,
    const std::optional<std::filesystem::path>& library_root, ScanSession* session = nullptr,
    std::vector<records::ScanIssue>* oversized = nullptr);

// Sorts stably by `name`, then `path`, each compared as bytes.
void sort_skills(std::vector<records::SkillEntry>& skills);

// The creation time and the newest modification time of the directory
// `dir`, in milliseconds since the Unix epoch. The creation time is the
// directory's birth time (links followed), absent where the file system
// records none. The second value is the later of the directory's own
// modification time and that of every file, link or other non-directory
// entry below it (links followed for the time, never descended);
// operating-system artifacts and ignored content directories are left out,
// as are entries whose status cannot be read. Both absent when the
// directory's own status cannot be read. Never fails.
std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> directory_timestamps(
    const std::filesystem::path& dir);

// The project tool type of a skill directory `dir` below `root` (both
// canonical): "project" for the root itself; "cursor" when a component below
// the root is ".cursor"; else the id of the first agent-tool row one of whose
// configuration directories equals a component; else "project".
std::string infer_project_agent_tool_type(const std::filesystem::path& dir,
                                          const std::filesystem::path& root);

}  // namespace tarnix::adapters::skill_reader
