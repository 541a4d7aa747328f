#include "library/import/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "platform/zip.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace tarnix::library::import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInvalidPackage = "技能包格式无效";
constexpr std::string_view kIllegalPath = "技能包含有非法路径条目";
constexpr std::string_view kTooManyFiles = "技能包文件数量超过上限，无法导入";
constexpr std::string_view kTooLarge = "技能包解压后超过大小上限，无法导入";

std::string system_error(int error) {
  return std::strerror(error);
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) out.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// The entry name with "\" read as "/", when it stays below the top; nothing
// for an absolute name or one whose ".." climbs above it.
std::optional<std::string> safe_name(const std::string& name) {
  std::string path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.starts_with("/")) return std::nullopt;
  // A drive prefix ("C:") is absolute where such names mean anything.
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
    return std::nullopt;
  long depth = 0;
  for (const auto piece : components(path)) {
    if (piece == ".") continue;
    if (piece == "..") {
      if (--depth < 0) return std::nullopt;
    } else {
      ++depth;
    }
  }
  return path;
}

bool is_link(const platform::zip::Entry& entry) {
  return entry.external_attributes != 0 && entry.host_system == 3 &&
         ((entry.external_attributes >> 16) & 0170000) == 0120000;
}

// The system's description of a seam error's number, as strerror gives it.
std::string system_error(const Error& error) {
  return system_error(error.sys_errno() != 0 ? error.sys_errno() : EIO);
}

Result<void> make_dirs(const fs::path& dir, fs_seam::FileSystem& fs) {
  if (auto made = fs.create_dirs(dir); !made)
    return Err("无法创建暂存子目录: " + system_error(made.error()));
  return Ok();
}

// Creates `path` exclusively (never through a link) and copies the entry into it.
Result<void> write_entry(const platform::zip::Archive& archive, std::size_t index,
                         const fs::path& path, std::uint64_t declared, std::uint64_t limit,
                         std::uint64_t& written, fs_seam::FileSystem& fs) {
  std::uint64_t entry_bytes = 0;
  enum class Stop { None, TooLarge, OverDeclared, Write } stop = Stop::None;
  std::optional<Error> write_error;
  std::optional<Error> read_error;
  auto created =
      fs.stream_new_file(path, 0666, [&](const fs_seam::ChunkSink& sink) -> Result<void> {
        const auto read = archive.read(index, [&](std::span<const std::uint8_t> chunk) {
          entry_bytes += chunk.size();
          written += chunk.size();
          if (entry_bytes > declared) {
            stop = Stop::OverDeclared;
            return false;
          }
          if (written > limit) {
            stop = Stop::TooLarge;
            return false;
          }
          auto put =
              sink(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
          if (!put) {
            write_error = std::move(put).error();
            stop = Stop::Write;
            return false;
          }
          return true;
        });
        if (stop != Stop::None) return Err("stopped");
        if (!read) {
          read_error = read.error();
          return Err("unreadable");
        }
        return Ok();
      });
  switch (stop) {
    case Stop::TooLarge:
      return Err(std::string(kTooLarge));
    case Stop::OverDeclared:
      return Err("无法写入暂存文件: 解压内容超过声明大小");
    case Stop::Write:
      return Err("无法写入暂存文件: " + system_error(*write_error));
    case Stop::None:
      break;
  }
  if (read_error) {
    if (read_error->kind() == ErrorKind::InvalidInput)
      return Err(ErrorCode::PackageInvalid, {}, std::string(kInvalidPackage));
    return Err(read_error->with_context("无法写入暂存文件: "));
  }
  if (!created) return Err("无法写入暂存文件: " + system_error(created.error()));
  return Ok();
}

// A link entry's target text, read bounded; nothing when it is too long,
// damaged or not UTF-8.
std::optional<std::string> read_link_target(const platform::zip::Archive& archive,
                                            std::size_t index) {
  std::string target;
  bool too_long = false;
  const auto read = archive.read(index, [&](std::span<const std::uint8_t> chunk) {
    target.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    if (target.size() > kMaxLinkTargetBytes) {
      too_long = true;
      return false;
    }
    return true;
  });
  if (!read || too_long || !utf8::is_valid(target)) return std::nullopt;
  return target;
}

bool is_regular(const fs::path& path, std::uintmax_t& size) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  size = static_cast<std::uintmax_t>(info.st_size);
  return true;
}

