#include "util/log.h"

#include <fcntl.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "util/os_error.h"
#include "util/private_file.h"

namespace tarnix::log {
namespace {

constexpr std::string_view kTarget = "tarnix_lib::util::log";
constexpr std::size_t kMaxFileBytes = 40000;

std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    case spdlog::level::err:
      return "ERROR";
    case spdlog::level::critical:
      return "ERROR";
    default:
      return "OFF";
  }
}

// "%L" in spdlog is a single letter; this flag writes the full upper-case name.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string_view text = level_text(msg.level);
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  // The record's "logger name" (%n) is its target.
  const std::string pattern = "[%Y-%m-%dT%H:%M:%S.%eZ][%*][%n] %v";
  auto formatter =
      std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::utc);
  formatter->add_flag<LevelFlag>('*').set_pattern(pattern);
  return formatter;
}

// The places of the values of the record being written on this thread:
// every sink is called on the writing thread, the file sink reads them.
thread_local const std::vector<detail::Span>* tls_record_spans = nullptr;

// The shape line of a record line whose message starts at `message_at`.
void append_shape_line(spdlog::memory_buf_t& line, std::size_t message_at,
                       const std::vector<detail::Span>* spans) {
  line.push_back(kShapeMark);
  bool first = true;
  if (spans) {
    for (const detail::Span& span : *spans) {
      if (!first) line.push_back(' ');
      first = false;
      fmt::format_to(fmt::appender(line), "{}{},{}", static_cast<char>(span.kind),
                     message_at + span.start, span.size);
    }
  }
  line.push_back('\n');
}

// The log file: appended to through a descriptor opened without following a
// link (util/private_file.h), one write per record and its shape line. A
// record that would take the file past kMaxFileBytes empties it first (one
// file kept), as several processes appending to the same file may.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit LogFileSink(private_file::Fd fd) : fd_(std::move(fd)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // The record line ends in "\n" and its message just before it.
    const std::size_t message_at = line.size() - 1 - msg.payload.size();
    append_shape_line(line, message_at, tls_record_spans);
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0 && st.st_size > 0 &&
        static_cast<std::size_t>(st.st_size) + line.size() > kMaxFileBytes) {
      (void)::ftruncate(fd_.get(), 0);  // a file that cannot be emptied just grows
    }
    // A record that cannot be written is dropped; logging never fails.
    (void)private_file::write_all(fd_.get(), std::string_view(line.data(), line.size()));
  }
  void flush_() override {}  // every record is written at once

 private:
  private_file::Fd fd_;
};

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
    case Level::Off:
      break;
  }
  return spdlog::level::off;
}

// The process-wide log. Built on first use and never destroyed, so records
// written from static destructors and detached threads stay safe.
struct State {
  std::shared_ptr<spdlog::sinks::dist_sink_mt> destinations =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::sink> stdout_sink =
      std::make_shared<spdlog::sinks::stdout_sink_mt>();
  std::atomic<Level> level{Level::Info};
  std::mutex init_mu;  // serialises init()
  std::shared_ptr<spdlog::sinks::sink> file_sink;

  State() {
    stdout_sink->set_formatter(make_formatter());
    destinations->add_sink(stdout_sink);
    destinations->set_level(spdlog::level::trace);
  }
};

State& state() {
  static State* const instance = new State();
  return *instance;
}

}  // namespace

void init(const std::filesystem::path& log_dir) {
  State& s = state();
  std::lock_guard lock(s.init_mu);
  s.level.store(Level::Info);
  if (s.file_sink) {
    s.destinations->remove_sink(s.file_sink);
    s.file_sink.reset();
  }
  // The directory and the file are the app's own: private, and a link in
  // the place of either is refused (with a warning), never written through.
  auto dir = private_file::ensure_dir(log_dir);
  if (!dir) {
    warn(kTarget, "cannot create log directory {}: {}; logging to standard output only",
         log_dir.string(), os_error::description(dir.error()));
    return;
  }
  const std::filesystem::path file = log_dir / "brevandor.log";
  auto fd = private_file::open_private(*dir, "brevandor.log", O_WRONLY | O_APPEND | O_CREAT);
  if (!fd) {
    warn(kTarget, "cannot open log file {}: {}; logging to standard output only", file.string(),
         os_error::description(fd.error()));
    return;
  }
  auto sink = std::make_shared<LogFileSink>(std::move(*fd));
  sink->set_formatter(make_formatter());
  s.file_sink = sink;
  s.destinations->add_sink(sink);
}

void set_console(Console console) {
  State& s = state();
  std::lock_guard lock(s.init_mu);
  s.destinations->remove_sink(s.stdout_sink);
  if (console == Console::None) return;
  if (console == Console::Stderr) {
    s.stdout_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  } else {
    s.stdout_sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  }
  s.stdout_sink->set_formatter(make_formatter());
  s.destinations->add_sink(s.stdout_sink);
}

void set_level(Level level) {
  state().level.store(level);
}

Level level() {
  return state().level.load();
}

void flush() {
  state().destinations->flush();
}

namespace detail {

bool enabled(Level level) {
  return level != Level::Off && static_cast<int>(level) >= static_cast<int>(state().level.load());
}

void append_one_line(fmt::memory_buffer& out, std::string_view text) {
  for (const char c : text) {
    if (c == '\n') {
      out.append(std::string_view("\\n"));
    } else if (c == '\r') {
      out.append(std::string_view("\\r"));
    } else {
      out.push_back(c);
    }
  }
}

void write(Level level, std::string_view target, std::string_view message,
           const std::vector<Span>& spans) {
  const auto spd_level = to_spdlog(level);
  tls_record_spans = &spans;
  spdlog::details::log_msg msg(spdlog::source_loc{},
                               spdlog::string_view_t(target.data(), target.size()), spd_level,
                               spdlog::string_view_t(message.data(), message.size()));
  try {
    State& s = state();
    s.destinations->log(msg);
    // Each record goes out at once: the log is never destroyed, so nothing
    // else would write out what a sink still buffers at exit.
    s.destinations->flush();
  } catch (...) {
    // A record that cannot be written is dropped; logging never throws.
  }
  tls_record_spans = nullptr;
}

}  // namespace detail

}  // namespace tarnix::log
