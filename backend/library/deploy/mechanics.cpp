#include "library/deploy/mechanics.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>

#include "content/ignore.h"
#include "content/manifest.h"
#include "library/paths.h"
#include "platform/trash.h"
#include "records/path_parts.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/owned_dir.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tarnix::library::deploy {

namespace fs = std::filesystem;
using fs_seam::FileSystem;
using fs_seam::FileType;

namespace {

constexpr std::string_view kMechanicsLogTarget = "tarnix_lib::library::deploy";

// "{message} {path}: {system error}" under `code`, still the seam's I/O
// failure (its error number and reason kept) for callers that test it or
// write their own text.
tl::unexpected<Error> path_error(ErrorCode code, std::string_view message, const fs::path& path,
                                 const Error& seam_error) {
  return tl::unexpected<Error>(coded_path_error(code, message, path, seam_error));
}

// Whether a seam error reports a rename across file systems (EXDEV).
bool is_cross_device(const Error& seam_error) {
  return seam_error.kind() == ErrorKind::Io && seam_error.sys_errno() == EXDEV;
}

// Removes a working tree, ignoring the result: it runs on a path that is
// already failing, whose own error is what the caller reports.
void remove_quietly(const fs::path& path, FileSystem& fs) {
  (void)fs.remove_all(path);
}

// The system error text of ENOENT, in the seam's form.
std::string not_found_error() {
  return os_error::text(ENOENT);
}

const std::string* find_contents(const FileContents& contents, const std::string& path) {
  for (const auto& [name, bytes] : contents) {
    if (name == path) return &bytes;
  }
  return nullptr;
}

// A write of the staging that failed, in the system's words; a name the
// version holds twice (a file and a folder) or one too long for the file
// system is coded instead (os_error::failure).
tl::unexpected<Error> staging_error(const Error& seam_error) {
  const int err = seam_error.sys_errno();
  if (err == EEXIST || err == ENAMETOOLONG) return Err(os_error::failure(err));
  return Err(seam_error.reason());
}

// The bits a written file holds: its source's, else those of a new file
// with its executable mark.
std::uint32_t written_file_mode(const FileContents& contents, const records::ManifestFile& file) {
  if (const auto source = contents.file_modes.find(file.path);
      source != contents.file_modes.end()) {
    return fs_seam::kept_file_mode(source->second);
  }
  return fs_seam::new_file_mode(file.executable);
}

Error missing_content(const std::string& path) {
  return Error(ErrorCode::ContentFileMissing, {{"path", path}}, "内容缺少文件: " + path);
}

// Moves the staged file for `path` to `dest`: renamed where it lies on the
// same file system, copied otherwise. The page cache keeps what the
// download wrote; nothing is read back into memory.
Result<void> place_staged_file(const FileContents& contents, const std::string& path,
                               const fs::path& dest, FileSystem& fs) {
  const auto staged = std::find_if(contents.staged.begin(), contents.staged.end(),
                                   [&](const StagedFileSource& s) { return s.path == path; });
  if (staged == contents.staged.end()) return Err(missing_content(path));
  auto status = fs.lstat(staged->file);
  if (!status) return staging_error(status.error());
  if (!status->is_regular() || status->size != staged->size) return Err(missing_content(path));
  if (fs.rename(staged->file, dest)) return Ok();
  if (auto copied = fs.copy_file(staged->file, dest); !copied) {
    return staging_error(copied.error());
  }
  return Ok();
}

}  // namespace

bool entry_exists(const fs::path& path, FileSystem& fs) {
  auto status = fs.lstat(path);
  return status && status->exists();
}

Error coded_path_error(ErrorCode code, std::string_view message, const fs::path& path,
                       const Error& seam_error) {
  const std::string shown = path.string();
  std::string text = std::string(message) + " " + shown + ": " + seam_error.reason();
  return Error(code, {{"path", shown}, {"reason", seam_error.reason()}}, std::move(text))
      .with_system_error(seam_error.sys_errno(), seam_error.reason());
}

fs::path library_private_dir(const fs::path& root, std::string_view name) {
  return records::path_parts::parent_of(root).value_or(root) / std::string(name);
}

Error working_dir_is_link(const fs::path& dir) {
  return fs_seam::working_dir_is_link(dir);
}

bool is_working_dir(const fs::path& dir) {
  const auto name = records::path_parts::name_of(dir);
  return name && (*name == kStagingDir || *name == kBackupsDir || *name == kIndexDir ||
                  *name == library::kSnapshotsDir);
}

Result<void> open_working_dir(const fs::path& dir, ErrorCode code, std::string_view message,
                              FileSystem& fs) {
  auto opened = fs.open_working_dir(dir);
  if (opened) return Ok();
  if (opened.error().code() == ErrorCode::WorkingDirIsLink) return opened;
  return path_error(code, message, dir, opened.error());
}

