// The C library's allocator in a process with many worker threads.
//
// glibc gives each thread that allocates while another holds an arena an
// arena of its own (up to eight per core) and keeps their freed memory, so
// transient allocations made on worker threads leave the resident set
// higher after every burst of work. bound_malloc_arenas caps the arenas at
// kMallocArenas; release_free_memory hands freed memory back to the system
// after a command that allocated a lot for a short time.
#pragma once

namespace tarnix::malloc_arenas {

inline constexpr int kMallocArenas = 2;

// Caps the allocator's arenas at kMallocArenas, unless MALLOC_ARENA_MAX in
// the environment chose otherwise. Called first thing in main, before any
// thread starts.
void bound_malloc_arenas();

// Returns the free memory at the top of every arena and the free pages
// inside them to the system (malloc_trim). Takes some milliseconds on a
// large heap: for the end of a large piece of work, not for every call.
void release_free_memory();

// Calls release_free_memory() when it goes out of scope: made first in a
// large command, it runs once the command's own values are freed.
class ReleaseFreeMemoryAtEnd {
 public:
  ReleaseFreeMemoryAtEnd() = default;
  ~ReleaseFreeMemoryAtEnd() { release_free_memory(); }
  ReleaseFreeMemoryAtEnd(const ReleaseFreeMemoryAtEnd&) = delete;
  ReleaseFreeMemoryAtEnd& operator=(const ReleaseFreeMemoryAtEnd&) = delete;
};

}  // namespace tarnix::malloc_arenas
