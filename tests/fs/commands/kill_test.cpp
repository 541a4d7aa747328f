// Killing the application (SIGKILL) at a random point of an ingest (also
// with the library on another volume, where the move copies), a deploy, a
// relocation of a library entity into another space (also into a space on
// another volume), a migration of flat entities into spaces, the removal of
// an entity with its deployments, the switch of a copy deployment to a link,
// the pull of a project copy's edits into the library, or the writing of
// the library's content over copies (the refreshing library view, a push,
// the "use_library" and "keep_both" resolutions of a divergence), and
// starting it again loses no skill content and strands nothing.
//
// Every run builds a fresh home with real agent-tool directories, starts the
// real ipc-call binary on the operation, kills its process group, starts the
// application again (`e2e_paths`, which runs the start-up recovery) and then
// surveys the disk and the database:
//  - every original skill's file set (relative paths, executable bit and
//    SHA-256 of the bytes) is present as a complete directory in the library
//    (as a recorded entity: content only in an unrecorded directory counts
//    as lost) or at its original place, once (identical copies taken in
//    together: at least once, at most as often as at the start); a link at
//    an original place or a deployment target must lead to that complete
//    library copy;
//  - no visible directory is a half-made or altered copy;
//  - nothing is stranded: no hidden ".tarnix-*" working entry, no entity,
//    link or project copy without its database row, no journal row still
//    "pending";
//  - the database passes SQLite's quick check, every record's entity
//    directory exists, and a deployed skill keeps its record;
//  - what an operation changes on purpose is allowed explicitly, per case:
//    a removal may leave the skill fully gone (no record, entity directory,
//    deployment row or target left) but nothing between that and fully
//    there; a switched target is the complete copy or a link to the entity,
//    as its row's mode says; a pull may leave the entity with the project
//    copy's content instead of its own, with the record's content hash and
//    the copy row's deployed hash both that of the entity directory; a copy
//    written over holds its former content or the library's (its row then
//    deployed with it), never nothing or a part, and "keep_both" keeps the
//    former content beside it exactly when the library's landed.
// Kill points: a random delay over the call's measured span (start-up, the
// command, and its end; a call that finished before its kill shortens it),
// half of them drawn around the band where earlier kills first found things
// changed; a few milliseconds after a file-system
// event (the library entity, a link or a project copy appearing; across
// volumes, the space directory appearing just before the copy starts; for a
// relocation or migration, the entity's new directory appearing; for a
// removal, the entity directory vanishing; for a switch, the copy moving
// aside; for a pull, the pulled content landing in the entity; for a copy
// written over, the library's content landing at the first copy); and,
// for the ingest, the application's very first start in that home.
// The other volume is /dev/shm when it is one; without it those runs keep
// the library on the same volume (the in-process tests of interrupted
// operations force the cross-volume move through the file-system seam).
// What the problems found and the state each kill left are tallied and
// printed.
//
// The delays come from a logged seed; TARNIX_KILL_SEED=<n> repeats the
// choices of a run (the process's own timing still varies).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "content/manifest.h"
#include "db/local_management.h"
#include "db/sqlite.h"
#include "platform/sha256.h"
#include "support/other_volume.h"
#include "support/shell_text.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"

extern char** environ;