Result<void> validate_relative_path(std::string_view path) {
  const auto unsafe = [&] {
    return Err(ErrorCode::UnsafeManifestPath, {{"path", std::string(path)}},
               "Manifest 包含不安全路径: " + std::string(path));
  };
  if (path.starts_with("\\\\")) return unsafe();
  // No file name holds a NUL, and a line break would split the path where
  // it is listed line by line.
  if (path.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) return unsafe();
  if (path.size() >= 3) {
    const unsigned char first = static_cast<unsigned char>(path[0]);
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    if (letter && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return unsafe();
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return unsafe();
    start = end + 1;
  }
  if (path.starts_with('/')) return unsafe();
  return Ok();
}

Result<void> write_staging(const fs::path& staging, const std::vector<records::ManifestFile>& files,
                           const FileContents& contents, FileSystem& fs) {
  if (auto made = fs.create_dirs(staging); !made) {
    return Err("无法创建暂存目录: " + made.error().reason());
  }
  // Copied folders are no more open than their sources: the staging is the
  // owner's alone while it fills, and every folder takes its bits after.
  const bool copies_folders = !contents.dir_modes.empty();
  if (copies_folders) {
    if (auto set = fs.chmod(staging, 0700); !set) return staging_error(set.error());
  }
  for (const auto& file : files) {
    TARNIX_CHECK(validate_relative_path(file.path));
    const fs::path dest = staging / file.path;
    if (auto parent = records::path_parts::parent_of(dest); parent && !parent->empty()) {
      if (auto made = fs.create_dirs(*parent); !made) return staging_error(made.error());
    }
    const std::uint32_t mode = written_file_mode(contents, file);
    if (const std::string* bytes = find_contents(contents, file.path)) {
      if (auto written = fs.write_file_as(dest, *bytes, mode); !written) {
        return staging_error(written.error());
      }
    } else {
      TARNIX_CHECK(place_staged_file(contents, file.path, dest, fs));
      if (auto set = fs.chmod(dest, mode); !set) return staging_error(set.error());
    }
  }
  if (copies_folders) {
    // Deepest first, the staging itself ("") last.
    for (auto it = contents.dir_modes.rbegin(); it != contents.dir_modes.rend(); ++it) {
      const fs::path dir = it->first.empty() ? staging : staging / it->first;
      auto status = fs.lstat(dir);
      if (!status || !status->is_directory()) continue;  // no file of this copy lies there
      if (auto set = fs.chmod(dir, fs_seam::kept_dir_mode(it->second)); !set) {
        return staging_error(set.error());
      }
    }
  }
  if (contents.note_written) {
    contents.written =
        std::make_shared<const content::WrittenFiles>(content::note_written_files(staging, files));
  }
  return Ok();
}

namespace {

// True when `path` is `root` or lies below it, whole components compared.
bool lies_under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// A directory name the manifest walk enters.
bool walkable_directory_name(std::string_view name) {
  const std::string text = utf8::lossy(name);
  return !content::ignore::is_ignored_content_directory(text) &&
         !content::is_agent_metadata_directory(text);
}

// Whether the manifest of the tree at the canonical `root` lists the link
// at `link`: only when it resolves to a regular file inside the tree whose
// name is not an ignored directory name.
bool manifest_lists_link(const fs::path& link, const fs::path& root, FileSystem& fs) {
  auto target = fs.canonicalize(link);
  if (!target || !lies_under(*target, root)) return false;
  if (!walkable_directory_name(target->filename().native())) return false;
  auto status = fs.stat(*target);
  return status && status->is_regular();
}

// Appends to `out` the entries below `dir` (at `rel` in the tree at the
// canonical `root`) that the manifest leaves out; returns how many entries
// `dir` holds.
Result<std::size_t> collect_outside_manifest(const fs::path& root, const fs::path& dir,
                                             const fs::path& rel, std::vector<fs::path>& out,
                                             FileSystem& fs) {
  auto entries = fs.list_dir(dir);
  if (!entries) return path_error(ErrorCode::ReadDirFailed, "无法读取目录", dir, entries.error());
  for (const auto& entry : *entries) {
    const fs::path entry_rel = rel / entry.name;
    bool left_out = true;
    if (!content::is_ignored_artifact_name(entry.name)) {
      switch (entry.type) {
        case FileType::Missing:  // gone since the listing
        case FileType::Regular:
          left_out = false;
          break;
        case FileType::Directory:
          if (walkable_directory_name(entry.name)) {
            TARNIX_TRY(const std::size_t held,
                       collect_outside_manifest(root, entry.path, entry_rel, out, fs));
            left_out = held == 0;
          }
          break;
        case FileType::Symlink:
          left_out = !manifest_lists_link(entry.path, root, fs);
          break;
        case FileType::Other:
          break;
      }
    }
    if (left_out) out.push_back(entry_rel);
  }
  return entries->size();
}

// Moves the entry at `rel` from under `from` to under `to` (merging a
// directory into a directory), appending each move made to `moved`. Stops
// at the first failure without undoing anything.
Result<void> carry_entry(const fs::path& from, const fs::path& to, const fs::path& rel,
                         std::vector<StagedPath>& moved, FileSystem& fs) {
  const fs::path source = from / rel;
  const fs::path place = to / rel;
  auto there = fs.lstat(place);
  if (!there) return path_error(ErrorCode::ReadFailed, "无法读取", place, there.error());
  if (there->exists()) {
    auto here = fs.lstat(source);
    if (!here) return path_error(ErrorCode::ReadFailed, "无法读取", source, here.error());
    if (!here->is_directory() || !there->is_directory()) {
      return Err(ErrorCode::PlaceTaken, {{"path", place.string()}},
                 place.string() + " 已被新内容占用");
    }
    auto entries = fs.list_dir(source);
    if (!entries) return path_error(ErrorCode::ReadFailed, "无法读取", source, entries.error());
    for (const auto& entry : *entries) {
      TARNIX_CHECK(carry_entry(from, to, rel / entry.name, moved, fs));
    }
    return Ok();
  }
  if (const fs::path parent = rel.parent_path(); !parent.empty()) {
    if (auto made = fs.create_dirs(to / parent); !made) {
      return path_error(ErrorCode::CreateDirFailed, "无法创建目录", to / parent, made.error());
    }
  }
  if (auto renamed = fs.rename(source, place); !renamed) {
    return path_error(ErrorCode::MoveFailed, "无法移动", source, renamed.error());
  }
  moved.push_back(StagedPath{source, place});
  return Ok();
}

// Moves every carried entry back, newest first; returns those that could
// not go back (where they are now).
std::vector<fs::path> carry_back(const std::vector<StagedPath>& moved, FileSystem& fs) {
  std::vector<fs::path> stranded;
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    if (!fs.rename(it->staged, it->original)) stranded.push_back(it->staged);
  }
  return stranded;
}

}  // namespace

