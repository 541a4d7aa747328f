// The IPC dispatcher: the one entry point for the interface's named commands.
//
// A call carries a command name, a payload (a JSON object, raw bytes for
// the one command that takes an image body, or a JSON object with a byte
// body beside it for bulk bytes) and the label of the calling
// window. dispatch() matches the name exactly against the registered table:
// an unknown name is reported unhandled and the caller answers
// not_found_text(). A sync command reads its arguments and runs on the
// calling thread before dispatch() returns; an async one is handed to the
// worker executor at once and reads its arguments there. Either way the
// answer goes to the call's Reply exactly once: the command's JSON value, or
// its error with every argument it echoes cut to json::kMaxEchoChars
// characters ("abc…", in its text and in its details) and its text cut to
// 16 Ki characters; the error is otherwise handed on unchanged.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ipc/app_handle.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::ipc {

using json::FromJson;
using json::Json;

using Bytes = std::vector<std::uint8_t>;

// JSON arguments with a byte body beside them: a command's bulk bytes kept
// out of its JSON.
struct ArgsWithBody {
  Json args;
  Bytes body;
};

// The call's body: a JSON value (normally an object), a raw byte body, or
// both.
using Payload = std::variant<Json, Bytes, ArgsWithBody>;

// Answer of a call: the value to send as JSON, or the error text.
using Reply = std::function<void(Result<Json>)>;

