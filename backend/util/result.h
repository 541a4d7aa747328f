// Result<T>: a value or an error: the error's text, human-readable, and its
// kind, which callers test instead of the text.
//
// Every fallible backend operation returns Result<T>; the error text travels
// unchanged to the interface, so it is written in the system's own words.
// The kind stays in the backend: an IPC answer is the text alone. No
// exceptions cross module boundaries.
//
// A Result must not be dropped unseen: the compiler warns (an error in this
// build) when a call's Result is ignored. Where ignoring a failure is the
// intent, say so with `(void)` and a comment on why it may fail silently.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace tarnix {

// What kind of failure an Error is, for callers that act on it.
enum class ErrorKind : std::uint8_t {
  Other,         // none of the below
  NotFound,      // what was asked for does not exist
  Refused,       // the request is understood but not allowed (a limit, a rule)
  Conflict,      // the state changed or is held by someone else (a lock, a name)
  Io,            // a system call failed: sys_errno() says which way
  InvalidInput,  // the input is malformed or damaged
  Interrupted,   // the work stopped before its end (a task that threw)
};

// The error side of a Result: its text, which is what the user reads (and
// what an IPC rejection carries), with a kind beside it.
//
// An Error is a std::string (its text), so it is shown, joined and compared
// as one. Building a new text from it ("无法读取: " + error) gives a plain
// string: a wrapped error has kind Other unless its maker says otherwise.
// Passing an Error on whole (TARNIX_TRY, Err(std::move(r).error())) keeps
// its kind.
class Error : public std::string {
 public:
  Error() = default;
  Error(std::string text)  // NOLINT(google-explicit-constructor): Err("...") stays kind Other
      : std::string(std::move(text)) {}
  Error(const char* text)  // NOLINT(google-explicit-constructor)
      : std::string(text) {}
  Error(ErrorKind kind, std::string text) : std::string(std::move(text)), kind_(kind) {}

  // A failed system call: kind Io with its error number. `reason` is the
  // system's own words for it ("No such file or directory (os error 2)"),
  // the part of `text` a caller writing its own message around it keeps.
  static Error io(int sys_errno, std::string text, std::string reason) {
    Error error(ErrorKind::Io, std::move(text));
    error.sys_errno_ = sys_errno;
    error.reason_ = std::move(reason);
    return error;
  }

  ErrorKind kind() const { return kind_; }
  // The system's error number of an Io error; 0 for any other.
  int sys_errno() const { return sys_errno_; }
  // The system's reason of an Io error; the whole text for any other.
  const std::string& reason() const { return kind_ == ErrorKind::Io ? reason_ : text(); }
  const std::string& text() const { return *this; }

  // Test failures show the text.
  friend void PrintTo(const Error& error, std::ostream* out) { *out << error.text(); }

 private:
  ErrorKind kind_ = ErrorKind::Other;
  int sys_errno_ = 0;
  std::string reason_;
};

// A tl::expected<T, Error> in every way, but a type of its own so that it
// can carry [[nodiscard]].
template <class T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
 public:
  using Base = tl::expected<T, Error>;
  using Base::Base;
  Result() = default;
  // What tl::expected's own operations (map, and_then, ...) answer.
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

// Two Results compare as their tl::expected forms (an exact match, so that
// the comparison is not ambiguous between tl's two operand orders).
template <class T, class U>
bool operator==(const Result<T>& a, const Result<U>& b) {
  return static_cast<const tl::expected<T, Error>&>(a) ==
         static_cast<const tl::expected<U, Error>&>(b);
}

// The error side of a Result: `return Err("目录不存在：" + path);` (kind
// Other), or with its kind: `return Err(ErrorKind::NotFound, "…");`.
inline tl::unexpected<Error> Err(std::string text) {
  return tl::unexpected<Error>(Error(std::move(text)));
}
inline tl::unexpected<Error> Err(const char* text) {
  return tl::unexpected<Error>(Error(text));
}
inline tl::unexpected<Error> Err(ErrorKind kind, std::string text) {
  return tl::unexpected<Error>(Error(kind, std::move(text)));
}
// An error passed on whole, its kind kept.
inline tl::unexpected<Error> Err(Error error) {
  return tl::unexpected<Error>(std::move(error));
}
// A failed system call (Error::io).
inline tl::unexpected<Error> IoErr(int sys_errno, std::string text, std::string reason) {
  return tl::unexpected<Error>(Error::io(sys_errno, std::move(text), std::move(reason)));
}

// Ok() for Result<void>.
inline Result<void> Ok() {
  return {};
}

// A value or the error number of the system call that failed: for the
// file-system helpers below the seam, whose callers write the text.
template <class T>
class [[nodiscard]] SysResult : public tl::expected<T, int> {
 public:
  using Base = tl::expected<T, int>;
  using Base::Base;
  SysResult() = default;
  SysResult(const Base& other) : Base(other) {}
  SysResult(Base&& other) : Base(std::move(other)) {}
};

}  // namespace tarnix

#define TARNIX_CONCAT_INNER(a, b) a##b
#define TARNIX_CONCAT(a, b) TARNIX_CONCAT_INNER(a, b)

// TARNIX_TRY(auto x, expr): evaluate expr (any tl::expected); on error return
// the error from the enclosing function (converted to its error type, e.g.
// SqliteError into DbError), otherwise bind the value to x.
#define TARNIX_TRY(decl, expr) TARNIX_TRY_IMPL(decl, expr, TARNIX_CONCAT(tarnix_try_, __LINE__))
#define TARNIX_TRY_IMPL(decl, expr, tmp)                          \
  auto tmp = (expr);                                              \
  if (!tmp) return ::tl::make_unexpected(std::move(tmp).error()); \
  decl = std::move(*tmp)

// TARNIX_CHECK(expr): for Result<void>; on error return it.
#define TARNIX_CHECK(expr) TARNIX_CHECK_IMPL(expr, TARNIX_CONCAT(tarnix_chk_, __LINE__))
#define TARNIX_CHECK_IMPL(expr, tmp)                                \
  do {                                                              \
    auto tmp = (expr);                                              \
    if (!tmp) return ::tl::make_unexpected(std::move(tmp).error()); \
  } while (0)
