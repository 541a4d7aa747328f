// The framework-operation table against the operations the windows are
// granted: no grant without a handler, no handler without a grant.
#include "shell/operations.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "app/permissions.h"

namespace tarnix::shell {
namespace {

TEST(FrameworkOperations, EveryGrantedOperationHasItsHandler) {
  // The page's bridge keeps its event listeners itself (shell/bridge.h):
  // listening never reaches the shell.
  const std::set<std::string> kept_by_the_page = {"plugin:event|listen", "plugin:event|unlisten"};
  std::set<std::string> expected;
  for (std::string_view name : app::permissions::granted_operations()) {
    if (!kept_by_the_page.contains(std::string(name))) expected.emplace(name);
  }
  for (std::string_view name : app::permissions::quick_import_operations()) expected.emplace(name);
  const auto names = AppShell::operations().names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
}

TEST(FrameworkOperations, AnUnknownOperationIsNotAvailable) {
  AppShell shell;
  AppShell::Window window;
  const json::Json args = json::Json::object();
  for (std::string name : {"plugin:window|hide", "plugin:window|", "plugin:nothing|at_all"}) {
    std::optional<Result<json::Json>> answer;
    AppShell::operations().run(
        OperationCall{shell, window, name, args},
        [&answer](Result<json::Json> result) { answer = std::move(result); });
    ASSERT_TRUE(answer.has_value()) << name;
    ASSERT_FALSE(answer->has_value()) << name;
    EXPECT_EQ(answer->error().text(), name + " is not available");
  }
}

}  // namespace
}  // namespace tarnix::shell
