#include "platform/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/sha256.h"
#include "util/clock.h"
#include "util/os_error.h"

namespace tarnix::platform::trash {

namespace fs = std::filesystem;
using fs_seam::FileSystem;

namespace {

constexpr int kMaxNameTries = 10000;

std::string read_error(const fs::path& path, int err) {
  return "无法读取 " + path.string() + ": " + os_error::text(err);
}

// The device of the entry at `path` itself (lstat), or of the directory a
// link there leads to when `follow` is set.
Result<dev_t> device_of(const fs::path& path, bool follow) {
  struct stat st {};
  const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return Err(read_error(path, errno));
  return st.st_dev;
}

// The device of `path`, or of its nearest ancestor that exists.
Result<dev_t> device_of_nearest(fs::path path) {
  for (;;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_dev;
    if (errno != ENOENT || !path.has_relative_path()) return Err(read_error(path, errno));
    path = path.parent_path();
  }
}

std::string unusable(const fs::path& dir, std::string_view why) {
  return "废纸篓不可用 " + dir.string() + ": " + std::string(why);
}

// Makes the directory `dir` 0700 when it is missing; an existing one must be
// a real directory.
Result<void> ensure_private_dir(const fs::path& dir, FileSystem& fs) {
  TARNIX_TRY(const auto status, fs.lstat(dir));
  if (status.is_directory()) return Ok();
  if (status.exists()) return Err(unusable(dir, "不是目录"));
  if (auto made = fs.create_dir(dir); !made) {
    // Another process may have made it meanwhile.
    if (auto again = fs.lstat(dir); again && again->is_directory()) return Ok();
    return Err("无法创建废纸篓 " + dir.string() + ": " + made.error().reason());
  }
  if (auto restricted = fs.chmod(dir, 0700); !restricted) {
    return Err("无法创建废纸篓 " + dir.string() + ": " + restricted.error().reason());
  }
  return Ok();
}

// Makes `dir` with files/ and info/ usable for entries on device `device`.
Result<void> ensure_trash(const fs::path& dir, dev_t device, FileSystem& fs) {
  TARNIX_CHECK(ensure_private_dir(dir, fs));
  for (const char* part : {"files", "info"}) TARNIX_CHECK(ensure_private_dir(dir / part, fs));
  TARNIX_TRY(const dev_t files_device, device_of(dir / "files", /*follow=*/false));
  if (files_device != device) return Err(unusable(dir, "与内容不在同一文件系统"));
  return Ok();
}

// The top directory of the file system holding the directory `dir`
// (canonical): the highest ancestor on the same device.
Result<fs::path> top_of(const fs::path& dir, dev_t device) {
  fs::path top = dir;
  while (top.has_relative_path()) {
    const fs::path up = top.parent_path();
    TARNIX_TRY(const dev_t up_device, device_of(up, /*follow=*/true));
    if (up_device != device) break;
    top = up;
  }
  return top;
}

// The volume trash at `top`: "$top/.Trash/$uid" when "$top/.Trash" is a real
// directory with the sticky bit, else "$top/.Trash-$uid".
Result<fs::path> volume_trash_dir(const fs::path& top, FileSystem& fs) {
  const std::string uid = std::to_string(::getuid());
  const fs::path shared = top / ".Trash";
  TARNIX_TRY(const auto status, fs.lstat(shared));
  if (status.is_directory() && (status.mode & S_ISVTX) != 0) return shared / uid;
  return top / (".Trash-" + uid);
}

bool kept_in_uri(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '!':
    case '~':
    case '*':
    case '\'':
    case '(':
    case ')':
    case '/':
      return true;
    default:
      return false;
  }
}

std::string percent_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (kept_in_uri(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// The process clock's calendar time as local "YYYY-MM-DDThh:mm:ss".
std::string deletion_date() {
  const auto now = clock::current()->system_now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0) return {};
  return text;
}

bool present(const fs::path& path, FileSystem& fs) {
  auto status = fs.lstat(path);
  return !status || status->exists();
}

// Where the trash for entries at `path` (on `device`) is, created or not:
// the home trash when it is on that device, else the trash of the volume.
Result<TrashDir> trash_of_device(const fs::path& path, dev_t device, FileSystem& fs) {
  TARNIX_TRY(const fs::path home, home_trash_dir());
  TARNIX_TRY(const dev_t home_device, device_of_nearest(home));
  if (home_device == device) return TrashDir{home, {}};
  const fs::path absolute = path.is_absolute() ? path : fs::absolute(path);
  auto parent = fs.canonicalize(absolute.parent_path());
  if (!parent) {
    return Err("无法读取 " + absolute.parent_path().string() + ": " + parent.error().reason());
  }
  TARNIX_TRY(const fs::path top, top_of(*parent, device));
  TARNIX_TRY(const fs::path dir, volume_trash_dir(top, fs));
  return TrashDir{dir, top};
}

// ---- Claims ---------------------------------------------------------------
// A move into the Trash first writes the entry's .trashinfo whole under a
// hidden claim name in info/, one per entry path, then gives it its listed
// name by a hard link (exclusive, so a taken name is found), renames the
// entry into files/ and drops the claim. A move cut short between those
// steps leaves the claim, which leads to the one .trashinfo it wrote
// (same inode) and to nobody else's; the next move of the same entry, or
// settle_interrupted_move, takes that .trashinfo away again unless its
// entry reached files/. A file system without hard links gets the
// .trashinfo written in place instead.

constexpr std::string_view kClaimPrefix = ".tarnix-claim-";
constexpr std::string_view kInfoSuffix = ".trashinfo";

fs::path claim_path(const TrashDir& trash, const fs::path& entry) {
  const fs::path absolute = entry.is_absolute() ? entry : fs::absolute(entry);
  return trash.dir / "info" /
         (std::string(kClaimPrefix) +
          sha256::sha256_hex(absolute.lexically_normal().native()).substr(0, 32));
}

std::string claim_error(const fs::path& path, std::string_view reason) {
  return "无法清理废纸篓记录 " + path.string() + ": " + std::string(reason);
}

// The .trashinfo records in `trash` that are the claim `claimed` under
// another name (same inode), each with whether its entry stands in files/.
Result<std::vector<std::pair<fs::path, bool>>> records_of_claim(const TrashDir& trash,
                                                                const struct stat& claimed,
                                                                FileSystem& fs) {
  std::vector<std::pair<fs::path, bool>> out;
  if (!S_ISREG(claimed.st_mode) || claimed.st_nlink < 2) return out;
  const fs::path info_dir = trash.dir / "info";
  auto entries = fs.list_dir(info_dir);
  if (!entries) return Err(claim_error(info_dir, entries.error().reason()));
  for (const auto& entry : *entries) {
    const std::string_view name = entry.name;
    if (!name.ends_with(kInfoSuffix)) continue;
    struct stat st {};
    if (::lstat(entry.path.c_str(), &st) != 0) continue;
    if (st.st_dev != claimed.st_dev || st.st_ino != claimed.st_ino) continue;
    const std::string stem(name.substr(0, name.size() - kInfoSuffix.size()));
    out.emplace_back(entry.path, present(trash.dir / "files" / stem, fs));
  }
  return out;
}

// Settles the claim at `claim` left by a move cut short: the .trashinfo it
// was linked to goes unless its entry stands in files/, then the claim goes.
Result<void> settle_claim(const TrashDir& trash, const fs::path& claim, FileSystem& fs) {
  struct stat claimed {};
  if (::lstat(claim.c_str(), &claimed) != 0) {
    if (errno == ENOENT) return Ok();
    return Err(claim_error(claim, os_error::text(errno)));
  }
  TARNIX_TRY(const auto records, records_of_claim(trash, claimed, fs));
  for (const auto& [record, moved] : records) {
    if (moved) continue;  // the move happened
    if (auto removed = fs.remove(record); !removed) {
      return Err(claim_error(record, removed.error().reason()));
    }
  }
  if (auto removed = fs.remove(claim); !removed) {
    return Err(claim_error(claim, removed.error().reason()));
  }
  return Ok();
}

bool without_hard_links(const Error& error) {
  const int err = error.sys_errno();
  return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK || err == EXDEV;
}

}  // namespace

Result<fs::path> home_trash_dir() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return fs::path(data) / "Trash";
  }
  auto home = paths::home_dir();
  if (!home) return Err("无法确定主目录");
  return *home / ".local" / "share" / "Trash";
}