// Copies `from` to a new file `to` (exclusive, never through a link).
// False when `to` is taken already or `from` cannot be opened as a file
// (the link is dropped); "无法写入暂存文件: {error}" when the copy cannot be
// written, which leaves nothing at `to`.
Result<bool> copy_exclusive(const fs::path& from, const fs::path& to, fs_seam::FileSystem& fs) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  struct stat info {};
  if (::fstat(in, &info) != 0) {
    ::close(in);
    return false;
  }
  auto copied = fs.stream_new_file(
      to, info.st_mode & 0777, [&](const fs_seam::ChunkSink& sink) -> Result<void> {
        char buffer[1 << 16];
        for (;;) {
          const ssize_t n = ::read(in, buffer, sizeof buffer);
          if (n == 0) return Ok();
          if (n < 0) {
            if (errno == EINTR) continue;
            return Err(os_error::text(errno));
          }
          TARNIX_CHECK(sink(std::string_view(buffer, static_cast<std::size_t>(n))));
        }
      });
  ::close(in);
  if (copied) return true;
  if (copied.error().sys_errno() == EEXIST) return false;
  return Err("无法写入暂存文件: " + system_error(copied.error()));
}

// A relative path with "." dropped and ".." applied, as text: the key under
// which a link's own name and the targets pointing at it meet.
std::string normal_key(std::string_view path) {
  std::vector<std::string_view> parts;
  for (const auto piece : components(path)) {
    if (piece == ".") continue;
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(piece);
  }
  std::string key;
  for (const auto piece : parts) {
    if (!key.empty()) key += '/';
    key += piece;
  }
  return key;
}

struct PendingLink {
  fs::path link;    // the link's name, relative to the destination
  fs::path target;  // what it points at, relative to the destination
};

// Turns links whose targets are regular files of the tree into copies;
// everything else is dropped. A link whose target is another link's name
// waits for that link's copy: links are copied in the order of passes over
// the archive order (a pass copying every link whose source is a regular
// file by then), but each link is looked at only when it is ready, so a
// chain costs one step per link, not one pass over all pending links per
// link. A target that is no file and no link's name, a cycle, and the
// dependants of a link that could not be copied are dropped. A copy that
// cannot be written (or its directory made) fails the whole extraction
// rather than leave the package short of a file it holds.
Result<void> materialize_links(const fs::path& destination, const std::vector<PendingLink>& links,
                               std::uint64_t limit, std::uint64_t& total, fs_seam::FileSystem& fs) {
  // Ready links by (pass, archive index), the earliest first.
  using Ready = std::pair<std::size_t, std::size_t>;
  std::priority_queue<Ready, std::vector<Ready>, std::greater<>> ready;
  // Links waiting for the first copy made at a name.
  std::unordered_map<std::string, std::vector<std::size_t>> waiting;
  std::unordered_set<std::string> names;
  for (const auto& link : links) names.insert(normal_key(link.link.generic_string()));
  for (std::size_t i = 0; i < links.size(); ++i) {
    std::uintmax_t ignored = 0;
    if (is_regular(destination / links[i].target, ignored)) {
      ready.emplace(0, i);
      continue;
    }
    auto key = links[i].target.generic_string();
    if (names.count(key) != 0) waiting[std::move(key)].push_back(i);
  }
  while (!ready.empty()) {
    const auto [pass, index] = ready.top();
    ready.pop();
    const fs::path source = destination / links[index].target;
    const fs::path target = destination / links[index].link;
    std::uintmax_t size = 0;
    const bool fits = is_regular(source, size) && size <= limit && total + size <= limit;
    if (!fits) continue;
    if (auto made = fs.create_dirs(target.parent_path()); !made) {
      // A file of the archive where the link's directory would go: dropped.
      const int err = made.error().sys_errno();
      if (err == EEXIST || err == ENOTDIR) continue;
      return Err("无法创建暂存子目录: " + system_error(made.error()));
    }
    TARNIX_TRY(const bool copied, copy_exclusive(source, target, fs));
    if (!copied) continue;
    total += size;
    // The first copy at this name releases the links waiting for it: in this
    // pass when they come later in the archive, in the next one otherwise.
    const auto released = waiting.find(normal_key(links[index].link.generic_string()));
    if (released == waiting.end()) continue;
    for (const std::size_t next : released->second)
      ready.emplace(next > index ? pass : pass + 1, next);
    waiting.erase(released);
  }
  return Ok();
}