Result<std::vector<fs::path>> entries_outside_manifest(const fs::path& dir, FileSystem& fs) {
  auto root = fs.canonicalize(dir);
  if (!root) return path_error(ErrorCode::ResolveDirFailed, "无法解析目录", dir, root.error());
  std::vector<fs::path> out;
  TARNIX_CHECK(collect_outside_manifest(*root, dir, fs::path(), out, fs));
  return out;
}

Result<void> carry_entries(const fs::path& from, const fs::path& to,
                           const std::vector<fs::path>& entries, std::vector<StagedPath>& moved,
                           FileSystem& fs) {
  for (const auto& rel : entries) TARNIX_CHECK(carry_entry(from, to, rel, moved, fs));
  return Ok();
}

Result<void> two_phase_replace(const fs::path& target, const fs::path& staging_parent,
                               const fs::path& backup_parent,
                               const std::vector<records::ManifestFile>& files,
                               const FileContents& contents, FileSystem& fs,
                               const std::vector<std::string>* library_hashes) {
  const std::string id = uuid::uuid_v4();
  const ReplaceNames names{staging_parent / (std::string(kCopyPrefix) + id),
                           backup_parent / (std::string(kCopyBackupPrefix) + id)};
  return two_phase_replace_named(target, names, files, contents, fs, library_hashes);
}

Result<ReplaceNames> draw_overwrite_names(const fs::path& target) {
  const auto parent = records::path_parts::parent_of(target);
  if (!parent) return Err("目标缺少父目录");
  const std::string id = uuid::uuid_v4();
  return ReplaceNames{*parent / (std::string(kCopyPrefix) + id),
                      *parent / (std::string(kCopyBackupPrefix) + id)};
}

