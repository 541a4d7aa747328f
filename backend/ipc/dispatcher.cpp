#include "ipc/dispatcher.h"

#include <exception>

#include "util/log.h"
#include "util/utf8.h"

namespace tarnix::ipc {

namespace {
constexpr const char* kTarget = "tarnix_lib::lib::dispatcher";
}

std::string Invocation::state_not_managed_text(std::string_view key, std::string_view command) {
  return "state not managed for field `" + std::string(key) + "` on command `" +
         std::string(command) + "`. You must call `.manage()` before using this command";
}

Error Invocation::rejection(std::string_view key, std::string_view reason) const {
  return Error(ErrorCode::InvalidArgs,
               {{"command", command_}, {"key", std::string(key)}, {"reason", std::string(reason)}},
               "invalid args `" + std::string(key) + "` for command `" + command_ +
                   "`: " + std::string(reason));
}

Result<Json*> Invocation::lookup(std::string_view key, bool required) const {
  Json* body = std::get_if<Json>(&payload_);
  if (auto* both = std::get_if<ArgsWithBody>(&payload_)) body = &both->args;
  if (body == nullptr) {
    return Err(rejection(key, "command " + command_ + " expected a value for key " +
                                  std::string(key) + " but the IPC call used a bytes payload"));
  }
  if (body->is_object()) {
    auto it = body->find(key);
    if (it != body->end()) return &*it;
  }
  if (!required) return nullptr;
  return Err(rejection(key, "command " + command_ + " missing required key " + std::string(key)));
}

std::string Dispatcher::not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Json rejection_value(const Error& error) {
  return json::error_value(error);
}

Error Dispatcher::not_found(std::string_view name) {
  return Error(ErrorCode::UnknownCommand, {{"command", std::string(name)}}, not_found_text(name));
}

void Dispatcher::add(std::string name, Mode mode, Handler handler) {
  entries_[std::move(name)] = Entry{mode, std::move(handler)};
}

void Dispatcher::add_waiting(std::string name, Handler handler) {
  entries_[std::move(name)] = Entry{Mode::Async, std::move(handler), true};
}

std::map<std::string, Mode> Dispatcher::table() const {
  std::map<std::string, Mode> out;
  for (const auto& [name, entry] : entries_) out.emplace(name, entry.mode);
  return out;
}

namespace {

// The most characters (code points) of an error text an answer carries.
// Each command cuts the values it echoes; this bounds what one that echoes
// many of them can send.
constexpr std::size_t kMaxErrorChars = 16 * 1024;

// Runs a handler; an exception escaping a command becomes its error text so
// that the interface's call always settles.
Result<Json> run_guarded(const Handler& handler, const Invocation& inv) {
  try {
    auto answer = handler(inv);
    if (!answer && answer.error().text().size() > kMaxErrorChars) {
      // A code's message is filled in from the details, which stay whole.
      const Error& error = answer.error();
      Error cut =
          error.code() == ErrorCode::None
              ? error.with_text(utf8::elide(error.text(), kMaxErrorChars))
              : Error(error.code(), error.details(), utf8::elide(error.text(), kMaxErrorChars));
      return Err(std::move(cut));
    }
    return answer;
  } catch (const std::exception& e) {
    log::error(kTarget, "command {} failed unexpectedly: {}", inv.command(), e.what());
    return Err(ErrorCode::InternalError, {{"reason", e.what()}},
               std::string("internal error: ") + e.what());
  } catch (...) {
    log::error(kTarget, "command {} failed unexpectedly", inv.command());
    return Err(ErrorCode::InternalError, {{"reason", "unknown"}}, "internal error: unknown");
  }
}

}  // namespace

bool Dispatcher::dispatch(const std::string& name, Payload payload, std::string window,
                          Reply reply) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  if (entry.mode == Mode::Sync) {
    Invocation inv(name, payload, std::move(window), app_, states_);
    reply(run_guarded(entry.handler, inv));
    return true;
  }
  // Async: nothing but the hand-over happens on the calling thread.
  const Spawn& spawn = entry.waits && waiting_spawn_ ? waiting_spawn_ : spawn_;
  spawn([this, handler = entry.handler, name, payload = std::move(payload),
          window = std::move(window), reply = std::move(reply)]() mutable {
    Invocation inv(name, payload, std::move(window), app_, states_);
    reply(run_guarded(handler, inv));
  });
  return true;
}

}  // namespace tarnix::ipc
