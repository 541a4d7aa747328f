// A small RAII wrapper over the SQLite C API.
//
// Connection owns one sqlite3 handle; Statement owns one prepared statement.
// Every failure is an SqliteError carrying SQLite's (extended) result code
// and a message; the messages for reading rows follow one fixed wording:
//   no row where one is required  "Query returned no rows"
//   NULL or wrong type in a column  "Invalid column type {Null|Integer|Real|Text|Blob} at index:
//   {i}, name: {name}" a value that does not convert   "Conversion error from type {Type} at index:
//   {i}, {reason}"
// The wrapper is not thread-safe: the caller serialises all use of one
// connection (DbState's lock does that for the application's connection).
//
// Statements that run again and again (per row of a loop, per command) are
// taken from a per-connection cache with prepare_cached(), which compiles
// each SQL text once and hands back a reset statement afterwards.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnix::db {

struct SqliteError {
  int code = SQLITE_ERROR;  // extended result code; SQLITE_DONE for "no rows"
  std::string message;

  // The primary result code (SQLITE_CONSTRAINT for every constraint failure).
  int primary() const { return code & 0xff; }
};

// A value or the SQLite error; like Result, not to be dropped unseen.
template <class T>
class [[nodiscard]] SqlResult : public tl::expected<T, SqliteError> {
 public:
  using Base = tl::expected<T, SqliteError>;
  using Base::Base;
  SqlResult() = default;
  SqlResult(const Base& other) : Base(other) {}
  SqlResult(Base&& other) : Base(std::move(other)) {}
};

inline tl::unexpected<SqliteError> sql_err(int code, std::string message) {
  return tl::unexpected<SqliteError>(SqliteError{code, std::move(message)});
}

// The error a required-row query gives when the statement yields no row.
SqliteError no_rows_error();
// A conversion failure of column `index` whose stored type is `type_name`.
SqliteError conversion_error(std::string_view type_name, int index, std::string_view reason);

// NULL marker for Statement::bind.
struct Null {};

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds parameter `index` (1-based, as ?1, ?2 ...). Strings are bound as
  // UTF-8 text and copied; an empty optional binds NULL.
  SqlResult<void> bind(int index, std::string_view text);
  SqlResult<void> bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  SqlResult<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  SqlResult<void> bind(int index, int64_t value);
  SqlResult<void> bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  SqlResult<void> bind(int index, double value);
  SqlResult<void> bind(int index, Null);
  SqlResult<void> bind(int index, const std::optional<std::string>& text);
  SqlResult<void> bind(int index, const std::optional<int64_t>& value);
  SqlResult<void> bind_blob(int index, const void* data, size_t size);

  // Binds every argument in order to ?1, ?2, ...
  template <class... Args>
  SqlResult<void> bind_all(const Args&... args) {
    int index = 0;
    SqlResult<void> result;
    ((result ? (result = bind(++index, args), 0) : 0), ...);
    return result;
  }

  // Advances: true when a row is ready, false when the statement is done.
  SqlResult<bool> step();
  // Steps to completion, ignoring rows; for INSERT / UPDATE / DELETE.
  SqlResult<void> run();
  // Clears the result state and the bindings so the statement can run again.
  void reset();

  int column_count() const;
  int column_type(int i) const;  // SQLITE_NULL, SQLITE_INTEGER, ...
  bool is_null(int i) const { return column_type(i) == SQLITE_NULL; }
  std::string column_name(int i) const;

  // Typed reads of the current row. Plain reads fail on NULL with the
  // invalid-column-type error; optional reads give nullopt for NULL.
  SqlResult<std::string> text(int i) const;
  SqlResult<std::optional<std::string>> opt_text(int i) const;
  SqlResult<int64_t> int64(int i) const;
  SqlResult<std::optional<int64_t>> opt_int64(int i) const;
  SqlResult<bool> boolean(int i) const;
  SqlResult<std::vector<uint8_t>> blob(int i) const;

  // The invalid-column-type error for column i of the current row.
  SqliteError type_error(int i) const;
  // Type name of the stored value in the wording of the errors above.
  std::string_view type_name(int i) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  SqliteError last_error(int rc) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// The prepared statements of one connection, by SQL text. A statement
// stays in the cache while it is lent; the same text asked for again
// meanwhile gets a statement of its own, not kept. Not thread-safe, like
// the connection.
class StatementCache {
 public:
  // The most statements kept; keeping one more first drops every
  // statement not lent out.
  static constexpr std::size_t kCapacity = 64;

  // The number of statements kept, lent ones included.
  std::size_t size() const { return entries_.size(); }

 private:
  friend class Connection;
  friend class CachedStatement;

  struct Entry {
    Statement stmt;
    bool lent = false;
    bool dropped = false;  // the cache was emptied while it was lent
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  using Entries = std::unordered_map<std::string, Entry, Hash, std::equal_to<>>;

  // The kept statement for `sql`, now lent; nullptr when there is none or
  // it is lent already.
  Entry* lend(std::string_view sql);
  // Keeps `stmt` for `sql`, lent (taking it out of `stmt`); nullptr, with
  // `stmt` left as it was, when a lent statement holds the place.
  Entry* keep(std::string_view sql, Statement& stmt);
  // Takes back a statement lent from `entry`.
  void take_back(Entry* entry);
  // Finalises every statement not lent; lent ones go when they come back.
  void clear();

