#include "library/deploy/deploy.h"

#include <optional>
#include <string>
#include <utility>

#include "content/manifest.h"
#include "library/paths.h"
#include "library/placement.h"
#include "records/path_parts.h"
#include "util/log.h"
#include "util/utf8.h"

namespace tarnix::library::deploy {

namespace fs = std::filesystem;
using fs_seam::FileSystem;
using guard::ReplacePolicy;
using guard::TargetState;
using records::DeploymentMode;

namespace {

constexpr std::string_view kDeployLogTarget = "tarnix_lib::library::deploy";

}  // namespace

Result<LinkDeployOutcome> deploy_link_detailed(const fs::path& entity,
                                               const fs::path& target_parent,
                                               const fs::path& target_name,
                                               bool allow_copy_fallback, ReplacePolicy policy,
                                               FileSystem& fs) {
  TARNIX_CHECK(refuse_linked_spaces_dir(entity, fs));
  const fs::path target = target_parent / target_name;
  TARNIX_TRY(const TargetState state, guard::classify_target(target, entity, fs));
  TARNIX_CHECK(guard::preflight_replace(state, policy));
  TARNIX_CHECK(guard::ensure_dst_not_inside_src(entity, target, fs));

  // The old link or directory is kept aside, not deleted, until the new
  // deployment stands, so that a failure can put it back.
  placement::PlacementWork work;
  if (state == TargetState::RealDir) {
    // A directory holding just the entity's content is the library's to
    // delete; anything else in it goes to the Trash once the link stands.
    if (auto manifest = content::build_manifest(entity)) {
      work.library_hashes.push_back(std::move(manifest->content_hash));
    }
  }
  // A file (only under Force), regular or not, moves aside like the rest
  // and goes to the Trash once the link stands: the slot is then free for
  // the link itself, not only for the copy fallback.
  if (state != TargetState::Absent) TARNIX_CHECK(placement::move_aside(target, work, fs));

  auto linked = fs.symlink(entity, target);
  if (linked) {
    placement::finish_placement(work, fs);
    return LinkDeployOutcome{target, DeploymentMode::Symlink, std::nullopt};
  }
  const std::string link_error = linked.error().reason();

  if (!allow_copy_fallback) {
    placement::undo_placement(work, fs);
    return Err(ErrorCode::SymlinkDeployFailed, {{"reason", link_error}},
               "无法创建链接部署（软链失败：" + link_error + "）");
  }
  auto copied = deploy_copy_from_library(entity, target_parent, target_name, fs);
  if (!copied) {
    placement::undo_placement(work, fs);
    return tl::make_unexpected(std::move(copied).error());
  }
  placement::finish_placement(work, fs);
  return LinkDeployOutcome{std::move(*copied), DeploymentMode::Copy,
                           "symlink_failed: " + link_error};
}

Result<DeployedTarget> deploy_link(const fs::path& entity, const fs::path& target_parent,
                                   const fs::path& target_name, bool allow_copy_fallback,
                                   FileSystem& fs) {
  TARNIX_TRY(auto outcome, deploy_link_detailed(entity, target_parent, target_name,
                                                allow_copy_fallback, ReplacePolicy::strict(), fs));
  return DeployedTarget{std::move(outcome.target), outcome.mode};
}

Result<fs::path> deploy_copy_from_library(const fs::path& entity, const fs::path& target_parent,
                                          const fs::path& target_name, FileSystem& fs) {
  TARNIX_CHECK(refuse_linked_spaces_dir(entity, fs));
  TARNIX_TRY(const auto manifest, content::build_manifest(entity));
  TARNIX_TRY(const auto contents, read_directory_files(entity, manifest, fs));
  if (auto made = fs.create_dirs(target_parent); !made) {
    const std::string path = target_parent.string(), reason = made.error().reason();
    return Err(ErrorCode::TargetDirCreateFailed, {{"path", path}, {"reason", reason}},
               "无法创建目标目录 " + path + ": " + reason);
  }
  auto parent = fs.canonicalize(target_parent);
  if (!parent) return Err("无法解析目标目录: " + parent.error().reason());
  const fs::path target = *parent / target_name;
  TARNIX_CHECK(guard::ensure_dst_not_inside_src(entity, target, fs));
  TARNIX_CHECK(two_phase_replace(target, *parent, *parent, manifest.files, contents, fs));
  return target;
}

namespace detail {

Result<PreparedReplacement> prepare_link_replacement(const fs::path& entity, const fs::path& target,
                                                     bool allow_copy_fallback, ReplacePolicy policy,
                                                     const std::vector<std::string>& library_hashes,
                                                     FileSystem& fs) {
  const auto parent = records::path_parts::parent_of(target);
  if (!parent) return Err("部署目标缺少父目录");
  const auto name = records::path_parts::name_of(target);
  if (!name || !utf8::is_valid(*name)) return Err("部署目标缺少目录名");

  TARNIX_TRY(const TargetState state, guard::classify_target(target, entity, fs));
  TARNIX_CHECK(guard::preflight_replace(state, policy));
  TARNIX_CHECK(guard::ensure_dst_not_inside_src(entity, target, fs));
  // What stands there goes to the Trash after the commit unless the library
  // can write it again: a trash must take it before anything is made.
  TARNIX_CHECK(ensure_disposable(target, target, library_hashes, fs));

  const fs::path new_path = placement::draw_working_name(*parent, kRehomeNewPrefix);
  const std::string new_name = new_path.filename().string();
  auto made = deploy_link_detailed(entity, *parent, new_name, allow_copy_fallback,
                                   ReplacePolicy::strict(), fs);
  if (!made) {
    // Best effort: the failure below is what the caller needs to hear; a
    // leftover staged copy is swept up by the next start-up's cleanup.
    if (entry_exists(new_path, fs)) (void)placement::discard(new_path, fs);
    return tl::make_unexpected(std::move(made).error());
  }

  auto aside = placement::set_aside(target, kRehomePrefix, fs);
  if (!aside) {
    (void)placement::discard(new_path, fs);  // best effort, as above
    return tl::make_unexpected(std::move(aside).error());
  }
  std::optional<fs::path> staged;
  if (*aside) staged = std::move((*aside)->staged);

  if (auto placed = placement::put_in_place(new_path, target, fs); !placed) {
    (void)placement::discard(new_path, fs);  // best effort, as above
    std::string text = "替换部署失败: " + placed.error().reason();
    if (staged) {
      if (auto back = placement::rename_back({target, *staged}, fs); !back) {
        text += "; 无法恢复快照 " + staged->string() + ": " + back.error().reason();
      }
    }
    return Err(std::move(text));
  }
  return PreparedReplacement{target, std::move(staged), made->mode,
                             std::move(made->fallback_reason)};
}

void finish_committed_replacement(const PreparedReplacement& prepared,
                                  const std::vector<std::string>& library_hashes, FileSystem& fs) {
  if (!prepared.staged) return;
  if (auto disposed =
          placement::dispose(StagedPath{prepared.target, *prepared.staged}, library_hashes, fs);
      !disposed) {
    log::warn(kDeployLogTarget, "部署已提交，保留未清理的快照: {}", disposed.error());
  }
}

Error roll_back_replacement(const PreparedReplacement& prepared, Error commit_error,
                            FileSystem& fs) {
  if (entry_exists(prepared.target, fs)) {
    if (auto discarded = placement::discard(prepared.target, fs); !discarded) {
      return commit_error.with_text(commit_error.text() +
                                    "; 无法清除失败部署，原快照保留: " + discarded.error().text());
    }
  }
  if (prepared.staged) {
    if (auto back = placement::rename_back({prepared.target, *prepared.staged}, fs); !back) {
      return commit_error.with_text(commit_error.text() + "; 无法恢复快照 " +
                                    prepared.staged->string() + ": " + back.error().reason());
    }
  }
  return commit_error;
}

}  // namespace detail

}  // namespace tarnix::library::deploy
