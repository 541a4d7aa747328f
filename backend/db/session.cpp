#include "db/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "util/log.h"
#include "util/os_error.h"
#include "util/private_file.h"

namespace tarnix::db::session {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSessionTarget = "tarnix_lib::db::session";
constexpr std::size_t kDbHeaderBytes = 100;
constexpr std::size_t kWalHeaderBytes = 32;
constexpr std::size_t kFrameHeaderBytes = 24;
// How often a newcomer that found the file marked closed joins again before
// it settles for a shared hold.
constexpr int kJoinAttempts = 50;

std::uint32_t big_endian_at(const unsigned char* bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 24) |
         (static_cast<std::uint32_t>(bytes[1]) << 16) |
         (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

std::uint32_t native_at(const unsigned char* bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The whole of a small regular file (never through a link); nullopt when it
// is missing, special or unreadable.
std::optional<std::vector<unsigned char>> read_whole(const fs::path& path) {
  auto opened = private_file::open_regular(path, O_RDONLY);
  if (!opened) return std::nullopt;
  std::vector<unsigned char> out;
  unsigned char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(opened->get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    out.insert(out.end(), buffer, buffer + got);
  }
  return out;
}

// The first `count` bytes of a regular file; nullopt when shorter or
// unreadable.
std::optional<std::array<unsigned char, kDbHeaderBytes>> read_db_header(const fs::path& path) {
  auto opened = private_file::open_regular(path, O_RDONLY);
  if (!opened) return std::nullopt;
  std::array<unsigned char, kDbHeaderBytes> header{};
  std::size_t have = 0;
  while (have < header.size()) {
    const ssize_t got = ::pread(opened->get(), header.data() + have, header.size() - have,
                                static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    have += static_cast<std::size_t>(got);
  }
  static constexpr char kMagic[] = "SQLite format 3";
  if (std::memcmp(header.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  return header;
}

std::uint32_t page_size_of(const unsigned char* header) {
  const std::uint32_t raw = (static_cast<std::uint32_t>(header[16]) << 8) | header[17];
  return raw == 1 ? 65536 : raw;
}

// SQLite's WAL checksum over `bytes` (a multiple of 8), continuing `s`.
void wal_checksum(bool big_endian, const unsigned char* bytes, std::size_t size,
                  std::array<std::uint32_t, 2>& s) {
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    const std::uint32_t x0 = big_endian ? big_endian_at(bytes + at) : native_at(bytes + at);
    const std::uint32_t x1 = big_endian ? big_endian_at(bytes + at + 4) : native_at(bytes + at + 4);
    s[0] += x0 + s[1];
    s[1] += x1 + s[0];
  }
}

bool file_present(const fs::path& path, off_t* size) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  *size = st.st_size;
  return true;
}

void sql_quietly(Connection& conn, const char* sql) {
  if (auto done = conn.exec(sql); !done) {
    log::warn(kSessionTarget, "{} failed: {}", sql, done.error().message);
  }
}

// `PRAGMA wal_checkpoint(...)`: true when it waited for nobody and copied
// every frame the WAL held.
bool checkpoint_whole(Connection& conn, const char* sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return false;
  auto row = stmt->step();
  if (!row || !*row) return false;
  const auto busy = stmt->int64(0).value_or(1);
  const auto frames = stmt->int64(1).value_or(-2);
  const auto copied = stmt->int64(2).value_or(-3);
  return busy == 0 && frames == copied;
}

// Open-file-description locks on the whole sessions file: held per open
// file like flock, and testable without taking them.
bool ofd_lock(int fd, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// The kind of lock another open file holds that keeps an exclusive one
// out: F_WRLCK (a process starting, judging or closing), F_RDLCK
// (processes that have the database open) or F_UNLCK (none).
short ofd_holder(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return F_RDLCK;
  return lock.l_type;
}

}  // namespace

Session::Session(Session&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), alone_(std::exchange(other.alone_, false)) {}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    alone_ = std::exchange(other.alone_, false);
  }
  return *this;
}

Session::~Session() {
  if (fd_ >= 0) ::close(fd_);
}

void Session::share() {
  if (fd_ < 0 || !alone_) return;
  (void)ofd_lock(fd_, F_RDLCK, true);
  alone_ = false;
}

bool Session::try_alone() {
  if (fd_ < 0) return false;
  if (alone_) return true;
  if (ofd_lock(fd_, F_WRLCK, false)) {
    alone_ = true;
    return true;
  }
  return false;
}

Result<Session> join(const fs::path& db_path) {
  const fs::path file = db_path.parent_path() / kSessionsFileName;
  auto opened = private_file::open_private(file, O_RDWR | O_CREAT);
  if (!opened) return Err(os_error::failure(opened.error()));
  Session session;
  session.fd_ = opened->release();
  for (int attempt = 0;; ++attempt) {
    if (ofd_lock(session.fd_, F_WRLCK, false)) {
      session.alone_ = true;
      return session;
    }
    if (errno != EAGAIN && errno != EACCES) return Err(os_error::failure(errno));
    const short holder = ofd_holder(session.fd_);
    if (holder == F_WRLCK) {
      // A process judging or closing the file: its verdict is waited for.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (holder == F_UNLCK) continue;
    if (!ofd_lock(session.fd_, F_RDLCK, false)) continue;
    // A holder that closed the file may have gone meanwhile: whoever comes
    // first after a clean close judges the file.
    if (read_mark(db_path) != Mark::Closed || attempt >= kJoinAttempts) return session;
    struct flock unlock {};
    unlock.l_type = F_UNLCK;
    unlock.l_whence = SEEK_SET;
    (void)::fcntl(session.fd_, F_OFD_SETLK, &unlock);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<Session> try_alone(const fs::path& db_path) {
  const fs::path file = db_path.parent_path() / kSessionsFileName;
  auto opened = private_file::open_private(file, O_RDWR | O_CREAT);
  if (!opened) return std::nullopt;
  Session session;
  session.fd_ = opened->release();
  if (!ofd_lock(session.fd_, F_WRLCK, false)) return std::nullopt;
  session.alone_ = true;
  return session;
}

std::optional<Session> wait_alone(const fs::path& db_path, std::chrono::milliseconds patience) {
  const fs::path file = db_path.parent_path() / kSessionsFileName;
  auto opened = private_file::open_private(file, O_RDWR | O_CREAT);
  if (!opened) return std::nullopt;
  Session session;
  session.fd_ = opened->release();
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (ofd_lock(session.fd_, F_WRLCK, false)) {
      session.alone_ = true;
      return session;
    }
    // Processes that have the database open: no judgement of the file.
    if (ofd_holder(session.fd_) == F_RDLCK) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Mark read_mark(const fs::path& db_path) {
  auto header = read_db_header(db_path);
  if (!header) return Mark::Unknown;
  const std::uint32_t mark = big_endian_at(header->data() + 60);
  return mark == 1 ? Mark::Open : mark == 2 ? Mark::Closed : Mark::Unknown;
}

Examined examine(const fs::path& db_path) {
  auto header = read_db_header(db_path);
  if (!header) return {};  // no database yet, or one SQLite judges itself
  const Mark mark = static_cast<Mark>(big_endian_at(header->data() + 60));
  const std::uint32_t identity = big_endian_at(header->data() + 68);
  const std::uint32_t page_size = page_size_of(header->data());
  const fs::path wal_path = db_path.native() + "-wal";

  off_t wal_size = 0;
  if (!file_present(wal_path, &wal_size)) {
    if (mark == Mark::Open) {
      return {Finding::Cut, "the WAL of a file left open is missing"};
    }
    return {};
  }
  if (wal_size == 0) return {};
  if (mark == Mark::Closed) {
    return {Finding::Foreign, "a WAL lies beside a file that was closed with none"};
  }
  auto wal = read_whole(wal_path);
  if (!wal) return {};  // SQLite reports what it cannot read
  if (wal->size() < kWalHeaderBytes) return {Finding::Foreign, "the WAL is shorter than a header"};
  const unsigned char* w = wal->data();
  const std::uint32_t magic = big_endian_at(w);
  if (magic != 0x377f0682 && magic != 0x377f0683) {
    return {Finding::Foreign, "the WAL has no WAL header"};
  }
  if (big_endian_at(w + 8) != page_size) {
    return {Finding::Foreign, "the WAL's page size is not the file's"};
  }
  const bool big_endian = (magic & 1) != 0;
  std::array<std::uint32_t, 2> sum{0, 0};
  wal_checksum(big_endian, w, 24, sum);
  if (sum[0] != big_endian_at(w + 24) || sum[1] != big_endian_at(w + 28)) {
    return {Finding::Foreign, "the WAL's header checksum fails"};
  }
  const std::uint32_t salt1 = big_endian_at(w + 16);
  const std::uint32_t salt2 = big_endian_at(w + 20);

  // The frames SQLite reads: those of this generation whose running
  // checksum holds. The last committed copy of page 1 carries the identity.
  const std::size_t frame_bytes = kFrameHeaderBytes + page_size;
  std::size_t at = kWalHeaderBytes;
  std::optional<std::uint32_t> committed_identity;
  std::optional<std::uint32_t> pending_identity;
  while (at + frame_bytes <= wal->size()) {
    const unsigned char* frame = w + at;
    if (big_endian_at(frame + 8) != salt1 || big_endian_at(frame + 12) != salt2) break;
    std::array<std::uint32_t, 2> next = sum;
    wal_checksum(big_endian, frame, 8, next);
    wal_checksum(big_endian, frame + kFrameHeaderBytes, page_size, next);
    if (next[0] != big_endian_at(frame + 16) || next[1] != big_endian_at(frame + 20)) break;
    sum = next;
    if (big_endian_at(frame) == 1) pending_identity = big_endian_at(frame + kFrameHeaderBytes + 68);
    if (big_endian_at(frame + 4) != 0) committed_identity = pending_identity;
    at += frame_bytes;
  }
  if (committed_identity && identity != 0 && *committed_identity != identity) {
    return {Finding::Foreign, "the WAL's first page names another database"};
  }
  // What follows the last frame SQLite reads: a stale tail of an earlier
  // generation is normal; a frame of this generation that ends early or
  // fails its checksum means the WAL was cut.
  const std::size_t rest = wal->size() - at;
  if (rest >= 16 && big_endian_at(w + at + 8) == salt1 && big_endian_at(w + at + 12) == salt2) {
    return {Finding::Cut, "the WAL ends inside a frame"};
  }
  if (rest > 0 && rest < 16 && (wal->size() - kWalHeaderBytes) % frame_bytes != 0) {
    return {Finding::Cut, "the WAL ends inside a frame header"};
  }
  return {};
}

void mark_open(Connection& conn) {
  auto id = conn.prepare("PRAGMA application_id");
  if (id) {
    auto row = id->step();
    if (row && *row && id->int64(0).value_or(1) == 0) {
      std::random_device random;
      std::uint32_t chosen = 0;
      while (chosen == 0) chosen = random();
      sql_quietly(
          conn,
          ("PRAGMA application_id=" + std::to_string(static_cast<std::int32_t>(chosen))).c_str());
    }
  }
  (void)checkpoint_whole(conn, "PRAGMA wal_checkpoint(TRUNCATE)");
  sql_quietly(conn, "PRAGMA user_version=1");
  (void)checkpoint_whole(conn, "PRAGMA wal_checkpoint(TRUNCATE)");
}

void mark_closed(Connection& conn) {
  if (!checkpoint_whole(conn, "PRAGMA wal_checkpoint(TRUNCATE)")) {
    log::warn(kSessionTarget, "the WAL could not be copied whole into the database at close");
    return;
  }
  sql_quietly(conn, "PRAGMA user_version=2");
  if (!checkpoint_whole(conn, "PRAGMA wal_checkpoint(TRUNCATE)")) {
    log::warn(kSessionTarget, "the closing mark stays in the WAL");
  }
}

void checkpoint_passive(Connection& conn) {
  (void)checkpoint_whole(conn, "PRAGMA wal_checkpoint(PASSIVE)");
}

}  // namespace tarnix::db::session