// Registry of shared state objects ("managed state"). Thread-safe.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    items_[std::type_index(typeid(T))] = std::move(value);
  }
  // The registered object, or null when start-up has not registered it.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mu_);
    auto it = items_.find(std::type_index(typeid(T)));
    if (it == items_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Why start-up registered no state (the library database is damaged,
  // say): a command that needs a state not managed answers this error in
  // place of the not-managed text. Cleared by clear_unavailable().
  void set_unavailable(Error why) {
    std::lock_guard lock(mu_);
    unavailable_ = std::move(why);
  }
  void clear_unavailable() {
    std::lock_guard lock(mu_);
    unavailable_.reset();
  }
  std::optional<Error> unavailable() const {
    std::lock_guard lock(mu_);
    return unavailable_;
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
  std::optional<Error> unavailable_;
};

// What a running command sees: its name, its arguments, the shared state.
class Invocation {
 public:
  Invocation(std::string command, Payload& payload, std::string window, AppHandle& app,
             const StateRegistry& states)
      : command_(std::move(command)),
        payload_(payload),
        window_(std::move(window)),
        app_(app),
        states_(states) {}

  const std::string& command() const { return command_; }
  const std::string& window() const { return window_; }
  AppHandle& app() const { return app_; }
  const StateRegistry& states() const { return states_; }

  // A required argument read by its camelCase key. Errors are the
  // rejection texts "invalid args `{key}` for command `{command}`: {reason}".
  template <class T>
  Result<T> arg(std::string_view key) const {
    TARNIX_TRY(const Json* value, lookup(key, /*required=*/true));
    auto converted = FromJson<T>::read(*value);
    if (!converted) return Err(rejection(key, converted.error().text()));
    return std::move(*converted);
  }

  // A required argument read as arg() does, except that where the reader
  // can (FromJson<T>::take), a byte string moves out of the call's
  // arguments into the value instead of being copied: for the arguments
  // that carry a download's bytes. Take an argument once, and read it with
  // nothing else.
  template <class T>
  Result<T> take(std::string_view key) const {
    TARNIX_TRY(Json * value, lookup(key, /*required=*/true));
    auto converted = [&] {
      if constexpr (requires { FromJson<T>::take(*value); }) {
        return FromJson<T>::take(*value);
      } else {
        return FromJson<T>::read(*value);
      }
    }();
    if (!converted) return Err(rejection(key, converted.error().text()));
    return std::move(*converted);
  }

  // An optional argument: absent when the key is missing or null.
  template <class T>
  Result<std::optional<T>> opt(std::string_view key) const {
    TARNIX_TRY(const Json* value, lookup(key, /*required=*/false));
    if (value == nullptr || value->is_null()) return std::optional<T>{};
    auto converted = FromJson<T>::read(*value);
    if (!converted) return Err(rejection(key, converted.error().text()));
    return std::optional<T>(std::move(*converted));
  }

  // An injected state object; `key` is the command's parameter name for it
  // (state, libraryRoot, deviceKey, stagingState).
  template <class T>
  Result<std::shared_ptr<T>> state(std::string_view key) const {
    auto value = states_.get<T>();
    if (!value) {
      if (auto why = states_.unavailable()) return Err(std::move(*why));
      return Err(state_not_managed_text(key, command_));
    }
    return value;
  }

  // The raw byte body, or null when the payload is JSON alone.
  const Bytes* raw_body() const {
    if (const auto* both = std::get_if<ArgsWithBody>(&payload_)) return &both->body;
    return std::get_if<Bytes>(&payload_);
  }

  // The call's JSON arguments, or null for a raw byte body.
  const Json* json_args() const;

  static std::string state_not_managed_text(std::string_view key, std::string_view command);

 private:
  // The value under `key`; null when optional and missing. Fails for a raw
  // byte body and for a missing required key.
  Result<Json*> lookup(std::string_view key, bool required) const;
  Error rejection(std::string_view key, std::string_view reason) const;

  std::string command_;
  // The call's own copy, which take() may move byte strings out of.
  Payload& payload_;
  std::string window_;
  AppHandle& app_;
  const StateRegistry& states_;
};

enum class Mode { Sync, Async };

using Handler = std::function<Result<Json>(const Invocation&)>;

class Dispatcher {
 public:
  // `spawn` hands a task to the worker pool (async commands).
  using Spawn = std::function<void(std::function<void()>)>;

  Dispatcher(StateRegistry& states, AppHandle& app, Spawn spawn)
      : states_(states), app_(app), spawn_(std::move(spawn)) {}

  // Registers a command. Names are unique; registering one twice replaces it.
  void add(std::string name, Mode mode, Handler handler);

  // Where a waiting call waits in line: the lane it belongs to and the host
  // it waits on (empty when its command names none).
  struct WaitingLine {
    std::string lane;
    std::string host;
  };
  // The line of a call, read from its arguments on the calling thread; it
  // must not fail (a call whose arguments are wrong fails when it runs).
  using LineOf = std::function<WaitingLine(const Invocation&)>;
  using WaitingSpawn = std::function<void(WaitingLine, std::function<void()>)>;

  // Registers an async command that spends most of its time waiting on the
  // network: it runs through the waiting spawner, so a slow or stalled peer
  // holds none of the worker pool's threads that other commands need.
  // `line_of` names each call's line for the spawner (none: an empty line).
  void add_waiting(std::string name, Handler handler, LineOf line_of = {});

  // Where add_waiting() commands run, told each call's line; until set,
  // where async commands run.
  void set_waiting_spawn(WaitingSpawn spawn) { waiting_spawn_ = std::move(spawn); }

  // True and the call taken over, or false when no command has this exact
  // name (the caller then answers not_found_text(name)).
  bool dispatch(const std::string& name, Payload payload, std::string window, Reply reply);

  // Registered command names with their modes, sorted by name.
  std::map<std::string, Mode> table() const;

  static std::string not_found_text(std::string_view name);
  // The rejection of a call to a command no one registered (its text is
  // not_found_text(name)).
  static Error not_found(std::string_view name);

 private:
  struct Entry {
    Mode mode;
    Handler handler;
    bool waits = false;
    LineOf line_of;
  };
  StateRegistry& states_;
  AppHandle& app_;
  Spawn spawn_;
  WaitingSpawn waiting_spawn_;
  std::unordered_map<std::string, Entry> entries_;
};

// A rejected call's answer on the wire: {kind, code, message, details}, the
// kind in lower-case words ("not_found"), the code its wire name or null,
// the message the error's text and the details an object of texts.
Json rejection_value(const Error& error);

}  // namespace tarnix::ipc
