#include "commands/sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "content/manifest.h"
#include "db/local_management/download_snapshots.h"
#include "db/local_management/versions.h"
#include "library/paths.h"
#include "platform/sha256.h"
#include "platform/trash.h"
#include "util/fs_read.h"
#include "util/fs_seam.h"
#include "util/json_record.h"
#include "util/os_error.h"
#include "util/sys_path.h"
#include "util/thread_pool.h"
#include "util/utf8.h"

namespace tarnix::commands::sync {

namespace {

namespace tsync = ::tarnix::content;
using ipc::Invocation;
using ipc::Mode;
using json::Json;

// A manifest path that cannot climb out of the skill directory or name an
// absolute or drive-relative place.
bool is_safe_relative_path(std::string_view path) {
  if (utf8::trim(path).empty()) return false;
  if (path.front() == '/' || path.front() == '\\') return false;
  if (path.find('\\') != std::string_view::npos) return false;
  if (path.size() > 1 && path[1] == ':') return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view piece = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// True when `path` is `root` or lies below it, whole components compared;
// both canonical.
bool lies_under(std::string_view path, std::string_view root) {
  if (!path.starts_with(root)) return false;
  if (path.size() == root.size()) return true;
  return root.back() == '/' || path[root.size()] == '/';
}

}  // namespace

std::vector<std::pair<std::string, std::string>> take_file_contents(
    std::vector<DownloadedSkillFile>& files) {
  std::vector<std::pair<std::string, std::string>> contents;
  contents.reserve(files.size());
  for (auto& file : files) {
    contents.emplace_back(std::move(file.path),
                          std::string(file.content.begin(), file.content.end()));
    std::vector<std::uint8_t>().swap(file.content);
  }
  files.clear();
  return contents;
}

Result<void> validate_downloaded_files(const tsync::SkillManifest& manifest,
                                       const std::vector<DownloadedSkillFile>& files) {
  if (files.size() != manifest.files.size()) return Err("下载文件数量与 Manifest 不一致");
  if (files.size() > kMaxDownloadFiles || manifest.total_size > kMaxDownloadTotalSize) {
    return Err("下载技能超过文件数量或总容量限制");
  }

  std::unordered_set<std::string_view> manifest_paths;
  for (const auto& file : manifest.files) {
    if (!manifest_paths.insert(file.path).second) return Err("Manifest 或下载内容包含重复路径");
  }
  std::unordered_map<std::string_view, const DownloadedSkillFile*> downloaded;
  for (const auto& file : files) {
    if (!downloaded.emplace(file.path, &file).second) {
      return Err("Manifest 或下载内容包含重复路径");
    }
  }

  std::uint64_t sum = 0;
  for (const auto& entry : manifest.files) {
    if (!is_safe_relative_path(entry.path)) return Err("Manifest 包含不安全路径: " + entry.path);
    if (entry.size > kMaxDownloadFileSize) return Err("下载文件超过容量限制: " + entry.path);
    const auto found = downloaded.find(entry.path);
    if (found == downloaded.end()) return Err("下载内容缺少文件: " + entry.path);
    const auto& content = found->second->content;
    if (content.size() != entry.size) return Err("文件大小校验失败: " + entry.path);
    const std::string digest = sha256::sha256_hex(
        std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    if (digest != entry.blob_hash) return Err("文件校验和失败: " + entry.path);
    // At most 2000 sizes of at most 50 MiB each: no overflow.
    sum += entry.size;
  }
  if (sum != manifest.total_size) return Err("Manifest 总大小校验失败");
  if (tsync::compute_content_hash(manifest.files) != manifest.content_hash) {
    return Err("Manifest 内容哈希校验失败");
  }
  return Ok();
}

Result<void> cleanup_old_snapshots(db::Connection& conn, std::string_view skill_path,
                                   std::int64_t keep) {
  auto listed = db::local_management::list_surplus_download_snapshots(conn, skill_path, keep);
  if (!listed) return Err(listed.error().display());
  const auto& rows = *listed;

  for (const auto& row : rows) {
    // A snapshot holds the skill as it was before an update: edits and
    // files of the user's own that the library cannot make again. Past the
    // kept number it goes to the Trash under the skill's name, where the
    // user can still restore it; a link standing in its place is only a
    // link and is removed as one.
    struct stat st {};
    if (::lstat(row.snapshot_path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (::stat(row.snapshot_path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
          if (auto removed = fs_seam::real_fs().remove(row.snapshot_path); !removed) {
            return Err(removed.error().reason());
          }
        }
      } else if (S_ISDIR(st.st_mode)) {
        if (auto trashed = platform::trash::move_to_trash(
                row.snapshot_path, std::filesystem::path(std::string(skill_path)));
            !trashed) {
          return Err(trashed.error());
        }
      }
    }
    auto updated = db::local_management::expire_download_snapshot(conn, row.id);
    if (!updated) return Err(updated.error().display());
  }
  return Ok();
}

Result<tsync::SkillManifest> inspect_skill_manifest(const std::string& path) {
  return thread_pool::run_blocking(
      [&path]() -> Result<tsync::SkillManifest> { return tsync::build_manifest(path); });
}

Result<std::vector<tsync::PreparedSkillUpload>> prepare_skill_upload(
    db::DbState& state, const std::vector<std::string>& paths) {
  using Built = std::vector<Result<tsync::SkillManifest>>;
  auto built = thread_pool::run_blocking([&paths]() -> Result<Built> {
    Built manifests;
    manifests.reserve(paths.size());
    for (const auto& path : paths) manifests.push_back(tsync::build_manifest(path));
    return manifests;
  });
  if (!built) return Err(std::move(built).error());

  TARNIX_TRY(auto guard, state.lock(db::Access::Change));
  std::vector<tsync::PreparedSkillUpload> prepared;
  prepared.reserve(built->size());
  for (auto& manifest : *built) {
    if (!manifest) return Err(std::move(manifest).error());
    auto version = db::local_management::record_local_version(*guard, *manifest);
    if (!version) return Err(version.error().display());
    prepared.push_back({std::move(*manifest), std::move(*version)});
  }
  return prepared;
}

namespace {

// The skill root, checked and resolved once for every file read below it.
Result<std::filesystem::path> readable_skill_root(const std::string& root_path) {
  switch (library::entity_availability(root_path)) {
    case library::EntityAvailability::Missing:
      return Err("dir-missing: " + root_path);
    case library::EntityAvailability::NotDirectory:
      return Err("not-a-dir: " + root_path);
    case library::EntityAvailability::DanglingLink:
      return Err("link-broken: " + root_path);
    case library::EntityAvailability::Available:
      break;
  }
  auto root = fs_read::canonicalize(root_path);
  if (!root) return Err("dir-unreadable: " + root_path + ": " + root.error());
  return *root;
}

// The regular file `relative_path` names under the resolved `root`, after
// every link; refused when it would leave the root.
Result<std::filesystem::path> skill_file_under(const std::filesystem::path& root,
                                               const std::string& relative_path) {
  if (relative_path.starts_with('/')) return Err("技能文件路径不安全");
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative_path.find('/', start);
    const std::string_view piece =
        std::string_view(relative_path)
            .substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (piece == "..") return Err("技能文件路径不安全");
    if (slash == std::string::npos) break;
    start = slash + 1;
  }

  std::string joined = root.native();
  if (joined.back() != '/') joined += '/';
  joined += relative_path;
  auto file = fs_read::canonicalize(joined);
  if (!file) return Err("无法读取技能文件 " + relative_path + ": " + file.error());
  struct stat st {};
  if (!lies_under(file->native(), root.native()) || ::stat(file->c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    return Err("技能文件位于技能目录之外或不是普通文件");
  }
  return *file;
}

Result<std::vector<std::uint8_t>> read_whole(const std::filesystem::path& file) {
  auto bytes = fs_read::read_file_bytes(file);
  if (!bytes) return Err("无法读取技能文件 " + utf8::lossy(file.native()) + ": " + bytes.error());
  return bytes;
}

}  // namespace

Result<std::vector<std::uint8_t>> read_skill_file(const std::string& root_path,
                                                  const std::string& relative_path,
                                                  std::optional<std::uint64_t> limit) {
  TARNIX_TRY(std::filesystem::path root, readable_skill_root(root_path));
  TARNIX_TRY(std::filesystem::path file, skill_file_under(root, relative_path));
  if (limit) {
    const auto cap = static_cast<std::size_t>(
        std::min<std::uint64_t>(*limit, std::numeric_limits<std::size_t>::max()));
    auto head = fs_read::read_head(file, cap);
    if (!head) {
      return Err("无法读取技能文件 " + utf8::lossy(file.native()) + ": " +
                 os_error::text(head.error()));
    }
    return std::vector<std::uint8_t>(head->begin(), head->end());
  }
  return read_whole(file);
}

Result<std::vector<std::uint8_t>> read_skill_files(const std::string& root_path,
                                                   const std::vector<std::string>& relative_paths) {
  TARNIX_TRY(std::filesystem::path root, readable_skill_root(root_path));
  std::vector<std::uint8_t> body(relative_paths.size() * 8);
  for (std::size_t i = 0; i < relative_paths.size(); ++i) {
    TARNIX_TRY(std::filesystem::path file, skill_file_under(root, relative_paths[i]));
    TARNIX_TRY(auto bytes, read_whole(file));
    auto size = static_cast<std::uint64_t>(bytes.size());
    for (std::size_t b = 0; b < 8; ++b)
      body[i * 8 + b] = static_cast<std::uint8_t>(size >> (8 * b));
    body.insert(body.end(), bytes.begin(), bytes.end());
  }
  return body;
}

void register_sync_commands(ipc::Dispatcher& d) {
  d.add("read_skill_file", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto root_path, inv.arg<std::string>("rootPath"));
    TARNIX_TRY(auto relative_path, inv.arg<std::string>("relativePath"));
    TARNIX_TRY(auto limit, inv.opt<std::uint64_t>("limit"));
    TARNIX_TRY(auto encoding, inv.opt<std::string>("encoding"));
    if (encoding && *encoding != "bytes") return Err("unknown encoding: " + *encoding);
    TARNIX_TRY(auto bytes, read_skill_file(root_path, relative_path, limit));
    // A list of numbers costs the page a value per byte; uploads read whole
    // files and take them as one byte value instead.
    if (encoding) return json::byte_answer(std::move(bytes));
    return Json(bytes);
  });

  // Several files of one skill in one answer: an upload reads thousands of
  // small files, and one bridge call per file costs more than the reading.
  d.add("read_skill_files", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto root_path, inv.arg<std::string>("rootPath"));
    TARNIX_TRY(auto relative_paths, inv.arg<std::vector<std::string>>("relativePaths"));
    TARNIX_TRY(auto body, read_skill_files(root_path, relative_paths));
    return json::byte_answer(std::move(body));
  });