namespace {

// The two-phase replace; with `keep_old` the old target stays at the backup,
// otherwise it is disposed of as `library_hashes` says (deleted without).
Result<void> replace_named(const fs::path& target, const ReplaceNames& names,
                           const std::vector<records::ManifestFile>& files,
                           const FileContents& contents, bool keep_old, FileSystem& fs,
                           const std::vector<std::string>* library_hashes) {
  if (keep_old) library_hashes = nullptr;
  const fs::path& staging = names.staging;
  const fs::path& backup = names.backup;

  if (auto written = write_staging(staging, files, contents, fs); !written) {
    remove_quietly(staging, fs);
    return Err(written.error().with_context("覆盖暂存失败，已清理临时目录: "));
  }

  auto status = fs.lstat(target);
  if (!status) {
    remove_quietly(staging, fs);
    return Err("无法创建覆盖前快照: " + status.error().reason());
  }
  // What the manifest leaves out of an old directory is judged where it
  // stands, before anything moves (its links resolve from there).
  std::vector<fs::path> outside;
  if (status->is_directory()) {
    auto found = entries_outside_manifest(target, fs);
    if (!found) {
      remove_quietly(staging, fs);
      return Err(found.error().with_context("保留清单外内容失败，已清理临时目录: "));
    }
    outside = std::move(*found);
  }
  const bool backed_up = status->exists();
  if (backed_up && library_hashes != nullptr) {
    if (auto disposable = ensure_disposable(target, target, *library_hashes, fs); !disposable) {
      remove_quietly(staging, fs);
      return disposable;
    }
  }
  if (backed_up) {
    if (auto moved = fs.rename(target, backup); !moved) {
      remove_quietly(staging, fs);
      return Err("无法创建覆盖前快照: " + moved.error().reason());
    }
  }

  if (auto placed = fs.rename(staging, target); !placed) {
    if (backed_up) (void)fs.rename(backup, target);
    remove_quietly(staging, fs);
    return Err("覆盖替换失败，已恢复原目录: " + placed.error().reason());
  }

  // The carried entries go straight to their final places, so that until
  // the backup is deleted each of them is either there or in the backup.
  std::vector<StagedPath> carried;
  if (auto kept = carry_entries(backup, target, outside, carried, fs); !kept) {
    const std::string kept_aside =
        "保留清单外内容失败，原目录保留在 " + backup.string() + ": " + kept.error().text();
    if (!carry_back(carried, fs).empty()) return Err(kept_aside);
    // The new content goes back under the staging name, the old directory
    // returns, and only then is the staging removed.
    if (!fs.rename(target, staging)) return Err(kept_aside);
    if (!fs.rename(backup, target)) {
      remove_quietly(staging, fs);
      return Err(kept_aside);
    }
    remove_quietly(staging, fs);
    return Err(kept.error().with_context("保留清单外内容失败，已恢复原目录: "));
  }

  if (backed_up && keep_old) return Ok();
  if (backed_up && library_hashes != nullptr) {
    if (auto disposed = dispose(StagedPath{target, backup}, *library_hashes, fs); !disposed) {
      log::warn(kMechanicsLogTarget, "覆盖已完成，保留未清理的旧内容: {}", disposed.error());
    }
  } else if (backed_up) {
    remove_quietly(backup, fs);
  }
  return Ok();
}

}  // namespace

Result<void> two_phase_replace_named(const fs::path& target, const ReplaceNames& names,
                                     const std::vector<records::ManifestFile>& files,
                                     const FileContents& contents, FileSystem& fs,
                                     const std::vector<std::string>* library_hashes) {
  return replace_named(target, names, files, contents, /*keep_old=*/false, fs, library_hashes);
}

Result<void> two_phase_replace_keeping_old(const fs::path& target, const ReplaceNames& names,
                                           const std::vector<records::ManifestFile>& files,
                                           const FileContents& contents, FileSystem& fs) {
  return replace_named(target, names, files, contents, /*keep_old=*/true, fs, nullptr);
}

Result<void> two_phase_overwrite(const fs::path& target, const records::SkillManifest& manifest,
                                 const FileContents& contents, FileSystem& fs) {
  const auto parent = records::path_parts::parent_of(target);
  if (!parent) return Err("目标缺少父目录");
  return two_phase_replace(target, *parent, *parent, manifest.files, contents, fs);
}

Result<FileContents> read_directory_files(const fs::path& dir,
                                          const records::SkillManifest& manifest, FileSystem& fs) {
  FileContents out;
  out.reserve(manifest.files.size());
  const auto note_dir = [&](const std::string& rel) -> Result<void> {
    if (out.dir_modes.contains(rel)) return Ok();
    const fs::path path = rel.empty() ? dir : dir / rel;
    auto status = fs.stat(path);
    if (!status) return path_error(ErrorCode::ReadFailed, "无法读取", path, status.error());
    out.dir_modes.emplace(rel, status->mode);
    return Ok();
  };
  TARNIX_CHECK(note_dir(""));
  for (const auto& file : manifest.files) {
    TARNIX_CHECK(validate_relative_path(file.path));
    const fs::path path = dir / file.path;
    auto bytes = fs.read_file(path);
    if (!bytes) return path_error(ErrorCode::ReadFileFailed, "无法读取文件", path, bytes.error());
    auto status = fs.stat(path);
    if (!status) return path_error(ErrorCode::ReadFileFailed, "无法读取文件", path, status.error());
    out.file_modes[file.path] = status->mode;
    for (auto slash = file.path.find('/'); slash != std::string::npos;
         slash = file.path.find('/', slash + 1)) {
      TARNIX_CHECK(note_dir(file.path.substr(0, slash)));
    }
    out.emplace_back(file.path, std::move(*bytes));
  }
  return out;
}

