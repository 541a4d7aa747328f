// libFuzzer target: any text as pasted into the import box. The resolution
// never fails, and every reference it answers obeys the field rules.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "library/import/resolve.h"
#include "library/import/rules.h"

using namespace tarnix::library::import;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = resolve_import_sources(text);
  for (const auto& source : result.sources) {
    if (const auto* g = std::get_if<GithubSource>(&source)) {
      if (!is_valid_owner(g->owner) || !is_valid_repo(g->repo)) std::abort();
      if (g->branch && g->commit) std::abort();
      if (g->commit && !is_commit_form(*g->commit)) std::abort();
      if (g->subpath && normalize_subpath(*g->subpath) != g->subpath) std::abort();
    } else if (const auto* h = std::get_if<SkillHubSource>(&source)) {
      if (!is_valid_slug(h->slug) || (h->ns && !is_valid_namespace(*h->ns))) std::abort();
    } else {
      std::abort();  // the resolution never answers a folder
    }
  }
  (void)to_json(result).dump();
  return 0;
}