namespace tarnix::testing {
namespace {
namespace kill_test {

namespace fs = std::filesystem;
using PlainJson = nlohmann::json;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// The ipc-call the kills land on: this build's, or the one TARNIX_KILL_IPC_CALL
// names (a sanitizer build points it at the release build's, whose calls are
// several times shorter, so the same kill points cost a fraction of the time;
// the in-process tests of interrupted operations run the code sanitized).
std::string ipc_call_binary() {
  if (const char* named = std::getenv("TARNIX_KILL_IPC_CALL"); named != nullptr && *named != '\0') {
    return named;
  }
  return tarnix::testing::test_build_dir() + "/ipc-call";
}

constexpr int kIngestKills = 35;
constexpr int kCrossVolumeKills = 35;
constexpr int kDeployKills = 30;
constexpr int kSpaceKills = 8;
constexpr int kSpaceSkillFiles = 2000;
constexpr int kSkillFiles = 360;
// The removal, switch and pull cases: as few kills as the space cases, on
// skills of as many files, each small.
constexpr int kCommandKills = kSpaceKills;
// The copy overwrites (refresh, push, use_library, keep_both): one protocol
// with few steps, shared by four cases; fewer kills each.
constexpr int kCopyOverwriteKills = 6;
constexpr std::size_t kSmallFileBytes = 64;
constexpr const char* kSkillName = "bulk-notes";
constexpr const char* kSideSkillName = "side-notes";
constexpr const char* kWorkspace = "w1";

// ---- Files ---------------------------------------------------------------

void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Relative "/"-separated path -> "x:" or "f:" (executable bit) and the
// SHA-256 of the bytes; anything but a directory or regular file is "other".
using FileSet = std::map<std::string, std::string>;

FileSet read_file_set(const fs::path& dir) {
  FileSet set;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    const std::string rel = it->path().lexically_relative(dir).generic_string();
    if (fs::is_directory(status)) continue;
    if (fs::is_regular_file(status)) {
      const bool exec = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
      set[rel] = std::string(exec ? "x:" : "f:") + platform::sha256::sha256_hex(slurp(it->path()));
    } else {
      set[rel] = "other";
    }
  }
  if (ec) set["<unreadable>"] = ec.message();
  return set;
}

// A skill's content: relative path -> (bytes, executable).
using SkillContent = std::map<std::string, std::pair<std::string, bool>>;

// Each numbered file holds `min_bytes` and up to four times as many bytes.
SkillContent make_skill_content(const std::string& name, int files, std::mt19937_64& rng,
                                std::size_t min_bytes = 1024) {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  SkillContent content;
  content["SKILL.md"] = {"---\nname: " + name + "\ndescription: Notes of " + name +
                             " for the kill test\n---\n# " + name + "\n",
                         false};
  content["scripts/run.sh"] = {"#!/bin/sh\necho " + name + "\n", true};
  for (int i = 0; i < files; ++i) {
    char rel[64];
    std::snprintf(rel, sizeof rel, "ref/part-%02d/note-%03d.md", i % 8, i);
    std::string text(min_bytes + rng() % (3 * min_bytes), ' ');
    for (std::size_t k = 0; k < text.size(); ++k) {
      text[k] = k % 80 == 79 ? '\n' : kAlphabet[rng() % (sizeof kAlphabet - 1)];
    }
    content[rel] = {std::move(text), false};
  }
  return content;
}

void write_skill(const fs::path& dir, const SkillContent& content) {
  for (const auto& [rel, file] : content) {
    write_bytes(dir / rel, file.first);
    if (file.second) {
      fs::permissions(dir / rel, fs::perms::owner_exec | fs::perms::group_exec,
                      fs::perm_options::add);
    }
  }
}

FileSet file_set_of(const SkillContent& content) {
  FileSet set;
  for (const auto& [rel, file] : content) {
    set[rel] = std::string(file.second ? "x:" : "f:") + platform::sha256::sha256_hex(file.first);
  }
  return set;
}

bool within(const fs::path& path, const fs::path& base) {
  auto rel = path.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

// ---- The world: a fresh home and the processes run on it ----------------

// When to kill a call: `delay` after the spawn or, with a trigger, after
// the trigger first held (polled; killed anyway once `trigger_limit` has
// passed since the spawn).
struct Kill {
  Millis delay{0};
  std::function<bool()> trigger;
  Millis trigger_limit{0};
};

struct Outcome {
  bool killed = false;     // ended by our SIGKILL
  bool triggered = false;  // the kill's trigger held
  int exit_code = -1;
  std::string out;
  std::string err;
  Millis elapsed{0};
};

class World {
 public:
  // With `library_elsewhere`, ~/.agents (the library root's parent) is a
  // link to a directory on another volume, when there is one.
  explicit World(bool library_elsewhere = false)
      : base_(fs::canonical(tmp_.path())), home_(base_ / "home") {
    fs::create_directories(home_ / ".claude" / "skills");
    fs::create_directories(home_ / ".codex" / "skills");
    fs::create_directories(home_ / ".gemini" / "skills");
    fs::create_directories(base_ / "io");
    if (library_elsewhere) elsewhere_ = other_volume(base_, "tarnix-kill");
    if (elsewhere_) {
      fs::create_directories(*elsewhere_ / "agents");
      fs::create_directory_symlink(*elsewhere_ / "agents", home_ / ".agents");
    }
    env_ = {"HOME=" + home_.string(),
            "XDG_DATA_HOME=" + (home_ / ".local" / "share").string(),
            "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
            "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
            "PATH=/usr/bin:/bin",
            "LANG=C.UTF-8"};
  }

  ~World() {
    std::error_code ignored;
    if (elsewhere_) fs::remove_all(*elsewhere_, ignored);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  const fs::path& base() const { return base_; }
  const fs::path& home() const { return home_; }
  // The other volume's directory, when the library is there.
  const std::optional<fs::path>& elsewhere() const { return elsewhere_; }
  // The library root as the application resolves it.
  fs::path library_root() const {
    return elsewhere_ ? *elsewhere_ / "agents" / "skills" : home_ / ".agents" / "skills";
  }
  fs::path data_dir() const { return home_ / ".local" / "share" / "com.tarnix.desktop"; }
  fs::path claude_place(const std::string& name) const {
    return home_ / ".claude" / "skills" / name;
  }
  fs::path codex_place(const std::string& name) const { return home_ / ".codex" / "skills" / name; }
  fs::path gemini_place(const std::string& name) const {
    return home_ / ".gemini" / "skills" / name;
  }
  std::string claude_instance() const { return "claude-code:" + (home_ / ".claude").string(); }
  std::string codex_instance() const { return "codex:" + (home_ / ".codex").string(); }

  // Gives the home the database (its file and WAL) and device key of an
  // earlier first start (they hold no path), as if the application had run
  // here before.
  void seed_data_dir(const fs::path& from) const {
    fs::create_directories(data_dir());
    for (const char* name : {"tarnix.db", "tarnix.db-wal", ".tarnix-device"}) {
      if (fs::exists(from / name)) fs::copy_file(from / name, data_dir() / name);
    }
  }

  // Runs ipc-call in its own process group; with `kill`, the group is
  // killed with SIGKILL at that point.
  Outcome ipc(const std::string& command, const std::string& args,
              const std::optional<Kill>& kill = std::nullopt) const {
    const fs::path out = base_ / "io" / "out";
    const fs::path err = base_ / "io" / "err";
    const std::string binary = ipc_call_binary();
    // Arguments beyond what one command-line argument may hold (a cloud
    // version's files) go through standard input.
    const bool via_stdin = args.size() > 64 * 1024;
    const fs::path in = base_ / "io" / "in";
    if (via_stdin) write_bytes(in, args);
    std::vector<std::string> argv_text = {binary, command, via_stdin ? "-" : args};
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env_;
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, via_stdin ? in.c_str() : "/dev/null", O_RDONLY,
                                     0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    Outcome outcome;
    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, binary.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) {
      outcome.err = "posix_spawn failed: " + std::string(std::strerror(spawned));
      return outcome;
    }
    int status = 0;
    bool reaped = false;
    if (kill) {
      auto from = start;
      if (kill->trigger) {
        const auto limit = start + std::chrono::duration_cast<Clock::duration>(kill->trigger_limit);
        while (!(outcome.triggered = kill->trigger()) && Clock::now() < limit) {
          if (::waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
            break;
          }
        }
        from = Clock::now();
      }
      if (!reaped) {
        std::this_thread::sleep_until(from +
                                      std::chrono::duration_cast<Clock::duration>(kill->delay));
        ::kill(-pid, SIGKILL);  // the group we made; a finished child is still a zombie here
      }
    }
    while (!reaped && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.elapsed = Clock::now() - start;
    outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = slurp(out);
    outcome.err = slurp(err);
    return outcome;
  }

 private:
  TempDir tmp_;
  fs::path base_;
  fs::path home_;
  std::optional<fs::path> elsewhere_;
  std::vector<std::string> env_;
};

// ---- The survey after starting again ------------------------------------

struct Original {
  std::string label;
  fs::path place;
  FileSet files;
};

struct Expectation {
  std::vector<Original> originals;
  std::vector<fs::path> deploy_targets;   // of originals[0]
  std::vector<fs::path> extra_roots;      // walked besides the home (projects)
  std::vector<std::string> required_rel;  // library records that must exist
  std::string entity_rel;                 // the entity the operation makes or uses
  // The operation removes the entity with its deployments: the skill fully
  // gone (no record, entity directory, deployment row, target or link at
  // the original place) is a valid outcome besides fully there (the record,
  // its directory and a row and an entry at every target and original
  // place); anything in between is not.
  bool removal = false;
  // The operation switches the deployment at this target between a copy and
  // a link: a complete copy with a "copy" row or a link with a "symlink"
  // row, never nothing.
  std::optional<fs::path> switched;
  // The operation replaces the entity's content by this project copy's: the
  // record's content hash is the entity directory's, and the copy's row was
  // deployed with it.
  std::optional<fs::path> synced_copy;
  // The project copy's edited content, which may stand in for the first
  // original's wherever that skill is found (after a pull, in the entity).
  std::optional<FileSet> pulled;
  // The operation keeps the old content as a download snapshot
  // (".tarnix-snapshots/.tarnix-lib-snapshot-*" beside the library root):
  // allowed when a snapshot row records it.
  bool snapshots_kept = false;
  // The original of this index is the entity's own content, edited in the
  // library and replaced by a forced update: kept in a recorded snapshot
  // counts as present, and a link may lead to the entity holding it.
  std::optional<std::size_t> local_edits;
  // The skill arrives with the operation (a cloud install from a download
  // the interface holds): absent from the library is a valid outcome
  // besides complete there.
  bool may_be_absent = false;
  // Copies the operation writes the library's content (the first
  // original's) over: each stands as a directory holding that content, its
  // row deployed with it, or its former content, never nothing or a part.
  std::vector<fs::path> overwritten;
  // The content those copies held before, which may stand in for the first
  // original's wherever that skill is found.
  std::optional<FileSet> former;
  // The former content is kept beside the copy, as the sibling
  // "<name>-diverged-backup-<row id>-<32 hex digits>", exactly when the
  // library's content landed ("keep_both").
  bool keeps_former = false;
  // Places a plain copy of the first original goes to, recorded nowhere:
  // each holds that whole copy or nothing.
  std::vector<fs::path> plain_copies;
  // Originals the operation uninstalls (indexes): all of them in place, or
  // all of them gone.
  std::vector<std::size_t> uninstalled;
  // The operation detaches the entity: either as before (the record, its
  // directory, a link with its row at every deployment target) or detached
  // (no record, no entity directory, no row, and a whole copy without a row
  // at every deployment target).
  bool detached = false;

  bool holds(std::size_t original, const FileSet& set) const {
    return originals[original].files == set ||
           (original == 0 && ((pulled && *pulled == set) || (former && *former == set)));
  }
  // Whether `dir` is where keeps_former keeps an overwritten copy's former
  // content.
  bool is_kept_former(const fs::path& dir) const {
    if (!keeps_former) return false;
    return std::any_of(overwritten.begin(), overwritten.end(), [&](const fs::path& copy) {
      return dir.parent_path() == copy.parent_path() &&
             std::regex_match(
                 dir.filename().string(),
                 std::regex(copy.filename().string() + "-diverged-backup-[0-9a-f-]+-[0-9a-f]{32}"));
    });
  }
};

struct Survey {
  std::vector<std::string> problems;    // any of these fails the run
  std::vector<std::string> leftovers;   // hidden working entries, uuids as "*"
  std::vector<fs::path> snapshots;      // download snapshots kept on purpose
  std::vector<std::string> unrecorded;  // entities, links, copies without a row
  std::vector<std::string> notes;
  std::string places;  // what stands at each place afterwards (place_states)
  std::string state;   // the same, with whether the entity is recorded
};

std::string uuid_free(const std::string& text) {
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return std::regex_replace(text, uuid, "*");
}

// `path` relative to the world's base directory, for messages that add up
// across runs.
std::string shown(const World& world, const fs::path& path) {
  if (world.elsewhere() && within(path, *world.elsewhere())) {
    return "elsewhere/" + path.lexically_relative(*world.elsewhere()).generic_string();
  }
  return path.lexically_relative(world.base()).generic_string();
}

bool is_hidden_working_name(const std::string& name) {
  return starts_with(name, ".tarnix-");
}

// Directories that hold working entries and are themselves normal.
bool is_container_name(const std::string& name) {
  return name == ".tarnix-staging" || name == ".tarnix-backups" || name == ".tarnix-index" ||
         name == ".tarnix-snapshots";
}

bool has_hidden_part(const fs::path& path, const fs::path& base) {
  for (const auto& part : path.lexically_relative(base)) {
    if (is_hidden_working_name(part.string())) return true;
  }
  return false;
}

std::string describe_difference(const FileSet& found, const FileSet& expected) {
  std::size_t same = 0;
  std::size_t missing = 0;
  std::size_t changed = 0;
  for (const auto& [rel, digest] : expected) {
    auto it = found.find(rel);
    if (it == found.end()) {
      ++missing;
    } else if (it->second != digest) {
      ++changed;
    } else {
      ++same;
    }
  }
  std::size_t extra = 0;
  for (const auto& [rel, digest] : found) extra += expected.count(rel) == 0 ? 1 : 0;
  std::ostringstream text;
  text << same << " of " << expected.size() << " files intact, " << missing << " missing, "
       << changed << " changed, " << extra << " extra";
  return text.str();
}

struct Found {
  fs::path dir;
  bool hidden = false;
  int match = -1;  // index of the original with exactly this file set
};

void walk(const World& world, const fs::path& root, const Expectation& expect,
          std::vector<Found>& found, Survey& survey) {
  const fs::path data_dir = world.data_dir();
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path == data_dir) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string name = path.filename().string();
    const std::string parent = path.parent_path().filename().string();
    const bool kept_snapshot = expect.snapshots_kept && parent == ".tarnix-snapshots" &&
                               starts_with(name, ".tarnix-lib-snapshot-");
    if (kept_snapshot) {
      survey.snapshots.push_back(path);
    } else if ((is_hidden_working_name(name) && !is_container_name(name)) ||
               ((parent == ".tarnix-staging" || parent == ".tarnix-backups") &&
                !has_hidden_part(path.parent_path().parent_path(), world.base()))) {
      survey.leftovers.push_back(uuid_free(shown(world, path)));
    }
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    if (!fs::is_regular_file(fs::symlink_status(path / "SKILL.md", type_ec))) continue;
    it.disable_recursion_pending();
    Found entry{path, has_hidden_part(path, world.base()), -1};
    const FileSet set = read_file_set(path);
    for (std::size_t i = 0; i < expect.originals.size(); ++i) {
      if (expect.holds(i, set)) {
        entry.match = static_cast<int>(i);
        break;
      }
    }
    if (entry.match < 0) {
      // The closest original, for the message.
      const std::string skill_md = set.count("SKILL.md") ? set.at("SKILL.md") : "";
      const Original* like = &expect.originals.front();
      for (const auto& o : expect.originals) {
        if (o.files.count("SKILL.md") && o.files.at("SKILL.md") == skill_md) like = &o;
      }
      const std::string text = "incomplete or altered copy of " + like->label + " at " +
                               shown(world, path) + " (" + describe_difference(set, like->files) +
                               ")";
      if (entry.hidden) {
        survey.notes.push_back("hidden " + text);
      } else {
        survey.problems.push_back("visible " + text);
      }
    }
    found.push_back(std::move(entry));
  }
  if (ec) survey.problems.push_back("cannot walk " + root.string() + ": " + ec.message());
}

struct DbView {
  std::set<std::string> rel_paths;
  std::map<std::string, std::string> content_hashes;                   // rel_path -> content hash
  std::vector<std::pair<std::string, std::string>> deployments;        // (skill id, target)
  std::map<std::string, std::pair<std::string, std::string>> rows_at;  // target -> (mode, hash)
  std::vector<std::string> pending;  // operation types of journal rows still "pending"
  std::set<std::string> snapshots;   // snapshot paths of active download snapshots
};

std::optional<DbView> read_database(const World& world, Survey& survey) {
  const fs::path path = world.data_dir() / "tarnix.db";
  auto conn = db::Connection::open(path.string(), SQLITE_OPEN_READWRITE);
  if (!conn) {
    survey.problems.push_back("database does not open: " + path.string());
    return std::nullopt;
  }
  auto check = conn->prepare("PRAGMA quick_check");
  if (!check || !check->step().value_or(false) || check->text(0).value_or("") != "ok") {
    survey.problems.push_back("database fails its quick check");
    return std::nullopt;
  }
  DbView view;
  auto records = conn->prepare("SELECT rel_path, content_hash FROM library_skills");
  if (!records) {
    survey.problems.push_back("cannot read library_skills");
    return std::nullopt;
  }
  while (records->step().value_or(false)) {
    const std::string rel = records->text(0).value_or("");
    view.rel_paths.insert(rel);
    view.content_hashes[rel] = records->text(1).value_or("");
  }
  auto rows = conn->prepare(
      "SELECT library_skill_id, target_path, mode, deployed_hash FROM skill_deployments");
  if (!rows) {
    survey.problems.push_back("cannot read skill_deployments");
    return std::nullopt;
  }
  while (rows->step().value_or(false)) {
    view.deployments.emplace_back(rows->text(0).value_or(""), rows->text(1).value_or(""));
    view.rows_at[view.deployments.back().second] = {rows->text(2).value_or(""),
                                                    rows->text(3).value_or("")};
  }
  auto journal =
      conn->prepare("SELECT operation_type FROM library_operations WHERE status = 'pending'");
  if (!journal) {
    survey.problems.push_back("cannot read library_operations");
    return std::nullopt;
  }
  while (journal->step().value_or(false)) view.pending.push_back(journal->text(0).value_or(""));
  auto snapshots =
      conn->prepare("SELECT snapshot_path FROM local_download_snapshots WHERE status = 'active'");
  if (!snapshots) {
    survey.problems.push_back("cannot read local_download_snapshots");
    return std::nullopt;
  }
  while (snapshots->step().value_or(false)) view.snapshots.insert(snapshots->text(0).value_or(""));
  return view;
}

std::string place_state(const fs::path& p) {
  std::error_code ec;
  const auto status = fs::symlink_status(p, ec);
  if (fs::is_symlink(status)) return "link";
  if (fs::is_directory(status)) return "dir";
  return fs::exists(status) ? "other" : "none";
}

// What stands at the original places, the deployment targets and the
// entity directory, in one line.
std::string place_states(const World& world, const Expectation& expect) {
  std::string state;
  for (const auto& o : expect.originals) state += o.label + "=" + place_state(o.place) + " ";
  for (const auto& t : expect.deploy_targets) state += shown(world, t) + "=" + place_state(t) + " ";
  return state + "entity=" + place_state(world.library_root() / expect.entity_rel);
}

// A removal: the skill fully there or fully gone. (That what is there is
// complete, and every link leads to the entity, the other checks see.)
void check_removal(const World& world, const Expectation& expect, const DbView& db,
                   Survey& survey) {
  std::vector<fs::path> places = expect.deploy_targets;
  for (const auto& o : expect.originals) places.push_back(o.place);
  std::size_t standing = 0;
  std::size_t with_row = 0;
  for (const auto& place : places) {
    standing += place_state(place) != "none" ? 1 : 0;
    with_row += db.rows_at.count(place.string());
  }
  const bool recorded = db.rel_paths.count(expect.entity_rel) > 0;
  const bool entity = place_state(world.library_root() / expect.entity_rel) == "dir";
  const bool there = recorded && entity && standing == places.size() && with_row == places.size() &&
                     db.deployments.size() == places.size();
  const bool gone = !recorded && !entity && standing == 0 && db.deployments.empty();
  if (!there && !gone) {
    survey.problems.push_back(std::string("removal left the skill half there: record ") +
                              (recorded ? "kept" : "gone") + ", entity directory " +
                              (entity ? "kept" : "gone") + ", " + std::to_string(standing) +
                              " of " + std::to_string(places.size()) + " places standing, " +
                              std::to_string(db.deployments.size()) + " deployment rows");
  }
}

// An uninstall: every uninstalled original stands at its place, or none.
void check_uninstalled(const World& world, const Expectation& expect, Survey& survey) {
  std::size_t standing = 0;
  for (const auto i : expect.uninstalled) {
    standing += place_state(expect.originals[i].place) != "none" ? 1 : 0;
  }
  survey.state += ",uninstalled=" + std::to_string(standing);
  if (standing != 0 && standing != expect.uninstalled.size()) {
    survey.problems.push_back("uninstall left " + std::to_string(standing) + " of " +
                              std::to_string(expect.uninstalled.size()) + " skills in place in " +
                              shown(world, world.home()));
  }
}

// A detach: as before, or fully detached. (That the copies are whole, the
// other checks see.)
void check_detached(const World& world, const Expectation& expect, const DbView& db,
                    Survey& survey) {
  const bool recorded = db.rel_paths.count(expect.entity_rel) > 0;
  const bool entity = place_state(world.library_root() / expect.entity_rel) == "dir";
  std::size_t links = 0;
  std::size_t copies = 0;
  for (const auto& t : expect.deploy_targets) {
    const bool row = db.rows_at.count(t.string()) > 0;
    links += place_state(t) == "link" && row ? 1 : 0;
    copies += place_state(t) == "dir" && !row ? 1 : 0;
  }
  const std::size_t all = expect.deploy_targets.size();
  const bool before = recorded && entity && links == all;
  const bool after = !recorded && !entity && copies == all && db.deployments.empty();
  survey.state += before ? ",linked" : after ? ",detached" : ",half";
  if (!before && !after) {
    survey.problems.push_back(std::string("detach left the skill half detached: record ") +
                              (recorded ? "kept" : "gone") + ", entity directory " +
                              (entity ? "kept" : "gone") + ", " + std::to_string(links) +
                              " links with rows, " + std::to_string(copies) +
                              " copies without rows of " + std::to_string(all));
  }
}

// A switch: the target is a copy recorded as one or a link recorded as one.
void check_switched(const World& world, const fs::path& target, const DbView& db, Survey& survey) {
  const std::string kind = place_state(target);
  const auto row = db.rows_at.find(target.string());
  const std::string mode = row == db.rows_at.end() ? "no row" : row->second.first;
  if (!(kind == "dir" && mode == "copy") && !(kind == "link" && mode == "symlink")) {
    survey.problems.push_back("switched target " + shown(world, target) + " is " + kind + " with " +
                              mode);
  }
}

// Copies written over with the library's content: each is a directory with
// the new content (its row deployed with it) or the former one, and with
// keeps_former the former content stands beside it exactly once when the
// new one landed. Adds the outcome of each to `survey.state`.
void check_overwritten(const World& world, const Expectation& expect, const DbView& db,
                       Survey& survey) {
  for (const auto& copy : expect.overwritten) {
    std::string held = place_state(copy);
    if (held == "dir") {
      const FileSet set = read_file_set(copy);
      held = set == expect.originals.front().files    ? "new"
             : expect.former && set == *expect.former ? "old"
                                                      : "part";
    }
    survey.state += ",copy=" + held;
    if (held != "new" && held != "old") {
      survey.problems.push_back("overwritten copy " + shown(world, copy) + " is " + held);
      continue;
    }
    const auto row = db.rows_at.find(copy.string());
    const auto manifest = content::build_manifest(copy);
    if (held == "new" &&
        (row == db.rows_at.end() || !manifest || row->second.second != manifest->content_hash)) {
      survey.problems.push_back("row of the overwritten copy " + shown(world, copy) +
                                " was not deployed with the new content it holds");
    }
    if (!expect.keeps_former) continue;
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(copy.parent_path())) {
      if (expect.is_kept_former(entry.path())) kept.push_back(entry.path());
    }
    const std::size_t wanted = held == "new" ? 1 : 0;
    if (kept.size() != wanted) {
      survey.problems.push_back(std::to_string(kept.size()) + " kept former copies beside " +
                                shown(world, copy) + " holding the " + held + " content");
    } else if (wanted == 1 && read_file_set(kept.front()) != *expect.former) {
      survey.problems.push_back("the kept former copy " + shown(world, kept.front()) +
                                " is not whole");
    }
  }
}

// A pull: the record's content hash is its directory's, and the project
// copy's row was deployed with that content.
void check_synced(const World& world, const Expectation& expect, const fs::path& copy,
                  const DbView& db, Survey& survey) {
  const auto record = db.content_hashes.find(expect.entity_rel);
  if (record == db.content_hashes.end()) return;  // a missing record is reported above
  const auto manifest = content::build_manifest(world.library_root() / expect.entity_rel);
  if (!manifest || manifest->content_hash != record->second) {
    survey.problems.push_back("record of " + expect.entity_rel + " holds hash " + record->second +
                              ", its directory " +
                              (manifest ? manifest->content_hash : manifest.error().text()));
  }
  const auto row = db.rows_at.find(copy.string());
  if (row == db.rows_at.end() || row->second.second != record->second) {
    survey.problems.push_back(
        "row of the copy " + shown(world, copy) + " deployed " +
        (row == db.rows_at.end() ? std::string("nothing") : row->second.second) +
        ", not the record's content hash " + record->second);
  }
}

Survey survey_world(const World& world, const Outcome& restart, const Expectation& expect) {
  Survey survey;
  if (restart.exit_code != 0) {
    survey.problems.push_back("starting again failed (exit " + std::to_string(restart.exit_code) +
                              "): " + restart.err);
  }

  std::vector<Found> found;
  walk(world, world.home(), expect, found, survey);
  if (world.elsewhere()) walk(world, *world.elsewhere(), expect, found, survey);
  for (const auto& root : expect.extra_roots) walk(world, root, expect, found, survey);

  const fs::path library = world.library_root();
  auto db = read_database(world, survey);
  auto kept_snapshot = [&](const Found& f) {
    return expect.local_edits && f.match == static_cast<int>(*expect.local_edits) && db &&
           db->snapshots.count(f.dir.string()) > 0;
  };
  auto recorded = [&](const fs::path& dir) {
    return db && db->rel_paths.count(dir.lexically_relative(library).generic_string()) > 0;
  };
  auto place_kind = [&](const Found& f) -> std::string {
    if (f.hidden) return "hidden";
    if (within(f.dir, library)) return recorded(f.dir) ? "library" : "unrecorded";
    for (const auto& o : expect.originals) {
      if (f.dir == o.place) return "original";
    }
    for (const auto& t : expect.deploy_targets) {
      if (f.dir == t) return "deployment";
    }
    for (const auto& t : expect.plain_copies) {
      if (f.dir == t) return "plain";
    }
    if (expect.is_kept_former(f.dir)) return "kept";
    // Content that is not the library's is moved to the Trash, never lost.
    if (within(f.dir, world.home() / ".local" / "share" / "Trash")) return "trash";
    return "elsewhere";
  };

  // Each distinct content: present at least once, at most as often as it
  // was at the start, counting the library and the original places only.
  std::set<FileSet> seen;
  for (std::size_t i = 0; i < expect.originals.size(); ++i) {
    const Original& original = expect.originals[i];
    if (!seen.insert(original.files).second) continue;
    std::size_t holders = 0;
    for (const auto& o : expect.originals) holders += o.files == original.files ? 1 : 0;
    std::size_t present = 0;
    std::vector<std::string> where;
    for (const auto& f : found) {
      if (f.match < 0 || expect.originals[f.match].files != original.files) continue;
      const std::string kind = kept_snapshot(f) ? "snapshot" : place_kind(f);
      where.push_back(kind + ":" + shown(world, f.dir));
      if (kind == "library" || kind == "original" || kind == "snapshot") ++present;
      if (kind == "elsewhere") {
        survey.problems.push_back("unexpected complete copy of " + original.label + " at " +
                                  shown(world, f.dir));
      }
    }
    std::string places;
    for (const auto& w : where) places += " " + w;
    // A removal is checked whole below. Beside local edits, the version the
    // edits started from was in the library no more: only the edits must
    // stay.
    const bool may_go = expect.removal || expect.may_be_absent ||
                        (expect.local_edits && i != *expect.local_edits) ||
                        std::find(expect.uninstalled.begin(), expect.uninstalled.end(), i) !=
                            expect.uninstalled.end();
    if (present == 0 && !may_go) {
      survey.problems.push_back("LOST: " + original.label + " (" + shown(world, original.place) +
                                ") is neither in the library nor at its original place;" +
                                " complete copies:" + (places.empty() ? " none" : places));
    } else if (present > holders) {
      survey.problems.push_back("duplicated: " + original.label + " is present " +
                                std::to_string(present) + " times:" + places);
    }
  }

  // A link at an original place or deployment target leads to a complete
  // library copy of that skill.
  auto check_link = [&](const fs::path& at, const Original& original, const std::string& what) {
    std::error_code ec;
    const auto status = fs::symlink_status(at, ec);
    if (ec || !fs::is_symlink(status)) return;
    const fs::path resolved = fs::canonical(at, ec);
    if (ec) {
      survey.problems.push_back("dangling link at " + what + " " + shown(world, at) + " -> " +
                                fs::read_symlink(at, ec).string());
      return;
    }
    // A recorded library copy, also when its space lies on another volume
    // (reached through a link): one of the copies found, by its real path.
    const bool to_library_copy = std::any_of(found.begin(), found.end(), [&](const Found& f) {
      std::error_code real_ec;
      return place_kind(f) == "library" && f.match >= 0 &&
             (expect.originals[f.match].files == original.files ||
              (expect.local_edits && f.match == static_cast<int>(*expect.local_edits))) &&
             fs::canonical(f.dir, real_ec) == resolved;
    });
    if (!to_library_copy) {
      survey.problems.push_back("link at " + what + " " + shown(world, at) + " leads to " +
                                shown(world, resolved) + ", not a complete library copy of " +
                                original.label);
    }
  };
  for (const auto& o : expect.originals) check_link(o.place, o, "original place");
  for (const auto& t : expect.deploy_targets) check_link(t, expect.originals.front(), "target");

  survey.places = place_states(world, expect);
  survey.state = survey.places;
  if (!db) return survey;
  if (fs::exists(fs::symlink_status(library / expect.entity_rel))) {
    survey.state += db->rel_paths.count(expect.entity_rel) ? ",recorded" : ",unrecorded";
    if (expect.pulled) {
      const FileSet held = read_file_set(library / expect.entity_rel);
      survey.state += held == *expect.pulled                   ? ",pulled"
                      : held == expect.originals.front().files ? ",old"
                                                               : ",other";
    }
  }
  for (const auto& rel : db->rel_paths) {
    std::error_code ec;
    if (!fs::is_directory(library / rel, ec)) {
      survey.problems.push_back("library record without its entity directory: " + rel);
    }
  }
  for (const auto& rel : expect.required_rel) {
    if (!db->rel_paths.count(rel)) survey.problems.push_back("library record missing: " + rel);
  }
  if (expect.removal) check_removal(world, expect, *db, survey);
  if (!expect.uninstalled.empty()) check_uninstalled(world, expect, survey);
  if (expect.detached) check_detached(world, expect, *db, survey);
  if (expect.switched) check_switched(world, *expect.switched, *db, survey);
  if (expect.synced_copy) check_synced(world, expect, *expect.synced_copy, *db, survey);
  check_overwritten(world, expect, *db, survey);
  for (const auto& f : found) {
    if (f.hidden || !within(f.dir, library)) continue;
    const std::string rel = f.dir.lexically_relative(library).generic_string();
    if (!db->rel_paths.count(rel)) {
      std::string how = "entity " + rel + " has no record";
      for (const auto& o : expect.originals) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(o.place, ec))) {
          how += "; " + o.label + "'s original place is empty";
        } else if (fs::is_symlink(fs::symlink_status(o.place, ec))) {
          how += "; " + o.label + "'s original place links to it";
        }
      }
      survey.unrecorded.push_back(how);
    }
  }
  std::set<std::string> row_targets;
  for (const auto& row : db->deployments) row_targets.insert(row.second);
  auto check_row = [&](const fs::path& at) {
    if (place_state(at) == "link" && !row_targets.count(at.string())) {
      survey.unrecorded.push_back("link " + shown(world, at) + " has no deployment row");
    }
  };
  for (const auto& o : expect.originals) check_row(o.place);
  for (const auto& t : expect.deploy_targets) {
    check_row(t);
    if (place_state(t) == "dir" && !row_targets.count(t.string()) && !expect.detached) {
      survey.unrecorded.push_back("copy " + shown(world, t) + " has no deployment row");
    }
  }

  for (const auto& snapshot : survey.snapshots) {
    if (!db->snapshots.count(snapshot.string())) {
      survey.leftovers.push_back("unrecorded snapshot " + uuid_free(shown(world, snapshot)));
    }
  }

  // Nothing stranded once the application has started again.
  for (const auto& l : survey.leftovers) survey.problems.push_back("stranded working entry " + l);
  for (const auto& u : survey.unrecorded) survey.problems.push_back("stranded: " + u);
  for (const auto& type : db->pending) {
    survey.problems.push_back("journal row still pending: " + type);
  }
  return survey;
}

