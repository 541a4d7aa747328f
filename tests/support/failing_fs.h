// FailingFs: a FileSystem decorator for crash-safety tests that makes the
// Nth mutating call fail.
//
// Mutating calls are symlink, hard_link, rename, remove, remove_all (remove_all_at
// counts as one of these), create_dir, create_dirs (open_working_dir counts
// as one of these), write_file (write_file_as and stream_new_file count as
// one of these;
// create_new_file is the base version's write_file and chmod), copy_file
// and chmod; the others pass straight through and are not counted. The failing call does nothing
// and returns
// "{op} {path}: injected failure" (the op names of real_fs()). A test runs
// the operation under test with N = 1, 2, ... until a run injects nothing,
// checking after each run that nothing was lost:
//
//   for (std::size_t n = 1;; ++n) {
//     FailingFs fs(real_fs());
//     fs.fail_at(n);
//     auto result = operation(fs);
//     if (!fs.injected()) break;  // the operation made fewer than n changes
//     ...check the tree...
//   }
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>

#include "util/fs_seam.h"

namespace tarnix::fs_seam {

enum class Mutation {
  Symlink,
  Rename,
  Remove,
  RemoveAll,
  CreateDir,
  CreateDirs,
  WriteFile,
  CopyFile,
  Chmod,
  HardLink
};

class FailingFs final : public FileSystem {
 public:
  // Forwards to `inner`, which must outlive this object. Injects nothing
  // until fail_at() is called.
  explicit FailingFs(FileSystem& inner) : inner_(inner) {}

  // The `n`th counted mutating call from now on fails (n >= 1; 0 disarms).
  // With `only`, just calls of that kind are counted and can fail. Resets
  // the count and the injected flag.
  void fail_at(std::size_t n, std::optional<Mutation> only = std::nullopt);

  // Counted mutating calls made since the last fail_at() (or construction),
  // the failed one included.
  std::size_t count() const;

  // Whether the failure has been injected.
  bool injected() const;

  Result<FileStatus> lstat(const Path& path) override { return inner_.lstat(path); }
  Result<FileStatus> stat(const Path& path) override { return inner_.stat(path); }
  Result<Path> read_link(const Path& path) override { return inner_.read_link(path); }
  Result<std::string> read_file(const Path& path) override { return inner_.read_file(path); }
  Result<Path> canonicalize(const Path& path) override { return inner_.canonicalize(path); }
  Result<std::vector<DirEntry>> list_dir(const Path& path) override {
    return inner_.list_dir(path);
  }

  Result<void> symlink(const Path& target, const Path& link) override;
  Result<void> hard_link(const Path& existing, const Path& link) override;
  Result<void> rename(const Path& from, const Path& to) override;
  Result<void> remove(const Path& path) override;
  Result<void> remove_all(const Path& path) override;
  Result<void> remove_all_at(const Path& dir, const std::string& name) override;
  Result<void> create_dir(const Path& path) override;
  Result<void> create_dirs(const Path& path) override;
  Result<void> open_working_dir(const Path& dir) override;
  Result<void> write_file(const Path& path, std::string_view bytes) override;
  Result<void> write_file_as(const Path& path, std::string_view bytes, std::uint32_t mode) override;
  Result<void> stream_new_file(const Path& path, std::uint32_t mode, const ContentSource& source,
                               bool sync) override;
  Result<void> copy_file(const Path& from, const Path& to) override;
  Result<void> chmod(const Path& path, std::uint32_t mode) override;

 private:
  // Counts a call of `kind`; true when this call is the one to fail.
  bool should_fail(Mutation kind);

  FileSystem& inner_;
  mutable std::mutex mu_;
  std::size_t fail_at_ = 0;
  std::optional<Mutation> only_;
  std::size_t count_ = 0;
  bool injected_ = false;
};

}  // namespace tarnix::fs_seam
