// The shell's commands as the dispatcher sees them: names, modes, arguments.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "app/commands.h"
#include "app/headless_app.h"
#include "app/startup_failure.h"
#include "ipc/dispatcher.h"
#include "support/temp_dir.h"

namespace tarnix::app {
namespace {

using json::Json;

// The callback writes to a local through a reference, so the answer must arrive before this
// function returns. That holds because the dispatchers in this file get an executor that runs its
// task at once, on the calling thread.
Result<Json> call(ipc::Dispatcher& dispatcher, const std::string& name,
                  ipc::Payload payload = Json::object()) {
  std::optional<Result<Json>> answer;
  EXPECT_TRUE(dispatcher.dispatch(name, std::move(payload), "main", [&](Result<Json> r) {
    answer = std::move(r);
  })) << name;
  // If the callback did not run, the caller gets the error "no answer" instead of an empty
  // optional.
  return answer.value_or(Err("no answer"));
}

// The dispatcher is built from states and app, so it has to be declared after both: members are
// constructed in the order of their declaration, whatever the initializer list says.
class ShellCommands : public ::testing::Test {
 protected:
  ShellCommands() : dispatcher(states, app, [](std::function<void()> task) { task(); }) {
    register_commands(dispatcher);
  }

  // This member hides the free function of the same name, so the call inside needs the app::
  // qualifier to reach it.
  Result<Json> call(const std::string& name, ipc::Payload payload = Json::object()) {
    return app::call(dispatcher, name, std::move(payload));
  }

  std::vector<std::filesystem::path> revealed;
  ipc::StateRegistry states;
  // The hook only records the path and reports success, so a test can see what would have been
  // revealed without opening anything on the desktop.
  HeadlessApp app{{.reveal = [this](const std::filesystem::path& path) -> Result<void> {
    revealed.push_back(path);
    return Ok();
  }}};
  ipc::Dispatcher dispatcher;
};

TEST_F(ShellCommands, NamesAndModes) {
  const auto table = dispatcher.table();
  // Names are looked up one by one, so other commands in the table do not fail this test.
  const std::pair<const char*, ipc::Mode> expected[] = {
      {"e2e_paths", ipc::Mode::Sync},
      {"e2e_macos_window_appearance", ipc::Mode::Async},
      {"get_runtime_bundle_info", ipc::Mode::Sync},
      {"open_diagnostics_console", ipc::Mode::Sync},
      {"main_window_ready", ipc::Mode::Sync},
      {"save_exported_file", ipc::Mode::Sync},
      {"open_local_path", ipc::Mode::Sync},
  };
  for (const auto& [name, mode] : expected) {
    auto it = table.find(name);
    ASSERT_NE(it, table.end()) << name;
    EXPECT_EQ(it->second, mode) << name;
  }
}

TEST_F(ShellCommands, AnswersAndRejections) {
  EXPECT_EQ(*call("e2e_paths"), Json(nullptr));
  EXPECT_EQ(*call("e2e_macos_window_appearance"), Json(nullptr));
  EXPECT_TRUE(call("get_runtime_bundle_info")->is_object());

  // The ready report shows the main window each time it comes.
  EXPECT_EQ(*call("main_window_ready"), Json(nullptr));
  // A byte body is accepted here, unlike for open_local_path below, which has to read a key from
  // its payload. Both calls count towards the two restore requests.
  EXPECT_EQ(*call("main_window_ready", ipc::Bytes{1, 2}), Json(nullptr));
  EXPECT_EQ(app.restore_requests(), 2u);

  // The outcome depends on the app behind the dispatcher: the fixture's app, made without
  // has_inspector, rejects the command, and one made with it answers null. The second dispatcher
  // uses the fixture's states again.
  EXPECT_EQ(call("open_diagnostics_console").error().text(), "main window not found");
  HeadlessApp with_inspector({.has_inspector = true});
  ipc::Dispatcher inspecting(states, with_inspector, [](std::function<void()> task) { task(); });
  register_commands(inspecting);
  EXPECT_EQ(*app::call(inspecting, "open_diagnostics_console"), Json(nullptr));

  // A byte body and an object without the key are refused alike, with InvalidArgs and the key
  // "path" in the details.
  EXPECT_EQ(call("open_local_path", ipc::Bytes{1}).error().code(), ErrorCode::InvalidArgs);
  EXPECT_EQ(call("open_local_path", ipc::Bytes{1}).error().detail("key"), "path");
  EXPECT_EQ(call("open_local_path").error().code(), ErrorCode::InvalidArgs);
  EXPECT_EQ(call("open_local_path").error().detail("key"), "path");
  // A well-formed path that does not exist gets past the argument check and fails with its own
  // code, carrying the path in the details.
  const auto missing = call("open_local_path", Json{{"path", "/nonexistent/brevandor-test"}});
  EXPECT_EQ(missing.error().code(), ErrorCode::DirectoryMissing);
  EXPECT_EQ(missing.error().detail("path"), "/nonexistent/brevandor-test");
}

TEST_F(ShellCommands, OpenLocalPathRevealsThroughTheAppHandle) {
  testing::TempDir dir;
  EXPECT_EQ(*call("open_local_path", Json{{"path", dir.path().string()}}), Json(nullptr));
  // Comparing the whole list shows that the hook ran exactly once and got the path unchanged.
  EXPECT_EQ(revealed, std::vector<std::filesystem::path>{dir.path()});
}

// The second argument is the parent directory; the message appends "/db-backups" to it.
TEST(StartupFailure, TheDialogNamesTheErrorAndTheBackupDirectory) {
  EXPECT_EQ(startup_failure::database_failure_message("sqlite error: unable to open database file",
                                                      "/home/ann/.local/share/app"),
            "本地数据库初始化失败，应用无法启动。\n"
            "\n"
            "sqlite error: unable to open database file\n"
            "\n"
            "如迁移前已生成备份，位于：\n"
            "/home/ann/.local/share/app/db-backups\n"
            "\n"
            "请检查磁盘空间与文件权限，或联系支持人员。");
  EXPECT_EQ(startup_failure::kTitle, "Tarnix 启动失败");
}

}  // namespace
}  // namespace tarnix::app
