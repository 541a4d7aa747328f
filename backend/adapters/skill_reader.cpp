#include "adapters/skill_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "adapters/registry.h"
#include "content/ignore.h"
#include "content/manifest.h"
#include "content/manifest_store.h"
#include "content/streamed_file.h"
#include "platform/paths.h"
#include "util/fs_read.h"
#include "util/os_error.h"
#include "util/sort_moves.h"
#include "util/sys_path.h"
#include "util/utf8.h"

namespace tarnix::adapters::skill_reader {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLibraryStore = "tarnix-library";
constexpr std::string_view kForeignStoreName = ".skills-manager";

// The path text of a path: its bytes read as UTF-8, nothing trimmed.
std::string portable_path_string(const fs::path& path) {
  return utf8::lossy(path.native());
}

bool is_permission_error(int err) {
  return err == EACCES || err == EPERM;
}

records::ScanIssue io_issue(const fs::path& path, int err, const char* code) {
  std::string reason = os_error::text(err);
  return records::ScanIssue{portable_path_string(path),
                            is_permission_error(err) ? kPermissionDenied : code, reason,
                            Error::io(err, reason, reason)};
}

bool follows_to_directory(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether the canonical path `child` equals `parent` or lies below it,
// compared component by component (both are canonical: absolute, no
// trailing separator, no "." or ".." components).
bool lies_under(const fs::path& child, const fs::path& parent) {
  const std::string& c = child.native();
  const std::string& p = parent.native();
  if (p == "/") return !c.empty() && c.front() == '/';
  if (c.size() < p.size() || c.compare(0, p.size(), p) != 0) return false;
  return c.size() == p.size() || c[p.size()] == '/';
}

// The components of `dir` below `root`; every component of `dir` when it
// does not lie below `root`.
std::vector<std::string> components_below(const fs::path& dir, const fs::path& root) {
  std::vector<std::string> out;
  if (lies_under(dir, root)) {
    std::string_view rest(dir.native());
    rest.remove_prefix(root.native() == "/" ? 1 : std::min(rest.size(), root.native().size() + 1));
    while (!rest.empty()) {
      auto slash = rest.find('/');
      auto part = rest.substr(0, slash);
      if (!part.empty()) out.emplace_back(part);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    return out;
  }
  for (const auto& part : dir) {
    if (part.native() == "/" || part.empty()) continue;
    out.push_back(part.native());
  }
  return out;
}

// Milliseconds since the epoch of a statx time, absent before the epoch.
std::optional<std::uint64_t> millis(const struct statx_timestamp& ts) {
  if (ts.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::optional<std::uint64_t> millis(const struct timespec& ts) {
  if (ts.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

std::vector<ForeignSkillStore> foreign_stores() {
  std::vector<ForeignSkillStore> stores;
  auto home = platform::paths::home_dir();
  if (!home) return stores;
  if (auto canonical = fs_read::resolve(*home / ".skills-manager" / "skills")) {
    stores.push_back({std::string(kForeignStoreName), std::move(*canonical)});
  }
  return stores;
}

// The first bytes of a SKILL.md too large to read whole, as stream_file
// answers them: whether they are UTF-8 (a character cut at the end allowed)
// stands for the whole; no hash.
fs_read::SysResult<content::StreamedFile> head_of(const fs::path& file) {
  auto head = fs_read::read_head(file, records::kFrontMatterReadLimit);
  if (!head) return tl::unexpected(head.error());
  content::StreamedFile out;
  out.head = std::move(*head);
  out.whole = false;
  std::string_view valid = out.head;
  // A UTF-8 sequence the limit cut in two is no fault of the file.
  for (std::size_t cut = 0; cut < 4 && !valid.empty() && !utf8::is_valid(valid); ++cut) {
    valid.remove_suffix(1);
  }
  out.utf8 = utf8::is_valid(valid);
  return out;
}

// The content hash of the manifest of `dir` and its times. The manifest's
// walk gives the directory's times too where it met everything they count;
// a second walk only otherwise.
// A list reads no file too large to read in passing: the directory's hash is
// then left unknown and the refusal answered.
std::optional<Error> fill_directory_details(records::SkillEntry& entry, const fs::path& dir) {
  std::optional<content::DirectoryTimes> times;
  std::optional<Error> oversized;
  if (auto manifest = content::build_listing_manifest(dir, times)) {
    entry.directory_hash = std::move(manifest->content_hash);
  } else if (manifest.error().code() == ErrorCode::SkillHoldsOversizedFile) {
    oversized = std::move(manifest).error();
  }
  if (times) {
    entry.created_at = times->created_ms;
    entry.modified_at = times->modified_ms;
  } else {
    auto [created, modified] = directory_timestamps(dir);
    entry.created_at = created;
    entry.modified_at = modified;
  }
  return oversized;
}

// Carried down a walk once it has followed a link out of its root.
struct LinkContext {
  fs::path link_path;  // the link entry as listed in its parent
  fs::path target;     // the canonical path the link resolves to
  std::string store;   // "tarnix-library" or the foreign store's name
};

class TreeWalk {
 public:
  TreeWalk(const fs::path& root, const std::optional<std::string>& tool_type,
           const std::vector<ForeignSkillStore>& stores,
           const std::optional<fs::path>& library_root, ScanSession* session, DirectoryScan& out)
      : root_(root),
        tool_type_(tool_type),
        stores_(stores),
        library_root_(library_root),
        session_(session),
        out_(out) {}

  void walk_skill_tree(const fs::path& dir, const LinkContext* context, bool known_dir = false) {
    if (known_dir || follows_to_directory(dir)) {
      if (visit_skill(dir, context)) return;
    }
    list_and_descend(dir, context);
  }

 private:
  bool agent_mode() const { return tool_type_.has_value(); }

  fs::path display_path(const fs::path& dir, const LinkContext* context) const {
    if (context == nullptr) return dir;
    if (lies_under(dir, context->target) &&
        dir.native().size() != context->target.native().size()) {
      std::string_view rest(dir.native());
      rest.remove_prefix(context->target.native() == "/" ? 1 : context->target.native().size() + 1);
      return context->link_path / fs::path(std::string(rest));
    }
    return context->link_path;
  }

  // Steps for a directory that may be a skill. True when the walk must not
  // go on below `dir`. A directory reached through a link is read once per
  // session; the other walks reaching it take its entry over.
  bool visit_skill(const fs::path& dir, const LinkContext* context) {
    if (context == nullptr || session_ == nullptr) return read_skill(dir, context);
    // Another tool's link reached this directory earlier in the session.
    if (auto known = session_->claim_linked_entry(dir.native())) {
      out_.skills.push_back(entry_through_link(std::move(*known), dir, *context));
      return true;
    }
    const std::size_t before = out_.skills.size();
    bool skill = false;
    try {
      skill = read_skill(dir, context);
    } catch (...) {
      session_->drop_linked_claim(dir.native());
      throw;
    }
    if (out_.skills.size() > before) {
      session_->keep_linked_entry(dir.native(), out_.skills.back());
    } else {
      session_->drop_linked_claim(dir.native());
    }
    return skill;
  }

  // visit_skill's reading of `dir`: its entry (or issue) into the output.
  bool read_skill(const fs::path& dir, const LinkContext* context) {
    const fs::path skill_file = dir / "SKILL.md";
    struct stat st {};
    if (::stat(skill_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

    // Read once in chunks: the hash and the UTF-8 check over the whole file,
    // the front matter from its head, so memory stays flat whatever its size
    // (a small file in one read, its size known from the status). One above
    // the limit gives its front matter only: listed as too large, at once.
    const bool oversized = static_cast<std::uint64_t>(st.st_size) > records::kMaxSkillFileSize;
    auto read = oversized ? head_of(skill_file)
                          : content::stream_file(skill_file, records::kFrontMatterReadLimit, true,
                                                 static_cast<std::uint64_t>(st.st_size));
    if (!read) {
      out_.issues.push_back(io_issue(dir, read.error(), kUnreadableSkill));
      return true;
    }
    if (!read->utf8) {
      out_.issues.push_back({portable_path_string(dir), kUnreadableSkill, std::string(kNotUtf8Text),
                             Error(ErrorKind::InvalidInput, std::string(kNotUtf8Text))});
      return true;
    }
    // The file-system root is never taken as a skill.
    if (!dir.has_filename()) return false;

    records::SkillMetadata meta = records::parse_frontmatter_head(read->head, read->whole);
    records::SkillEntry entry;
    entry.name = meta.name ? std::move(*meta.name) : portable_path_string(dir.filename());
    entry.path = portable_path_string(display_path(dir, context));
    entry.slug = std::move(meta.slug);
    entry.icon = std::move(meta.icon);
    entry.agent_tool_type = agent_mode() ? *tool_type_ : infer_project_agent_tool_type(dir, root_);
    if (!oversized) entry.content_hash = std::move(read->sha256);
    entry.version = std::move(meta.version);
    entry.description = std::move(meta.description);
    entry.source =
        agent_mode() ? records::SkillSource::ToolInstalled : records::SkillSource::Project;
    if (!agent_mode()) entry.project_root = portable_path_string(root_);
    const bool named_link =
        context != nullptr && (context->store != kLibraryStore || dir == context->target);
    if (oversized) {
      const std::string shown = portable_path_string(skill_file);
      Error failure = content::skill_file_too_large_error(shown);
      out_.issues.push_back({portable_path_string(dir), kOversizedFile, failure.text(), failure});
      auto [created, modified] = directory_timestamps(dir);
      entry.created_at = created;
      entry.modified_at = modified;
    } else if (!(named_link && session_ != nullptr && session_->defers_linked_manifests())) {
      if (auto refused = fill_directory_details(entry, dir)) {
        out_.issues.push_back(
            {portable_path_string(dir), kOversizedFile, refused->text(), std::move(*refused)});
      }
    }
    if (context != nullptr) entry = entry_through_link(std::move(entry), dir, *context);
    out_.skills.push_back(std::move(entry));
    return true;
  }

  // `entry`, of the directory `dir` reached through the link of `context`,
  // with what depends on the link: its path under the link, this walk's
  // tool type and the store it leads into.
  records::SkillEntry entry_through_link(records::SkillEntry entry, const fs::path& dir,
                                         const LinkContext& context) const {
    entry.path = portable_path_string(display_path(dir, &context));
    entry.agent_tool_type = *tool_type_;
    entry.foreign_store.reset();
    entry.library_link.reset();
    if (context.store != kLibraryStore) {
      entry.foreign_store = context.store;
    } else if (dir == context.target) {
      entry.library_link = portable_path_string(context.target);
    }
    return entry;
  }

  // Whether any component of `entry` below the root is an ignored content
  // directory name (components that are not valid UTF-8 pass).
  bool has_ignored_component(const fs::path& entry) const {
    for (const auto& part : components_below(entry, root_)) {
      if (utf8::is_valid(part) && content::ignore::is_ignored_content_directory(part)) return true;
    }
    return false;
  }

  // `dir` is canonical (the walk only ever enters canonical directories), so
  // an entry that is no link is its own canonical path: only links are
  // resolved.
  void list_and_descend(const fs::path& dir, const LinkContext* context) {
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) {
      out_.issues.push_back(io_issue(dir, errno, kUnreadableDirectory));
      return;
    }
    std::vector<std::pair<std::string, unsigned char>> names;
    for (;;) {
      errno = 0;
      struct dirent* item = ::readdir(handle);
      if (item == nullptr) {
        // A failed entry ends the listing: the stream cannot go on past it.
        if (errno != 0) out_.issues.push_back(io_issue(dir, errno, kUnreadableDirectory));
        break;
      }
      std::string_view name(item->d_name);
      if (name == "." || name == "..") continue;
      names.emplace_back(name, item->d_type);
    }
    ::closedir(handle);

    for (const auto& [name, type] : names) visit_entry(dir / name, type, context);
  }

  void visit_entry(const fs::path& entry, unsigned char type, const LinkContext* context) {
    if (!agent_mode() && has_ignored_component(entry)) return;

    // An entry that is no link is canonical and inside the tree being
    // walked: the listing's type settles it, a status query only where the
    // file system gives no type.
    if (type == DT_DIR) {
      walk_inside(entry, context, true);
      return;
    }
    if (type != DT_LNK && type != DT_UNKNOWN) return;
    if (type != DT_LNK) {
      struct stat st {};
      if (::lstat(entry.c_str(), &st) != 0) {
        out_.issues.push_back(io_issue(entry, errno, kUnreadableSkill));
        return;
      }
      if (!S_ISLNK(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) walk_inside(entry, context, true);
        return;
      }
    }

    bool library_dir = false;
    auto canonical =
        type == DT_LNK ? link_to_library_directory(entry, library_dir) : std::optional<fs::path>();
    if (!canonical) {
      auto resolved = fs_read::resolve(entry);
      if (!resolved) {
        out_.issues.push_back(io_issue(entry, resolved.error(), kUnreadableSkill));
        return;
      }
      canonical = std::move(*resolved);
    }

    bool inside = lies_under(*canonical, root_) ||
                  (context != nullptr && lies_under(*canonical, context->target));
    if (inside) {
      walk_inside(*canonical, context, library_dir);
      return;
    }

    if (!agent_mode()) {
      out_.issues.push_back(
          {portable_path_string(entry), kLinkOutsideRoot, kLinkOutsideRootMessage});
      return;
    }

    bool library_target = library_root_.has_value() && lies_under(*canonical, *library_root_) &&
                          (library_dir || follows_to_directory(*canonical));
    if (context == nullptr) {
      const ForeignSkillStore* store = nullptr;
      for (const auto& candidate : stores_) {
        if (lies_under(*canonical, candidate.path)) {
          store = &candidate;
          break;
        }
      }
      if (store != nullptr && !library_target) {
        follow_foreign_link(entry, *canonical, *store);
      } else if (library_target) {
        follow_library_link(entry, *canonical, context);
      } else {
        out_.issues.push_back(
            {portable_path_string(entry), kLinkOutsideRoot, kLinkOutsideRootMessage});
      }
      return;
    }
    if (library_target) {
      follow_library_link(entry, *canonical, context);
    } else {
      out_.issues.push_back(
          {portable_path_string(entry), kLinkOutsideRoot, kLinkOutsideRootMessage});
    }
  }

  // The canonical path of the link `entry` (of a canonical directory) when
  // its text names a directory directly in the library root by its
  // canonical path: then that directory, not a link itself, is where the
  // link leads (`is_dir` set), learnt with one status query in place of a
  // resolution. Nothing for any other link.
  std::optional<fs::path> link_to_library_directory(const fs::path& entry, bool& is_dir) const {
    if (!agent_mode() || !library_root_) return std::nullopt;
    char target[4096];
    const ssize_t got = ::readlink(entry.c_str(), target, sizeof target);
    if (got <= 0 || static_cast<std::size_t>(got) >= sizeof target) return std::nullopt;
    const std::string_view text(target, static_cast<std::size_t>(got));
    const std::string& library = library_root_->native();
    if (library == "/" || text.size() <= library.size() + 1 || !text.starts_with(library) ||
        text[library.size()] != '/') {
      return std::nullopt;
    }
    const std::string_view name = text.substr(library.size() + 1);
    if (name == "." || name == ".." || name.find('/') != std::string_view::npos) {
      return std::nullopt;
    }
    fs::path path{std::string(text)};
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    is_dir = true;
    return path;
  }

  // The canonical `dir`, inside the root or the followed link's target
  // (`known_dir`: its status just said it is a directory).
  void walk_inside(const fs::path& dir, const LinkContext* context, bool known_dir = false) {
    if (!visited_.insert(dir.native()).second) return;
    if (!known_dir && !follows_to_directory(dir)) return;
    const std::string final_name = dir.filename().native();
    if (utf8::is_valid(final_name)) {
      if (agent_mode() && !final_name.empty() && final_name.front() == '.') return;
      if (!agent_mode() && content::ignore::is_ignored_content_directory(final_name)) return;
    }
    walk_skill_tree(dir, context, true);
  }

  // `canonical` was just found to be a directory.
  void follow_library_link(const fs::path& entry, const fs::path& canonical,
                           const LinkContext* context) {
    if (!visited_.insert(canonical.native()).second) return;
    // The name as text keeps a leading "." even when the rest is not UTF-8.
    const std::string final_name = canonical.filename().native();
    if (!final_name.empty() && final_name.front() == '.') return;
    if (context == nullptr && leaves_link(entry, canonical)) return;
    if (session_ != nullptr) session_->read_library_manifests_ahead(*library_root_);
    LinkContext next{entry, canonical, std::string(kLibraryStore)};
    walk_skill_tree(canonical, &next, true);
  }

  // Whether the session leaves the link `entry` to the skill directory
  // `canonical` unread; it then holds the link.
  bool leaves_link(const fs::path& entry, const fs::path& canonical) const {
    if (session_ == nullptr || !agent_mode()) return false;
    std::string path = portable_path_string(entry);
    if (!session_->leaves_library_link(path)) return false;
    struct stat st {};
    const fs::path skill_file = canonical / "SKILL.md";
    if (::stat(skill_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    session_->record_left_link({std::move(path), portable_path_string(canonical), *tool_type_});
    return true;
  }

  void follow_foreign_link(const fs::path& entry, const fs::path& canonical,
                           const ForeignSkillStore& store) {
    if (!visited_.insert(canonical.native()).second) return;
    if (!follows_to_directory(canonical)) return;
    const std::string final_name = canonical.filename().native();
    bool hidden = utf8::is_valid(final_name) && !final_name.empty() && final_name.front() == '.';
    if (hidden) return;
    LinkContext next{entry, canonical, store.name};
    walk_skill_tree(canonical, &next);
  }

  const fs::path& root_;
  const std::optional<std::string>& tool_type_;
  const std::vector<ForeignSkillStore>& stores_;
  const std::optional<fs::path>& library_root_;
  ScanSession* session_;
  DirectoryScan& out_;
  std::unordered_set<std::string> visited_;
};

}  // namespace

std::optional<records::SkillEntry> ScanSession::claim_linked_entry(const std::string& dir) {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto [it, claimed] = linked_.try_emplace(dir);
    if (claimed) return std::nullopt;
    if (it->second) return it->second;
    changed_.wait(lock);
  }
}

void ScanSession::keep_linked_entry(const std::string& dir, const records::SkillEntry& entry) {
  {
    std::lock_guard lock(mutex_);
    linked_[dir] = entry;
  }
  changed_.notify_all();
}

void ScanSession::drop_linked_claim(const std::string& dir) {
  {
    std::lock_guard lock(mutex_);
    linked_.erase(dir);
  }
  changed_.notify_all();
}

void ScanSession::read_library_manifests_ahead(const fs::path& library_root) {
  {
    std::lock_guard lock(mutex_);
    if (library_read_ahead_) return;
    library_read_ahead_ = true;
  }
  content::manifest_store::prefetch_below(library_root.native());
}

void ScanSession::leave_library_links(std::unordered_set<std::string> paths) {
  std::lock_guard lock(mutex_);
  leave_ = std::move(paths);
}

void ScanSession::leave_library_links(std::future<std::unordered_set<std::string>> paths) {
  std::lock_guard lock(mutex_);
  loading_ = std::move(paths);
}

bool ScanSession::leaves_library_link(const std::string& path) {
  std::call_once(leave_taken_, [this] {
    if (loading_.valid()) leave_ = loading_.get();
  });
  return leave_.count(path) != 0;
}

void ScanSession::record_left_link(LeftLink link) {
  std::lock_guard lock(mutex_);
  left_.push_back(std::move(link));
}

std::vector<ScanSession::LeftLink> ScanSession::take_left_links() {
  std::lock_guard lock(mutex_);
  return std::exchange(left_, {});
}

std::vector<records::SkillEntry> walk_left_link(const ScanSession::LeftLink& link,
                                                const std::optional<fs::path>& library_root) {
  DirectoryScan out;
  const fs::path path(link.path);
  const fs::path target(link.target);
  const fs::path root = path.parent_path();
  const std::optional<std::string> tool_type(link.agent_tool_type);
  const std::vector<ForeignSkillStore> stores = foreign_stores();
  std::optional<fs::path> canonical_library;
  if (library_root) {
    if (auto resolved = fs_read::resolve(*library_root)) canonical_library = std::move(*resolved);
  }
  TreeWalk walk(root, tool_type, stores, canonical_library, nullptr, out);
  LinkContext context{path, target, std::string(kLibraryStore)};
  if (follows_to_directory(target)) walk.walk_skill_tree(target, &context, true);
  sort_skills(out.skills);
  return std::move(out.skills);
}

void complete_linked_entry(records::SkillEntry& entry) {
  (void)fill_directory_details(entry, fs::path(entry.path));
}

DirectoryScan scan_directory(const fs::path& root,
                             const std::optional<std::string>& agent_tool_type,
                             const std::optional<fs::path>& library_root, ScanSession* session) {
  DirectoryScan out;
  const std::vector<ForeignSkillStore> stores = foreign_stores();

  auto canonical_root = fs_read::resolve(root);
  if (!canonical_root) {
    out.issues.push_back(io_issue(root, canonical_root.error(), kUnreadableDirectory));
    return out;
  }
  std::optional<fs::path> canonical_library;
  if (library_root) {
    if (auto resolved = fs_read::resolve(*library_root)) canonical_library = std::move(*resolved);
  }

  // The manifests of the skills below, kept by earlier processes, in one read.
  content::manifest_store::prefetch_below(canonical_root->native());
  TreeWalk walk(*canonical_root, agent_tool_type, stores, canonical_library, session, out);
  walk.walk_skill_tree(*canonical_root, nullptr);
  sort_skills(out.skills);
  return out;
}

std::vector<records::SkillEntry> scan_skill_directories(
    const std::vector<std::string>& skill_dirs, const std::string& agent_tool_type,
    const std::optional<fs::path>& library_root, ScanSession* session,
    std::vector<records::ScanIssue>* oversized) {
  std::vector<records::SkillEntry> skills;
  const std::optional<std::string> tool_type(agent_tool_type);
  for (const auto& dir : skill_dirs) {
    DirectoryScan scan = scan_directory(fs::path(dir), tool_type, library_root, session);
    sort_moves::append(skills, std::move(scan.skills));
    if (oversized == nullptr) continue;
    for (auto& issue : scan.issues) {
      if (issue.code == kOversizedFile) oversized->push_back(std::move(issue));
    }
  }
  sort_skills(skills);
  return skills;
}

void sort_skills(std::vector<records::SkillEntry>& skills) {
  sort_moves::stable_sort(skills, [](const records::SkillEntry& a, const records::SkillEntry& b) {
    if (int c = a.name.compare(b.name); c != 0) return c < 0;
    return a.path.compare(b.path) < 0;
  });
}

std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> directory_timestamps(
    const fs::path& dir) {
  struct statx stx {};
  if (::statx(AT_FDCWD, dir.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) != 0) {
    return {std::nullopt, std::nullopt};
  }
  std::optional<std::uint64_t> created;
  if ((stx.stx_mask & STATX_BTIME) != 0) created = millis(stx.stx_btime);
  std::optional<std::uint64_t> newest;
  if ((stx.stx_mask & STATX_MTIME) != 0) newest = millis(stx.stx_mtime);

  std::vector<fs::path> work{dir};
  while (!work.empty()) {
    fs::path current = std::move(work.back());
    work.pop_back();
    DIR* handle = ::opendir(current.c_str());
    if (handle == nullptr) continue;
    int dir_fd = ::dirfd(handle);
    for (;;) {
      errno = 0;
      struct dirent* item = ::readdir(handle);
      if (item == nullptr) break;
      std::string_view name(item->d_name);
      if (name == "." || name == "..") continue;

      unsigned char type = item->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      fs::path entry = current / name;
      if (content::is_ignored_artifact_path(entry)) continue;
      if (type == DT_DIR) {
        if (!content::ignore::is_ignored_content_directory(name)) work.push_back(std::move(entry));
        continue;
      }
      struct stat st {};
      if (::fstatat(dir_fd, item->d_name, &st, 0) != 0) continue;
      if (auto ms = millis(st.st_mtim)) newest = newest ? std::max(*newest, *ms) : *ms;
    }
    ::closedir(handle);
  }
  return {created, newest};
}

std::string infer_project_agent_tool_type(const fs::path& dir, const fs::path& root) {
  std::vector<std::string> parts = components_below(dir, root);
  if (parts.empty()) return "project";
  std::erase_if(parts, [](const std::string& part) { return !utf8::is_valid(part); });
  if (std::find(parts.begin(), parts.end(), ".cursor") != parts.end()) return "cursor";
  for (const auto& row : registry::agent_table()) {
    for (const auto& config_dir : row.config_dirs) {
      if (std::find(parts.begin(), parts.end(), config_dir) != parts.end()) return row.id;
    }
  }
  return "project";
}

}  // namespace tarnix::adapters::skill_reader
