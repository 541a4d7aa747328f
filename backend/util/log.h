// The logging facade: one process-wide log on spdlog.
//
// Every record carries a target, the module path of its caller such as
// "tarnix_lib::library::deploy", and is written as one line
//
//   [2026-12-13T07:18:25.123Z][INFO][tarnix_lib::library::deploy] message
//
// with the time in UTC to the millisecond. Records go to standard output
// and, after init(), also to `log_dir/brevandor.log`. The level starts at
// Info. All functions are thread-safe and may be called at any time, during
// static destruction included (the log is never torn down).
//
//   log::info("tarnix_lib::library::deploy", "deployed {} to {}", log::id(id), path);
//
// A record is always one line: a line feed or carriage return inside a
// value is written as "\n" or "\r". In the log file each record line is
// followed by its shape line, which says where each value stands in the
// record line and what kind of value it is, so that what the record says
// can be told from what it quotes (library/diagnostics/outgoing.h):
//
//   kShapeMark, then for each value in order: a blank (none before the
//   first), its kind's letter, its first byte's offset in the record line
//   (from 0), ',', its length in bytes; then "\n".
//
//   [2026-12-13T07:18:25.123Z][INFO][t] took 12 ms for /x
//   \x1fn48,2 p58,2
//
// The kind of a value is its type's: numbers and durations are Number, a
// std::filesystem::path is Path, the wrappers below say theirs, anything
// else (strings, errors, messages of other programs) is Text.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/result.h"

// An Error in a record is its text.
template <>
struct fmt::formatter<tarnix::Error> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const tarnix::Error& error, Context& context) const {
    return fmt::formatter<std::string_view>::format(error.text(), context);
  }
};

namespace tarnix::log {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

// The first byte of a shape line. No record line starts with it.
inline constexpr char kShapeMark = '\x1f';

// What a value in a record is, by the letter its shape line gives it.
enum class Kind : char {
  Number = 'n',   // a number, a count, a duration
  Id = 'i',       // one of the app's own ids: a row, request, operation, device id
  Name = 's',     // a skill's or agent tool's name or slug
  Code = 'c',     // an error code, a status, an enum's text
  Version = 'v',  // a version text
  Hash = 'h',     // a content digest, written as the digest it is
  Path = 'p',     // a file system path
  Text = 'x',     // anything else: an error's text, another program's words
};

// A value that says what kind it is; its text is written as given.
template <Kind K>
struct Kinded {
  static constexpr Kind kKind = K;
  std::string_view text;
};
inline Kinded<Kind::Id> id(std::string_view text) {
  return {text};
}
inline Kinded<Kind::Name> name(std::string_view text) {
  return {text};
}
inline Kinded<Kind::Code> code(std::string_view text) {
  return {text};
}
inline Kinded<Kind::Version> version(std::string_view text) {
  return {text};
}
inline Kinded<Kind::Hash> hash(std::string_view text) {
  return {text};
}
inline Kinded<Kind::Path> path(std::string_view text) {
  return {text};
}
template <class P>
requires std::is_same_v<P, std::filesystem::path>
inline Kinded<Kind::Path> path(const P& path) {
  return {path.native()};
}

// Adds the log file `log_dir/brevandor.log` to standard output as a
// destination, creating `log_dir` with missing parents. The directory is
// kept 0700 and the file 0600 (looser modes are set so), and neither is ever
// reached through a link (util/private_file.h). Records are appended to an
// existing file; when the file would grow past 40,000 bytes it is started
// afresh (one file kept). If the directory or file cannot be made, or a link
// or anything but a regular file is in the place of either, a warning is
// logged to standard output and logging goes on to standard output only. A
// later call replaces the file of an earlier one. Sets the level to Info.
void init(const std::filesystem::path& log_dir);

// Where console records go: standard output (the default), standard error
// (for tools whose standard output is their answer), or nowhere.
enum class Console { Stdout, Stderr, None };
void set_console(Console console);

// Records below `level` are dropped from then on (Off drops all).
void set_level(Level level);
Level level();

// Writes out everything buffered to every destination.
void flush();

namespace detail {

// Where one value stands in a message: its kind, first byte and length.
struct Span {
  Kind kind;
  std::size_t start;
  std::size_t size;
};

// A message being formatted and the places of its values.
struct Shaped {
  fmt::memory_buffer text;
  std::vector<Span> spans;
};

// True when a record of `level` would be written.
bool enabled(Level level);
// Writes one record whose message is already formatted; `spans` are
// offsets into `message`.
void write(Level level, std::string_view target, std::string_view message,
           const std::vector<Span>& spans = {});

template <class T>
struct IsDuration : std::false_type {};
template <class Rep, class Period>
struct IsDuration<std::chrono::duration<Rep, Period>> : std::true_type {};

template <class T>
constexpr Kind kind_of() {
  if constexpr (requires { T::kKind; }) {
    return T::kKind;
  } else if constexpr ((std::is_arithmetic_v<T> && !std::is_same_v<T, char>) ||
                       IsDuration<T>::value) {
    return Kind::Number;
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return Kind::Path;
  } else {
    return Kind::Text;
  }
}

// A value on its way into a Shaped message.
template <class T>
struct Marked {
  const T& value;
  Shaped* into;
};

// Appends `text` to `out`, a line feed or carriage return as "\n" or "\r".
void append_one_line(fmt::memory_buffer& out, std::string_view text);

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> format,
          Args&&... args) {
  if (!enabled(level)) return;
  Shaped shaped;
  try {
    fmt::vformat_to(fmt::appender(shaped.text), fmt::string_view(format),
                    fmt::make_format_args(Marked<std::decay_t<Args>>{args, &shaped}...));
  } catch (...) {
    return;  // a record that cannot be formatted is dropped; logging never throws
  }
  write(level, target, std::string_view(shaped.text.data(), shaped.text.size()), shaped.spans);
}
}  // namespace detail

// One record at the named level; `format` is an fmt format string checked at
// compile time against `args`. The message is formatted only when the level
// is enabled.
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::emit(Level::Trace, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::emit(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::emit(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::emit(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::emit(Level::Error, target, format, std::forward<Args>(args)...);
}

}  // namespace tarnix::log

// A kinded value is written as its text.
template <tarnix::log::Kind K>
struct fmt::formatter<tarnix::log::Kinded<K>> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const tarnix::log::Kinded<K>& value, Context& context) const {
    return fmt::formatter<std::string_view>::format(value.text, context);
  }
};

// A value as its own formatter writes it (with the record's format spec),
// made one line, its place noted in the message.
template <class T>
struct fmt::formatter<tarnix::log::detail::Marked<T>> {
  mutable fmt::formatter<T> inner;

  constexpr auto parse(fmt::format_parse_context& context) { return inner.parse(context); }

  auto format(const tarnix::log::detail::Marked<T>& marked, fmt::format_context& context) const {
    fmt::memory_buffer raw;
    fmt::format_context sub(fmt::appender(raw), context.args(), context.locale());
    inner.format(marked.value, sub);
    auto& shaped = *marked.into;
    const std::size_t start = shaped.text.size();
    tarnix::log::detail::append_one_line(shaped.text, std::string_view(raw.data(), raw.size()));
    shaped.spans.push_back({tarnix::log::detail::kind_of<T>(), start, shaped.text.size() - start});
    return context.out();
  }
};