// ---- Driving many kills ---------------------------------------------------

std::uint64_t base_seed() {
  if (const char* text = std::getenv("TARNIX_KILL_SEED")) return std::strtoull(text, nullptr, 10);
  return std::random_device{}() ^ (static_cast<std::uint64_t>(std::random_device{}()) << 32);
}

// The measured span of an operation's call: its start-up part (before the
// command runs) and the whole call.
struct Span {
  Millis startup{0};
  Millis total{0};
};

// Mostly inside the command (the call's end included: some calls finish
// first), one in five during the start-up.
Millis pick_delay(std::mt19937_64& rng, const Span& span) {
  const double startup = span.startup.count();
  const double total = std::max(span.total.count() * 1.05, startup + 1.0);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  if (coin(rng) < 0.2) return Millis(std::uniform_real_distribution<double>(0.0, startup)(rng));
  return Millis(std::uniform_real_distribution<double>(startup * 0.9, total)(rng));
}

// Where the kills landed so far: the latest delay that found everything as
// it was before the call, and the earliest that found the call's finished
// state. Half of the later delays fall around that band, where the
// operation is changing things.
struct Landing {
  std::optional<double> last_untouched;
  std::optional<double> first_done;

  void record(Millis delay, const Outcome& call, const std::string& before, const std::string& done,
              const Survey& after) {
    // A call that ended before its kill was done by the time it ended.
    const double ms = call.killed ? delay.count() : call.elapsed.count();
    if (after.places == before) last_untouched = std::max(last_untouched.value_or(ms), ms);
    if (after.state == done || !call.killed) first_done = std::min(first_done.value_or(ms), ms);
  }

