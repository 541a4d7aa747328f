// Who has the library database open, and what the file says of the last
// one to close it.
//
// Every process that opens tarnix.db holds a shared flock on
// "tarnix.sessions" beside it for as long as its connection lives. The first
// to come (one that takes the lock exclusively) judges what the last run
// left before SQLite reads anything, then marks the file's header as open;
// the last to go (one that can take the lock exclusively again) copies the
// whole WAL into the file, marks it closed and truncates the WAL. So after
// every clean exit the database file alone holds the library, and a WAL
// met beside a file marked closed is not the file's own.
//
// The mark lives in the header's user_version (0: never marked, 1: open,
// 2: closed); the header's application_id is a random number the database
// keeps for life, which a WAL's copy of the first page must carry too.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "db/sqlite.h"
#include "util/result.h"

namespace tarnix::db::session {

inline constexpr const char* kSessionsFileName = "tarnix.sessions";

enum class Mark : std::uint32_t { Unknown = 0, Open = 1, Closed = 2 };

// A held flock on the sessions file; dropped when destroyed.
class Session {
 public:
  Session() = default;
  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // True while held exclusively: no other process has the database open.
  bool alone() const { return alone_; }
  bool held() const { return fd_ >= 0; }
  // From exclusive to shared.
  void share();
  // From shared to exclusive without waiting: true when no other process
  // holds the database open any more.
  bool try_alone();

 private:
  friend Result<Session> join(const std::filesystem::path& db_path);
  friend std::optional<Session> try_alone(const std::filesystem::path& db_path);
  friend std::optional<Session> wait_alone(const std::filesystem::path& db_path,
                                           std::chrono::milliseconds patience);
  int fd_ = -1;
  bool alone_ = false;
};

// Joins the sessions of the database at `db_path`: exclusively when no
// other process has it open (alone() true), else shared, waiting while
// another process is judging or closing it; a process alone once that one
// has gone holds it exclusively. A file marked closed by a holder that went
// meanwhile is joined again, so that the first process after a clean close
// is always alone. Fails with the OS text when the
// sessions file cannot be opened or locked.
Result<Session> join(const std::filesystem::path& db_path);

// The exclusive hold when no process has the database open; nullopt when
// one has, or the sessions file cannot be opened.
std::optional<Session> try_alone(const std::filesystem::path& db_path);

// As try_alone, but while a process holds the sessions exclusively (one
// starting, judging or closing) waits up to `patience` for it to go:
// nullopt only when a process has the database open (a shared hold) or the
// wait ran out.
std::optional<Session> wait_alone(const std::filesystem::path& db_path,
                                  std::chrono::milliseconds patience);

// What the header and the WAL beside the database say, read before SQLite
// opens it.
enum class Finding {
  None,     // nothing out of order (or no database yet)
  Foreign,  // the WAL is not this file's: one beside a file marked closed,
            // a header SQLite would ignore (magic, page size, checksum),
            // or a first page carrying another database's identity
  Cut,      // a WAL the open file needs is gone, or ends inside a frame
            // written after its last commit
};
struct Examined {
  Finding finding = Finding::None;
  std::string why;  // for the log
};
Examined examine(const std::filesystem::path& db_path);

// The header's mark of the file at `db_path` (Unknown when unreadable).
Mark read_mark(const std::filesystem::path& db_path);

// On the connection the first process opened: gives the database an
// identity when it has none, copies the WAL into the file and marks the
// file open. A failure only costs the checks of the next start.
void mark_open(Connection& conn);

// On the last process's connection before it closes: copies the whole WAL
// into the file and truncates it, marks the file closed and truncates the
// WAL again. The mark is written only when the first copy took every frame.
void mark_closed(Connection& conn);

// Copies what it can of the WAL into the file without waiting for anyone.
void checkpoint_passive(Connection& conn);

}  // namespace tarnix::db::session
