// The dispatcher's table against the interface's command vocabulary: every
// registered command is one the interface knows, with its mode, and reads its
// first argument under the key the interface sends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/headless_app.h"
#include "app/startup.h"
#include "ipc/dispatcher.h"
#include "support/failure.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"

namespace tarnix::ipc {
namespace {

struct Arg {
  std::string key;
  bool optional;
};

struct Command {
  std::string name;
  Mode mode;
  std::vector<Arg> args;  // JSON arguments in reading order
};

// The interface's full vocabulary, kept in ipc_commands.json beside this
// test: the one list of command names. The dispatcher registers exactly
// these (below), and the interface's own command map is held to the same
// file (web/src/bridge/map/commandTable.test.ts).
const std::vector<Command>& vocabulary() {
  static const std::vector<Command> table = [] {
    std::ifstream in(tarnix::testing::test_source_dir() + "/tests/unit/app/ipc_commands.json");
    const auto doc = nlohmann::json::parse(in);
    std::vector<Command> commands;
    for (const auto& entry : doc.at("commands")) {
      Command c{entry.at("name").get<std::string>(),
                entry.at("mode").get<std::string>() == "sync" ? Mode::Sync : Mode::Async,
                {}};
      for (const auto& arg : entry.at("args")) {
        auto key = arg.get<std::string>();
        const bool optional = !key.empty() && key.back() == '?';
        if (optional) key.pop_back();
        c.args.push_back({key, optional});
      }
      commands.push_back(std::move(c));
    }
    return commands;
  }();
  return table;
}

// The names of the vocabulary, each given once.
std::set<std::string> vocabulary_names() {
  std::set<std::string> names;
  for (const auto& c : vocabulary()) EXPECT_TRUE(names.insert(c.name).second) << c.name;
  return names;
}

TEST(CommandTable, VocabularyNamesEachCommandOnce) {
  EXPECT_FALSE(vocabulary_names().empty());
}

TEST(CommandTable, OneRegistrationRegistersTheWholeVocabulary) {
  StateRegistry states;
  app::HeadlessApp app;
  Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
  app::register_commands(dispatcher);
  std::set<std::string> registered;
  for (const auto& [name, mode] : dispatcher.table()) registered.insert(name);
  EXPECT_EQ(registered, vocabulary_names());
  // Start-up registers through it and nothing else.
  EXPECT_EQ(app::make_core(app)->dispatcher->table(), dispatcher.table());
}

TEST(CommandTable, RegisteredCommandsMatchTheVocabulary) {
  tarnix::testing::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
    ::unsetenv(var);

  app::HeadlessApp app;
  auto core = app::make_core(app);
  ASSERT_TRUE(app::windowless_setup(*core).has_value());
  auto registered = core->dispatcher->table();

  for (const auto& [name, mode] : registered) {
    const Command* known = nullptr;
    for (const auto& c : vocabulary()) {
      if (name == c.name) known = &c;
    }
    ASSERT_NE(known, nullptr) << name << " is not a command the interface knows";
    EXPECT_EQ(mode, known->mode) << name;
  }

  // A raw byte body makes every command with JSON arguments reject on its
  // first argument before it runs, naming the key it reads first.
  for (const auto& c : vocabulary()) {
    if (!registered.count(c.name) || c.args.empty()) continue;
    std::promise<Result<Json>> answer;
    auto future = answer.get_future();
    bool handled =
        core->dispatcher->dispatch(c.name, Bytes{1, 2, 3}, "main",
                                   [&answer](Result<Json> r) { answer.set_value(std::move(r)); });
    ASSERT_TRUE(handled) << c.name;
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
    auto result = future.get();
    ASSERT_FALSE(result.has_value()) << c.name;
    std::string expected = "invalidArgs{command=" + c.name + ",key=" + c.args.front().key +
                           ",reason=command " + c.name + " expected a value for key " +
                           c.args.front().key + " but the IPC call used a bytes payload}";
    EXPECT_EQ(tarnix::testing::failure(result.error()), expected);
  }
}

}  // namespace
}  // namespace tarnix::ipc