  Millis pick(std::mt19937_64& rng, const Span& span) const {
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    if (coin(rng) < 0.5 && last_untouched && first_done) {
      const double lo = std::max(0.0, std::min(*last_untouched, *first_done) - 3.0);
      const double hi = std::max(*last_untouched, *first_done) + 3.0;
      return Millis(std::uniform_real_distribution<double>(lo, hi)(rng));
    }
    return pick_delay(rng, span);
  }
};

Millis shortest(const std::vector<Millis>& spans) {
  return *std::min_element(spans.begin(), spans.end());
}

std::string restart_args() {
  return "{}";
}

// A first start of the application in a home of its own: the database and
// device key every later world starts from, and the measured start-up with
// and without a database.
struct FirstStart {
  World world;
  Millis fresh_startup{0};
  Millis startup{0};

  FirstStart() {
    fresh_startup = world.ipc("e2e_paths", restart_args()).elapsed;
    startup = std::min(world.ipc("e2e_paths", restart_args()).elapsed,
                       world.ipc("e2e_paths", restart_args()).elapsed);
  }
  fs::path data_dir() const { return world.data_dir(); }
};

struct Tally {
  int kills = 0;
  int finished_first = 0;
  int runs = 0;
  std::map<std::string, int> leftovers;
  std::map<std::string, int> unrecorded;
  std::map<std::string, int> notes;
  std::map<std::string, int> states;
  std::vector<std::string> failures;

  void add(const Outcome& killed, const Survey& survey, const std::string& context) {
    ++runs;
    ++(killed.killed ? kills : finished_first);
    for (const auto& l : survey.leftovers) ++leftovers[l];
    for (const auto& u : survey.unrecorded) ++unrecorded[u];
    for (const auto& n : survey.notes) ++notes[uuid_free(n)];
    if (killed.killed) ++states[survey.state];
    for (const auto& p : survey.problems) failures.push_back(context + ": " + p);
  }

  void print(const std::string& title, const Span& span, std::uint64_t seed) const {
    std::cout << "[" << title << "] TARNIX_KILL_SEED=" << seed << ": " << kills << " kills, "
              << finished_first << " runs finished before the kill, " << runs << " runs; start-up ~"
              << static_cast<int>(span.startup.count()) << " ms, call ~"
              << static_cast<int>(span.total.count()) << " ms\n";
    for (const auto& [what, n] : leftovers)
      std::cout << "  leftover x" << n << ": " << what << "\n";
    for (const auto& [what, n] : unrecorded) {
      std::cout << "  unrecorded x" << n << ": " << what << "\n";
    }
    for (const auto& [what, n] : notes) std::cout << "  note x" << n << ": " << what << "\n";
    for (const auto& [what, n] : states) std::cout << "  after kill x" << n << ": " << what << "\n";
  }
};

std::string entity_rel() {
  return std::string(".spaces/") + kWorkspace + "/" + kSkillName;
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += "\n  " + l;
  return text;
}

// One ingest world: the big skill in the Claude directory, a different
// skill beside it (left alone by the ingest), and with `twin` identical
// copies of the big skill in the Codex and Gemini directories (each moved
// aside, replaced by a link, and the moved copy deleted after the commit).
struct IngestCase {
  explicit IngestCase(bool library_elsewhere = false) : world(library_elsewhere) {}
  World world;
  Expectation expect;
  std::string args;
};

void prepare_ingest(IngestCase& c, std::mt19937_64& rng, bool twin) {
  World& w = c.world;
  const SkillContent big = make_skill_content(kSkillName, kSkillFiles, rng);
  const SkillContent side = make_skill_content(kSideSkillName, 6, rng);
  write_skill(w.claude_place(kSkillName), big);
  write_skill(w.claude_place(kSideSkillName), side);
  PlainJson paths = PlainJson::array({w.claude_place(kSkillName).string()});
  c.expect.originals.push_back(
      {"claude/" + std::string(kSkillName), w.claude_place(kSkillName), file_set_of(big)});
  if (twin) {
    for (const auto& [agent, place] : {std::pair{"codex/", w.codex_place(kSkillName)},
                                       std::pair{"gemini/", w.gemini_place(kSkillName)}}) {
      write_skill(place, big);
      paths.push_back(place.string());
      c.expect.originals.push_back({agent + std::string(kSkillName), place, file_set_of(big)});
    }
  }
  paths.push_back(w.claude_place(kSideSkillName).string());
  c.expect.originals.push_back(
      {"claude/" + std::string(kSideSkillName), w.claude_place(kSideSkillName), file_set_of(side)});
  c.expect.entity_rel = entity_rel();
  c.args = PlainJson{{"paths", paths}, {"workspaceId", kWorkspace}}.dump();
}

// One deploy world: the big skill already ingested from the Claude
// directory, to be deployed to the Codex instance (a link) and to two
// projects (copies).
struct DeployCase {
  World world;
  Expectation expect;
  std::string args;
};

void prepare_deploy(DeployCase& c, std::mt19937_64& rng) {
  World& w = c.world;
  const SkillContent big = make_skill_content(kSkillName, kSkillFiles, rng);
  write_skill(w.claude_place(kSkillName), big);
  c.expect.originals.push_back(
      {"claude/" + std::string(kSkillName), w.claude_place(kSkillName), file_set_of(big)});
  const Outcome ingest =
      w.ipc("ingest_skill_into_library",
            PlainJson{{"paths", {w.claude_place(kSkillName).string()}}, {"workspaceId", kWorkspace}}
                .dump());
  ASSERT_EQ(ingest.exit_code, 0) << ingest.err;
  const std::string id = PlainJson::parse(ingest.out).at("librarySkillId").get<std::string>();
  const fs::path project_a = w.base() / "project-a";
  const fs::path project_b = w.base() / "project-b";
  fs::create_directories(project_a);
  fs::create_directories(project_b);
  c.expect.extra_roots = {project_a, project_b};
  c.expect.deploy_targets = {w.codex_place(kSkillName),
                             project_a / ".agents" / "skills" / kSkillName,
                             project_b / ".agents" / "skills" / kSkillName};
  c.expect.required_rel = {entity_rel()};
  c.expect.entity_rel = entity_rel();
  c.args = PlainJson{{"librarySkillId", id},
                     {"targetInstanceIds", {w.codex_instance()}},
                     {"targetProjectRoots", {project_a.string(), project_b.string()}}}
               .dump();
}

std::string describe_run(const std::string& what, int run, std::uint64_t run_seed, Millis delay,
                         const Outcome& killed) {
  return what + " run " + std::to_string(run) + " (seed " + std::to_string(run_seed) +
         ", kill after " + std::to_string(delay.count()) + " ms" +
         (killed.triggered ? " from the trigger, " : ", ") +
         (killed.killed ? "killed" : "finished first, exit " + std::to_string(killed.exit_code)) +
         ")";
}