Result<void> copy_dir_recursive(const fs::path& src, const fs::path& dst, FileSystem& fs) {
  if (auto made = fs.create_dirs(dst); !made)
    return path_error(ErrorCode::CreateDirFailed, "无法创建目录", dst, made.error());
  auto entries = fs.list_dir(src);
  if (!entries) return Err(entries.error().reason());
  for (const auto& entry : *entries) {
    const fs::path to = dst / entry.name;
    if (entry.type == FileType::Regular) {
      if (auto copied = fs.copy_file(entry.path, to); !copied) {
        return path_error(ErrorCode::CopyFailed, "无法复制", entry.path, copied.error());
      }
    } else if (entry.type == FileType::Directory) {
      TARNIX_CHECK(copy_dir_recursive(entry.path, to, fs));
    }
  }
  // The folder takes its source's bits once filled.
  auto own = fs.stat(src);
  if (!own) return path_error(ErrorCode::ReadFailed, "无法读取", src, own.error());
  if (auto set = fs.chmod(dst, fs_seam::kept_dir_mode(own->mode)); !set)
    return path_error(ErrorCode::CopyFailed, "无法复制", src, set.error());
  return Ok();
}

namespace {

// Copies the tree `src` into the new directory `dst` as it stands, for a
// move across volumes: a link is made again as a link with its target text,
// a file and a directory keep their permission bits (a directory gets them
// once filled, so that a read-only one can be filled first). Something that
// cannot be carried (a FIFO, a socket, a device) stops the copy with
// "无法跨卷移动特殊文件（管道、套接字或设备）: {path}".
Result<void> copy_tree_as_is(const fs::path& src, const fs::path& dst, FileSystem& fs) {
  auto own = fs.lstat(src);
  if (!own) return path_error(ErrorCode::ReadFailed, "无法读取", src, own.error());
  if (auto made = fs.create_dir(dst); !made)
    return path_error(ErrorCode::CreateDirFailed, "无法创建目录", dst, made.error());
  auto entries = fs.list_dir(src);
  if (!entries) return Err(entries.error().reason());
  for (const auto& entry : *entries) {
    const fs::path to = dst / entry.name;
    switch (entry.type) {
      case FileType::Regular:
        if (auto copied = fs.copy_file(entry.path, to); !copied) {
          return path_error(ErrorCode::CopyFailed, "无法复制", entry.path, copied.error());
        }
        break;
      case FileType::Directory:
        TARNIX_CHECK(copy_tree_as_is(entry.path, to, fs));
        break;
      case FileType::Symlink: {
        auto target = fs.read_link(entry.path);
        if (!target)
          return path_error(ErrorCode::ReadLinkFailed, "无法读取链接", entry.path, target.error());
        if (auto made = fs.symlink(*target, to); !made) {
          return path_error(ErrorCode::CopyFailed, "无法复制", entry.path, made.error());
        }
        break;
      }
      case FileType::Missing:  // gone since the listing
        break;
      case FileType::Other:
        return Err(ErrorCode::SpecialFileAcrossVolumes, {{"path", entry.path.string()}},
                   "无法跨卷移动特殊文件（管道、套接字或设备）: " + entry.path.string());
    }
  }
  if (auto set = fs.chmod(dst, fs_seam::kept_file_mode(own->mode)); !set)
    return path_error(ErrorCode::CopyFailed, "无法复制", src, set.error());
  return Ok();
}

}  // namespace

Result<fs::path> draw_plain_copy_name(const fs::path& dst) {
  const auto parent = records::path_parts::parent_of(dst);
  const auto name = records::path_parts::name_of(dst);
  if (!parent || !name) return Err("目标缺少目录名: " + dst.string());
  return *parent / (std::string(kPlainCopyPrefix) + uuid::uuid_v4() + "-" + utf8::lossy(*name));
}

Result<void> copy_dir_into_place(const fs::path& src, const fs::path& dst, FileSystem& fs) {
  TARNIX_TRY(const fs::path incoming, draw_plain_copy_name(dst));
  return copy_dir_into_place_as(src, dst, incoming, fs);
}

