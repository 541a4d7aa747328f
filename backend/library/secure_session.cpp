#include "library/secure_session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "util/clock.h"
#include "util/os_error.h"
#include "util/private_file.h"
#include "util/thread_pool.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tarnix::library::secure_session {

namespace fs = std::filesystem;

namespace {

// The code point starting at text[i] of valid UTF-8, advancing i past it.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  ++i;
  for (; extra > 0; --extra, ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return cp;
}

// A pool task that failed is reported under the command's own words.
template <class T>
Result<T> on_pool(std::string_view task_failed, const std::function<Result<T>()>& work) {
  auto result = thread_pool::run_blocking(work);
  if (!result && result.error().kind() == ErrorKind::Interrupted)
    return Err(result.error().with_context(task_failed));
  return result;
}

// An exclusive flock on the token file as it is now, released on scope exit;
// holds nothing when there is no file. Stores and conditional deletes take
// it on the file they are about to replace or remove.
class FileLock {
 public:
  explicit FileLock(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // drops the lock
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// True when `path` still names the file open at `fd`.
bool still_named(int fd, const fs::path& path) {
  struct stat open_st {};
  struct stat named_st {};
  return ::fstat(fd, &open_st) == 0 && ::lstat(path.c_str(), &named_st) == 0 &&
         open_st.st_dev == named_st.st_dev && open_st.st_ino == named_st.st_ino;
}

// A temporary token file that has not changed for this long belongs to no
// running store, which keeps one only between its creation and its rename:
// a process that ended mid-store left it behind, holding a token.
constexpr std::chrono::minutes kStaleTemporaryAge{1};

// Removes the temporary token files in `dir` that ended stores left behind
// (regular files only, a link never followed). Never fails: what cannot be
// removed stays for the next time.
void remove_stale_temporaries(const fs::path& dir) {
  auto& fs = fs_seam::real_fs();
  auto entries = fs.list_dir(dir);
  if (!entries) return;
  const std::string prefix = "." + std::string(kTokenFileName) + ".tmp-";
  const auto now = clock::current()->system_now();
  for (const auto& entry : *entries) {
    if (!entry.name.starts_with(prefix) || entry.type != fs_seam::FileType::Regular) continue;
    const auto status = fs.lstat(entry.path);
    if (!status || !status->is_regular() || now - status->mtime < kStaleTemporaryAge) continue;
    (void)fs.remove(entry.path);
  }
}

}  // namespace

Result<void> validate_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenBytes || !utf8::is_valid(token))
    return Err(std::string(kInvalidToken));
  for (std::size_t i = 0; i < token.size();) {
    const char32_t cp = next_code_point(token, i);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return Err(std::string(kInvalidToken));
  }
  return Ok();
}

Result<fs::path> refresh_token_path() {
  TARNIX_TRY(const fs::path dir, platform::paths::app_data_dir());
  if (auto made = private_file::ensure_dir(dir); !made)
    return Err("无法创建应用数据目录: " + os_error::text(made.error()));
  return dir / std::string(kTokenFileName);
}

Result<fs::path> revoke_queue_path() {
  TARNIX_TRY(const fs::path token_path, refresh_token_path());
  return token_path.parent_path() / std::string(kRevokeQueueFileName);
}

Result<void> write_token_atomically(const fs::path& target, std::string_view bytes,
                                    fs_seam::FileSystem& fs) {
  const fs::path temp =
      target.parent_path() / ("." + std::string(kTokenFileName) + ".tmp-" + uuid::uuid_v4());
  auto written = fs.stream_new_file(
      temp, 0600,
      [&](const fs_seam::ChunkSink& sink) -> Result<void> {
        // Exactly 0600 whatever the file-creation mask took away, before any
        // byte (the name is the one just made, never a link).
        TARNIX_CHECK(fs.chmod(temp, 0600));
        return sink(bytes);
      },
      /*sync=*/true);
  if (!written) return Err(written.error().reason());
  // A conditional delete that is reading the file it replaces finishes first.
  const FileLock replaced(target);
  if (auto placed = fs.rename(temp, target); !placed) {
    (void)fs.remove(temp);  // nothing more to do when this fails too
    return Err(placed.error().reason());
  }
  return Ok();
}