// Kills `kills` ingests (with the library on another volume when
// `library_elsewhere` and the machine has one) and surveys each restart.
void kill_ingests(int kills, bool library_elsewhere, const std::string& title) {
  const std::uint64_t seed = base_seed();
  SCOPED_TRACE("TARNIX_KILL_SEED=" + std::to_string(seed));
  const FirstStart first;
  if (library_elsewhere && !IngestCase(true).world.elsewhere()) {
    std::cout << "[" << title << "] no second volume here: the library stays on this one\n";
  }

  // Uninterrupted ingests: the measured span, and their end state passes.
  std::vector<Millis> totals;
  std::map<bool, std::string> done_state;  // by twin
  for (int i = 0; i < 3; ++i) {
    std::mt19937_64 rng(seed ^ 0x5eed0000u ^ static_cast<std::uint64_t>(i));
    IngestCase c(library_elsewhere);
    c.world.seed_data_dir(first.data_dir());
    prepare_ingest(c, rng, /*twin=*/i == 1);
    const Outcome done = c.world.ipc("ingest_skill_into_library", c.args);
    ASSERT_EQ(done.exit_code, 0) << done.err;
    totals.push_back(done.elapsed);
    const Survey survey = survey_world(c.world, c.world.ipc("e2e_paths", restart_args()), c.expect);
    EXPECT_TRUE(survey.problems.empty()) << join(survey.problems);
    done_state[i == 1] = survey.state;
    EXPECT_TRUE(fs::is_symlink(c.world.claude_place(kSkillName)));
    EXPECT_TRUE(fs::is_directory(c.world.library_root() / entity_rel()));
  }
  Span span{first.startup, shortest(totals)};

  Tally tally;
  Landing landing;
  for (int run = 0; tally.kills < kills && run < 4 * kills; ++run) {
    const std::uint64_t run_seed = seed + static_cast<std::uint64_t>(run);
    std::mt19937_64 rng(run_seed);
    // Of four runs: one killed a few milliseconds after the entity
    // directory appears (between the move and the commit; across volumes,
    // after its space directory appears, while the copy is being made), two
    // at a measured delay, and one in the application's very first start in
    // that home, while it creates its database. Twins in every other four.
    const bool twin = run % 8 >= 4;
    const bool on_move = run % 4 == 0;
    const bool first_run = run % 4 == 2;
    IngestCase c(library_elsewhere);
    if (!first_run) c.world.seed_data_dir(first.data_dir());
    prepare_ingest(c, rng, twin);
    const std::string before = place_states(c.world, c.expect);
    Kill kill;
    std::string what = std::string("ingest") + (twin ? " with twins" : "");
    if (on_move && c.world.elsewhere()) {
      const fs::path space = (c.world.library_root() / entity_rel()).parent_path();
      kill.trigger = [space] { return fs::exists(fs::symlink_status(space)); };
      kill.trigger_limit = span.total * 4;
      kill.delay = Millis(std::uniform_real_distribution<double>(
          0.0, std::max(1.0, (span.total.count() - span.startup.count()) / 2))(rng));
      what += " while the copy was made";
    } else if (on_move) {
      const fs::path entity = c.world.library_root() / entity_rel();
      kill.trigger = [entity] { return fs::exists(fs::symlink_status(entity)); };
      kill.trigger_limit = span.total * 4;
      kill.delay = Millis(std::uniform_real_distribution<double>(0.0, 3.0)(rng));
      what += " after the entity appeared";
    } else if (first_run) {
      kill.delay =
          Millis(std::uniform_real_distribution<double>(0.0, first.fresh_startup.count())(rng));
      what += " at first start";
    } else {
      kill.delay = landing.pick(rng, span);
    }
    const Outcome killed = c.world.ipc("ingest_skill_into_library", c.args, kill);
    const Outcome restart = c.world.ipc("e2e_paths", restart_args());
    const Survey after = survey_world(c.world, restart, c.expect);
    if (!on_move && !first_run) landing.record(kill.delay, killed, before, done_state[twin], after);
    if (!killed.killed && !first_run) span.total = std::min(span.total, killed.elapsed);
    tally.add(killed, after, describe_run(what, run, run_seed, kill.delay, killed));
  }
  tally.print(title, span, seed);
  EXPECT_GE(tally.kills, kills);
  EXPECT_TRUE(tally.failures.empty()) << join(tally.failures);
}

TEST(KillIngest, RandomKillPointsLoseNoSkillContent) {
  kill_ingests(kIngestKills, /*library_elsewhere=*/false, "ingest");
}

TEST(KillIngest, AcrossVolumesRandomKillPointsLoseNoSkillContent) {
  kill_ingests(kCrossVolumeKills, /*library_elsewhere=*/true, "ingest across volumes");
}

TEST(KillDeploy, RandomKillPointsLoseNoSkillContent) {
  const std::uint64_t seed = base_seed();
  SCOPED_TRACE("TARNIX_KILL_SEED=" + std::to_string(seed));
  const FirstStart first;

  // Uninterrupted deploys: the measured span, and their end state passes.
  std::vector<Millis> totals;
  std::string done_state;
  for (int i = 0; i < 2; ++i) {
    std::mt19937_64 rng(seed ^ 0x5eed0000u ^ static_cast<std::uint64_t>(i));
    DeployCase c;
    c.world.seed_data_dir(first.data_dir());
    prepare_deploy(c, rng);
    if (HasFatalFailure()) return;
    const Outcome done = c.world.ipc("add_library_skill_deployment", c.args);
    ASSERT_EQ(done.exit_code, 0) << done.err;
    totals.push_back(done.elapsed);
    const Survey survey = survey_world(c.world, c.world.ipc("e2e_paths", restart_args()), c.expect);
    EXPECT_TRUE(survey.problems.empty()) << join(survey.problems);
    EXPECT_TRUE(survey.leftovers.empty()) << join(survey.leftovers);
    done_state = survey.state;
    for (const auto& target : c.expect.deploy_targets) EXPECT_TRUE(fs::exists(target)) << target;
    EXPECT_TRUE(fs::is_symlink(c.expect.deploy_targets.front()));
  }
  Span span{first.startup, shortest(totals)};

  Tally tally;
  Landing landing;
  for (int run = 0; tally.kills < kDeployKills && run < 4 * kDeployKills; ++run) {
    const std::uint64_t run_seed = seed + static_cast<std::uint64_t>(run);
    std::mt19937_64 rng(run_seed);
    DeployCase c;
    c.world.seed_data_dir(first.data_dir());
    prepare_deploy(c, rng);
    if (HasFatalFailure()) return;
    const std::string before = place_states(c.world, c.expect);
    // Of three runs: one killed a few milliseconds after the Codex link or
    // the first project copy appears (before its row is committed), two at
    // a measured delay.
    Kill kill;
    std::string what = "deploy";
    if (run % 3 == 0) {
      const fs::path target = c.expect.deploy_targets[run % 2 == 0 ? 0 : 1];
      kill.trigger = [target] { return fs::exists(fs::symlink_status(target)); };
      kill.trigger_limit = span.total * 4;
      kill.delay = Millis(std::uniform_real_distribution<double>(0.0, 3.0)(rng));
      what += " after " + shown(c.world, target) + " appeared";
    } else {
      kill.delay = landing.pick(rng, span);
    }
    const Outcome killed = c.world.ipc("add_library_skill_deployment", c.args, kill);
    const Outcome restart = c.world.ipc("e2e_paths", restart_args());
    const Survey after = survey_world(c.world, restart, c.expect);
    if (run % 3 != 0) landing.record(kill.delay, killed, before, done_state, after);
    if (!killed.killed) span.total = std::min(span.total, killed.elapsed);
    tally.add(killed, after, describe_run(what, run, run_seed, kill.delay, killed));
  }
  tally.print("deploy", span, seed);
  EXPECT_GE(tally.kills, kDeployKills);
  EXPECT_TRUE(tally.failures.empty()) << join(tally.failures);
}

// ---- Relocation and migration into spaces ------------------------------

// One space world: with `migrate`, the big skill and the side skill lie
// flat in the library root, recorded, attributed to account u1 in w1 and
// linked from the Claude directory with their rows, to be migrated into the
// space of w1; otherwise the big skill is ingested from the Claude directory
// into the space of w1, to be relocated into the space of w2. With
// `space_elsewhere` the destination space is a link to a directory on
// another volume (when the machine has one), so that the move copies.
struct SpaceCase {
  explicit SpaceCase(bool space_elsewhere) {
    if (space_elsewhere) elsewhere = other_volume(world.base(), "tarnix-kill-space");
  }
  ~SpaceCase() {
    std::error_code ignored;
    if (elsewhere) fs::remove_all(*elsewhere, ignored);
  }
  SpaceCase(const SpaceCase&) = delete;
  SpaceCase& operator=(const SpaceCase&) = delete;

  World world;
  std::optional<fs::path> elsewhere;
  Expectation expect;
  std::string command;
  std::string args;
  fs::path target;  // the entity's directory after the operation
};

void prepare_space(SpaceCase& c, std::mt19937_64& rng, const fs::path& seed, bool migrate) {
  World& w = c.world;
  w.seed_data_dir(seed);
  const SkillContent big = make_skill_content(kSkillName, kSpaceSkillFiles, rng);
  const std::string space = migrate ? "w1" : "w2";
  const fs::path spaces = w.library_root() / ".spaces";
  fs::create_directories(spaces);
  if (c.elsewhere) {
    fs::create_directory_symlink(*c.elsewhere, spaces / space);
    c.expect.extra_roots.push_back(spaces / space);
  }
  c.expect.entity_rel = ".spaces/" + space + "/" + kSkillName;
  c.target = w.library_root() / c.expect.entity_rel;
  c.expect.originals.push_back(
      {"claude/" + std::string(kSkillName), w.claude_place(kSkillName), file_set_of(big)});
  if (!migrate) {
    write_skill(w.claude_place(kSkillName), big);
    const Outcome ingest = w.ipc(
        "ingest_skill_into_library",
        PlainJson{{"paths", {w.claude_place(kSkillName).string()}}, {"workspaceId", "w1"}}.dump());
    ASSERT_EQ(ingest.exit_code, 0) << ingest.err;
    const std::string id = PlainJson::parse(ingest.out).at("librarySkillId").get<std::string>();
    c.command = "relocate_library_skill_to_space";
    c.args = PlainJson{{"librarySkillId", id}, {"workspaceId", space}}.dump();
    return;
  }

  const SkillContent side = make_skill_content(kSideSkillName, 6, rng);
  c.expect.originals.push_back(
      {"claude/" + std::string(kSideSkillName), w.claude_place(kSideSkillName), file_set_of(side)});
  auto conn = db::Connection::open((w.data_dir() / "tarnix.db").string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("PRAGMA foreign_keys=ON;"));
  for (const auto& [name, content] :
       {std::pair{std::string(kSkillName), &big}, std::pair{std::string(kSideSkillName), &side}}) {
    const fs::path entity = w.library_root() / name;
    write_skill(entity, *content);
    ASSERT_TRUE(db::local_management::insert_library_skill(
        *conn, make_entity("id-" + name, name, hash_of('a'))));
    ASSERT_TRUE(
        conn->exec("INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, "
                   "cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
                   "latest_cloud_version, latest_cloud_hash) VALUES ('id-" +
                   name + "', 'u1', 'c-" + name + "', 'w1', 'team', '1', 'h', '1', 'h')"));
    fs::create_directory_symlink(entity, w.claude_place(name));
    records::DeploymentRecord row;
    row.id = "d-" + name;
    row.library_skill_id = "id-" + name;
    row.target_path = w.claude_place(name).string();
    row.scope = records::DeploymentScope::AgentGlobal;
    row.agent_instance_id = w.claude_instance();
    row.tool_type = "claude-code";
    row.mode = records::DeploymentMode::Symlink;
    row.deployed_hash = hash_of('a');
    row.last_checked_at = row.created_at = row.updated_at = "2025-03-01T08:15:00+00:00";
    ASSERT_TRUE(db::local_management::insert_deployment(*conn, row));
  }
  c.command = "migrate_library_entities_to_spaces";
  c.args = PlainJson{{"ownerUserId", "u1"}}.dump();
}