Result<void> copy_dir_into_place_as(const fs::path& src, const fs::path& dst,
                                    const fs::path& incoming, FileSystem& fs) {
  if (auto copied = copy_dir_recursive(src, incoming, fs); !copied) {
    remove_quietly(incoming, fs);
    return tl::make_unexpected(std::move(copied).error());
  }
  if (auto placed = fs.rename(incoming, dst); !placed) {
    remove_quietly(incoming, fs);
    return path_error(ErrorCode::PlaceCopyFailed, "无法放置复制结果", dst, placed.error());
  }
  return Ok();
}

Result<MoveNames> draw_move_names(const fs::path& from, const fs::path& to) {
  const std::string id = uuid::uuid_v4();
  MoveNames names;
  for (const auto& [path, prefix, out] :
       {std::tuple{&to, kMoveCopyPrefix, &names.incoming},
        std::tuple{&from, kMoveSourcePrefix, &names.source_aside}}) {
    const auto parent = records::path_parts::parent_of(*path);
    const auto name = records::path_parts::name_of(*path);
    if (!parent || !name) return Err("目标缺少目录名: " + path->string());
    *out = *parent / (std::string(prefix) + id + "-" + utf8::lossy(*name));
  }
  return names;
}

Result<bool> move_directory_keeping_source(const fs::path& from, const fs::path& to,
                                           const MoveNames& names, FileSystem& fs) {
  if (auto parent = records::path_parts::parent_of(to); parent && !parent->empty()) {
    if (auto made = fs.create_dirs(*parent); !made) {
      return path_error(ErrorCode::CreateDirFailed, "无法创建目录", *parent, made.error());
    }
  }
  auto renamed = fs.rename(from, to);
  if (renamed) return false;
  if (!is_cross_device(renamed.error()))
    return path_error(ErrorCode::MoveDirFailed, "无法移动目录", from, renamed.error());

  // Another volume: copy under a hidden name beside the destination and
  // rename it into place only once it is complete, so that the destination
  // never shows half a copy. The copy never merges into something already
  // there, and whatever fails leaves the source as it was.
  if (entry_exists(to, fs)) {
    return Err(ErrorCode::MergeRefused, {{"path", to.string()}},
               "目标已存在，拒绝合并: " + to.string());
  }
  if (auto copied = copy_tree_as_is(from, names.incoming, fs); !copied) {
    remove_quietly(names.incoming, fs);
    return tl::make_unexpected(std::move(copied).error());
  }
  if (auto placed = fs.rename(names.incoming, to); !placed) {
    remove_quietly(names.incoming, fs);
    return path_error(ErrorCode::MoveDirFailed, "无法移动目录", from, placed.error());
  }
  // The source is moved aside whole rather than deleted in place: until the
  // caller settles the move it can still be renamed back.
  if (auto aside = fs.rename(from, names.source_aside); !aside) {
    // The copy is hidden again before it is deleted, so that no half-deleted
    // copy is ever visible at the destination.
    if (fs.rename(to, names.incoming)) {
      remove_quietly(names.incoming, fs);
    } else {
      remove_quietly(to, fs);
    }
    const std::string path = from.string(), reason = aside.error().reason();
    return Err(ErrorCode::SourceRemoveFailed, {{"path", path}, {"reason", reason}},
               "复制完成但源目录删除失败 " + path + ": " + reason);
  }
  return true;
}

Result<void> move_directory(const fs::path& from, const fs::path& to, FileSystem& fs) {
  TARNIX_TRY(const MoveNames names, draw_move_names(from, to));
  TARNIX_TRY(const bool kept, move_directory_keeping_source(from, to, names, fs));
  if (!kept) return Ok();
  if (auto removed = fs.remove_all(names.source_aside); !removed) {
    log::warn(kMechanicsLogTarget, "移动已完成，保留未清理的源目录: {}", removed.error());
  }
  return Ok();
}

Result<std::optional<fs::path>> stage_removal(const fs::path& path, std::string_view prefix,
                                              FileSystem& fs) {
  const auto parent = records::path_parts::parent_of(path);
  if (!parent) return Err("目标缺少父目录: " + path.string());
  return stage_removal_into(path, *parent, prefix, fs);
}

Result<std::optional<fs::path>> stage_removal_into(const fs::path& path, const fs::path& dir,
                                                   std::string_view prefix, FileSystem& fs) {
  auto status = fs.lstat(path);
  if (!status)
    return path_error(ErrorCode::ReadDiscardFailed, "无法读取待删除对象", path, status.error());
  if (!status->exists()) return std::optional<fs::path>();
  const auto name = records::path_parts::name_of(path);
  if (!name) return Err("目标缺少目录名: " + path.string());
  if (!dir.empty() && is_working_dir(dir)) {
    TARNIX_CHECK(open_working_dir(dir, ErrorCode::CreateBackupDirFailed, "无法创建备份目录", fs));
  } else if (!dir.empty()) {
    if (auto made = fs.create_dirs(dir); !made) {
      return path_error(ErrorCode::CreateBackupDirFailed, "无法创建备份目录", dir, made.error());
    }
  }
  const fs::path staged = dir / (std::string(prefix) + uuid::uuid_v4() + "-" + utf8::lossy(*name));
  if (auto moved = fs.rename(path, staged); !moved) {
    return path_error(ErrorCode::SetAsideFailed, "无法暂存待删除对象", path, moved.error());
  }
  return std::optional<fs::path>(staged);
}

