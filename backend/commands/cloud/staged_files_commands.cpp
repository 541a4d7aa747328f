/*
 * These IPC handlers let a caller hand over a batch of files first, under an id it chooses, and
 * name that id later in the command that consumes them. The stage handler stores a batch under
 * `stagingId`, the discard handler drops it, and `files_argument` fetches it when a later call
 * passes the same id as `stagedFiles`. The batches live behind the `staging` functions, so nothing
 * is kept here between calls.
 */
#include "commands/cloud/staged_files_commands.h"

#include <string>
#include <utility>

#include "library/cloud/staged_files.h"
#include "util/json_record.h"

namespace tarnix::json {

// Lets `inv.arg` read the {path, size} entries of a call with a byte body; both keys are required,
// so an entry lacking one fails the parse.
template <>
struct FromJson<library::cloud::StagedFileSize> {
  static Result<library::cloud::StagedFileSize> read(const Json& v) {
    using library::cloud::StagedFileSize;
    return read_record<StagedFileSize>(v, "StagedFileSize",
                                       {required_field<&StagedFileSize::path>("path"),
                                        required_field<&StagedFileSize::size>("size")});
  }
};

}  // namespace tarnix::json

namespace tarnix::commands::cloud {

namespace staging = ::tarnix::library::cloud;
using content::DownloadedSkillFile;

Result<std::vector<DownloadedSkillFile>> files_argument(const ipc::Invocation& inv) {
  TARNIX_TRY(auto staged, inv.opt<std::string>("stagedFiles"));
  // A given `stagedFiles` wins outright: `files` is then not read, even if the call carries both.
  if (staged) return staging::take_staged_files(*staged);
  return inv.take<std::vector<DownloadedSkillFile>>("files");
}

void register_staged_files_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add("stage_cloud_skill_files", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(auto id, inv.arg<std::string>("stagingId"));
                   if (const ipc::Bytes* body = inv.raw_body()) {
                     TARNIX_TRY(auto sizes, inv.arg<std::vector<staging::StagedFileSize>>("files"));
                     // Splitting comes before staging, so a mismatch leaves nothing stored. Sizes
                     // 3 and 4 fit a 7-byte body, the second file starting at byte 3; an 8-byte
                     // body is refused.
                     TARNIX_TRY(auto files, staging::split_body(sizes, *body));
                     TARNIX_CHECK(staging::stage_files(id, std::move(files)));
                     return json::Json(nullptr);
                   }
                   TARNIX_TRY(auto files, inv.take<std::vector<DownloadedSkillFile>>("files"));
                   TARNIX_CHECK(staging::stage_files(id, std::move(files)));
                   return json::Json(nullptr);
                 });
  dispatcher.add("discard_staged_cloud_skill_files", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(auto id, inv.arg<std::string>("stagingId"));
                   staging::discard_staged_files(id);
                   return json::Json(nullptr);
                 });
}

}  // namespace tarnix::commands::cloud