// Kills `kSpaceKills` relocations or migrations and surveys each restart.
void kill_space_operations(bool migrate, bool space_elsewhere, const std::string& title) {
  const std::uint64_t seed = base_seed();
  SCOPED_TRACE("TARNIX_KILL_SEED=" + std::to_string(seed));
  const FirstStart first;
  if (space_elsewhere && !SpaceCase(true).elsewhere) {
    std::cout << "[" << title << "] no second volume here: the space stays on this one\n";
  }

  // Uninterrupted runs: the measured span, and their end state passes.
  std::vector<Millis> totals;
  std::string done_state;
  for (int i = 0; i < 2; ++i) {
    std::mt19937_64 rng(seed ^ 0x5eed0000u ^ static_cast<std::uint64_t>(i));
    SpaceCase c(space_elsewhere);
    prepare_space(c, rng, first.data_dir(), migrate);
    if (::testing::Test::HasFatalFailure()) return;
    const Outcome done = c.world.ipc(c.command, c.args);
    ASSERT_EQ(done.exit_code, 0) << done.err;
    totals.push_back(done.elapsed);
    const Survey survey = survey_world(c.world, c.world.ipc("e2e_paths", restart_args()), c.expect);
    EXPECT_TRUE(survey.problems.empty()) << join(survey.problems);
    done_state = survey.state;
    EXPECT_TRUE(fs::is_directory(c.target)) << c.target;
    EXPECT_EQ(fs::canonical(c.world.claude_place(kSkillName)), fs::canonical(c.target));
  }
  Span span{first.startup, shortest(totals)};

  Tally tally;
  Landing landing;
  for (int run = 0; tally.kills < kSpaceKills && run < 4 * kSpaceKills; ++run) {
    const std::uint64_t run_seed = seed + static_cast<std::uint64_t>(run);
    std::mt19937_64 rng(run_seed);
    SpaceCase c(space_elsewhere);
    prepare_space(c, rng, first.data_dir(), migrate);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string before = place_states(c.world, c.expect);
    // Of three runs: one killed a few milliseconds after the entity's new
    // directory appears (before or just after the commit of its rel_path),
    // two at a measured delay.
    Kill kill;
    std::string what = migrate ? "migration" : "relocation";
    if (run % 3 == 0) {
      const fs::path target = c.target;
      kill.trigger = [target] { return fs::exists(fs::symlink_status(target)); };
      kill.trigger_limit = span.total * 4;
      kill.delay = Millis(std::uniform_real_distribution<double>(0.0, 3.0)(rng));
      what += " after the new directory appeared";
    } else {
      kill.delay = landing.pick(rng, span);
    }
    const Outcome killed = c.world.ipc(c.command, c.args, kill);
    const Outcome restart = c.world.ipc("e2e_paths", restart_args());
    const Survey after = survey_world(c.world, restart, c.expect);
    if (run % 3 != 0) landing.record(kill.delay, killed, before, done_state, after);
    if (!killed.killed) span.total = std::min(span.total, killed.elapsed);
    tally.add(killed, after, describe_run(what, run, run_seed, kill.delay, killed));
  }
  tally.print(title, span, seed);
  EXPECT_GE(tally.kills, kSpaceKills);
  EXPECT_TRUE(tally.failures.empty()) << join(tally.failures);
}

TEST(KillSpaceRelocation, RandomKillPointsLoseNoSkillContent) {
  kill_space_operations(/*migrate=*/false, /*space_elsewhere=*/false, "relocation");
}

TEST(KillSpaceRelocation, IntoASpaceOnAnotherVolumeRandomKillPointsLoseNoSkillContent) {
  kill_space_operations(/*migrate=*/false, /*space_elsewhere=*/true, "relocation across volumes");
}

TEST(KillSpaceMigration, RandomKillPointsLoseNoSkillContent) {
  kill_space_operations(/*migrate=*/true, /*space_elsewhere=*/false, "migration");
}

// ---- Removal, mode switch and pull ----------------------------------------

// One world of a command on an ingested skill: the big skill (small files)
// ingested from the Claude directory (which links to the entity since),
// deployed as the case needs, and the command's call.
struct CommandCase {
  World world;
  Expectation expect;
  std::string id;  // the library skill's
  std::string command;
  std::string args;
  std::function<bool()> trigger;  // the file-system event a third of the kills follow
  std::string trigger_what;
  Millis trigger_delay{3.0};  // those kills come up to this long after the event
};

enum class CommandKind : std::uint8_t {
  Removal,
  Switch,
  Pull,
  CloudInstall,
  CloudUpdate,
  CloudForcedUpdate,
  Refresh,
  Push,
  UseLibrary,
  KeepBoth,
  DeployRefresh,
  PlainCopy,
  Uninstall,
  Detach
};

// The arguments of a cloud install or update carrying the skill in `dir` as
// the interface downloaded it: its manifest and every file's bytes as an
// array of numbers.
PlainJson cloud_version_args(const fs::path& dir) {
  auto manifest = content::build_manifest(dir);
  EXPECT_TRUE(manifest) << (manifest ? "" : manifest.error().text());
  if (!manifest) return PlainJson::object();
  PlainJson files = PlainJson::array();
  for (const auto& file : manifest->files) {
    const std::string bytes = slurp(dir / file.path);
    files.push_back(PlainJson{{"path", file.path},
                              {"content", std::vector<std::uint8_t>(bytes.begin(), bytes.end())}});
  }
  return PlainJson{{"manifest", PlainJson::parse(manifest->to_json_text().value_or("{}"))},
                   {"files", std::move(files)}};
}

// The cloud worlds: the big skill as downloaded (kept outside the surveyed
// trees; the interface holds it), linked into the Codex directory and
// copied into a project by the install;
//  - install: the download is installed into the space and deployed;
//  - update: installed so first, then replaced by a new version (a changed
//    SKILL.md and note, a new file, one gone), its old content kept as a
//    snapshot and the project copy rewritten;
//  - forced update: the same, after the user edited the entity in the
//    library (a changed note, a new file) with no scan since; forced, the
//    update keeps those edits in its snapshot.
void prepare_cloud(CommandCase& c, const SkillContent& big, CommandKind kind) {
  World& w = c.world;
  const fs::path downloads = w.base() / "downloads";
  const fs::path download = downloads / kSkillName;
  write_skill(download, big);
  c.expect.originals.push_back({"download", download, file_set_of(big)});
  c.expect.entity_rel = entity_rel();
  const fs::path project = w.base() / "project-a";
  fs::create_directories(project);
  c.expect.extra_roots = {project};
  c.expect.deploy_targets = {w.codex_place(kSkillName),
                             project / ".agents" / "skills" / kSkillName};
  PlainJson install = cloud_version_args(download);
  install["ownerUserId"] = "u1";
  install["directoryName"] = kSkillName;
  install["cloudSkillId"] = "c1";
  install["cloudVersionId"] = "v1";
  install["workspaceId"] = kWorkspace;
  install["workspaceType"] = "team";
  install["targetInstanceIds"] = {w.codex_instance()};
  install["targetProjectRoots"] = {project.string()};
  install["confirmOverwrite"] = false;
  install["listing"] = PlainJson{{"name", "Bulk notes"}};
  const fs::path entity = w.library_root() / entity_rel();
  if (kind == CommandKind::CloudInstall) {
    c.expect.may_be_absent = true;
    c.command = "install_cloud_skill_to_library";
    c.args = install.dump();
    c.trigger = [entity] { return fs::exists(fs::symlink_status(entity)); };
    c.trigger_what = "the entity appeared";
    return;
  }
  const Outcome installed = w.ipc("install_cloud_skill_to_library", install.dump());
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  c.id = PlainJson::parse(installed.out).at("librarySkillId").get<std::string>();
  c.expect.required_rel = {entity_rel()};
  c.expect.snapshots_kept = true;
  if (kind == CommandKind::CloudForcedUpdate) {
    SkillContent edited = big;
    edited["ref/part-01/note-001.md"].first += "edited in the library\n";
    edited["ref/mine.md"] = {"# My own notes\n", false};
    for (const char* rel : {"ref/part-01/note-001.md", "ref/mine.md"}) {
      write_bytes(entity / rel, edited.at(rel).first);
    }
    ASSERT_EQ(read_file_set(entity), file_set_of(edited));
    c.expect.local_edits = c.expect.originals.size();
    c.expect.originals.push_back({"local edits", entity, file_set_of(edited)});
  }
  SkillContent next = big;
  next["SKILL.md"].first += "\nVersion two.\n";
  next["ref/part-03/note-003.md"].first += "one more line\n";
  next["ref/added.md"] = {"# Added in version two\n", false};
  next.erase("ref/part-00/note-000.md");
  c.expect.pulled = file_set_of(next);
  const fs::path staged = w.base() / "version-two";
  write_skill(staged, next);
  PlainJson update = cloud_version_args(staged);
  fs::remove_all(staged);
  update["ownerUserId"] = "u1";
  update["librarySkillId"] = c.id;
  update["cloudVersionId"] = "v2";
  if (kind == CommandKind::CloudForcedUpdate) update["force"] = true;
  c.command = "update_managed_cloud_skill";
  c.args = update.dump();
  const std::string next_skill_md = next.at("SKILL.md").first;
  c.trigger = [entity, next_skill_md] {
    std::error_code ec;
    return fs::is_regular_file(entity / "SKILL.md", ec) &&
           slurp(entity / "SKILL.md") == next_skill_md;
  };
  c.trigger_what = "the new version landed";
}

// Deploys the skill of `c` and answers the deployment id of each target
// path the call answered.
std::map<std::string, std::string> deploy_for(CommandCase& c,
                                              const std::vector<std::string>& instances,
                                              const std::vector<std::string>& projects) {
  const Outcome deployed =
      c.world.ipc("add_library_skill_deployment", PlainJson{{"librarySkillId", c.id},
                                                            {"targetInstanceIds", instances},
                                                            {"targetProjectRoots", projects}}
                                                      .dump());
  std::map<std::string, std::string> ids;
  EXPECT_EQ(deployed.exit_code, 0) << deployed.err;
  if (deployed.exit_code != 0) return ids;
  for (const auto& result : PlainJson::parse(deployed.out)) {
    EXPECT_TRUE(result.at("success").get<bool>()) << result.dump();
    ids[result.at("targetPath").get<std::string>()] = result.at("deploymentId").get<std::string>();
  }
  return ids;
}

void switch_mode(CommandCase& c, const std::string& deployment_id, const std::string& mode) {
  const Outcome switched = c.world.ipc(
      "switch_deployment_mode",
      PlainJson{{"librarySkillId", c.id}, {"deploymentId", deployment_id}, {"mode", mode}}.dump());
  ASSERT_EQ(switched.exit_code, 0) << switched.err;
}

