// The signed-in account's refresh token, kept in one private file.
//
// The token lives in "refresh-token" in the application data directory, as
// exactly its UTF-8 text. That directory is kept private to the user (0700)
// and the file is readable and writable by its owner alone (0600) from the
// moment it exists: a store writes a new temporary sibling created 0600 and
// renames it over the file, so a reader sees the previous token or the new
// one whole, never part of one. The file is only ever read as the regular
// file it should be: a link or a FIFO planted at its name is refused at once.
// No text answered here contains the token; the only log records are the
// warnings of util/private_file.h, which name the file alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::secure_session {

inline constexpr std::string_view kTokenFileName = "refresh-token";
inline constexpr std::size_t kMaxTokenBytes = 4096;
inline constexpr std::string_view kInvalidToken = "refresh token 格式无效";

// A token is 1 to 4096 bytes of UTF-8 without C0 controls, DEL or C1
// controls (U+0000-U+001F, U+007F-U+009F); everything else, blanks and other
// non-ASCII characters included, is allowed. Fails with kInvalidToken.
Result<void> validate_token(std::string_view token);

// The token file's path in the application data directory. Creates that
// directory when missing (missing ancestors too, each 0700) and sets its
// mode to 0700 when it has any other (through a link, when the data
// directory is one). Errors: the text of
// platform::paths::app_data_dir, or "无法创建应用数据目录: {system error}".
Result<std::filesystem::path> refresh_token_path();

// Writes `bytes` to the sibling ".refresh-token.tmp-{uuid}" (created
// exclusively, mode 0600 before any byte is written), syncs it to the device,
// closes it and renames it over `target`, every change through `fs`. On
// failure the temporary file is removed and the answer is the system error
// of the step that failed.
Result<void> write_token_atomically(const std::filesystem::path& target, std::string_view bytes,
                                    fs_seam::FileSystem& fs = fs_seam::real_fs());

// The three commands, file work on the blocking pool.
//  store:  kInvalidToken before touching the disk; "本地会话凭据写入失败: {system error}".
//  load:   the token, or nullopt when there is no file; "本地会话凭据读取失败:
//          {system error}" (content that is not UTF-8 included, and a link, a
//          directory or a FIFO at the file's name); kInvalidToken when the
//          content breaks the token rule (the file is left in place). A token
//          file with any mode but 0600 is set to 0600, with a warning when
//          others could read it.
//  delete: success also when there is no file; "本地会话凭据删除失败: {system error}".
//  delete_if: deletes the file only while it holds exactly `token` and
//          answers whether it did; a file holding another token (one another
//          window or process stored meanwhile) is left alone. A store that
//          runs at the same time is ordered before or after it, never lost:
//          both take an exclusive flock on the file they replace or remove,
//          and delete_if removes only the file the name still refers to.
//          Errors as for delete.
// load and delete also remove the temporary files (".refresh-token.tmp-*")
// that stores cut short left beside the token file, once unchanged for a
// minute (a running store keeps one only for a moment), so that no token
// outlives a sign-out in a stray file.
// Each also answers refresh_token_path()'s errors, and "本地会话凭据{写入,读取,删除}任务失败:
// {description}" when its pool task fails.
Result<void> store_refresh_token(const std::string& token);
Result<std::optional<std::string>> load_refresh_token();
Result<void> delete_refresh_token();
Result<bool> delete_refresh_token_if(const std::string& token);

// Refresh tokens whose revoke could not reach the service (a sign-out
// while it was unreachable), kept until a revoke gets through: one a line
// in "revoke-queue" beside the token file, written as the token file is
// (0600 from the start, a temporary sibling renamed into place), never
// logged. At most kMaxQueuedRevokes, the oldest dropped first. Queueing and
// forgetting hold an exclusive flock on ".revoke-queue.lock" (0600) beside
// it from reading the queue to replacing it, so that changes made at once
// by threads or processes each start from the others' result.
//  queue:  kInvalidToken before touching the disk; adds the token unless
//          queued already; "本地会话凭据写入失败: {system error}".
//  load:   the queued tokens, oldest first (none without a file); lines that
//          break the token rule are skipped; "本地会话凭据读取失败: {system
//          error}".
//  forget: takes the token out (the file goes with the last one); a token
//          not queued changes nothing; "本地会话凭据删除失败: {system error}".
// The task-failure texts as for the token file.
inline constexpr std::string_view kRevokeQueueFileName = "revoke-queue";
inline constexpr std::size_t kMaxQueuedRevokes = 16;
Result<std::filesystem::path> revoke_queue_path();
Result<void> queue_token_revoke(const std::string& token);
Result<std::vector<std::string>> load_queued_revokes();
Result<void> forget_queued_revoke(const std::string& token);

}  // namespace tarnix::library::secure_session