Result<TrashDir> trash_for(const fs::path& path, FileSystem& fs) {
  TARNIX_TRY(const dev_t device, device_of(path, /*follow=*/false));
  TARNIX_TRY(const TrashDir trash, trash_of_device(path, device, fs));
  if (trash.top.empty()) {
    TARNIX_TRY(const auto home_status, fs.lstat(trash.dir));
    if (auto parent = trash.dir.parent_path(); !home_status.exists() && !parent.empty()) {
      if (auto made = fs.create_dirs(parent); !made) {
        return Err("无法创建废纸篓 " + trash.dir.string() + ": " + made.error().reason());
      }
    }
  }
  TARNIX_CHECK(ensure_trash(trash.dir, device, fs));
  return trash;
}

Result<void> check_writable(const TrashDir& trash) {
  for (const char* part : {"files", "info"}) {
    const fs::path dir = trash.dir / part;
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      return Err("废纸篓不可写 " + trash.dir.string() + ": " + os_error::text(errno));
    }
  }
  struct statvfs space {};
  if (::statvfs((trash.dir / "info").c_str(), &space) != 0) {
    return Err("废纸篓不可写 " + trash.dir.string() + ": " + os_error::text(errno));
  }
  const bool root = ::geteuid() == 0;
  const auto blocks = root ? space.f_bfree : space.f_bavail;
  // A file system that keeps no inode count reports none at all.
  const auto inodes = root ? space.f_ffree : space.f_favail;
  if (blocks == 0 || (space.f_files != 0 && inodes == 0)) {
    return Err("废纸篓空间不足 " + trash.dir.string());
  }
  return Ok();
}

