#include "commands/sync.h"

#include "commands/sync_blobs.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "content/availability.h"
#include "content/credentials.h"
#include "content/manifest.h"
#include "library/cloud/skill_files.h"
#include "library/cloud/upload.h"
#include "util/thread_pool.h"
#include "util/utf8.h"

namespace tarnix::commands::sync {

namespace {

namespace tsync = ::tarnix::content;
using ipc::Invocation;
using ipc::Mode;
using json::Json;
using ::tarnix::library::cloud::read_skill_file;

// A SKILL.md that is there but is no file to read: the manifest would leave
// it out and answer a skill without its SKILL.md as if nothing were amiss.
Result<void> check_skill_file(const std::string& path) {
  const std::filesystem::path dir(path);
  if (!tsync::skill_file_unreadable(dir)) return Ok();
  const std::string shown = utf8::lossy((dir / "SKILL.md").native());
  return Err(ErrorCode::SkillFileNotRegular, {{"path", shown}}, "SKILL.md 不是普通文件：" + shown);
}

Result<records::SkillManifest> build_for(const std::string& path,
                                         const std::optional<tsync::ManifestLimits>& limits) {
  TARNIX_CHECK(check_skill_file(path));
  TARNIX_CHECK(tsync::refuse_oversized_skill_file(path));
  return limits ? tsync::build_manifest_within(path, *limits) : tsync::build_manifest(path);
}

// The optional "limits" argument: {"maxFiles", "maxTotalBytes",
// "maxFileBytes"}, each a count.
Result<std::optional<tsync::ManifestLimits>> limits_argument(const Invocation& inv) {
  TARNIX_TRY(auto given, inv.opt<Json>("limits"));
  if (!given || given->is_null()) return std::optional<tsync::ManifestLimits>();
  if (!given->is_object()) return Err(json::invalid_type(*given, "struct ManifestLimits"));
  auto count = [&](const char* key) -> Result<std::uint64_t> {
    if (!given->contains(key)) return Err(std::string("missing field `") + key + "`");
    return json::FromJson<std::uint64_t>::read((*given)[key]);
  };
  tsync::ManifestLimits limits;
  TARNIX_TRY(limits.max_files, count("maxFiles"));
  TARNIX_TRY(limits.max_total_size, count("maxTotalBytes"));
  TARNIX_TRY(limits.max_file_size, count("maxFileBytes"));
  return std::optional<tsync::ManifestLimits>(limits);
}

}  // namespace

Result<records::SkillManifest> inspect_skill_manifest(
    const std::string& path, const std::optional<tsync::ManifestLimits>& limits) {
  return thread_pool::run_blocking(
      [&]() -> Result<records::SkillManifest> { return build_for(path, limits); });
}

Result<std::vector<tsync::PreparedSkillUpload>> prepare_skill_upload(
    db::DbState& state, const std::vector<std::string>& paths,
    const std::optional<tsync::ManifestLimits>& limits) {
  using Built = std::vector<Result<records::SkillManifest>>;
  auto built = thread_pool::run_blocking([&]() -> Result<Built> {
    Built manifests;
    manifests.reserve(paths.size());
    for (const auto& path : paths) manifests.push_back(build_for(path, limits));
    return manifests;
  });
  if (!built) return Err(std::move(built).error());

  TARNIX_TRY(auto guard, state.lock(db::Access::Change));
  return ::tarnix::library::cloud::record_local_versions(*guard, std::move(*built));
}

void register_sync_commands(ipc::Dispatcher& d) {
  register_blob_upload_commands(d);

  d.add("read_skill_file", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto root_path, inv.arg<std::string>("rootPath"));
    TARNIX_TRY(auto relative_path, inv.arg<std::string>("relativePath"));
    TARNIX_TRY(auto limit, inv.opt<std::uint64_t>("limit"));
    TARNIX_TRY(auto encoding, inv.opt<std::string>("encoding"));
    if (encoding && *encoding != "bytes") return Err("unknown encoding: " + *encoding);
    TARNIX_TRY(auto bytes, read_skill_file(root_path, relative_path, limit));
    // A list of numbers costs the page a value per byte; uploads read whole
    // files and take them as one byte value instead.
    if (encoding) return json::byte_answer(std::move(bytes));
    return Json(bytes);
  });

  d.add("inspect_skill_manifest", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto path, inv.arg<std::string>("path"));
    TARNIX_TRY(auto limits, limits_argument(inv));
    TARNIX_TRY(auto manifest, inspect_skill_manifest(path, limits));
    return Json(manifest);
  });

  // Which of the given manifest paths of the skill at "root" hold
  // credentials, by name and by content, each with its kind: the page's
  // upload forms name them and say why, and leave them out unless the user
  // keeps them in.
  d.add("credential_file_paths", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto root, inv.arg<std::string>("root"));
    TARNIX_TRY(auto paths, inv.arg<std::vector<std::string>>("paths"));
    TARNIX_TRY(auto found, thread_pool::run_blocking([&] {
                 return tsync::credential_files(std::filesystem::path(root), paths);
               }));
    Json out = Json::array();
    for (const auto& file : found) {
      out.push_back(
          {{"path", file.path}, {"kind", std::string(tsync::credential_kind_name(file.kind))}});
    }
    return out;
  });

  // Before a copy of the skill at "skillPath" into "projectRoots": its
  // credential files ({path, kind}, by content::credential_files) and those
  // of the roots that lie in a git work tree, where a copy of them could be
  // committed and pushed with the project.
  d.add("project_copy_credentials", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto skill_path, inv.arg<std::string>("skillPath"));
    TARNIX_TRY(auto roots, inv.arg<std::vector<std::string>>("projectRoots"));
    return thread_pool::run_blocking([&]() -> Result<Json> {
      Json git_roots = Json::array();
      for (const auto& root : roots) {
        if (tsync::inside_git_work_tree(root)) git_roots.push_back(root);
      }
      Json files = Json::array();
      if (!git_roots.empty()) {
        TARNIX_TRY(auto manifest, build_for(skill_path, std::nullopt));
        std::vector<std::string> paths;
        for (const auto& file : manifest.files) paths.push_back(file.path);
        TARNIX_TRY(auto found, tsync::credential_files(skill_path, paths));
        for (const auto& file : found) {
          files.push_back(
              {{"path", file.path}, {"kind", std::string(tsync::credential_kind_name(file.kind))}});
        }
      }
      return Json{{"files", std::move(files)}, {"gitProjects", std::move(git_roots)}};
    });
  });

  d.add("prepare_skill_upload", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto paths, inv.arg<std::vector<std::string>>("paths"));
    TARNIX_TRY(auto limits, limits_argument(inv));
    TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
    TARNIX_TRY(auto prepared, prepare_skill_upload(*state, paths, limits));
    Json out = Json::array();
    for (const auto& upload : prepared) out.push_back(upload);
    return out;
  });
}

}  // namespace tarnix::commands::sync
