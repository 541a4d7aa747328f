#include "platform/plugin.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnix::platform::plugin {

namespace {

namespace fs = std::filesystem;

// The directory of the running executable; empty when it cannot be read.
fs::path executable_dir() {
  std::error_code error;
  const auto exe = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : exe.parent_path();
}

// The executable's own library search path, its RUNPATH among them. A
// sanitizer runtime intercepts dlopen and searches as itself, not as the
// executable, so a plugin on the executable's path is looked for here.
std::vector<fs::path> executable_search_path() {
  void* self = dlopen(nullptr, RTLD_NOW);
  Dl_serinfo size{};
  if (self == nullptr || dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0) return {};
  std::vector<char> buffer(size.dls_size);
  auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
  *info = size;
  if (dlinfo(self, RTLD_DI_SERINFO, info) != 0) return {};
  std::vector<fs::path> dirs;
  for (unsigned i = 0; i < info->dls_cnt; ++i) dirs.emplace_back(info->dls_serpath[i].dls_name);
  return dirs;
}

std::string dl_error() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

// The handle of `file_name`: beside the executable, else by the loader's
// search. Held for the life of the process.
Result<void*> open(const std::string& file_name) {
  const auto dir = executable_dir();
  if (!dir.empty()) {
    const auto beside = dir / file_name;
    std::error_code error;
    if (fs::exists(beside, error)) {
      if (void* handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
      return Err("cannot load " + beside.string() + ": " + dl_error());
    }
  }
  for (const auto& search_dir : executable_search_path()) {
    const auto candidate = search_dir / file_name;
    std::error_code error;
    if (!fs::exists(candidate, error)) continue;
    if (void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    return Err("cannot load " + candidate.string() + ": " + dl_error());
  }
  if (void* handle = dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  const std::string why = dl_error();
  return Err("cannot load " + file_name + ": " +
             (dir.empty() ? why : "not found in " + dir.string() + " (" + why + ")"));
}

}  // namespace

Identity this_build() {
  return Identity{kAbi, TARNIX_PLUGIN_VERSION};  // the project version, set by the build
}

Result<const void*> load(const std::string& file_name, const char* entry) {
  static std::mutex mu;
  static std::map<std::string, const void*> loaded;
  std::lock_guard lock(mu);
  if (auto it = loaded.find(file_name); it != loaded.end()) return it->second;

  TARNIX_TRY(void* handle, open(file_name));
  dlerror();
  void* symbol = dlsym(handle, entry);
  if (symbol == nullptr) return Err("cannot load " + file_name + ": " + dl_error());
  using EntryFunction = const void* (*)();
  const void* table = reinterpret_cast<EntryFunction>(symbol)();
  const auto* identity = static_cast<const Identity*>(table);
  const Identity own = this_build();
  if (identity == nullptr || identity->abi != own.abi || identity->version == nullptr ||
      std::string_view(identity->version) != own.version) {
    const std::string version =
        identity && identity->version ? identity->version : std::string("unknown");
    const int abi = identity ? identity->abi : 0;
    return Err(file_name + " belongs to another build (version " + version + ", interface " +
               std::to_string(abi) + "), not to this one (version " + own.version + ", interface " +
               std::to_string(own.abi) + "): restart the application");
  }
  loaded.emplace(file_name, table);
  return table;
}

}  // namespace tarnix::platform::plugin
