/*
 * Runs SQL through SQLite and ties handles, statements, transactions and savepoints to the
 * lifetime of objects. A query goes from Connection::prepare or prepare_cached through bind and
 * step to the typed column reads, and SQLite's result codes come back as SqliteError values. The
 * cache and the statements it lends share ownership, so a lent statement may outlast the
 * connection's close. Transaction and Savepoint hold a pointer to their Connection, which must
 * stay at its address until they have ended.
 */
#include "db/sqlite.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace tarnix::db {

SqliteError no_rows_error() {
  return SqliteError{SQLITE_DONE, "Query returned no rows"};
}

// For example ("Text", 2, "not a date") gives "Conversion error from type Text at index: 2, not a
// date".
SqliteError conversion_error(std::string_view type_name, int index, std::string_view reason) {
  std::string message = "Conversion error from type ";
  message.append(type_name);
  message += " at index: " + std::to_string(index) + ", ";
  message.append(reason);
  return SqliteError{SQLITE_MISMATCH, std::move(message)};
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this check a self-move would finalise the statement and then go on holding the dead
  // pointer.
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

// The handle's extended code is taken only when its low byte agrees with rc. With rc 19
// (SQLITE_CONSTRAINT) an extended 2067 (SQLITE_CONSTRAINT_UNIQUE) fits, since 2067 & 0xff is 19;
// otherwise the handle speaks of another failure and rc itself stands.
SqliteError Statement::last_error(int rc) const {
  int code = db_ != nullptr ? sqlite3_extended_errcode(db_) : rc;
  if ((code & 0xff) != (rc & 0xff)) code = rc;
  const char* msg = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  return SqliteError{code, msg != nullptr ? msg : sqlite3_errstr(rc)};
}

namespace {

// A connection that leaves its WAL at close (SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE)
// leaves at most this much of it: every opener reads what is left, so a
// large WAL (a bulk import, say) is copied into the database at close after
// all.
constexpr std::uintmax_t kWalLeftAtCloseBytes = 1024 * 1024;

// Does no copying itself: it clears the flag, so that SQLite's own checkpoint runs when the last
// connection to the database closes. It must therefore run before sqlite3_close_v2.
void checkpoint_large_wal_at_close(sqlite3* db) {
  int leaves_wal = 0;
  // The value -1 asks for the current setting without changing it. With the flag off SQLite
  // checkpoints at close anyway, so there is nothing to decide.
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, -1, &leaves_wal) != SQLITE_OK ||
      leaves_wal == 0) {
    return;
  }
  const char* main_file = sqlite3_db_filename(db, "main");
  // An in-memory or temporary database has an empty file name and so no WAL file to measure.
  if (main_file == nullptr || *main_file == '\0') return;
  const char* wal = sqlite3_filename_wal(main_file);
  if (wal == nullptr) return;
  std::error_code error;
  const auto size = std::filesystem::file_size(wal, error);
  // A WAL of exactly 1048576 bytes is still left behind; one byte more is copied. A size that
  // cannot be read, as when the file is absent, leaves the setting alone.
  if (!error && size > kWalLeftAtCloseBytes) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  }
}

}  // namespace

namespace {
SqlResult<void> check_bind(int rc, const Statement& stmt, sqlite3* db) {
  (void)stmt;
  if (rc == SQLITE_OK) return {};
  // An index out of range gets a fixed text; other failures carry the handle's message.
  if (rc == SQLITE_RANGE) return sql_err(rc, "Invalid parameter index");
  return sql_err(rc, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// Sets synchronous=NORMAL on `conn` and answers the level it had; nullopt
// when nothing changed (already NORMAL or OFF, a transaction open, or a
// failure).
std::optional<std::int64_t> relax_commits(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA synchronous");
  // A failure here is not reported: nullopt tells the caller that there is nothing to put back,
  // and its writes simply keep their stricter commits.
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto level = stmt->int64(0);
  if (!level || *level <= 1) return std::nullopt;  // already NORMAL or OFF
  // SQLite refuses this inside a transaction, and that refusal is how an open transaction ends up
  // as nullopt.
  if (!conn.exec("PRAGMA synchronous=NORMAL")) return std::nullopt;
  return *level;
}

// Puts back a level that relax_commits answered.
void restore_commits(Connection& conn, std::int64_t level) {
  (void)conn.exec(level >= 3 ? "PRAGMA synchronous=EXTRA" : "PRAGMA synchronous=FULL");
}
}  // namespace

SqlResult<void> Statement::bind(int index, std::string_view text) {
  return check_bind(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
      *this, db_);
}

SqlResult<void> Statement::bind(int index, int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value), *this, db_);
}

