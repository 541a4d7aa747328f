// Result<T>: a value or an error: its kind, which callers test instead of
// the text; a code the interface knows it by (or none); its text,
// human-readable; and the details the code's message is filled in with.
//
// Every fallible backend operation returns Result<T>. An IPC rejection
// carries the error whole ({kind, code, message, details}): the interface
// picks the message for a code in the reader's language and shows the text
// of an error without one. No exceptions cross module boundaries.
//
// A Result must not be dropped unseen: the compiler warns (an error in this
// build) when a call's Result is ignored. Where ignoring a failure is the
// intent, say so with `(void)` and a comment on why it may fail silently.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>
#include <vector>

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

// A detail of the list that no message shows (util/error_codes.def): to the
// backend, a detail like any other.
#define TARNIX_CARRIED(name) name

// The codes of errors the interface knows (util/error_codes.def).
enum class ErrorCode : std::uint16_t {
  None,  // an error the interface shows by its text
#define TARNIX_ERROR_CODE(name, wire, kind, ...) name,
#include "util/error_codes.def"
#undef TARNIX_ERROR_CODE
};

// What the list says of a code.
struct ErrorCodeInfo {
  std::string_view wire;                      // the code's name on the wire ("" for None)
  ErrorKind kind;                             // the kind its errors have
  std::span<const std::string_view> details;  // its details' names, in order
};

namespace error_code_details {
// Each code's detail names, an empty name closing the list.
#define TARNIX_ERROR_CODE(name, wire, kind, ...) \
  inline constexpr std::string_view name[] = {__VA_ARGS__ __VA_OPT__(, ) ""};
#include "util/error_codes.def"
#undef TARNIX_ERROR_CODE
}  // namespace error_code_details

inline const ErrorCodeInfo& error_code_info(ErrorCode code) {
  static const ErrorCodeInfo infos[] = {
      {"", ErrorKind::Other, {}},
#define TARNIX_ERROR_CODE(name, wire, kind, ...) \
  {wire, ErrorKind::kind,                        \
   std::span(error_code_details::name, std::size(error_code_details::name) - 1)},
#include "util/error_codes.def"
#undef TARNIX_ERROR_CODE
  };
  return infos[static_cast<std::size_t>(code)];
}

// Every code but None, in the list's order.
inline std::span<const ErrorCode> all_error_codes() {
  static const ErrorCode codes[] = {
#define TARNIX_ERROR_CODE(name, wire, kind, ...) ErrorCode::name,
#include "util/error_codes.def"
#undef TARNIX_ERROR_CODE
  };
  return codes;
}

// A kind's name on the wire: "other", "not_found", "refused", "conflict",
// "io", "invalid_input", "interrupted".
inline std::string_view error_kind_wire(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Other:
      return "other";
    case ErrorKind::NotFound:
      return "not_found";
    case ErrorKind::Refused:
      return "refused";
    case ErrorKind::Conflict:
      return "conflict";
    case ErrorKind::Io:
      return "io";
    case ErrorKind::InvalidInput:
      return "invalid_input";
    case ErrorKind::Interrupted:
      return "interrupted";
  }
  return "other";
}

// The values a coded error's message is filled in with, by name, in the
// order the code's list entry names them.
using ErrorDetails = std::vector<std::pair<std::string, std::string>>;

// The error side of a Result. Its text is what an error without a code
// shows and what logs and ipc-call print; a coded error's text is its
// code's zh-CN message filled in with its details.
//
// An Error is not a string: a new text built around one takes its text()
// and is a new error (kind Other unless its maker says otherwise);
// with_context() puts words before the text and keeps everything else.
// Passing an Error on whole (TARNIX_TRY, Err(std::move(r).error())) keeps
// its kind, code and details.
class Error {
 public:
  Error() = default;
  // An error known by its text alone (kind Other, no code): what an
  // internal failure the interface has no words for is. Never made from a
  // text without saying so, so that a failure a user meets is written
  // with its code.
  explicit Error(std::string text) : text_(std::move(text)) {}
  explicit Error(const char* text) : text_(text) {}
  Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  // A coded error: its kind is the code's, its details are named as the
  // code's list entry names them.
  Error(ErrorCode code, ErrorDetails details, std::string text)
      : kind_(error_code_info(code).kind),
        code_(code),
        text_(std::move(text)),
        details_(std::move(details)) {
    assert(details_names_match());
  }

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
  ErrorCode code() const { return code_; }
  const std::string& text() const { return text_; }
  const ErrorDetails& details() const { return details_; }
  // The detail called `name` ("" when there is none).
  const std::string& detail(std::string_view name) const {
    static const std::string none;
    for (const auto& [key, value] : details_)
      if (key == name) return value;
    return none;
  }
  // The system's error number of an Io error; 0 for any other.
  int sys_errno() const { return sys_errno_; }
  // The system's reason of an Io error; the whole text for any other.
  const std::string& reason() const { return kind_ == ErrorKind::Io ? reason_ : text_; }

