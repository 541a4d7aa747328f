// KillingFs: a FileSystem for crash tests that stops the process's work in
// place of its Nth change, as a kill would.
//
// By default the Nth counted change (and every later one) throws Killed
// instead of running: nothing after it runs, an open database transaction is
// rolled back as the stack unwinds, and a journal row stays as it was. With
// KillBy::Signal the Nth change ends the process with SIGKILL instead, for
// tests that kill a child process and judge what it left on disk. Changes
// are counted as FailingFs counts them (support/failing_fs.h); reads pass
// through.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "util/fs_seam.h"

namespace tarnix::testing {

struct Killed {};

class KillingFs final : public fs_seam::FileSystem {
 public:
  using Path = fs_seam::Path;
  enum class KillBy { Throw, Signal };
  // Kills at change `n` (counted from 1).
  explicit KillingFs(std::size_t n, KillBy by = KillBy::Throw) : n_(n), by_(by) {}
  bool killed() const { return count_ >= n_; }

  Result<fs_seam::FileStatus> lstat(const Path& p) override { return real().lstat(p); }
  Result<fs_seam::FileStatus> stat(const Path& p) override { return real().stat(p); }
  Result<Path> read_link(const Path& p) override { return real().read_link(p); }
  Result<std::string> read_file(const Path& p) override { return real().read_file(p); }
  Result<Path> canonicalize(const Path& p) override { return real().canonicalize(p); }
  Result<std::vector<fs_seam::DirEntry>> list_dir(const Path& p) override {
    return real().list_dir(p);
  }
  Result<void> symlink(const Path& t, const Path& l) override {
    return live(), real().symlink(t, l);
  }
  Result<void> hard_link(const Path& a, const Path& b) override {
    return live(), real().hard_link(a, b);
  }
  Result<void> rename(const Path& a, const Path& b) override { return live(), real().rename(a, b); }
  Result<void> remove(const Path& p) override { return live(), real().remove(p); }
  Result<void> remove_all(const Path& p) override { return live(), real().remove_all(p); }
  Result<void> remove_all_at(const Path& d, const std::string& n) override {
    return live(), real().remove_all_at(d, n);
  }
  Result<void> create_dir(const Path& p) override { return live(), real().create_dir(p); }
  Result<void> create_dirs(const Path& p) override { return live(), real().create_dirs(p); }
  Result<void> open_working_dir(const Path& p) override {
    return live(), real().open_working_dir(p);
  }
  Result<void> write_file(const Path& p, std::string_view b) override {
    return live(), real().write_file(p, b);
  }
  Result<void> write_file_as(const Path& p, std::string_view b, std::uint32_t m) override {
    return live(), real().write_file_as(p, b, m);
  }
  Result<void> stream_new_file(const Path& p, std::uint32_t m, const fs_seam::ContentSource& s,
                               bool sync) override {
    return live(), real().stream_new_file(p, m, s, sync);
  }
  Result<void> copy_file(const Path& a, const Path& b) override {
    return live(), real().copy_file(a, b);
  }
  Result<void> chmod(const Path& p, std::uint32_t m) override { return live(), real().chmod(p, m); }

 private:
  static fs_seam::FileSystem& real() { return fs_seam::real_fs(); }
  void live() {
    if (++count_ < n_) return;
    if (by_ == KillBy::Throw) throw Killed{};
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();
  }
  std::size_t n_;
  KillBy by_;
  std::size_t count_ = 0;
};

}  // namespace tarnix::testing