SqlResult<void> Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value), *this, db_);
}

SqlResult<void> Statement::bind(int index, Null) {
  return check_bind(sqlite3_bind_null(stmt_, index), *this, db_);
}

SqlResult<void> Statement::bind(int index, const std::optional<std::string>& text) {
  if (!text) return bind(index, Null{});
  return bind(index, std::string_view(*text));
}

SqlResult<void> Statement::bind(int index, const std::optional<int64_t>& value) {
  if (!value) return bind(index, Null{});
  return bind(index, *value);
}

SqlResult<void> Statement::bind_blob(int index, const void* data, size_t size) {
  // SQLite binds NULL for a null data pointer, so an empty blob passes the address of "" and is
  // stored as a blob of length zero.
  return check_bind(
      sqlite3_bind_blob64(stmt_, index, size == 0 ? "" : data, size, SQLITE_TRANSIENT), *this, db_);
}

SqlResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return tl::unexpected(last_error(rc));
}

// Stops at the first error. Rows, such as those of a RETURNING clause, are stepped over unread.
SqlResult<void> Statement::run() {
  for (;;) {
    auto more = step();
    if (!more) return tl::unexpected(more.error());
    if (!*more) return {};
  }
}

// sqlite3_reset repeats the error of the last step, which step() has already reported, so its
// result is not looked at. It also keeps the bound values, hence the second call: without it the
// next user of a cached statement would inherit them.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}
int Statement::column_type(int i) const {
  return sqlite3_column_type(stmt_, i);
}

std::string Statement::column_name(int i) const {
  const char* name = sqlite3_column_name(stmt_, i);
  return name != nullptr ? name : "";
}

std::string_view Statement::type_name(int i) const {
  switch (column_type(i)) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    default:
      return "Blob";
  }
}

SqliteError Statement::type_error(int i) const {
  return SqliteError{SQLITE_MISMATCH, "Invalid column type " + std::string(type_name(i)) +
                                          " at index: " + std::to_string(i) +
                                          ", name: " + column_name(i)};
}

// Numbers are refused, not converted to text. The type is read first because SQLite leaves it
// undefined once a read has converted the value.
SqlResult<std::string> Statement::text(int i) const {
  int type = column_type(i);
  if (type != SQLITE_TEXT && type != SQLITE_BLOB) return tl::unexpected(type_error(i));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  // Asked after sqlite3_column_text, so that it counts the bytes of the UTF-8 form just fetched.
  // Building the string by length keeps NUL bytes inside the text.
  int size = sqlite3_column_bytes(stmt_, i);
  return std::string(data != nullptr ? data : "", static_cast<size_t>(size));
}

SqlResult<std::optional<std::string>> Statement::opt_text(int i) const {
  if (is_null(i)) return std::optional<std::string>();
  auto value = text(i);
  if (!value) return tl::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

// A REAL is refused even when whole: 3.0 gives the type error, not 3.
SqlResult<int64_t> Statement::int64(int i) const {
  if (column_type(i) != SQLITE_INTEGER) return tl::unexpected(type_error(i));
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, i));
}