  d.add("inspect_skill_manifest", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto path, inv.arg<std::string>("path"));
    TARNIX_TRY(auto manifest, inspect_skill_manifest(path));
    return Json(manifest);
  });

  d.add("prepare_skill_upload", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto paths, inv.arg<std::vector<std::string>>("paths"));
    TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
    TARNIX_TRY(auto prepared, prepare_skill_upload(*state, paths));
    Json out = Json::array();
    for (const auto& upload : prepared) out.push_back(upload);
    return out;
  });
}

}  // namespace tarnix::commands::sync

namespace tarnix::json {

namespace {

// Standard Base64 with its padding, nothing else (no line breaks, no
// spaces).
Result<std::vector<std::uint8_t>> decode_base64(const std::string& text) {
  static constexpr std::string_view kInvalid = "invalid value: `content` is not Base64 text";
  if (text.size() % 4 != 0) return Err(std::string(kInvalid));
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const int pad = last ? (text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0) : 0;
    int v[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = value_of(text[i + k]);
      if (v[k] < 0) return Err(std::string(kInvalid));
    }
    const std::uint32_t n =
        (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
        (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

}  // namespace

Result<commands::sync::DownloadedSkillFile> FromJson<commands::sync::DownloadedSkillFile>::read(
    const Json& v) {
  using commands::sync::DownloadedSkillFile;
  // The bytes may also come as Base64 text, which a page writes far faster
  // than a list of numbers.
  if (v.is_object()) {
    const auto content = v.find("content");
    if (content != v.end() && content->is_string()) {
      TARNIX_TRY(auto bytes, decode_base64(content->get_ref<const std::string&>()));
      Json rest = Json::object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key() != "content") rest[it.key()] = it.value();
      }
      rest["content"] = Json::binary({});
      auto file = read(rest);
      if (file) file->content = std::move(bytes);
      return file;
    }
  }
  return read_record<DownloadedSkillFile>(
      v, "DownloadedSkillFile",
      {required_field<&DownloadedSkillFile::path>("path"),
       required_field<&DownloadedSkillFile::content>("content")});
}

Result<commands::sync::DownloadedSkillFile> FromJson<commands::sync::DownloadedSkillFile>::take(
    Json& v) {
  if (!v.is_object()) return read(v);
  const auto content = v.find("content");
  if (content != v.end() && content->is_string()) {
    TARNIX_TRY(auto bytes, decode_base64(content->get_ref<const std::string&>()));
    *content = Json::binary({});
    auto file = read(v);
    if (file) file->content = std::move(bytes);
    return file;
  }
  if (content == v.end() || !content->is_binary()) return read(v);
  // An empty byte string in its place reads as the bytes would, so the
  // record's other fields decide as they would.
  std::vector<std::uint8_t> bytes(std::move(content->get_binary()));
  *content = Json::binary({});
  auto file = read(v);
  if (file) file->content = std::move(bytes);
  return file;
}

}  // namespace tarnix::json