// The worlds of the commands that write the library's content over copies
// of the ingested skill, whose entity is then changed in the library (a
// changed SKILL.md and note, a new file, one gone), so that its copies are
// behind:
//  - refresh: copied into the Codex directory and into a project; the
//    refreshing library view brings both up to the library;
//  - push: copied into a project; pushed;
//  - use_library, keep_both: copied into a project whose copy the user
//    then edited too; the divergence is resolved with that action.
void prepare_copy_overwrite(CommandCase& c, const SkillContent& big, CommandKind kind) {
  World& w = c.world;
  const fs::path project = w.base() / "project-a";
  const fs::path project_copy = project / ".agents" / "skills" / kSkillName;
  const fs::path entity = w.library_root() / entity_rel();
  fs::create_directories(project);
  c.expect.extra_roots = {project};
  c.expect.required_rel = {entity_rel()};
  if (kind == CommandKind::Refresh || kind == CommandKind::DeployRefresh) {
    const fs::path agent_copy = w.codex_place(kSkillName);
    const auto ids = deploy_for(c, {w.codex_instance()}, {project.string()});
    ASSERT_EQ(ids.count(agent_copy.string()), 1u);
    switch_mode(c, ids.at(agent_copy.string()), "copy");
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(agent_copy)));
    c.expect.overwritten = {agent_copy, project_copy};
    // Deploying to the agent again refreshes only its copy.
    if (kind == CommandKind::DeployRefresh) c.expect.overwritten = {agent_copy};
  } else {
    ASSERT_EQ(deploy_for(c, {}, {project.string()}).count(project_copy.string()), 1u);
    c.expect.overwritten = {project_copy};
  }
  c.expect.deploy_targets = c.expect.overwritten;
  if (kind == CommandKind::DeployRefresh) c.expect.deploy_targets.push_back(project_copy);
  c.expect.former = file_set_of(big);
  if (kind == CommandKind::UseLibrary || kind == CommandKind::KeepBoth) {
    SkillContent edited = big;
    edited["SKILL.md"].first += "\nEdited in the project.\n";
    edited["ref/added-in-project.md"] = {"# Added in the project\n", false};
    write_skill(project_copy, edited);
    c.expect.former = file_set_of(edited);
    c.expect.keeps_former = kind == CommandKind::KeepBoth;
  }
  SkillContent next = big;
  next["SKILL.md"].first += "\nChanged in the library.\n";
  next["ref/part-03/note-003.md"].first += "one more line\n";
  next["ref/added.md"] = {"# Added in the library\n", false};
  next.erase("ref/part-00/note-000.md");
  write_skill(entity, next);
  fs::remove(entity / "ref/part-00/note-000.md");
  c.expect.originals.front().files = file_set_of(next);

  const PlainJson target{{"librarySkillId", c.id}, {"projectRoot", project.string()}};
  switch (kind) {
    case CommandKind::Refresh:
      c.command = "list_library_skills";
      c.args = PlainJson{{"refreshStatus", true}}.dump();
      break;
    case CommandKind::Push:
      c.command = "push_project_deployment";
      c.args = target.dump();
      break;
    case CommandKind::DeployRefresh:
      c.command = "add_library_skill_deployment";
      c.args = PlainJson{{"librarySkillId", c.id},
                         {"targetInstanceIds", {w.codex_instance()}},
                         {"targetProjectRoots", PlainJson::array()}}
                   .dump();
      break;
    default: {
      PlainJson resolve = target;
      resolve["action"] = kind == CommandKind::KeepBoth ? "keep_both" : "use_library";
      c.command = "resolve_project_divergence";
      c.args = resolve.dump();
      break;
    }
  }
  const fs::path first_copy = c.expect.overwritten.front();
  const std::string next_skill_md = next.at("SKILL.md").first;
  c.trigger = [first_copy, next_skill_md] {
    std::error_code ec;
    return fs::is_regular_file(first_copy / "SKILL.md", ec) &&
           slurp(first_copy / "SKILL.md") == next_skill_md;
  };
  c.trigger_what = "the library's content landed at the copy";
}

// The worlds:
//  - removal: the skill linked from the Claude and Codex directories, copied
//    into the Gemini directory and into a project; the entity is removed;
//  - switch: the skill copied into the Codex directory; that copy becomes a
//    link;
//  - pull: the skill copied into a project whose copy the user then edited
//    (a changed SKILL.md and note, a new file); the edits are pulled.
void prepare_command(CommandCase& c, std::mt19937_64& rng, const fs::path& seed, CommandKind kind) {
  World& w = c.world;
  w.seed_data_dir(seed);
  if (kind == CommandKind::CloudInstall || kind == CommandKind::CloudUpdate ||
      kind == CommandKind::CloudForcedUpdate) {
    // A download holds at most 2,000 files, SKILL.md and the script included.
    prepare_cloud(c, make_skill_content(kSkillName, kSpaceSkillFiles - 2, rng, kSmallFileBytes),
                  kind);
    return;
  }
  const SkillContent big = make_skill_content(kSkillName, kSpaceSkillFiles, rng, kSmallFileBytes);
  write_skill(w.claude_place(kSkillName), big);
  c.expect.originals.push_back(
      {"claude/" + std::string(kSkillName), w.claude_place(kSkillName), file_set_of(big)});
  c.expect.entity_rel = entity_rel();
  const Outcome ingest =
      w.ipc("ingest_skill_into_library",
            PlainJson{{"paths", {w.claude_place(kSkillName).string()}}, {"workspaceId", kWorkspace}}
                .dump());
  ASSERT_EQ(ingest.exit_code, 0) << ingest.err;
  c.id = PlainJson::parse(ingest.out).at("librarySkillId").get<std::string>();
  const fs::path project = w.base() / "project-a";
  const fs::path project_copy = project / ".agents" / "skills" / kSkillName;
  const fs::path entity = w.library_root() / entity_rel();

  switch (kind) {
    case CommandKind::Removal: {
      fs::create_directories(project);
      c.expect.extra_roots = {project};
      c.expect.deploy_targets = {w.codex_place(kSkillName), w.gemini_place(kSkillName),
                                 project_copy};
      c.expect.removal = true;
      const auto ids =
          deploy_for(c, {w.codex_instance(), "gemini-cli:" + (w.home() / ".gemini").string()},
                     {project.string()});
      ASSERT_EQ(ids.count(w.gemini_place(kSkillName).string()), 1u);
      switch_mode(c, ids.at(w.gemini_place(kSkillName).string()), "copy");
      ASSERT_TRUE(fs::is_directory(fs::symlink_status(w.gemini_place(kSkillName))));
      c.command = "remove_from_library";
      c.args = PlainJson{{"librarySkillId", c.id}}.dump();
      c.trigger = [entity] { return !fs::exists(fs::symlink_status(entity)); };
      c.trigger_what = "the entity vanished";
      return;
    }
    case CommandKind::Switch: {
      const fs::path target = w.codex_place(kSkillName);
      c.expect.deploy_targets = {target};
      c.expect.required_rel = {entity_rel()};
      c.expect.switched = target;
      const auto ids = deploy_for(c, {w.codex_instance()}, {});
      ASSERT_EQ(ids.count(target.string()), 1u);
      switch_mode(c, ids.at(target.string()), "copy");
      ASSERT_TRUE(fs::is_directory(fs::symlink_status(target)));
      c.command = "switch_deployment_mode";
      c.args = PlainJson{{"librarySkillId", c.id},
                         {"deploymentId", ids.at(target.string())},
                         {"mode", "symlink"}}
                   .dump();
      c.trigger = [target] { return !fs::is_directory(fs::symlink_status(target)); };
      c.trigger_what = "the copy moved aside";
      // Only the link and the row's update follow before the commit.
      c.trigger_delay = Millis(1.0);
      return;
    }
    case CommandKind::CloudInstall:
    case CommandKind::CloudUpdate:
    case CommandKind::CloudForcedUpdate:
      return;
    case CommandKind::Refresh:
    case CommandKind::DeployRefresh:
    case CommandKind::Push:
    case CommandKind::UseLibrary:
    case CommandKind::KeepBoth:
      prepare_copy_overwrite(c, big, kind);
      return;
    case CommandKind::PlainCopy: {
      fs::create_directories(project);
      c.expect.extra_roots = {project};
      c.expect.required_rel = {entity_rel()};
      const fs::path agent_copy = w.codex_place(kSkillName);
      c.expect.plain_copies = {agent_copy, project_copy};
      c.command = "copy_skill_to_agents";
      c.args = PlainJson{{"sourcePath", entity.string()},
                         {"agentInstanceIds", {w.codex_instance()}},
                         {"projectRoots", {project.string()}}}
                   .dump();
      c.trigger = [agent_copy] { return fs::exists(fs::symlink_status(agent_copy)); };
      c.trigger_what = "the agent's copy appeared";
      return;
    }
    case CommandKind::Uninstall: {
      // A skill of the user's in the Gemini directory and one in a project,
      // neither in the library.
      fs::create_directories(project);
      c.expect.extra_roots = {project};
      c.expect.required_rel = {entity_rel()};
      const fs::path gemini = w.gemini_place(kSideSkillName);
      const fs::path in_project = project / ".agents" / "skills" / kSideSkillName;
      const SkillContent side = make_skill_content(kSideSkillName, 200, rng, kSmallFileBytes);
      write_skill(gemini, side);
      write_skill(in_project, side);
      c.expect.originals.push_back(
          {"gemini/" + std::string(kSideSkillName), gemini, file_set_of(side)});
      c.expect.originals.push_back(
          {"project/" + std::string(kSideSkillName), in_project, file_set_of(side)});
      c.expect.uninstalled = {1, 2};
      const PlainJson paths = {gemini.string(), in_project.string()};
      const Outcome saved =
          w.ipc("save_skill_scan_state",
                PlainJson{{"firstSeen", PlainJson::object()}, {"lastScanPaths", paths}}.dump());
      ASSERT_EQ(saved.exit_code, 0) << saved.err;
      c.command = "uninstall_skills";
      c.args =
          PlainJson{{"paths", paths}, {"customRoots", {(project / ".agents" / "skills").string()}}}
              .dump();
      c.trigger = [gemini] { return !fs::exists(fs::symlink_status(gemini)); };
      c.trigger_what = "the Gemini skill moved aside";
      c.trigger_delay = Millis(1.0);
      return;
    }
    case CommandKind::Detach: {
      // Linked from the Claude directory (the ingest) and the Codex one;
      // detached, both links become copies and the entity leaves.
      ASSERT_EQ(deploy_for(c, {w.codex_instance()}, {}).count(w.codex_place(kSkillName).string()),
                1u);
      c.expect.deploy_targets = {w.claude_place(kSkillName), w.codex_place(kSkillName)};
      c.expect.detached = true;
      c.command = "detach_space_skill_locally";
      c.args = PlainJson{{"ownerUserId", "u1"}, {"librarySkillId", c.id}}.dump();
      const fs::path codex = w.codex_place(kSkillName);
      c.trigger = [codex] { return fs::is_directory(fs::symlink_status(codex)); };
      c.trigger_what = "the Codex link became a copy";
      return;
    }
    case CommandKind::Pull: {
      fs::create_directories(project);
      c.expect.extra_roots = {project};
      c.expect.deploy_targets = {project_copy};
      c.expect.required_rel = {entity_rel()};
      c.expect.synced_copy = project_copy;
      ASSERT_EQ(deploy_for(c, {}, {project.string()}).count(project_copy.string()), 1u);
      SkillContent edited = big;
      edited["SKILL.md"].first += "\nEdited in the project.\n";
      edited["ref/part-03/note-003.md"].first += "one more line\n";
      edited["ref/added.md"] = {"# Added in the project\n", false};
      write_skill(project_copy, edited);
      c.expect.pulled = file_set_of(edited);
      c.command = "pull_project_deployment";
      c.args = PlainJson{{"librarySkillId", c.id}, {"projectRoot", project.string()}}.dump();
      const std::string pulled_skill_md = edited.at("SKILL.md").first;
      c.trigger = [entity, pulled_skill_md] {
        std::error_code ec;
        return fs::is_regular_file(entity / "SKILL.md", ec) &&
               slurp(entity / "SKILL.md") == pulled_skill_md;
      };
      c.trigger_what = "the pulled content landed";
      return;
    }
  }
}

