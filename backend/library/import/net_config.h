// Where the import downloads from and how: the service addresses and the
// request settings, in one place.
//
// The release build uses the defaults below and never reads them from the
// environment. Tests (and the ipc-call test tool) replace them through
// set_import_net_config() to point every service at loopback servers that
// present a test CA.
#pragma once

#include <chrono>
#include <string>

#include "library/import/hosts.h"

namespace tarnix::library::import {

struct ImportNetConfig {
  // Origins (scheme and host, no trailing "/").
  std::string github_archive_base = "https://" + std::string(kGithubArchiveHost);
  std::string github_web_base = "https://" + std::string(kGithubWebHost);
  std::string skillhub_api_base = "https://" + std::string(kSkillHubApiHost);
  std::string skillhub_web_base = "https://" + std::string(kSkillHubWebHost);
  // Request settings of every import request.
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{60'000};
  std::chrono::milliseconds stall_timeout{30'000};
  // Test configurations only: a CA file in place of the system store, and
  // plain http to loopback hosts.
  std::string ca_file;
  bool allow_loopback_http = false;
};

// The current configuration (a copy; safe from any thread).
ImportNetConfig import_net_config();

// Replaces the configuration (tests and test tools).
void set_import_net_config(ImportNetConfig config);

}  // namespace tarnix::library::import
