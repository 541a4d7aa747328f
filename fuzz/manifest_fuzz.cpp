// libFuzzer target: any text as the manifest of a cloud version, as the
// interface hands it in with the version's downloaded files. A manifest
// that reads writes out and reads back the same; one whose files pass the
// download check names only places inside the skill's directory, adds up,
// and passes again once narrowed to what the library keeps.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "content/downloaded_files.h"
#include "content/manifest.h"
#include "records/manifest_types.h"
#include "util/json.h"
#include "util/json_strict.h"

namespace {

using namespace tarnix;

void require(bool holds) {
  if (!holds) std::abort();
}

// What arrived for each file of `manifest`: bytes of its declared size and
// hash, waiting on disk (never read by the check).
std::vector<content::DownloadedSkillFile> arrived(const records::SkillManifest& manifest) {
  std::vector<content::DownloadedSkillFile> files;
  for (const auto& entry : manifest.files) {
    content::DownloadedSkillFile file;
    file.path = entry.path;
    file.checked_hash = entry.blob_hash;
    file.staged_file = "staged";
    file.staged_size = entry.size;
    files.push_back(std::move(file));
  }
  return files;
}

// Whether `path`, joined to a directory, stays strictly inside it.
bool inside(const std::string& path) {
  const std::filesystem::path root = "/skill";
  const std::string joined = (root / path).lexically_normal().string();
  return joined.size() > root.string().size() + 1 && joined.starts_with("/skill/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = json_strict::parse_strict_compact(text);
  if (!value) return 0;
  auto read = json::FromJson<records::SkillManifest>::read(*value);
  if (!read) return 0;
  records::SkillManifest manifest = std::move(*read);

  const auto stored = manifest.to_json_text();
  require(stored.has_value());
  const auto again = records::SkillManifest::from_json_text(*stored);
  require(again.has_value() && *again == manifest);

  // As given, and with the content hash the files make (which a fuzzer
  // cannot find by itself).
  (void)content::validate_downloaded_files(manifest, arrived(manifest));
  manifest.content_hash = content::compute_content_hash(manifest.files);
  auto files = arrived(manifest);
  if (!content::validate_downloaded_files(manifest, files)) return 0;

  require(files.size() <= content::kMaxDownloadFiles);
  std::uint64_t total = 0;
  for (const auto& entry : manifest.files) {
    require(inside(entry.path));
    require(entry.size <= content::kMaxDownloadFileSize);
    total += entry.size;
  }
  require(total == manifest.total_size && total <= content::kMaxDownloadTotalSize);

  content::drop_ignored_files(manifest, files);
  require(content::kept_manifest(manifest) == manifest);
  require(content::validate_downloaded_files(manifest, files).has_value());
  return 0;
}