// Kills `kills` calls of the command of `kind` and surveys each restart.
void kill_commands(CommandKind kind, const std::string& title, int kills = kCommandKills) {
  const std::uint64_t seed = base_seed();
  SCOPED_TRACE("TARNIX_KILL_SEED=" + std::to_string(seed));
  const FirstStart first;

  // Uninterrupted calls: the measured span, and their end state passes.
  std::vector<Millis> totals;
  std::string done_state;
  for (int i = 0; i < 2; ++i) {
    std::mt19937_64 rng(seed ^ 0x5eed0000u ^ static_cast<std::uint64_t>(i));
    CommandCase c;
    prepare_command(c, rng, first.data_dir(), kind);
    if (::testing::Test::HasFatalFailure()) return;
    const Outcome done = c.world.ipc(c.command, c.args);
    ASSERT_EQ(done.exit_code, 0) << done.err;
    totals.push_back(done.elapsed);
    const Survey survey = survey_world(c.world, c.world.ipc("e2e_paths", restart_args()), c.expect);
    EXPECT_TRUE(survey.problems.empty()) << join(survey.problems);
    EXPECT_TRUE(survey.leftovers.empty()) << join(survey.leftovers);
    EXPECT_TRUE(c.trigger()) << title << ": " << c.trigger_what << " never held";
    done_state = survey.state;
  }
  Span span{first.startup, shortest(totals)};

  Tally tally;
  Landing landing;
  for (int run = 0; tally.kills < kills && run < 4 * kills; ++run) {
    const std::uint64_t run_seed = seed + static_cast<std::uint64_t>(run);
    std::mt19937_64 rng(run_seed);
    CommandCase c;
    prepare_command(c, rng, first.data_dir(), kind);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string before = place_states(c.world, c.expect);
    // Of three runs: one killed a few milliseconds after the case's event
    // (between the file change and the commit, or just after the commit),
    // two at a measured delay.
    Kill kill;
    std::string what = title;
    if (run % 3 == 0) {
      kill.trigger = c.trigger;
      kill.trigger_limit = span.total * 4;
      kill.delay =
          Millis(std::uniform_real_distribution<double>(0.0, c.trigger_delay.count())(rng));
      what += " after " + c.trigger_what;
    } else {
      kill.delay = landing.pick(rng, span);
    }
    const Outcome killed = c.world.ipc(c.command, c.args, kill);
    const Outcome restart = c.world.ipc("e2e_paths", restart_args());
    const Survey after = survey_world(c.world, restart, c.expect);
    if (run % 3 != 0) landing.record(kill.delay, killed, before, done_state, after);
    if (!killed.killed) span.total = std::min(span.total, killed.elapsed);
    tally.add(killed, after, describe_run(what, run, run_seed, kill.delay, killed));
  }
  tally.print(title, span, seed);
  EXPECT_GE(tally.kills, kills);
  EXPECT_TRUE(tally.failures.empty()) << join(tally.failures);
}

TEST(KillRemoval, RandomKillPointsLeaveTheSkillWholeOrGone) {
  kill_commands(CommandKind::Removal, "removal");
}

TEST(KillModeSwitch, RandomKillPointsLeaveTheCopyOrTheLink) {
  kill_commands(CommandKind::Switch, "mode switch");
}

TEST(KillProjectPull, RandomKillPointsLeaveTheOldOrThePulledContent) {
  kill_commands(CommandKind::Pull, "pull");
}

TEST(KillCloudInstall, RandomKillPointsLeaveTheVersionInstalledWholeOrNotAtAll) {
  kill_commands(CommandKind::CloudInstall, "cloud install");
}

TEST(KillCloudUpdate, RandomKillPointsLeaveTheOldOrTheNewVersion) {
  kill_commands(CommandKind::CloudUpdate, "cloud update");
}

TEST(KillCopyRefresh, RandomKillPointsLeaveEachCopyOldOrNewAndNothingAside) {
  kill_commands(CommandKind::Refresh, "copy refresh", kCopyOverwriteKills);
}

TEST(KillProjectPush, RandomKillPointsLeaveTheCopyOldOrNewAndNothingAside) {
  kill_commands(CommandKind::Push, "push", kCopyOverwriteKills);
}

TEST(KillDivergenceUseLibrary, RandomKillPointsLeaveTheCopyOldOrNewAndNothingAside) {
  kill_commands(CommandKind::UseLibrary, "use_library", kCopyOverwriteKills);
}

TEST(KillDivergenceKeepBoth, RandomKillPointsLeaveTheCopyOldOrNewAndTheOldKeptOnce) {
  kill_commands(CommandKind::KeepBoth, "keep_both", kCopyOverwriteKills);
}

TEST(KillDeployRefresh, RandomKillPointsLeaveTheCopyOldOrNewAndNothingAside) {
  kill_commands(CommandKind::DeployRefresh, "deploy refresh", kCopyOverwriteKills);
}

TEST(KillPlainCopy, RandomKillPointsLeaveEachCopyWholeOrAbsentAndNothingAside) {
  kill_commands(CommandKind::PlainCopy, "plain copy");
}

TEST(KillUninstall, RandomKillPointsLeaveTheSkillsInPlaceOrAllGone) {
  kill_commands(CommandKind::Uninstall, "uninstall");
}

TEST(KillDetach, RandomKillPointsLeaveTheSkillLinkedOrFullyDetached) {
  kill_commands(CommandKind::Detach, "detach");
}

TEST(KillCloudUpdate, ForcedOverLocalEditsRandomKillPointsKeepTheEdits) {
  kill_commands(CommandKind::CloudForcedUpdate, "forced cloud update");
}

// The app's own working folders beside the library root replaced by links
// to a folder of the user's: the operation that needs one refuses it, and a
// kill at any point of that call leaves the skill as the survey wants it,
// nothing written through the links and the links themselves in place.
void kill_with_planted_links(CommandKind kind, const std::string& title) {
  const std::uint64_t seed = base_seed();
  SCOPED_TRACE("TARNIX_KILL_SEED=" + std::to_string(seed));
  const FirstStart first;
  constexpr int kPlantedKills = 6;
  const auto plant = [](CommandCase& c) {
    const fs::path beside = c.world.library_root().parent_path();
    const fs::path trap = c.world.base() / "users-own-folder";
    fs::create_directories(trap);
    fs::create_directories(beside);
    for (const char* name : {".tarnix-staging", ".tarnix-backups", ".tarnix-snapshots"}) {
      const fs::path dir = beside / name;
      std::error_code ec;
      fs::remove(dir, ec);  // an empty folder a setup call left; a full one stays and fails below
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir))) << dir;
      fs::create_directory_symlink(trap, dir);
    }
    return trap;
  };
  const auto untouched = [](CommandCase& c, const fs::path& trap, const std::string& what) {
    EXPECT_TRUE(fs::is_empty(trap)) << what << ": something was written through a link";
    for (const char* name : {".tarnix-staging", ".tarnix-backups", ".tarnix-snapshots"}) {
      EXPECT_TRUE(fs::is_symlink(c.world.library_root().parent_path() / name))
          << what << ": " << name;
    }
  };

  Millis span{0};
  {
    std::mt19937_64 rng(seed ^ 0x1157u);
    CommandCase c;
    prepare_command(c, rng, first.data_dir(), kind);
    if (::testing::Test::HasFatalFailure()) return;
    const fs::path trap = plant(c);
    const Outcome done = c.world.ipc(c.command, c.args);
    EXPECT_NE(done.exit_code, 0) << title << " went through a linked working folder";
    EXPECT_NE((done.out + done.err).find("是符号链接"), std::string::npos) << done.out << done.err;
    span = done.elapsed;
    const Survey survey = survey_world(c.world, c.world.ipc("e2e_paths", restart_args()), c.expect);
    EXPECT_TRUE(survey.problems.empty()) << join(survey.problems);
    untouched(c, trap, title);
  }
  Tally tally;
  for (int run = 0; tally.kills < kPlantedKills && run < 4 * kPlantedKills; ++run) {
    const std::uint64_t run_seed = seed + static_cast<std::uint64_t>(run);
    std::mt19937_64 rng(run_seed);
    CommandCase c;
    prepare_command(c, rng, first.data_dir(), kind);
    if (::testing::Test::HasFatalFailure()) return;
    const fs::path trap = plant(c);
    Kill kill;
    kill.delay = pick_delay(rng, Span{first.startup, span});
    const Outcome killed = c.world.ipc(c.command, c.args, kill);
    const Outcome restart = c.world.ipc("e2e_paths", restart_args());
    const Survey after = survey_world(c.world, restart, c.expect);
    const std::string what =
        describe_run(title + " with linked working folders", run, run_seed, kill.delay, killed);
    untouched(c, trap, what);
    tally.add(killed, after, what);
  }
  tally.print(title + " with linked working folders", Span{first.startup, span}, seed);
  EXPECT_TRUE(tally.failures.empty()) << join(tally.failures);
}

TEST(KillPlantedLinks, WorkingFoldersThatAreLinksAreNeverWrittenThrough) {
  kill_with_planted_links(CommandKind::CloudForcedUpdate, "forced cloud update");
  kill_with_planted_links(CommandKind::CloudInstall, "cloud install");
  kill_with_planted_links(CommandKind::Removal, "removal");
}

// The survey itself notices lost content: an ingested entity deleted behind
// the application's back.
TEST(KillSurvey, ReportsADeletedLibraryEntityAsLost) {
  std::mt19937_64 rng(7);
  IngestCase c;
  prepare_ingest(c, rng, /*twin=*/false);
  const Outcome done = c.world.ipc("ingest_skill_into_library", c.args);
  ASSERT_EQ(done.exit_code, 0) << done.err;
  fs::remove_all(c.world.library_root() / entity_rel());
  const Survey survey = survey_world(c.world, c.world.ipc("e2e_paths", restart_args()), c.expect);
  const std::string problems = join(survey.problems);
  EXPECT_NE(problems.find("LOST: claude/" + std::string(kSkillName)), std::string::npos)
      << problems;
}

// ... and a half-made copy at a visible deployment target.
TEST(KillSurvey, ReportsAHalfCopiedDeploymentTarget) {
  std::mt19937_64 rng(8);
  DeployCase c;
  prepare_deploy(c, rng);
  if (::testing::Test::HasFatalFailure()) return;
  write_skill(c.expect.deploy_targets[1], make_skill_content(kSkillName, 3, rng));
  const Survey survey = survey_world(c.world, c.world.ipc("e2e_paths", restart_args()), c.expect);
  const std::string problems = join(survey.problems);
  EXPECT_NE(problems.find("visible incomplete or altered copy"), std::string::npos) << problems;
}

// ... and each state a removal, a switch or a pull must not leave, made
// behind the application's back after an uninterrupted setup.
TEST(KillSurvey, ReportsWhatACommandMustNotLeave) {
  struct Tamper {
    CommandKind kind;
    std::function<void(CommandCase&)> spoil;
    std::string problem;
  };
  const std::vector<Tamper> cases = {
      {CommandKind::Removal,
       [](CommandCase& c) { fs::remove_all(c.world.gemini_place(kSkillName)); },
       "removal left the skill half there"},
      {CommandKind::Switch,
       [](CommandCase& c) {
         const fs::path target = c.world.codex_place(kSkillName);
         fs::remove_all(target);
         fs::create_directory_symlink(c.world.library_root() / entity_rel(), target);
       },
       "is link with copy"},
      {CommandKind::Pull,
       [](CommandCase& c) {
         const fs::path entity = c.world.library_root() / entity_rel();
         fs::remove_all(entity);
         fs::copy(c.expect.deploy_targets.front(), entity, fs::copy_options::recursive);
       },
       "holds hash"},
      {CommandKind::Push, [](CommandCase& c) { fs::remove_all(c.expect.overwritten.front()); },
       "is none"},
      {CommandKind::Uninstall,
       [](CommandCase& c) { fs::remove_all(c.world.gemini_place(kSideSkillName)); },
       "uninstall left 1 of 2"},
      {CommandKind::Detach,
       [](CommandCase& c) {
         const fs::path codex = c.world.codex_place(kSkillName);
         fs::remove(codex);
         fs::copy(c.world.library_root() / entity_rel(), codex, fs::copy_options::recursive);
       },
       "detach left the skill half detached"},
  };
  for (const auto& t : cases) {
    std::mt19937_64 rng(9);
    const FirstStart first;
    CommandCase c;
    prepare_command(c, rng, first.data_dir(), t.kind);
    if (::testing::Test::HasFatalFailure()) return;
    t.spoil(c);
    const Survey survey = survey_world(c.world, c.world.ipc("e2e_paths", restart_args()), c.expect);
    const std::string problems = join(survey.problems);
    EXPECT_NE(problems.find(t.problem), std::string::npos) << c.command << ":" << problems;
  }
}

}  // namespace kill_test
}  // namespace
}  // namespace tarnix::testing
