/*
 * Caps glibc's malloc arenas and returns free heap memory to the system.
 */
#include "util/malloc_arenas.h"

#include <malloc.h>

#include <cstdlib>

namespace tarnix::malloc_arenas {

void bound_malloc_arenas() {
  // A limit set in the environment wins.
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  (void)mallopt(M_ARENA_MAX, kMallocArenas);
}

void release_free_memory() {
  (void)malloc_trim(0);
}

}  // namespace tarnix::malloc_arenas
