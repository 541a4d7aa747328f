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
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

extern "C" {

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
