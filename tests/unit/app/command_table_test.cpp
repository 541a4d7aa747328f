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

// The interface's full vocabulary (95 commands), kept in ipc_commands.json
// beside this test; the interface's own command map is held to the same file.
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

// The commands of the vocabulary this build carries out.
const std::set<std::string>& implemented() {
  static const std::set<std::string> names = {
      "add_library_skill_deployment",
      "apply_cloud_skill_cover_to_library",
      "apply_cloud_skill_icon_to_library",
      "canonicalize_scan_source_path",
      "check_signed_app_update",
      "clear_app_update_cache",
      "clear_library_skill_attribution",
      "complete_library_skill_claim",
      "configure_scan_watcher",
      "confirm_library_cloud_claims",
      "copy_skill_to_agents",
      "delete_refresh_token",
      "forget_queued_revoke",
      "load_queued_revokes",
      "queue_token_revoke",
      "detach_space_skill_locally",
      "detect_skill_editors",
      "e2e_device_key",
      "e2e_macos_window_appearance",
      "discard_import_staging",
      "download_signed_app_update",
      "e2e_paths",
      "export_diagnostics",
      "fetch_app_release",
      "fetch_import_source",
      "fork_library_skill_to_space",
      "get_runtime_bundle_info",
      "get_skill_scan_state",
      "ingest_skill_into_library",
      "install_signed_app_update",
      "inspect_skill_manifest",
      "install_cloud_skill_to_library",
      "stage_cloud_skill_files",
      "discard_staged_cloud_skill_files",
      "launch_skill_editor",
      "list_library_skills",
      "load_refresh_token",
      "main_window_ready",
      "mark_library_skill_listing_synced",
      "migrate_library_entities_to_spaces",
      "notify_critical_failure",
      "observe_library_cloud_versions",
      "ocr_extract_text",
      "open_diagnostics_console",
      "open_local_path",
      "prepare_skill_upload",
      "pull_project_deployment",
      "push_project_deployment",
      "read_cloud_media_cache",
      "read_skill_file",
      "upload_skill_blobs",
      "cancel_skill_blob_upload",
      "download_skill_blobs",
      "cancel_skill_blob_download",
      "read_staged_skill_icon",
      "reconcile_deployment_intents",
      "reconcile_library_cloud_claims",
      "refresh_library_identity_index",
      "record_client_event",
      "record_http_event",
      "rehome_library_skill_deployments",
      "remove_deployment",
      "remove_from_library",
      "relocate_library_skill_to_space",
      "resolve_project_divergence",
      "repair_library_skill_deployment",
      "resolve_import_sources",
      "resolve_library_link_replaced",
      "resolve_space_upload_target",
      "restart_app",
      "save_exported_file",
      "save_skill_scan_state",
      "save_staged_skill_cover",
      "save_staged_skill_icon",
      "scan_agents",
      "set_library_skill_cover_record",
      "set_library_skill_display_metadata",
      "store_refresh_token",
      "set_library_skill_display_style_record",
      "set_library_skill_icon_record",
      "switch_deployment_mode",
      "uninstall_skills",
      "write_cloud_media_cache",
      "take_feature_usage_trigger",
      "set_link_shortcut",
      "link_shortcut_status",
      "set_capture_shortcut",
      "capture_shortcut_status",
      "quick_import_relayout",
      "quick_link_expand",
      "link_input_open",
      "quick_import_delivery_ack",
      "quick_import_close",
      "quick_import_ready",
      "update_managed_cloud_skill",
  };
  return names;
}

TEST(CommandTable, VocabularyHasNinetyFiveDistinctNames) {
  std::set<std::string> names;
  for (const auto& c : vocabulary()) names.insert(c.name);
  EXPECT_EQ(names.size(), 95u);
}

TEST(CommandTable, OneRegistrationRegistersEveryImplementedCommand) {
  StateRegistry states;
  app::HeadlessApp app;
  Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
  app::register_commands(dispatcher);
  std::set<std::string> registered;
  for (const auto& [name, mode] : dispatcher.table()) registered.insert(name);
  EXPECT_EQ(registered, implemented());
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
    std::string expected = std::string("invalid args `") + c.args.front().key + "` for command `" +
                           c.name + "`: command " + c.name + " expected a value for key " +
                           c.args.front().key + " but the IPC call used a bytes payload";
    EXPECT_EQ(result.error(), expected);
  }
}

}  // namespace
}  // namespace tarnix::ipc
