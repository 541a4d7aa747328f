// Link and copy deployment: placing a library entity at a deployment target
// as a symbolic link to the entity directory (falling back to a copy when
// the link cannot be made), as a copy made by two-phase replace, or as the
// replacement of an existing target with a caller-supplied commit step in
// the middle and rollback around it.
//
// Built on the target guard (library/guard.h) and the directory mechanics
// (library/deploy/mechanics.h, included here: the whole library::deploy module).
// No locks are taken here; callers hold the database lock around the whole
// operation, commit step included.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "library/deploy/mechanics.h"
#include "library/guard.h"
#include "records/model.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::deploy {

// Where a link deployment now is, the mode actually made, and, for a copy
// made after a failed link, "symlink_failed: {system error}".
struct LinkDeployOutcome {
  std::filesystem::path target;
  records::DeploymentMode mode = records::DeploymentMode::Symlink;
  std::optional<std::string> fallback_reason;

  bool operator==(const LinkDeployOutcome&) const = default;
};

// The target and mode of deploy_link.
struct DeployedTarget {
  std::filesystem::path target;
  records::DeploymentMode mode = records::DeploymentMode::Symlink;

  bool operator==(const DeployedTarget&) const = default;
};

// Places a symbolic link "<target_parent>/<target_name>" whose stored target
// is `entity` exactly as given. The target is classified against `entity`,
// checked against `policy` and against nesting (the guard's texts). An
// existing link, directory or file (a file only under Force: regular, FIFO,
// socket or device) is moved aside (kDeployOldPrefix) while the link is
// made; it is discarded after success (what the library cannot write again
// to the Trash) and put back on any failure, so a failed deployment leaves
// the target as it was.
// When the link fails and `allow_copy_fallback` is set, the entity is copied
// there instead (deploy_copy_from_library; its error returned as is) and the
// outcome is (the copy's path, Copy, "symlink_failed: {link error}");
// without fallback "无法创建链接部署（软链失败：{link error}）".
Result<LinkDeployOutcome> deploy_link_detailed(const std::filesystem::path& entity,
                                               const std::filesystem::path& target_parent,
                                               const std::filesystem::path& target_name,
                                               bool allow_copy_fallback,
                                               guard::ReplacePolicy policy,
                                               fs_seam::FileSystem& fs = fs_seam::real_fs());

// deploy_link_detailed under ReplacePolicy::strict(), without the reason.
Result<DeployedTarget> deploy_link(const std::filesystem::path& entity,
                                   const std::filesystem::path& target_parent,
                                   const std::filesystem::path& target_name,
                                   bool allow_copy_fallback,
                                   fs_seam::FileSystem& fs = fs_seam::real_fs());

// Copies the entity's manifest files (content::build_manifest, then
// read_directory_files; their errors returned as is) to the canonical
// `target_parent` (created when missing: "无法创建目标目录 {parent}:
// {error}"; "无法解析目标目录: {error}") joined with `target_name`, by
// two_phase_replace with the staging and backup beside the target. No
// policy is applied: whatever is at the target is replaced (what the
// manifest leaves out of an old directory there is carried over). Refuses a
// target nested with the entity (guard::ensure_dst_not_inside_src). Returns
// the target path.
Result<std::filesystem::path> deploy_copy_from_library(
    const std::filesystem::path& entity, const std::filesystem::path& target_parent,
    const std::filesystem::path& target_name, fs_seam::FileSystem& fs = fs_seam::real_fs());

