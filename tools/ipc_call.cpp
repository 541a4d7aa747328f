// ipc-call: runs one IPC command headless, the way the interface would call it.
//
//   ipc-call COMMAND [JSON-ARGS]        arguments as a JSON object (default {})
//   ipc-call COMMAND -                  arguments read from standard input
//   ipc-call COMMAND --bytes FILE       the file's bytes as a raw byte body
//   ipc-call --serve                    one start-up, then one command per
//                                       line of standard input
//
// Serving, each input line is a JSON object {"id", "command", "args"} and
// each answer one line {"id", "ok": result} or {"id", "error": rejection},
// in the order the commands end; several may run at once, as in the app.
// The process keeps what the backend keeps in memory between calls (staged
// downloads, transfers), as the app's does. It ends at the end of input,
// once every command has answered.
//
// It performs the windowless start-up steps of the application (data
// directory, logging, and the rest as they exist) against HOME and the XDG
// variables, then dispatches the command. The JSON result goes to stdout with
// exit code 0; a rejection goes to stderr with exit code 1 as the JSON object
// the interface gets ({kind, code, message, details}, one line).
// Start-up and every command that changes the library take the library lock
// in the data directory, so ipc-call may run beside the desktop app or
// another ipc-call.
// Log records are not echoed; they go to the log file of the data directory.
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_config.h"
#include "app/headless_app.h"
#include "app/startup.h"
#include "ipc/dispatcher.h"
#include "util/json_strict.h"
#include "util/log.h"
#include "util/malloc_arenas.h"