Result<fs::path> draw_removal_name(const fs::path& path, const fs::path& dir,
                                   std::string_view prefix) {
  const auto name = records::path_parts::name_of(path);
  if (!name) return Err("目标缺少目录名: " + path.string());
  return dir / (std::string(prefix) + uuid::uuid_v4() + "-" + utf8::lossy(*name));
}

Result<std::optional<fs::path>> stage_removal_as(const fs::path& path, const fs::path& staged,
                                                 FileSystem& fs) {
  auto status = fs.lstat(path);
  if (!status)
    return path_error(ErrorCode::ReadDiscardFailed, "无法读取待删除对象", path, status.error());
  if (!status->exists()) return std::optional<fs::path>();
  const auto dir = records::path_parts::parent_of(staged);
  if (!dir) return Err("目标缺少目录名: " + staged.string());
  if (is_working_dir(*dir)) {
    TARNIX_CHECK(open_working_dir(*dir, ErrorCode::CreateBackupDirFailed, "无法创建备份目录", fs));
  } else if (auto made = fs.create_dirs(*dir); !made) {
    return path_error(ErrorCode::CreateBackupDirFailed, "无法创建备份目录", *dir, made.error());
  }
  if (auto moved = fs.rename(path, staged); !moved) {
    return path_error(ErrorCode::SetAsideFailed, "无法暂存待删除对象", path, moved.error());
  }
  return std::optional<fs::path>(staged);
}

Result<void> discard_staged_path(const fs::path& staged, FileSystem& fs) {
  auto status = fs.lstat(staged);
  if (!status)
    return path_error(ErrorCode::ReadSnapshotFailed, "无法读取临时快照", staged, status.error());
  if (!status->exists()) {
    const std::string path = staged.string(), reason = not_found_error();
    return Err(ErrorCode::SnapshotMissing, {{"path", path}, {"reason", reason}},
               "无法读取临时快照 " + path + ": " + reason);
  }
  auto removed = status->is_directory() ? fs.remove_all(staged) : fs.remove(staged);
  if (!removed)
    return path_error(ErrorCode::ClearSnapshotFailed, "无法清理临时快照", staged, removed.error());
  return Ok();
}

bool is_library_content(const fs::path& path, const std::vector<std::string>& library_hashes,
                        FileSystem& fs, bool links_are_users) {
  auto status = fs.lstat(path);
  if (!status) return false;
  if (!status->exists()) return true;
  if (status->is_symlink()) return !links_are_users;
  if (!status->is_directory()) return false;
  auto manifest = content::build_manifest(path);
  if (!manifest || std::find(library_hashes.begin(), library_hashes.end(),
                             manifest->content_hash) == library_hashes.end()) {
    return false;
  }
  auto outside = entries_outside_manifest(path, fs);
  return outside && outside->empty();
}

Result<void> ensure_disposable(const fs::path& path, const fs::path& original,
                               const std::vector<std::string>& library_hashes, FileSystem& fs,
                               bool links_are_users) {
  if (is_library_content(path, library_hashes, fs, links_are_users)) return {};
  if (auto trash = platform::trash::writable_trash_for(path, fs); !trash) {
    const std::string shown = original.string(), reason = trash.error().text();
    return Err(ErrorCode::TrashUnavailable, {{"path", shown}, {"reason", reason}},
               "无法移到废纸篓，拒绝删除 " + shown + ": " + reason);
  }
  return {};
}

Result<std::optional<fs::path>> dispose(const StagedPath& entry,
                                        const std::vector<std::string>& library_hashes,
                                        FileSystem& fs, bool links_are_users) {
  if (is_library_content(entry.staged, library_hashes, fs, links_are_users)) {
    TARNIX_CHECK(discard_staged_path(entry.staged, fs));
    return std::optional<fs::path>();
  }
  TARNIX_TRY(fs::path trashed, platform::trash::move_to_trash(entry.staged, entry.original, fs));
  log::info(kMechanicsLogTarget, "已移到废纸篓: {} -> {}", log::path(entry.original),
            log::path(trashed));
  return std::optional<fs::path>(std::move(trashed));
}

