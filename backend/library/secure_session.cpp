#include "library/secure_session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include "platform/paths.h"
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
  TARNIX_TRY(const fs::path dir, paths::app_data_dir());
  if (auto made = private_file::ensure_dir(dir); !made)
    return Err("无法创建应用数据目录: " + os_error::text(made.error()));
  return dir / std::string(kTokenFileName);
}

Result<fs::path> revoke_queue_path() {
  TARNIX_TRY(const fs::path token_path, refresh_token_path());
  return token_path.parent_path() / std::string(kRevokeQueueFileName);
}

Result<void> write_token_atomically(const fs::path& target, std::string_view bytes) {
  const fs::path temp =
      target.parent_path() / ("." + std::string(kTokenFileName) + ".tmp-" + uuid::uuid_v4());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Err(os_error::text(errno));
  auto fail = [&](int err, bool open) -> Result<void> {
    if (open) ::close(fd);
    ::unlink(temp.c_str());  // nothing more to do when this fails too
    return Err(os_error::text(err));
  };
  // Exactly 0600 whatever the file-creation mask took away, before any byte.
  if (::fchmod(fd, 0600) != 0) return fail(errno, true);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno, true);
    if (n == 0) return fail(EIO, true);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno, true);
  if (::close(fd) != 0) return fail(errno, false);
  // A conditional delete that is reading the file it replaces finishes first.
  const FileLock replaced(target);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno, false);
  return Ok();
}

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
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return Err("本地会话凭据删除失败: " + os_error::text(errno));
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
      if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return Err("本地会话凭据删除失败: " + os_error::text(errno));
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

Result<void> write_queue(const fs::path& path, const std::vector<std::string>& tokens) {
  if (tokens.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err(os_error::text(errno));
    return Ok();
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
