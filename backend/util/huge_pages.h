// Large buffers on huge pages where the system gives them on request
// (transparent huge pages in "madvise" mode): filling tens of megabytes
// then takes a few hundred page faults, not thousands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tarnix::huge_pages {

// Asks for huge pages under the whole 2 MiB pages of [data, data + bytes),
// when the range is at least two such pages long (so that one of them at
// least lies wholly inside it); a smaller one is left as it is.
inline void advise(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = 2u << 20;
  if (bytes < 2 * kHugePage) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// Room for `bytes` in `out`, on huge pages when it is large.
inline void reserve(std::string& out, std::size_t bytes) {
  out.reserve(bytes);
  advise(out.data(), out.capacity());
}

}  // namespace tarnix::huge_pages