namespace {

// Removes the file at `path`; no file is no error. The system error otherwise.
Result<void> remove_if_there(const fs::path& path) {
  if (auto removed = fs_seam::real_fs().remove(path);
      !removed && removed.error().sys_errno() != ENOENT)
    return Err(removed.error().reason());
  return Ok();
}

}  // namespace

Result<void> store_refresh_token(const std::string& token) {
  TARNIX_CHECK(validate_token(token));
  return on_pool<void>("本地会话凭据写入任务失败: ", [&]() -> Result<void> {
    TARNIX_TRY(const fs::path path, refresh_token_path());
    auto written = write_token_atomically(path, token);
    if (!written) return Err(written.error().with_context("本地会话凭据写入失败: "));
    return Ok();
  });
}

Result<std::optional<std::string>> load_refresh_token() {
  using Answer = std::optional<std::string>;
  return on_pool<Answer>("本地会话凭据读取任务失败: ", [&]() -> Result<Answer> {
    TARNIX_TRY(const fs::path path, refresh_token_path());
    remove_stale_temporaries(path.parent_path());
    // Never through a link and never waiting on a FIFO; a file others could
    // read is made private again (with a warning).
    auto fd = private_file::open_private(path, O_RDONLY);
    if (!fd && fd.error() == ENOENT) return Answer();
    if (!fd) return Err("本地会话凭据读取失败: " + os_error::text(fd.error()));
    auto text = private_file::read_all(fd->get());
    if (!text) return Err("本地会话凭据读取失败: " + os_error::text(text.error()));
    if (!utf8::is_valid(*text))
      return Err(std::string("本地会话凭据读取失败: stream did not contain valid UTF-8"));
    TARNIX_CHECK(validate_token(*text));
    return Answer(std::move(*text));
  });
}

Result<void> delete_refresh_token() {
  return on_pool<void>("本地会话凭据删除任务失败: ", [&]() -> Result<void> {
    TARNIX_TRY(const fs::path path, refresh_token_path());
    remove_stale_temporaries(path.parent_path());
    if (auto removed = remove_if_there(path); !removed)
      return Err(removed.error().with_context("本地会话凭据删除失败: "));
    return Ok();
  });
}

Result<bool> delete_refresh_token_if(const std::string& token) {
  return on_pool<bool>("本地会话凭据删除任务失败: ", [&]() -> Result<bool> {
    TARNIX_TRY(const fs::path path, refresh_token_path());
    for (;;) {
      const FileLock lock(path);
      if (lock.fd() < 0) {
        if (errno == ENOENT) return false;
        return Err("本地会话凭据删除失败: " + os_error::text(errno));
      }
      // A store renamed a new file into place between the open and the lock:
      // judge that one instead.
      if (!still_named(lock.fd(), path)) continue;
      auto text = private_file::read_all(lock.fd());
      if (!text) return Err("本地会话凭据删除失败: " + os_error::text(text.error()));
      if (*text != token) return false;
      if (auto removed = remove_if_there(path); !removed)
        return Err(removed.error().with_context("本地会话凭据删除失败: "));
      return true;
    }
  });
}

namespace {

// The queued tokens as the file holds them: one a line. A file that cannot
// be read is an error; no file is no token.
Result<std::vector<std::string>> read_queue(const fs::path& path) {
  auto fd = private_file::open_private(path, O_RDONLY);
  if (!fd && fd.error() == ENOENT) return std::vector<std::string>();
  if (!fd) return Err(os_error::text(fd.error()));
  auto text = private_file::read_all(fd->get());
  if (!text) return Err(os_error::text(text.error()));
  std::vector<std::string> tokens;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string token = text->substr(start, end - start);
    if (validate_token(token)) tokens.push_back(std::move(token));
    start = end + 1;
  }
  return tokens;
}