SqlResult<std::optional<int64_t>> Statement::opt_int64(int i) const {
  if (is_null(i)) return std::optional<int64_t>();
  auto value = int64(i);
  if (!value) return tl::unexpected(value.error());
  return std::optional<int64_t>(*value);
}

// 0 is false and any other integer, such as 2 or -1, is true; NULL and other types fail in
// int64().
SqlResult<bool> Statement::boolean(int i) const {
  auto value = int64(i);
  if (!value) return tl::unexpected(value.error());
  return *value != 0;
}

SqlResult<std::vector<uint8_t>> Statement::blob(int i) const {
  int type = column_type(i);
  if (type != SQLITE_BLOB && type != SQLITE_TEXT) return tl::unexpected(type_error(i));
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, i));
  int size = sqlite3_column_bytes(stmt_, i);
  // SQLite returns a null pointer for a blob of length zero, so that case is an empty vector and
  // not an error.
  if (data == nullptr || size <= 0) return std::vector<uint8_t>();
  return std::vector<uint8_t>(data, data + size);
}

// ---- Statement cache ----

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : cache_(std::move(other.cache_)),
      slot_(std::exchange(other.slot_, nullptr)),
      owned_(std::move(other.owned_)),
      stmt_(std::exchange(other.stmt_, nullptr)) {
  // An own statement lives inside the object, so the pointer taken from `other` still aims at its
  // emptied member and must be turned to this one. A slot's statement stays where it is in the
  // cache.
  if (slot_ == nullptr && stmt_ != nullptr) stmt_ = &owned_;
}

CachedStatement::~CachedStatement() {
  if (slot_ == nullptr) return;  // an own statement, or moved from
  // The reset comes first because take_back() may erase the entry. It also ends a read left
  // halfway, which would otherwise keep its read transaction open while the statement lies in the
  // cache.
  slot_->stmt.reset();
  cache_->take_back(slot_);
}

// One statement has one cursor and one set of bindings, so it is never lent twice at a time.
// Dropped entries are refused by the same test, since they stay marked as lent until they are
// erased.
StatementCache::Entry* StatementCache::lend(std::string_view sql) {
  const auto it = entries_.find(sql);
  if (it == entries_.end() || it->second.lent) return nullptr;
  it->second.lent = true;
  return &it->second;
}

StatementCache::Entry* StatementCache::keep(std::string_view sql, Statement& stmt) {
  // Lent entries survive this: with 64 kept and 3 of them lent, 3 remain and the new one makes 4.
  if (entries_.size() >= kCapacity) clear();
  auto [it, inserted] = entries_.try_emplace(std::string(sql));
  if (!inserted) return nullptr;  // a lent one (dropped or not) holds the place
  // Moved only once the place is won, so that after a nullptr the caller still has a usable
  // statement.
  it->second.stmt = std::move(stmt);
  it->second.lent = true;
  // The address stays good while other entries come and go, as unordered_map does not move its
  // elements when it rehashes.
  return &it->second;
}

void StatementCache::take_back(Entry* entry) {
  entry->lent = false;
  if (!entry->dropped) return;
  // An entry does not know its SQL text, so it is found by address. Erasing it finalises the
  // statement, and the pointer is dead afterwards.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (&it->second == entry) {
      entries_.erase(it);
      return;
    }
  }
}

void StatementCache::clear() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // A CachedStatement still points into a lent entry, so it is only marked here and take_back()
    // erases it later.
    if (it->second.lent) {
      it->second.dropped = true;
      ++it;
    } else {
      it = entries_.erase(it);
    }
  }
}

// ---- Connection ----

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() {
  close();
}

void Connection::close() {
  // Statements still lent out are finalised when they come back; until then
  // sqlite3_close_v2 keeps the handle alive for them.
  if (cache_) cache_->clear();
  // Gives up the connection's share only; statements still lent hold theirs, and the cache goes
  // with the last of them.
  cache_.reset();
  if (db_ != nullptr) {
    checkpoint_large_wal_at_close(db_);
    sqlite3_close_v2(db_);
  }
  db_ = nullptr;
}

