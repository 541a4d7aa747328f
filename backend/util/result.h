// Result<T>: a value or a human-readable error text.
//
// Every fallible backend operation returns Result<T>; the error text travels
// unchanged to the interface, so it is written in the system's own words.
// No exceptions cross module boundaries.
//
// A Result must not be dropped unseen: the compiler warns (an error in this
// build) when a call's Result is ignored. Where ignoring a failure is the
// intent, say so with `(void)` and a comment on why it may fail silently.
#pragma once

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace tarnix {

// A tl::expected<T, std::string> in every way, but a type of its own so that
// it can carry [[nodiscard]].
template <class T>
class [[nodiscard]] Result : public tl::expected<T, std::string> {
 public:
  using Base = tl::expected<T, std::string>;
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
  return static_cast<const tl::expected<T, std::string>&>(a) ==
         static_cast<const tl::expected<U, std::string>&>(b);
}

// The error side of a Result: `return Err("目录不存在：" + path);`
inline tl::unexpected<std::string> Err(std::string text) {
  return tl::unexpected<std::string>(std::move(text));
}

// Ok() for Result<void>.
inline Result<void> Ok() {
  return {};
}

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