fs::path package_root(const fs::path& destination) {
  std::uintmax_t ignored = 0;
  if (is_regular(destination / "SKILL.md", ignored)) return destination;
  std::vector<fs::path> dirs;
  std::error_code error;
  for (fs::directory_iterator it(destination, error), end; !error && it != end;
       it.increment(error)) {
    const auto name = it->path().filename().string();
    if (name == "__MACOSX" || name.starts_with(".")) continue;
    std::error_code type_error;
    if (it->symlink_status(type_error).type() == fs::file_type::directory)
      dirs.push_back(it->path());
  }
  if (error || dirs.size() != 1) return destination;
  return dirs.front();
}

}  // namespace

std::optional<fs::path> resolve_link_target(std::string_view link_name, std::string_view target) {
  if (target.starts_with("/")) return std::nullopt;
  std::string joined;
  const auto slash = link_name.rfind('/');
  if (slash != std::string_view::npos) joined = std::string(link_name.substr(0, slash)) + "/";
  joined += target;
  std::vector<std::string_view> parts;
  for (const auto piece : components(joined)) {
    if (piece == ".") continue;
    if (piece == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(piece);
  }
  if (parts.empty()) return std::nullopt;
  fs::path out;
  for (const auto piece : parts) out /= fs::path(std::string(piece));
  return out;
}

Result<fs::path> extract_zip(std::span<const std::uint8_t> bytes, const fs::path& destination,
                             const ExtractLimits& limits, fs_seam::FileSystem& fs) {
  auto opened = platform::zip::Archive::open(bytes);
  if (!opened) return Err(ErrorCode::PackageInvalid, {}, std::string(kInvalidPackage));
  const auto& archive = *opened;
  if (auto made = fs.create_dirs(destination); !made)
    return Err("无法创建导入暂存目录: " + system_error(made.error()));
  std::size_t count = 0;
  std::uint64_t total = 0;    // declared sizes of files, then link copies
  std::uint64_t written = 0;  // bytes actually written
  std::vector<std::pair<std::string, std::string>> links;
  for (std::size_t index = 0; index < archive.size(); ++index) {
    const auto entry = archive.entry(index);
    if (entry.encrypted) return Err(ErrorCode::PackageInvalid, {}, std::string(kInvalidPackage));
    if (!entry.name || entry.name_has_nul || entry.name->empty())
      return Err(std::string(kIllegalPath));
    const auto name = safe_name(*entry.name);
    if (!name) return Err(std::string(kIllegalPath));
    const fs::path path = destination / fs::path(*name);
    if (name->ends_with("/")) {
      TARNIX_CHECK(make_dirs(path, fs));
      continue;
    }
    if (++count > limits.entries) return Err(std::string(kTooManyFiles));
    if (is_link(entry)) {
      if (entry.declared_size > kMaxLinkTargetBytes) continue;
      if (auto target = read_link_target(archive, index))
        links.emplace_back(*name, std::move(*target));
      continue;
    }
    total += entry.declared_size;
    if (total > limits.bytes) return Err(std::string(kTooLarge));
    TARNIX_CHECK(make_dirs(path.parent_path(), fs));
    TARNIX_CHECK(write_entry(archive, index, path, entry.declared_size, limits.bytes, written, fs));
  }
  std::vector<PendingLink> resolved;
  for (const auto& [link, target] : links) {
    if (auto to = resolve_link_target(link, target))
      resolved.push_back({fs::path(link), std::move(*to)});
  }
  TARNIX_CHECK(materialize_links(destination, resolved, limits.bytes, total, fs));
  return package_root(destination);
}

}  // namespace tarnix::library::import