SqliteError Connection::last_error(int rc) const {
  if (db_ == nullptr) return SqliteError{rc, sqlite3_errstr(rc)};
  int code = sqlite3_extended_errcode(db_);
  if ((code & 0xff) != (rc & 0xff)) code = rc;
  return SqliteError{code, sqlite3_errmsg(db_)};
}

SqlResult<Connection> Connection::open(std::string_view path, int flags) {
  // SQLite reads the path as a C string and would stop at the NUL: "a.db", NUL, "x" would open
  // "a.db".
  if (path.find('\0') != std::string_view::npos) {
    return sql_err(SQLITE_MISUSE,
                   "path contains a NUL byte: " + std::string(path.substr(0, path.find('\0'))));
  }
  // Every page cache (each connection's, and each of the transient tables
  // a statement may build) gets its pages as it reads them, not a bulk of
  // twenty made up front: a short-lived process would otherwise write into
  // memory it never uses, once for every cache. Set once, before the first
  // connection initialises the library.
  static const bool configured = [] {
    (void)sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    // sqlite3_config is refused once the library is initialised. The result is ignored because the
    // setting only saves memory.
    return true;
  }();
  (void)configured;
  sqlite3* raw = nullptr;
  std::string owned(path);
  int rc = sqlite3_open_v2(owned.c_str(), &raw, flags, nullptr);
  // Wrapped before rc is checked, since a failed open usually still yields a handle that must be
  // closed. The error below is built while that handle is open, because its message belongs to it.
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    SqliteError error = raw != nullptr ? conn.last_error(rc) : SqliteError{rc, sqlite3_errstr(rc)};
    return tl::unexpected(std::move(error));
  }
  // From here on calls may return extended codes themselves, which is why the last_error methods
  // mask both sides before comparing.
  sqlite3_extended_result_codes(raw, 1);
  return conn;
}

// Stops at the first failing statement; without a surrounding transaction the ones before it stay
// in effect.
SqlResult<void> Connection::exec(std::string_view sql) {
  std::string owned(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string text = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  int code = sqlite3_extended_errcode(db_);
  if ((code & 0xff) != (rc & 0xff)) code = rc;
  return sql_err(code, std::move(text));
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return tl::unexpected(last_error(rc));
  // Owned before the checks below, so that their error returns finalise it.
  Statement result(db_, stmt);
  if (tail != nullptr) {
    std::string_view rest(tail, sql.data() + sql.size() - tail);
    // "SELECT 1; " passes, as only a blank is left over. "SELECT 1; SELECT 2" fails, and so does a
    // comment after the semicolon.
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
      return sql_err(SQLITE_MISUSE, "Multiple statements provided");
    }
  }
  // SQLite reports success with no statement for text that is empty or only a comment.
  if (stmt == nullptr) return sql_err(SQLITE_MISUSE, "empty statement");
  return result;
}

SqlResult<CachedStatement> Connection::prepare_cached(std::string_view sql) {
  if (!cache_) cache_ = std::make_shared<StatementCache>();
  if (auto* entry = cache_->lend(sql)) return CachedStatement(cache_, entry);
  auto prepared = prepare(sql);
  if (!prepared) return tl::unexpected(prepared.error());
  if (auto* entry = cache_->keep(sql, *prepared)) return CachedStatement(cache_, entry);
  // The same text is lent out at the moment, as in nested loops over one query, so this caller
  // gets a statement that is finalised after use.
  return CachedStatement(std::move(*prepared));
}

int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}
// False while a transaction or an outermost savepoint is open; both rollback() methods rely on it
// to see whether SQLite has already ended the transaction.
bool Connection::is_autocommit() const {
  return sqlite3_get_autocommit(db_) != 0;
}

// ---- Transaction ----