Result<TrashDir> writable_trash_for(const fs::path& path, FileSystem& fs) {
  TARNIX_TRY(TrashDir trash, trash_for(path, fs));
  TARNIX_CHECK(check_writable(trash));
  return trash;
}

std::string encoded_path(const TrashDir& trash, const fs::path& original) {
  const fs::path normal = original.lexically_normal();
  if (!trash.top.empty()) {
    const fs::path relative = normal.lexically_relative(trash.top);
    if (!relative.empty() && *relative.begin() != "..") return percent_encode(relative.native());
  }
  return percent_encode(normal.native());
}

Result<fs::path> move_to_trash(const fs::path& entry, const fs::path& original, FileSystem& fs) {
  const std::string name = original.lexically_normal().filename().native();
  if (name.empty() || name == "." || name == "..") {
    return Err("目标缺少目录名: " + original.string());
  }
  TARNIX_TRY(const TrashDir trash, trash_for(entry, fs));
  const std::string info_text = "[Trash Info]\nPath=" + encoded_path(trash, original) +
                                "\nDeletionDate=" + deletion_date() + "\n";
  // The entry still stands here, so an earlier move of it that left its
  // claim did not happen.
  const fs::path claim = claim_path(trash, entry);
  TARNIX_CHECK(settle_claim(trash, claim, fs));
  if (auto claimed = fs.create_new_file(claim, info_text); !claimed) {
    return Err("无法写入废纸篓记录 " + claim.string() + ": " + claimed.error().reason());
  }
  bool linking = true;
  for (int attempt = 1; attempt <= kMaxNameTries; ++attempt) {
    const std::string candidate = attempt == 1 ? name : name + "." + std::to_string(attempt);
    const fs::path files = trash.dir / "files" / candidate;
    const fs::path info = trash.dir / "info" / (candidate + std::string(kInfoSuffix));
    if (present(files, fs)) continue;
    auto reserved = linking ? fs.hard_link(claim, info) : fs.create_new_file(info, info_text);
    if (!reserved && linking && without_hard_links(reserved.error())) {
      linking = false;
      reserved = fs.create_new_file(info, info_text);
    }
    if (!reserved) {
      if (present(info, fs)) continue;  // taken meanwhile
      (void)fs.remove(claim);           // best effort: the record's failure is the answer
      return Err("无法写入废纸篓记录 " + info.string() + ": " + reserved.error().reason());
    }
    if (auto moved = fs.rename(entry, files); !moved) {
      // Best effort: the move's failure is the answer.
      (void)fs.remove(info);
      (void)fs.remove(claim);
      return Err("无法移到废纸篓 " + entry.string() + ": " + moved.error().reason());
    }
    // A claim that stays leads to a .trashinfo whose entry is in files/:
    // settling it later keeps that record.
    (void)fs.remove(claim);
    return files;
  }
  (void)fs.remove(claim);
  return Err("无法写入废纸篓记录 " + (trash.dir / "info").string() + ": 名称已用尽");
}

Result<std::size_t> drop_finished_claims(FileSystem& fs) {
  TARNIX_TRY(const fs::path home, home_trash_dir());
  const TrashDir trash{home, {}};
  auto entries = fs.list_dir(home / "info");
  if (!entries) return std::size_t{0};  // no trash, no claim
  std::size_t dropped = 0;
  for (const auto& entry : *entries) {
    if (!std::string_view(entry.name).starts_with(kClaimPrefix)) continue;
    struct stat claimed {};
    if (::lstat(entry.path.c_str(), &claimed) != 0) continue;
    TARNIX_TRY(const auto records, records_of_claim(trash, claimed, fs));
    if (records.empty() || !records.front().second) continue;
    if (auto removed = fs.remove(entry.path); !removed) {
      return Err(claim_error(entry.path, removed.error().reason()));
    }
    ++dropped;
  }
  return dropped;
}

Result<void> settle_interrupted_move(const fs::path& entry, FileSystem& fs) {
  // The entry, or the folder it stood in once it has moved, tells the
  // device and so the trash; a trash that does not exist holds no claim.
  struct stat st {};
  fs::path judged = entry;
  if (::lstat(entry.c_str(), &st) != 0) {
    judged = entry.parent_path();
    if (::stat(judged.c_str(), &st) != 0) return Ok();  // nothing left to judge by
  }
  TARNIX_TRY(const TrashDir trash, trash_of_device(judged, st.st_dev, fs));
  return settle_claim(trash, claim_path(trash, entry), fs);
}

}  // namespace tarnix::platform::trash
