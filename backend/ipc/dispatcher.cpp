#include "ipc/dispatcher.h"

#include <algorithm>
#include <exception>
#include <map>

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

const Json* Invocation::json_args() const {
  if (const auto* both = std::get_if<ArgsWithBody>(&payload_)) return &both->args;
  return std::get_if<Json>(&payload_);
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

void Dispatcher::add_waiting(std::string name, Handler handler, LineOf line_of) {
  entries_[std::move(name)] = Entry{Mode::Async, std::move(handler), true, std::move(line_of)};
}

std::map<std::string, Mode> Dispatcher::table() const {
  std::map<std::string, Mode> out;
  for (const auto& [name, entry] : entries_) out.emplace(name, entry.mode);
  return out;
}

namespace {

// The most characters (code points) of an error text an answer carries:
// bounds what a command that words many values into one text can send.
constexpr std::size_t kMaxErrorChars = 16 * 1024;

// The most ancestors of one long path argument cut beside it.
constexpr std::size_t kMaxEchoedAncestors = 4;

// Every string of the call's JSON arguments, object keys included, longer
// than json::kMaxEchoChars characters.
void collect_long_strings(const Json& value, std::vector<std::string_view>& out) {
  const auto long_enough = [](std::string_view text) {
    return text.size() > json::kMaxEchoChars && utf8::elide(text, json::kMaxEchoChars) != text;
  };
  const auto add = [&](const std::string& text) {
    if (!long_enough(text)) return;
    out.emplace_back(text);
    // A path's folders are what a refusal names beside the path itself
    // ("the folder ... does not exist"): its longest ancestors are cut too.
    std::string_view rest(text);
    for (std::size_t kept = 0; kept < kMaxEchoedAncestors; ++kept) {
      const std::size_t slash = rest.find_last_of('/');
      if (slash == std::string_view::npos || slash == 0) break;
      rest = rest.substr(0, slash);
      if (!long_enough(rest)) break;
      out.emplace_back(rest);
    }
  };
  if (value.is_string()) {
    add(value.get_ref<const std::string&>());
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      add(it.key());
      collect_long_strings(it.value(), out);
    }
  } else if (value.is_array()) {
    for (const auto& item : value) collect_long_strings(item, out);
  }
}

// `text` with every occurrence of `needle` replaced by `with`, left to right
// without overlaps, in time linear in both lengths (Knuth-Morris-Pratt: a
// huge argument echoed in a huge text never costs their product).
std::string replace_all_linear(std::string_view text, std::string_view needle,
                               std::string_view with) {
  if (needle.empty() || text.size() < needle.size()) return std::string(text);
  std::vector<std::size_t> border(needle.size(), 0);
  for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
  }
  std::string out;
  std::size_t from = 0;
  for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != needle[k]) k = border[k - 1];
    if (text[i] == needle[k]) ++k;
    if (k == needle.size()) {
      const std::size_t start = i + 1 - needle.size();
      out.append(text.substr(from, start - from)).append(with);
      from = i + 1;
      k = 0;
    }
  }
  out.append(text.substr(from));
  return out;
}