namespace {

using tarnix::json::Json;

int usage() {
  std::cerr << "usage: ipc-call COMMAND [JSON-ARGS | - | --bytes FILE] | ipc-call --serve\n";
  return 2;
}

// Writes a failure as the interface receives it.
int reject(const tarnix::Error& error) {
  std::cerr << tarnix::ipc::rejection_value(error).dump(-1, ' ', false,
                                                        Json::error_handler_t::replace)
            << "\n";
  return 1;
}

// A result as the one-line JSON text of the answer.
std::string answer_text(Json result) {
  std::string text;
  if (tarnix::json::byte_answer_view(result) != nullptr) {
    text = tarnix::json::answer_value(std::move(result)).dump();
  } else if (const auto raw = tarnix::json::raw_json_view(result)) {
    text.assign(raw->data(), raw->size());
  } else {
    text = result.dump();
  }
  // Line breaks in JSON text lie only between tokens.
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

int serve() {
  tarnix::log::set_console(tarnix::log::Console::None);
  tarnix::app::HeadlessApp app;
  std::mutex mu;
  std::condition_variable idle;
  std::vector<std::thread> threads;
  std::size_t running = 0;
  auto core = tarnix::app::make_core(app, [&](std::function<void()> task) {
    std::lock_guard lock(mu);
    threads.emplace_back(std::move(task));
  });
  if (auto setup = tarnix::app::windowless_setup(*core); !setup) return reject(setup.error());
  tarnix::app::config::use_import_base_url_from_environment();
  std::mutex out_mu;
  const auto write_line = [&](const std::string& line) {
    std::lock_guard lock(out_mu);
    std::cout << line << "\n" << std::flush;
  };
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto parsed = tarnix::json_strict::parse_strict_compact(line);
    if (!parsed || !parsed->is_object() || !parsed->contains("id") ||
        !(*parsed)["command"].is_string()) {
      write_line(R"({"id":null,"error":{"kind":"invalid","message":"invalid request line"}})");
      continue;
    }
    const std::string id = (*parsed)["id"].dump();
    const std::string name = (*parsed)["command"].get<std::string>();
    tarnix::ipc::Payload payload =
        parsed->contains("args") ? Json((*parsed)["args"]) : Json(Json::object());
    {
      std::lock_guard lock(mu);
      ++running;
    }
    const auto done = [&, id](tarnix::Result<Json> result) {
      if (result) {
        write_line("{\"id\":" + id + ",\"ok\":" + answer_text(std::move(*result)) + "}");
      } else {
        write_line("{\"id\":" + id + ",\"error\":" +
                   tarnix::ipc::rejection_value(result.error())
                       .dump(-1, ' ', false, Json::error_handler_t::replace) +
                   "}");
      }
      std::lock_guard lock(mu);
      --running;
      idle.notify_all();
    };
    if (!core->dispatcher->dispatch(name, std::move(payload), "main", done)) {
      done(tarnix::Result<Json>(tarnix::Err(tarnix::ipc::Dispatcher::not_found(name))));
    }
  }
  std::unique_lock lock(mu);
  idle.wait(lock, [&] { return running == 0; });
  std::vector<std::thread> ended = std::move(threads);
  lock.unlock();
  for (auto& thread : ended) thread.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tarnix::malloc_arenas::bound_malloc_arenas();
  if (argc < 2 || argc > 4) return usage();
  std::string name = argv[1];
  if (name == "--serve") return argc == 2 ? serve() : usage();

  tarnix::ipc::Payload payload = Json::object();
  if (argc >= 3) {
    std::string mode = argv[2];
    if (mode == "--bytes") {
      if (argc != 4) return usage();
      std::ifstream in(argv[3], std::ios::binary);
      if (!in) {
        std::cerr << "cannot read " << argv[3] << "\n";
        return 2;
      }
      payload = tarnix::ipc::Bytes(std::istreambuf_iterator<char>(in), {});
    } else {
      if (argc != 3) return usage();
      // Standard input is read a piece at a time and never held whole: a
      // download's byte lists run to hundreds of megabytes of text.
      std::ios::sync_with_stdio(false);
      auto parsed = mode == "-" ? tarnix::json_strict::parse_strict_compact(std::cin)
                                : tarnix::json_strict::parse_strict_compact(mode);
      if (!parsed) {
        std::cerr << "invalid JSON arguments: " << parsed.error() << "\n";
        return 2;
      }
      payload = std::move(*parsed);
    }
  }

  // Standard output carries the answer alone and standard error the error
  // text alone; log records go to the log file in the data directory.
  tarnix::log::set_console(tarnix::log::Console::None);
  // No windows here: window operations do nothing, events stay in memory,
  // revealing a path opens its folder with xdg-open.
  tarnix::app::HeadlessApp app;
  // The one asynchronous command runs on this thread, which has nothing
  // else to do meanwhile: a process that answers one call has no use for a
  // pool of workers (and starting one costs every call). The command works
  // in the memory start-up has already touched (this thread's allocation
  // arena), while the threads it spreads its own work over allocate each in
  // an arena of its own rather than queueing for one lock. Whatever else is
  // handed over gets a thread of its own.
  const std::thread::id main_thread = std::this_thread::get_id();
  std::mutex spawned_mu;
  std::vector<std::thread> spawned;
  bool taking_command = false;
  std::function<void()> command;
  const auto join_spawned = [&] {
    for (;;) {
      std::thread next;
      {
        std::lock_guard lock(spawned_mu);
        if (spawned.empty()) return;
        next = std::move(spawned.back());
        spawned.pop_back();
      }
      next.join();
    }
  };
  auto core = tarnix::app::make_core(app, [&](std::function<void()> task) {
    std::lock_guard lock(spawned_mu);
    if (taking_command && !command && std::this_thread::get_id() == main_thread) {
      command = std::move(task);
      return;
    }
    spawned.emplace_back(std::move(task));
  });
  // A damaged library database stops nothing here: the command runs, and
  // whatever needs the library answers that it is damaged (the commands
  // that restore it need none).
  if (auto setup = tarnix::app::windowless_setup(*core);
      !setup && setup.error().code() != tarnix::ErrorCode::DatabaseDamaged) {
    return reject(setup.error());
  }
  // Imports download where the application's would (a test build may point
  // them at a loopback server).
  tarnix::app::config::use_import_base_url_from_environment();

  std::promise<tarnix::Result<Json>> answer;
  auto answered = answer.get_future();
  {
    std::lock_guard lock(spawned_mu);
    taking_command = true;
  }
  bool handled = core->dispatcher->dispatch(
      name, std::move(payload), "main",
      [&answer](tarnix::Result<Json> result) { answer.set_value(std::move(result)); });
  std::function<void()> task;
  {
    std::lock_guard lock(spawned_mu);
    taking_command = false;
    task = std::move(command);
  }
  if (!handled) return reject(tarnix::ipc::Dispatcher::not_found(name));
  if (task) task();
  auto result = answered.get();
  join_spawned();
  if (!result) return reject(result.error());
  if (tarnix::json::byte_answer_view(*result) != nullptr) {
    std::cout << tarnix::json::answer_value(std::move(*result)).dump() << "\n";
  } else if (const auto text = tarnix::json::raw_json_view(*result)) {
    std::cout.write(text->data(), static_cast<std::streamsize>(text->size())) << "\n";
  } else {
    std::cout << result->dump() << "\n";
  }
  return 0;
}