namespace detail {

// A new deployment renamed onto its target, with the old target (if there
// was one) staged beside it.
struct PreparedReplacement {
  std::filesystem::path target;
  std::optional<std::filesystem::path> staged;
  records::DeploymentMode mode = records::DeploymentMode::Symlink;
  std::optional<std::string> fallback_reason;
};

// Steps before the commit of replace_link_with.
Result<PreparedReplacement> prepare_link_replacement(const std::filesystem::path& entity,
                                                     const std::filesystem::path& target,
                                                     bool allow_copy_fallback,
                                                     guard::ReplacePolicy policy,
                                                     const std::vector<std::string>& library_hashes,
                                                     fs_seam::FileSystem& fs);
// After a successful commit: disposes of the staged old target
// (placement::dispose with `library_hashes`: deleted when the library's,
// else moved to the Trash; a failure is logged as a warning only).
void finish_committed_replacement(const PreparedReplacement& prepared,
                                  const std::vector<std::string>& library_hashes,
                                  fs_seam::FileSystem& fs);
// After a failed commit with text `commit_error`: removes the new
// deployment and puts the old target back; returns the text to report.
Error roll_back_replacement(const PreparedReplacement& prepared, Error commit_error,
                            fs_seam::FileSystem& fs);

}  // namespace detail

// Replaces whatever is at `target` by a new deployment of `entity` and runs
// `commit(target, mode made, fallback reason)` (which returns a Result<T>,
// normally recording the deployment in the database) while the old target
// is still kept aside; returns the commit's result.
//  1. "部署目标缺少父目录" / "部署目标缺少目录名" (no name, or not UTF-8);
//     the target is classified against `entity`, checked against `policy`
//     and against nesting (the guard's texts); an old target that is not
//     the library's (judged with `library_hashes`, is_library_content)
//     needs a trash that takes it (ensure_disposable's refusal, nothing
//     changed).
//  2. The new deployment is made beside the target as
//     ".tarnix-rehome-new-{uuid}" by deploy_link_detailed (Strict, the
//     given fallback); on failure it is removed and the error returned.
//  3. The old target is staged as ".tarnix-rehome-{uuid}-{name}" and the new
//     deployment renamed onto the target; on failure the new one is removed,
//     the old one renamed back, and "替换部署失败: {error}" returned (with
//     "; 无法恢复快照 {staged}: {error}" when the old one cannot return).
//  4. Commit succeeded: the staged old target is disposed of, deleted when
//     it is the library's and moved to the Trash otherwise (a failure only
//     logs "部署已提交，保留未清理的快照: {error}"), and the commit's value
//     returned.
//  5. Commit failed with text C: the new deployment is removed and the old
//     target renamed back; C is returned unchanged, or
//     "{C}; 无法清除失败部署，原快照保留: {error}" /
//     "{C}; 无法恢复快照 {staged}: {error}" when that rollback fails.
template <class Commit>
auto replace_link_with(const std::filesystem::path& entity, const std::filesystem::path& target,
                       bool allow_copy_fallback, guard::ReplacePolicy policy, Commit&& commit,
                       fs_seam::FileSystem& fs = fs_seam::real_fs(),
                       const std::vector<std::string>& library_hashes = {})
    -> std::invoke_result_t<Commit&, const std::filesystem::path&, records::DeploymentMode,
                            const std::optional<std::string>&> {
  using R = std::invoke_result_t<Commit&, const std::filesystem::path&, records::DeploymentMode,
                                 const std::optional<std::string>&>;
  static_assert(std::is_same_v<typename R::error_type, Error>,
                "the commit step returns a Result<T>");
  auto prepared = detail::prepare_link_replacement(entity, target, allow_copy_fallback, policy,
                                                   library_hashes, fs);
  if (!prepared) return R(tl::unexpect, std::move(prepared).error());
  const std::filesystem::path& placed = prepared->target;
  const records::DeploymentMode mode = prepared->mode;
  const std::optional<std::string>& reason = prepared->fallback_reason;
  R result = commit(placed, mode, reason);
  if (result) {
    detail::finish_committed_replacement(*prepared, library_hashes, fs);
    return result;
  }
  return R(tl::unexpect, detail::roll_back_replacement(*prepared, std::move(result).error(), fs));
}

}  // namespace tarnix::library::deploy
