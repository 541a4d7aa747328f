// A preloaded counter of the calls that wait for the disk: every fsync,
// fdatasync, syncfs and sync of a process started with
// LD_PRELOAD=<this library> and TARNIX_SYNC_COUNT_FILE=<file> appends one
// byte to that file (opened for appending at each call), then does the call
// itself. The file's size is the number of syncs of every process that
// inherited the two variables, whatever way they ended; without the
// variable nothing is recorded.
//
// The database's own flushes go through the same entry points (libsqlite3
// calls fdatasync or fsync of the C library), so this counts them too.
//
// With TARNIX_TEMP_WRITE_FILE=<file> the library also sums the bytes a
// process writes to SQLite's temporary files (the ones it names "etilqs_*"
// in the temporary directory and unlinks at once: spilled statement
// journals, sorts, temporary tables) and, when the process exits normally,
// appends the sum as one decimal line to that file.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

void note(char kind) {
  const char* file = std::getenv("TARNIX_SYNC_COUNT_FILE");
  if (file == nullptr || *file == '\0') return;
  const int saved = errno;
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)::write(fd, &kind, 1);
    ::close(fd);
  }
  errno = saved;
}

template <class Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The descriptors open on a temporary file of SQLite's (those below the
// table's size; SQLite's are few and low).
constexpr int kTrackedFds = 4096;
std::atomic<bool> g_temp_fd[kTrackedFds];
std::atomic<unsigned long long> g_temp_bytes{0};

bool sqlite_temp_name(const char* path) {
  if (path == nullptr) return false;
  const char* slash = strrchr(path, '/');
  return strncmp(slash == nullptr ? path : slash + 1, "etilqs_", 7) == 0;
}

void note_open(int fd, const char* path) {
  if (fd >= 0 && fd < kTrackedFds) g_temp_fd[fd].store(sqlite_temp_name(path));
}

void note_write(int fd, ssize_t written) {
  if (written > 0 && fd >= 0 && fd < kTrackedFds && g_temp_fd[fd].load())
    g_temp_bytes.fetch_add(static_cast<unsigned long long>(written));
}

__attribute__((destructor)) void report_temp_bytes() {
  const char* file = std::getenv("TARNIX_TEMP_WRITE_FILE");
  if (file == nullptr || *file == '\0') return;
  char line[32];
  const int size = std::snprintf(line, sizeof line, "%llu\n", g_temp_bytes.load());
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)::write(fd, line, static_cast<size_t>(size));
    ::close(fd);
  }
}

mode_t mode_argument(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
             ? static_cast<mode_t>(va_arg(args, int))
             : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  const int fd = real(path, flags, mode);
  note_open(fd, path);
  return fd;
}

int open64(const char* path, int flags, ...) {
  static const auto real = next<int (*)(const char*, int, ...)>("open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  const int fd = real(path, flags, mode);
  note_open(fd, path);
  return fd;
}

int close(int fd) {
  static const auto real = next<int (*)(int)>("close");
  if (fd >= 0 && fd < kTrackedFds) g_temp_fd[fd].store(false);
  return real(fd);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  const ssize_t written = real(fd, buffer, size);
  note_write(fd, written);
  return written;
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const ssize_t written = real(fd, buffer, size, offset);
  note_write(fd, written);
  return written;
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  const ssize_t written = real(fd, buffer, size, offset);
  note_write(fd, written);
  return written;
}

int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  note('f');
  return real(fd);
}

int fdatasync(int fd) {
  static const auto real = next<int (*)(int)>("fdatasync");
  note('d');
  return real(fd);
}

int syncfs(int fd) {
  static const auto real = next<int (*)(int)>("syncfs");
  note('s');
  return real(fd);
}

void sync() {
  static const auto real = next<void (*)()>("sync");
  note('S');
  real();
}

}  // extern "C"