SqlResult<Transaction> Transaction::begin_relaxed(Connection& conn) {
  // Must come before BEGIN, since SQLite does not take the setting inside a transaction.
  const auto previous = relax_commits(conn);
  auto begun = begin(conn);
  if (!begun) {
    // No Transaction exists to put the level back later, so it is done here.
    if (previous) restore_commits(conn, *previous);
    return begun;
  }
  begun->restore_level_ = previous;
  return begun;
}

// `kind` goes into the SQL as it stands: "IMMEDIATE" gives "BEGIN IMMEDIATE", and an empty one
// plain "BEGIN".
SqlResult<Transaction> Transaction::begin(Connection& conn, std::string_view kind) {
  std::string sql = "BEGIN";
  if (!kind.empty()) {
    sql += ' ';
    sql.append(kind);
  }
  if (auto started = conn.exec(sql); !started) return tl::unexpected(started.error());
  return Transaction(&conn);
}

Transaction::~Transaction() {
  rollback();
}

SqlResult<void> Transaction::commit() {
  if (conn_ == nullptr) return sql_err(SQLITE_MISUSE, "transaction already finished");
  auto done = conn_->exec("COMMIT");
  if (!done) {
    // A failed COMMIT may leave the transaction open; roll it back so the
    // connection returns to autocommit.
    rollback();
    return done;
  }
  // Only after COMMIT, when SQLite takes the setting again, and before conn_ is cleared, because
  // restore_level() needs it.
  restore_level();
  conn_ = nullptr;
  return {};
}

// Does nothing after a commit or an earlier rollback, so the destructor can always call it. SQLite
// may have rolled back by itself after a serious error; then ROLLBACK is skipped but the level is
// still restored.
void Transaction::rollback() {
  if (conn_ == nullptr) return;
  if (!conn_->is_autocommit()) (void)conn_->exec("ROLLBACK");
  restore_level();
  conn_ = nullptr;
}

void Transaction::restore_level() {
  // The exchange empties the member, so the level is put back once at most.
  if (restore_level_) restore_commits(*conn_, *std::exchange(restore_level_, std::nullopt));
}

// ---- RelaxedCommits ----

RelaxedCommits::RelaxedCommits(Connection& conn) : conn_(conn), previous_(relax_commits(conn)) {}

RelaxedCommits::~RelaxedCommits() {
  // SQLite must be outside a transaction for this to take effect, so transactions begun during the
  // object's life have to end before it does.
  if (previous_) restore_commits(conn_, *previous_);
}

// ---- Savepoint ----

SqlResult<Savepoint> Savepoint::begin(Connection& conn, std::string_view name) {
  // The name is used unquoted here and again in RELEASE and ROLLBACK TO, so it must be a plain SQL
  // identifier.
  std::string sql = "SAVEPOINT ";
  sql.append(name);
  if (auto set = conn.exec(sql); !set) return tl::unexpected(set.error());
  return Savepoint(&conn, std::string(name));
}

Savepoint::~Savepoint() {
  rollback();
}

SqlResult<void> Savepoint::release() {
  if (conn_ == nullptr) return sql_err(SQLITE_MISUSE, "savepoint already finished");
  auto done = conn_->exec("RELEASE " + name_);
  if (!done) {
    rollback();
    return done;
  }
  conn_ = nullptr;
  return {};
}

// ROLLBACK TO undoes the statements but leaves the savepoint standing; the RELEASE after it
// removes it and, for an outermost one, ends the transaction. Both act on the innermost savepoint
// of the name, so nested ones sharing a name must end from the inside out.
void Savepoint::rollback() {
  if (conn_ == nullptr) return;
  // The database may have ended the transaction already (a full disk, an
  // I/O error): then there is nothing to take back.
  if (!conn_->is_autocommit()) {
    (void)conn_->exec("ROLLBACK TO " + name_);
    (void)conn_->exec("RELEASE " + name_);
  }
  conn_ = nullptr;
}

}  // namespace tarnix::db