void restore_staged_paths(const std::vector<StagedPath>& staged, FileSystem& fs) {
  for (auto it = staged.rbegin(); it != staged.rend(); ++it) {
    if (!entry_exists(it->staged, fs)) continue;
    // Best effort on an already failing path: what cannot be put back stays
    // under its staged name, where recovery finds it.
    (void)fs.rename(it->staged, it->original);
  }
}

Result<fs::path> install_into_library(const fs::path& root, std::string_view rel_path,
                                      const records::SkillManifest& manifest,
                                      const FileContents& contents, FileSystem& fs) {
  if (auto made = fs.create_dirs(root); !made)
    return path_error(ErrorCode::CreateLibraryDirFailed, "无法创建库目录", root, made.error());
  auto canonical_root = fs.canonicalize(root);
  if (!canonical_root) return Err("无法解析库目录: " + canonical_root.error().reason());
  TARNIX_TRY(const fs::path entity, library::entity_path(*canonical_root, rel_path));

  if (auto parent = records::path_parts::parent_of(entity); parent && !parent->empty()) {
    if (auto made = fs.create_dirs(*parent); !made) {
      return path_error(ErrorCode::CreatePlaceDirFailed, "无法创建落位目录", *parent, made.error());
    }
  }
  if (entry_exists(entity, fs)) {
    return Err(ErrorCode::LibraryEntityExists, {{"path", entity.string()}},
               "库目录已存在: " + entity.string());
  }

  const fs::path staging_dir = library_private_dir(*canonical_root, kStagingDir);
  TARNIX_CHECK(
      open_working_dir(staging_dir, ErrorCode::CreateStagingDirFailed, "无法创建暂存目录", fs));
  const fs::path staging = staging_dir / uuid::uuid_v4();
  if (auto written = write_staging(staging, manifest.files, contents, fs); !written) {
    remove_quietly(staging, fs);
    return Err(written.error().with_context("落库暂存失败，已清理: "));
  }
  if (auto placed = fs.rename(staging, entity); !placed) {
    remove_quietly(staging, fs);
    return Err("落库替换失败: " + placed.error().reason());
  }
  return entity;
}

Result<void> overwrite_library_entity(const fs::path& root, std::string_view rel_path,
                                      const records::SkillManifest& manifest,
                                      const FileContents& contents, FileSystem& fs) {
  TARNIX_TRY(const fs::path entity, library::entity_path(root, rel_path));
  const fs::path staging_dir = library_private_dir(root, kStagingDir);
  const fs::path backups_dir = library_private_dir(root, kBackupsDir);
  for (const fs::path& dir : {staging_dir, backups_dir}) {
    TARNIX_CHECK(
        open_working_dir(dir, ErrorCode::CreatePrivateDirFailed, "无法创建库私有目录", fs));
  }
  return two_phase_replace(entity, staging_dir, backups_dir, manifest.files, contents, fs);
}

Result<std::size_t> cleanup_orphaned_staging(const fs::path& root, FileSystem& fs) {
  const fs::path dir = library_private_dir(root, kStagingDir);
  auto status = fs.lstat(dir);
  if (!status)
    return path_error(ErrorCode::ScanStagingDirFailed, "无法扫描暂存目录", dir, status.error());
  if (!status->exists()) return std::size_t{0};
  if (status->is_symlink()) {
    log::warn(kMechanicsLogTarget, "暂存目录是符号链接，跳过清理: {}", log::path(dir));
    return std::size_t{0};
  }
  auto entries = fs.list_dir(dir);
  if (!entries)
    return path_error(ErrorCode::ScanStagingDirFailed, "无法扫描暂存目录", dir, entries.error());
  std::size_t removed_count = 0;
  for (const auto& entry : *entries) {
    auto entry_status = fs.lstat(entry.path);
    if (!entry_status)
      return path_error(ErrorCode::ReadStagingDirFailed, "无法读取暂存目录", entry.path,
                        entry_status.error());
    if (!entry_status->exists()) continue;
    // An entry a live process owns (an import staged by the desktop app or
    // an ipc-call still running) is that process's work in progress; the
    // claim on any other is held while it is removed.
    const auto claim = owned_dir::claim_unowned(entry.path);
    if (!claim) {
      log::debug(kMechanicsLogTarget, "skipping staging entry owned by a live process: {}",
                 log::path(entry.path));
      continue;
    }
    // Relative to the staging directory opened without following a link, so
    // that a link put in its place since the listing is never walked.
    auto removed = fs.remove_all_at(dir, entry.name);
    if (!removed)
      return path_error(ErrorCode::ClearStagingDirFailed, "无法清理暂存目录", entry.path,
                        removed.error());
    ++removed_count;
  }
  return removed_count;
}

}  // namespace tarnix::library::deploy
