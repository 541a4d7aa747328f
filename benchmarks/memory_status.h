// This process's memory figures from /proc/self/status, for the benchmarks
// that measure peak memory growth.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace tarnix::bench {

// The value in KiB of a line of /proc/self/status such as "VmRSS:" or
// "VmHWM:", or -1 when it is missing.
inline long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

// Sets the peak resident set (VmHWM) back to the current one.
inline void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace tarnix::bench