// The queue's changes one at a time, across threads and processes: an
// exclusive flock on the private file ".revoke-queue.lock" beside the queue,
// held from reading the queue to renaming its new text into place, so that
// a change never rewrites the queue from a reading another change has
// outdated (a sign-out's token queued while a pass forgets the tokens it
// sent would be lost, and never revoked). Released on scope exit.
class QueueLock {
 public:
  static Result<QueueLock> take(const fs::path& queue) {
    const fs::path name = queue.parent_path() / ("." + std::string(kRevokeQueueFileName) + ".lock");
    auto fd = private_file::open_private(name, O_RDWR | O_CREAT);
    if (!fd) return Err(os_error::text(fd.error()));
    QueueLock held(fd->release());
    while (::flock(held.fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return Err(os_error::text(errno));
    }
    return held;
  }
  QueueLock(QueueLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  QueueLock& operator=(QueueLock&&) = delete;
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;
  ~QueueLock() {
    if (fd_ >= 0) ::close(fd_);  // drops the lock
  }

 private:
  explicit QueueLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

Result<void> write_queue(const fs::path& path, const std::vector<std::string>& tokens) {
  if (tokens.empty()) {
    return remove_if_there(path);
  }
  std::string text;
  for (const auto& token : tokens) text += token + "\n";
  return write_token_atomically(path, text);
}

}  // namespace

Result<void> queue_token_revoke(const std::string& token) {
  TARNIX_CHECK(validate_token(token));
  return on_pool<void>("本地会话凭据写入任务失败: ", [&]() -> Result<void> {
    TARNIX_TRY(const fs::path path, revoke_queue_path());
    auto lock = QueueLock::take(path);
    if (!lock) return Err(lock.error().with_context("本地会话凭据写入失败: "));
    auto tokens = read_queue(path);
    if (!tokens) return Err(tokens.error().with_context("本地会话凭据写入失败: "));
    if (std::find(tokens->begin(), tokens->end(), token) != tokens->end()) return Ok();
    // The oldest go first should the queue outgrow its bound.
    tokens->push_back(token);
    if (tokens->size() > kMaxQueuedRevokes) {
      tokens->erase(tokens->begin(),
                    tokens->end() - static_cast<std::ptrdiff_t>(kMaxQueuedRevokes));
    }
    auto written = write_queue(path, *tokens);
    if (!written) return Err(written.error().with_context("本地会话凭据写入失败: "));
    return Ok();
  });
}

Result<std::vector<std::string>> load_queued_revokes() {
  using Answer = std::vector<std::string>;
  return on_pool<Answer>("本地会话凭据读取任务失败: ", [&]() -> Result<Answer> {
    TARNIX_TRY(const fs::path path, revoke_queue_path());
    auto tokens = read_queue(path);
    if (!tokens) return Err(tokens.error().with_context("本地会话凭据读取失败: "));
    return std::move(*tokens);
  });
}

Result<void> forget_queued_revoke(const std::string& token) {
  return on_pool<void>("本地会话凭据删除任务失败: ", [&]() -> Result<void> {
    TARNIX_TRY(const fs::path path, revoke_queue_path());
    auto lock = QueueLock::take(path);
    if (!lock) return Err(lock.error().with_context("本地会话凭据删除失败: "));
    auto tokens = read_queue(path);
    if (!tokens) return Err(tokens.error().with_context("本地会话凭据删除失败: "));
    const auto before = tokens->size();
    std::erase(*tokens, token);
    if (tokens->size() == before) return Ok();
    auto written = write_queue(path, *tokens);
    if (!written) return Err(written.error().with_context("本地会话凭据删除失败: "));
    return Ok();
  });
}

}  // namespace tarnix::library::secure_session
