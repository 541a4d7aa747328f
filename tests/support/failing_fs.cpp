/*
 * Decides, before each counted file system change, whether to swap it for an EIO error or hand it
 * to the wrapped file system. Every mutating override asks should_fail() with its kind first and
 * touches the inner object only on a false answer, so an injected failure leaves the tree as it
 * was. The arming state, the running count and the injected flag share one mutex, which is
 * released before the inner call runs.
 */
#include "support/failing_fs.h"

#include <fmt/format.h>

#include <cerrno>

namespace tarnix::fs_seam {
namespace {

constexpr std::string_view kInjected = "injected failure";

// An I/O error (EIO) whose reason is kInjected.
tl::unexpected<Error> injected_error(std::string_view op, const Path& path) {
  return IoErr(EIO, fmt::format("{} {}: {}", op, path.string(), kInjected), std::string(kInjected));
}

tl::unexpected<Error> injected_error(std::string_view op, const Path& from, const Path& to) {
  return IoErr(EIO, fmt::format("{} {} -> {}: {}", op, from.string(), to.string(), kInjected),
               std::string(kInjected));
}

}  // namespace

// Changes all four fields under one lock, so a concurrent call sees either the old arming or the
// new one with its count at zero.
void FailingFs::fail_at(std::size_t n, std::optional<Mutation> only) {
  std::lock_guard lock(mu_);
  fail_at_ = n;
  only_ = only;
  count_ = 0;
  injected_ = false;
}

std::size_t FailingFs::count() const {
  std::lock_guard lock(mu_);
  return count_;
}

bool FailingFs::injected() const {
  std::lock_guard lock(mu_);
  return injected_;
}

bool FailingFs::should_fail(Mutation kind) {
  std::lock_guard lock(mu_);
  // Calls of another kind return before the count moves. With n = 2 and only = Rename, the
  // sequence write, rename, write, rename fails at the second rename, where the count reaches 2.
  if (only_ && *only_ != kind) return false;
  ++count_;
  // Equality, not >=, makes the failure happen once: with n = 3 the third call fails and the
  // fourth passes through, so cleanup after the error can still work. The count keeps rising when
  // disarmed, so count() can also measure a run without failures.
  if (fail_at_ == 0 || count_ != fail_at_) return false;
  injected_ = true;
  return true;
}

Result<void> FailingFs::hard_link(const Path& existing, const Path& link) {
  if (should_fail(Mutation::HardLink)) return injected_error("link", existing, link);
  return inner_.hard_link(existing, link);
}

Result<void> FailingFs::symlink(const Path& target, const Path& link) {
  if (should_fail(Mutation::Symlink)) return injected_error("symlink", link, target);
  return inner_.symlink(target, link);
}

Result<void> FailingFs::rename(const Path& from, const Path& to) {
  if (should_fail(Mutation::Rename)) return injected_error("rename", from, to);
  return inner_.rename(from, to);
}

Result<void> FailingFs::remove(const Path& path) {
  if (should_fail(Mutation::Remove)) return injected_error("remove", path);
  return inner_.remove(path);
}

Result<void> FailingFs::remove_all(const Path& path) {
  if (should_fail(Mutation::RemoveAll)) return injected_error("remove_all", path);
  return inner_.remove_all(path);
}

Result<void> FailingFs::remove_all_at(const Path& dir, const std::string& name) {
  // Joins the directory and name so the error text has the same form as that of remove_all().
  if (should_fail(Mutation::RemoveAll)) return injected_error("remove_all", dir / name);
  return inner_.remove_all_at(dir, name);
}

Result<void> FailingFs::create_dir(const Path& path) {
  if (should_fail(Mutation::CreateDir)) return injected_error("create_dir", path);
  return inner_.create_dir(path);
}

Result<void> FailingFs::create_dirs(const Path& path) {
  if (should_fail(Mutation::CreateDirs)) return injected_error("create_dirs", path);
  return inner_.create_dirs(path);
}

Result<void> FailingFs::open_working_dir(const Path& dir) {
  if (should_fail(Mutation::CreateDirs)) return injected_error("create_dirs", dir);
  return inner_.open_working_dir(dir);
}

Result<void> FailingFs::write_file(const Path& path, std::string_view bytes) {
  if (should_fail(Mutation::WriteFile)) return injected_error("write", path);
  return inner_.write_file(path, bytes);
}

Result<void> FailingFs::write_file_as(const Path& path, std::string_view bytes,
                                      std::uint32_t mode) {
  if (should_fail(Mutation::WriteFile)) return injected_error("write", path);
  return inner_.write_file_as(path, bytes, mode);
}

Result<void> FailingFs::stream_new_file(const Path& path, std::uint32_t mode,
                                        const ContentSource& source, bool sync) {
  // Returns before `source` is used, so a failed call consumes none of the content. The text says
  // "create", though the kind counted is WriteFile.
  if (should_fail(Mutation::WriteFile)) return injected_error("create", path);
  return inner_.stream_new_file(path, mode, source, sync);
}

Result<void> FailingFs::copy_file(const Path& from, const Path& to) {
  if (should_fail(Mutation::CopyFile)) return injected_error("copy", from, to);
  return inner_.copy_file(from, to);
}

Result<void> FailingFs::chmod(const Path& path, std::uint32_t mode) {
  if (should_fail(Mutation::Chmod)) return injected_error("chmod", path);
  return inner_.chmod(path, mode);
}

}  // namespace tarnix::fs_seam