// The call's arguments longer than json::kMaxEchoChars characters, the
// longest first (so that an argument holding another is cut whole).
std::vector<std::string_view> long_arguments(const Invocation& inv) {
  std::vector<std::string_view> echoed;
  if (const Json* args = inv.json_args()) collect_long_strings(*args, echoed);
  std::sort(echoed.begin(), echoed.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  echoed.erase(std::unique(echoed.begin(), echoed.end()), echoed.end());
  return echoed;
}

// `text` with every one of `echoed` in it cut to json::kMaxEchoChars
// characters (utf8::elide).
std::string cut_text(const std::string& text, const std::vector<std::string_view>& echoed) {
  std::string out = text;
  for (std::string_view value : echoed)
    if (out.size() >= value.size())
      out = replace_all_linear(out, value, utf8::elide(value, json::kMaxEchoChars));
  return out;
}

// The error a command answered, with every argument of the call that it
// echoes (in its text or in a detail) cut, and its text cut to
// kMaxErrorChars. Its kind, code, detail names and system error stay.
Error cut_echoes(const Error& error, const std::vector<std::string_view>& echoed) {
  const std::string text = utf8::elide(cut_text(error.text(), echoed), kMaxErrorChars);
  ErrorDetails details = error.details();
  bool changed = text != error.text();
  for (auto& detail : details) {
    std::string value = cut_text(detail.second, echoed);
    changed = changed || value != detail.second;
    detail.second = std::move(value);
  }
  if (!changed) return error;
  // The code's own details, then those added after them (with_added_detail).
  const std::size_t named = std::min(error_code_info(error.code()).details.size(), details.size());
  Error out = error.with_text(text);
  if (error.code() != ErrorCode::None) {
    out = Error(error.code(), ErrorDetails(details.begin(), details.begin() + named), text);
    if (error.sys_errno() != 0)
      out = std::move(out).with_system_error(error.sys_errno(), error.reason());
  }
  for (std::size_t i = error.code() == ErrorCode::None ? 0 : named; i < details.size(); ++i)
    out = std::move(out).with_added_detail(details[i].first, details[i].second, "");
  return out;
}

// An error as json::error_value() writes it: {kind, code, message, details}.
bool is_error_value(const Json& value) {
  return value.is_object() && value.size() == 4 && value.contains("kind") &&
         value.contains("code") && value.contains("details") && value["details"].is_object() &&
         value.contains("message") && value["message"].is_string();
}

// Cuts the echoes of the error values inside an answer (the failures of
// single items that a command answers beside its successes), noting each
// error text found and its cut form.
void cut_error_values(Json& value, const std::vector<std::string_view>& echoed,
                      std::map<std::string, std::string>& texts) {
  if (is_error_value(value)) {
    std::string& message = value["message"].get_ref<std::string&>();
    std::string cut = cut_text(message, echoed);
    if (cut != message) texts.emplace(message, cut);
    message = std::move(cut);
    for (auto& detail : value["details"])
      if (detail.is_string()) detail = cut_text(detail.get_ref<const std::string&>(), echoed);
    return;
  }
  if (value.is_structured())
    for (auto& item : value) cut_error_values(item, echoed, texts);
}

// Replaces every string of `value` that is one of `texts` (an error's text
// carried beside its error value) by its cut form.
void cut_error_texts(Json& value, const std::map<std::string, std::string>& texts) {
  if (value.is_string()) {
    const auto found = texts.find(value.get_ref<const std::string&>());
    if (found != texts.end()) value = found->second;
  } else if (value.is_structured()) {
    for (auto& item : value) cut_error_texts(item, texts);
  }
}

// The answer of a call, with every argument the call echoes in an error cut
// to json::kMaxEchoChars characters: the one place every command's echo
// passes, so that a huge argument never comes back whole in a refusal. A
// rejection is cut whole (cut_echoes()); a value keeps its data, and only
// the error values inside it (and the copies of their texts) are cut.
Result<Json> cut_answer(Result<Json> answer, const Invocation& inv) {
  const std::vector<std::string_view> echoed = long_arguments(inv);
  if (!answer) return Err(cut_echoes(answer.error(), echoed));
  if (echoed.empty()) return answer;
  std::map<std::string, std::string> texts;
  cut_error_values(*answer, echoed, texts);
  if (!texts.empty()) cut_error_texts(*answer, texts);
  return answer;
}

// Runs a handler; an exception escaping a command becomes its error text so
// that the interface's call always settles.
Result<Json> run_guarded(const Handler& handler, const Invocation& inv) {
  try {
    return cut_answer(handler(inv), inv);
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
  // Async: nothing but the hand-over (and a waiting call's line) happens on
  // the calling thread.
  const bool waits = entry.waits && waiting_spawn_;
  WaitingLine line;
  if (waits && entry.line_of) {
    Invocation inv(name, payload, window, app_, states_);
    line = entry.line_of(inv);
  }
  auto task = [this, handler = entry.handler, name, payload = std::move(payload),
               window = std::move(window), reply = std::move(reply)]() mutable {
    Invocation inv(name, payload, std::move(window), app_, states_);
    reply(run_guarded(handler, inv));
  };
  if (waits) {
    waiting_spawn_(std::move(line), std::move(task));
    return true;
  }
  spawn_(std::move(task));
  return true;
}

}  // namespace tarnix::ipc