  Entries entries_;
};

// A statement lent by its connection's cache (Connection::prepare_cached).
// Used like a Statement through * and ->; when it goes out of scope it is
// reset, its bindings are cleared and it is back in the cache.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement& operator*() { return *stmt_; }
  Statement* operator->() { return stmt_; }

 private:
  friend class Connection;
  // A statement kept in `cache` at `slot`, or, with no slot, one of its own
  // (`owned`) that is finalised afterwards.
  CachedStatement(std::shared_ptr<StatementCache> cache, StatementCache::Entry* slot)
      : cache_(std::move(cache)), slot_(slot), stmt_(&slot->stmt) {}
  explicit CachedStatement(Statement owned) : owned_(std::move(owned)), stmt_(&owned_) {}

  std::shared_ptr<StatementCache> cache_;
  StatementCache::Entry* slot_ = nullptr;
  Statement owned_;
  Statement* stmt_ = nullptr;
};

class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens `path` with the given sqlite3_open_v2 flags. A path holding a NUL
  // byte is refused before SQLite sees it.
  static SqlResult<Connection> open(std::string_view path, int flags);

  // Runs a batch of statements (no parameters, rows ignored).
  SqlResult<void> exec(std::string_view sql);
  // Prepares one statement; trailing text after the first statement is an error.
  SqlResult<Statement> prepare(std::string_view sql);
  // The same statement taken from this connection's cache, prepared only
  // the first time `sql` is asked for (or when it is lent already, or
  // after the cache was emptied). Errors as prepare(); a statement that
  // fails to prepare is not cached.
  SqlResult<CachedStatement> prepare_cached(std::string_view sql);
  // The number of statements the cache holds now, lent ones included.
  std::size_t cached_statement_count() const { return cache_ ? cache_->size() : 0; }

  // Convenience: prepare, bind, run.
  template <class... Args>
  SqlResult<void> execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return tl::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(args...); !bound) return bound;
    return stmt->run();
  }
  // The same through the statement cache.
  template <class... Args>
  SqlResult<void> execute_cached(std::string_view sql, const Args&... args) {
    auto stmt = prepare_cached(sql);
    if (!stmt) return tl::unexpected(stmt.error());
    if (auto bound = (*stmt)->bind_all(args...); !bound) return bound;
    return (*stmt)->run();
  }

  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t changes() const;
  bool is_autocommit() const;
  bool is_open() const { return db_ != nullptr; }
  sqlite3* raw() const { return db_; }

  SqliteError last_error(int rc) const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  // Finalises the cached statements and closes the handle.
  void close();

  sqlite3* db_ = nullptr;
  // Shared with the statements lent out, so that one returned after the
  // connection moved or closed still finds it.
  std::shared_ptr<StatementCache> cache_;
};

// A transaction that rolls back unless committed. begin() runs
// "BEGIN <kind>" (kind "", "DEFERRED" or "IMMEDIATE"). begin_relaxed()
// opens one whose commit does not wait for the disk, as under
// RelaxedCommits below; the connection's previous setting is back once the
// transaction has ended (committed or rolled back).
class Transaction {
 public:
  static SqlResult<Transaction> begin(Connection& conn, std::string_view kind = "");
  static SqlResult<Transaction> begin_relaxed(Connection& conn);
  Transaction(Transaction&& other) noexcept
      : conn_(other.conn_), restore_level_(other.restore_level_) {
    other.conn_ = nullptr;
    other.restore_level_.reset();
  }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  SqlResult<void> commit();
  // Rolls back now; errors of the ROLLBACK itself are ignored.
  void rollback();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  void restore_level();
  Connection* conn_;
  // The synchronous level to put back after the end (begin_relaxed).
  std::optional<std::int64_t> restore_level_;
};

// For its length the connection commits with synchronous=NORMAL: in WAL
// mode a commit then does not wait for the disk (the next commit that does,
// or the next checkpoint, takes it along) and the database stays
// consistent; a power cut can only forget the last such commits. For writes
// that protect no promise of their own: what the next run derives again,
// or closes again from a journal row left pending. The previous setting is
// restored when the object ends. SQLite takes the setting only outside a
// transaction: made while one is open, the object changes nothing (a
// transaction to be relaxed is opened with Transaction::begin_relaxed).
class RelaxedCommits {
 public:
  explicit RelaxedCommits(Connection& conn);
  ~RelaxedCommits();
  RelaxedCommits(const RelaxedCommits&) = delete;
  RelaxedCommits& operator=(const RelaxedCommits&) = delete;

 private:
  Connection& conn_;
  std::optional<std::int64_t> previous_;
};

// A named savepoint: the statements after begin() are kept by release() and
// taken back by rollback() or by the end of the object without either.
// Without a transaction open it is one of its own (release() commits it);
// inside one it joins it, so that a part of a larger transaction can fail
// alone. Names need not be unique: the innermost one of a name is meant.
class Savepoint {
 public:
  static SqlResult<Savepoint> begin(Connection& conn, std::string_view name);
  Savepoint(Savepoint&& other) noexcept : conn_(other.conn_), name_(std::move(other.name_)) {
    other.conn_ = nullptr;
  }
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  ~Savepoint();

  // Keeps the statements (commits them when the savepoint is outermost). A
  // failed release is taken back.
  SqlResult<void> release();
  // Takes the statements back now; errors of the roll back are ignored.
  void rollback();

 private:
  Savepoint(Connection* conn, std::string name) : conn_(conn), name_(std::move(name)) {}
  Connection* conn_;
  std::string name_;
};

}  // namespace tarnix::db
