// The framework operations that pages reach through the bridge
// ("plugin:<area>|<operation>", shell/bridge.h lists them with their
// arguments and answers): a table from the operation's full name to its
// handler, like the dispatcher's command table. AppShell::operations()
// builds it once; the bridge has checked the operation against the calling
// window's permission set before the shell runs it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/dispatcher.h"
#include "shell/app_shell.h"

namespace tarnix::shell {

// One call of a framework operation.
struct OperationCall {
  AppShell& shell;
  AppShell::Window& window;  // the calling window
  std::string_view name;     // the full "plugin:..." name
  const json::Json& args;    // the call's JSON arguments
};

// Carries out an operation and answers through `reply` exactly once, now or
// later (from any thread). Called on the main thread.
using OperationHandler = std::function<void(const OperationCall& call, ipc::Reply reply)>;

class OperationTable {
 public:
  // Registers an operation under its full name; a second registration of a
  // name replaces the first.
  void add(std::string name, OperationHandler handler);

  // Hands the call to the handler of `call.name`; an unknown name is
  // answered with "{name} is not available".
  void run(const OperationCall& call, ipc::Reply reply) const;

  // The registered names, sorted.
  std::vector<std::string> names() const;

 private:
  std::map<std::string, OperationHandler, std::less<>> handlers_;
};

}  // namespace tarnix::shell
