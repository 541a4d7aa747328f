// A fake home directory and PATH for agent detection tests, with fake tools
// that answer "--version". The real home and PATH are restored afterwards.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/registry.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace tarnix::testing {

inline void write_file(const std::filesystem::path& path, std::string_view content,
                       mode_t mode = 0644) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

// An executable shell script; its PATH is the system's, not the fake one.
inline void write_tool(const std::filesystem::path& path, std::string_view body) {
  write_file(path, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + std::string(body) + "\n", 0755);
}

inline const adapters::registry::AgentMetadata& agent_row(std::string_view id) {
  for (const auto& row : adapters::registry::agent_table()) {
    if (row.id == id) return row;
  }
  std::abort();
}

// HOME at <tmp>/home and PATH at <tmp>/bin, both empty; the variables that
// name extra configuration directories or desktop paths unset.
class FakeHome {
 public:
  FakeHome() : home_(tmp_ / "home"), bin_(tmp_ / "bin") {
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(bin_);
    env_.set("HOME", home_.string());
    env_.set("PATH", bin_.string());
    for (const char* name : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "DSH_HOME", "LOCALAPPDATA"}) {
      env_.unset(name);
    }
  }

  const std::filesystem::path& root() const { return tmp_.path(); }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& bin() const { return bin_; }
  EnvGuard& env() { return env_; }

 private:
  TempDir tmp_;
  std::filesystem::path home_;
  std::filesystem::path bin_;
  EnvGuard env_;
};

}  // namespace tarnix::testing