  // The same error carrying a failed system call's error number and the
  // system's own words for it, as an Io error does: a coded failure of a
  // file operation, still tested and reworded like the call's own.
  Error with_system_error(int sys_errno, std::string reason) && {
    sys_errno_ = sys_errno;
    reason_ = std::move(reason);
    return std::move(*this);
  }

  // The same error, its text preceded by `context` ("同步失败: " + text).
  // Its code stays: the interface shows the code's message, logs and
  // ipc-call the longer text.
  Error with_context(std::string_view context) const& {
    Error out = *this;
    out.text_.insert(0, context);
    return out;
  }
  Error with_context(std::string_view context) && {
    text_.insert(0, context);
    return std::move(*this);
  }
  // The same error with a detail its code does not name: something the
  // failure left behind that the interface words as a sentence of its own
  // after the code's message (errors.backendAdded.<name>, filled in with
  // the value). `sentence` is that sentence in zh-CN, filled in; it follows
  // the text. Its code and the code's details stay.
  Error with_added_detail(std::string name, std::string value, std::string_view sentence) && {
    text_ += sentence;
    details_.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }
  // The same error with another text (its kind and system error kept), no
  // longer coded: for a caller that writes its own words for it.
  Error with_text(std::string text) const {
    Error out(kind_, std::move(text));
    out.sys_errno_ = sys_errno_;
    out.reason_ = reason_;
    return out;
  }

  // Two errors are equal when they are the same failure in every part: kind,
  // code, details, system error and text. An error never equals a text:
  // callers judge a failure by its code (or kind), not by its words.
  friend bool operator==(const Error& a, const Error& b) = default;
  friend std::ostream& operator<<(std::ostream& out, const Error& error) {
    return out << error.text_;
  }
  // Test failures show the text.
  friend void PrintTo(const Error& error, std::ostream* out) { *out << error.text_; }

 private:
  bool details_names_match() const {
    const auto& names = error_code_info(code_).details;
    if (names.size() != details_.size()) return false;
    std::size_t i = 0;
    for (std::string_view name : names)
      if (details_[i++].first != name) return false;
    return true;
  }

  ErrorKind kind_ = ErrorKind::Other;
  ErrorCode code_ = ErrorCode::None;
  int sys_errno_ = 0;
  std::string text_;
  std::string reason_;
  ErrorDetails details_;
};

static_assert(!std::is_convertible_v<std::string, Error> &&
                  !std::is_convertible_v<const char*, Error> &&
                  !std::is_convertible_v<std::string_view, Error>,
              "a text becomes an Error only explicitly: Error(text), Err(text) or a coded error");
namespace result_detail {
template <class A, class B>
concept ComparesEqual = requires(const A& a, const B& b) {
  a == b;
};
}  // namespace result_detail
static_assert(!result_detail::ComparesEqual<Error, std::string_view> &&
                  !result_detail::ComparesEqual<Error, std::string> &&
                  !result_detail::ComparesEqual<Error, const char*>,
              "an Error is judged by its code, never compared with a text");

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
// A coded error: `return Err(ErrorCode::InstallCollision, {{"id", id}}, text);`.
inline tl::unexpected<Error> Err(ErrorCode code, ErrorDetails details, std::string text) {
  return tl::unexpected<Error>(Error(code, std::move(details), std::move(text)));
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
