// Holding the interface's calls while start-up prepares what they use.
//
// The desktop shell builds its windows while the database opens on another
// thread; the pages may call meanwhile. A CallGate stands in front of the
// dispatcher: from its construction until release(), a call of a
// registered command is held, in arrival order, unless its name is one of
// the `passing` ones (commands that need nothing start-up prepares), which
// go on at once. release() hands the held calls to the dispatcher in that
// order, then lets every call through. The thread that takes calls never
// waits for start-up.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "ipc/dispatcher.h"

namespace tarnix::ipc {

class CallGate {
 public:
  // Holds from now on. The dispatcher's table must be complete: it is read
  // here once to tell registered names from unknown ones.
  CallGate(Dispatcher& dispatcher, std::set<std::string, std::less<>> passing);

  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // Dispatcher::dispatch's contract: false (and nothing kept) for a name
  // that is not registered; otherwise true, and the call is run or held.
  // Thread-safe.
  bool dispatch(const std::string& name, Payload payload, std::string window, Reply reply);

  // Hands the held calls to the dispatcher in the order they arrived (a
  // sync command runs on the calling thread, so call it where sync commands
  // run: the main thread), then lets calls through. A call arriving
  // meanwhile is held behind them. A second release does nothing.
  void release();

 private:
  struct Held {
    std::string name;
    Payload payload;
    std::string window;
    Reply reply;
  };

  Dispatcher& dispatcher_;
  const std::set<std::string, std::less<>> passing_;
  std::set<std::string, std::less<>> registered_;
  std::mutex mu_;
  bool holding_ = true;
  std::deque<Held> held_;
};

}  // namespace tarnix::ipc
