// ipc-call: runs one IPC command headless, the way the interface would call it.
//
//   ipc-call COMMAND [JSON-ARGS]        arguments as a JSON object (default {})
//   ipc-call COMMAND -                  arguments read from standard input
//   ipc-call COMMAND --bytes FILE       the file's bytes as a raw byte body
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

namespace {

using tarnix::json::Json;

int usage() {
  std::cerr << "usage: ipc-call COMMAND [JSON-ARGS | - | --bytes FILE]\n";
  return 2;
}

// Writes a failure as the interface receives it.
int reject(const tarnix::Error& error) {
  std::cerr << tarnix::ipc::rejection_value(error).dump(-1, ' ', false,
                                                        Json::error_handler_t::replace)
            << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) return usage();
  std::string name = argv[1];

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
  if (auto setup = tarnix::app::windowless_setup(*core); !setup) return reject(setup.error());
  // Imports download where the application's would (a test build may point
  // them at a loopback server).
  tarnix::app_config::use_import_base_url_from_environment();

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
