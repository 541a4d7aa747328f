// The dispatcher's table against the interface's command vocabulary: every
// registered command is one the interface knows, with its mode, and reads its
// first argument under the key the interface sends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "ipc/dispatcher.h"
#include "lib/commands.h"
#include "lib/headless_app.h"
#include "lib/startup.h"
#include "support/temp_dir.h"

namespace tarnix::ipc {
namespace {

// The key is spelled exactly as the JSON payload carries it, since it is compared as part of an
// error text.
struct Arg {
  const char* key;
  bool optional;
};

// The tests compare the name, the mode and the key of the first argument with the real dispatcher.
// The order of args therefore matters: putting another entry in front changes the key the refusal
// is expected to name.
struct Command {
  const char* name;
  Mode mode;
  std::vector<Arg> args;  // JSON arguments in reading order
};

// The interface's full vocabulary (86 commands).
const std::vector<Command>& vocabulary() {
  // The table is built on the first call and lives until the program ends, so references and
  // pointers into it stay valid. An empty argument list means the command reads no JSON argument,
  // which also keeps it out of the byte body check below. The modes are those of the real
  // commands: list_library_skills is Async here, although the small command of that name in the
  // dispatcher tests is Sync. A new row also needs the count in the first test raised.
  static const std::vector<Command> table = {
      {"e2e_paths", Mode::Sync, {}},
      {"e2e_macos_window_appearance", Mode::Async, {}},
      {"get_runtime_bundle_info", Mode::Sync, {}},
      {"e2e_device_key", Mode::Sync, {}},
      {"open_diagnostics_console", Mode::Sync, {}},
      {"main_window_ready", Mode::Sync, {}},
      {"save_exported_file", Mode::Sync, {{"path", false}, {"bytes", false}}},
      {"open_local_path", Mode::Sync, {{"path", false}}},
      {"read_skill_file",
       Mode::Async,
       {{"rootPath", false}, {"relativePath", false}, {"limit", true}}},
      {"inspect_skill_manifest", Mode::Async, {{"path", false}}},
      {"prepare_skill_upload", Mode::Async, {{"paths", false}}},
      {"uninstall_skills", Mode::Async, {{"paths", false}, {"customRoots", false}}},
      {"configure_scan_watcher", Mode::Async, {{"sources", false}}},
      {"save_skill_scan_state", Mode::Async, {{"firstSeen", false}, {"lastScanPaths", false}}},
      {"get_skill_scan_state", Mode::Async, {}},
      {"canonicalize_scan_source_path", Mode::Async, {{"path", false}}},
      {"scan_agents", Mode::Async, {{"sources", true}}},
      {"observe_library_cloud_versions", Mode::Async, {{"observations", false}}},
      {"copy_skill_to_agents",
       Mode::Async,
       {{"sourcePath", false}, {"agentInstanceIds", false}, {"projectRoots", true}}},
      {"resolve_space_upload_target",
       Mode::Async,
       {{"librarySkillId", false},
        {"workspaceId", false},
        {"ownerUserId", true},
        {"visibleWorkspaceIds", true},
        {"overwriteExisting", true},
        {"commitLanding", true}}},
      {"fork_library_skill_to_space",
       Mode::Async,
       {{"librarySkillId", false}, {"workspaceId", false}}},
      {"relocate_library_skill_to_space",
       Mode::Async,
       {{"librarySkillId", false}, {"workspaceId", false}}},
      {"migrate_library_entities_to_spaces", Mode::Async, {{"ownerUserId", false}}},
      {"apply_cloud_skill_cover_to_library",
       Mode::Async,
       {{"ownerUserId", false},
        {"cloudSkillId", false},
        {"coverBlobRef", true},
        {"displayStyle", true}}},
      {"apply_cloud_skill_icon_to_library",
       Mode::Async,
       {{"ownerUserId", false}, {"cloudSkillId", false}, {"icon", false}}},
      {"mark_library_skill_listing_synced",
       Mode::Async,
       {{"librarySkillId", false}, {"ownerUserId", false}}},
      {"complete_library_skill_claim",
       Mode::Async,
       {{"ownerUserId", false},
        {"librarySkillId", false},
        {"cloudSkillId", false},
        {"cloudVersionId", false},
        {"manifestContentHash", false},
        {"workspaceId", false},
        {"workspaceType", false},
        {"visibleWorkspaceIds", true}}},
      {"list_library_skills",
       Mode::Async,
       {{"refreshStatus", false}, {"ownerUserId", true}, {"visibleWorkspaceIds", true}}},
      {"set_library_skill_display_metadata",
       Mode::Async,
       {{"librarySkillId", false},
        {"displayName", true},
        {"displayDescription", true},
        {"displayVersion", true},
        {"tags", true}}},
      {"ingest_skill_into_library",
       Mode::Async,
       {{"paths", false}, {"projectRoots", true}, {"overrides", true}, {"workspaceId", false}}},
      {"remove_from_library", Mode::Async, {{"librarySkillId", false}}},
      {"remove_deployment", Mode::Async, {{"librarySkillId", false}, {"deploymentId", false}}},
      {"resolve_library_link_replaced",
       Mode::Async,
       {{"librarySkillId", false}, {"deploymentId", false}, {"action", false}}},
      {"repair_library_skill_deployment",
       Mode::Async,
       {{"librarySkillId", false}, {"deploymentId", false}, {"confirmReplace", false}}},
      {"switch_deployment_mode",
       Mode::Async,
       {{"librarySkillId", false}, {"deploymentId", false}, {"mode", false}}},
      {"resolve_project_divergence",
       Mode::Async,
       {{"librarySkillId", false}, {"projectRoot", false}, {"action", false}}},
      {"pull_project_deployment", Mode::Async, {{"librarySkillId", false}, {"projectRoot", false}}},
      {"push_project_deployment", Mode::Async, {{"librarySkillId", false}, {"projectRoot", false}}},
      {"rehome_library_skill_deployments",
       Mode::Async,
       {{"sourceLibrarySkillId", false}, {"targetLibrarySkillId", false}, {"ownerUserId", true}}},
      {"reconcile_deployment_intents", Mode::Async, {{"ownerUserId", false}}},
      {"add_library_skill_deployment",
       Mode::Async,
       {{"librarySkillId", false},
        {"targetInstanceIds", false},
        {"targetProjectRoots", false},
        {"replaceConflicts", true},
        {"ownerUserId", true}}},
      {"refresh_library_identity_index", Mode::Async, {{"ownerUserId", false}}},
      {"confirm_library_cloud_claims", Mode::Async, {{"ownerUserId", false}, {"decisions", false}}},
      {"reconcile_library_cloud_claims",
       Mode::Async,
       {{"ownerUserId", false}, {"workspaces", false}}},
      {"update_managed_cloud_skill",
       Mode::Async,
       {{"ownerUserId", false},
        {"librarySkillId", false},
        {"manifest", false},
        {"files", false},
        {"cloudVersionId", false},
        {"force", true}}},
      {"install_cloud_skill_to_library",
       Mode::Async,
       {{"ownerUserId", false},
        {"directoryName", false},
        {"manifest", false},
        {"files", false},
        {"cloudSkillId", false},
        {"cloudVersionId", false},
        {"workspaceId", false},
        {"workspaceType", false},
        {"targetInstanceIds", false},
        {"targetProjectRoots", false},
        {"confirmOverwrite", false},
        {"listing", true}}},
      {"detach_space_skill_locally",
       Mode::Async,
       {{"ownerUserId", false}, {"librarySkillId", false}}},
      {"clear_library_skill_attribution",
       Mode::Async,
       {{"ownerUserId", false}, {"librarySkillId", false}}},
      {"discard_import_staging", Mode::Async, {{"stagingId", false}}},
      {"fetch_import_source", Mode::Async, {{"source", false}}},
      {"resolve_import_sources", Mode::Sync, {{"input", false}}},
      {"write_cloud_media_cache", Mode::Async, {{"reference", false}, {"bytes", false}}},
      {"read_cloud_media_cache", Mode::Async, {{"reference", false}}},
      {"set_library_skill_display_style_record",
       Mode::Async,
       {{"librarySkillId", false}, {"displayStyle", false}}},
      {"set_library_skill_cover_record",
       Mode::Async,
       {{"librarySkillId", false}, {"coverBlobRef", true}}},
      {"read_staged_skill_icon", Mode::Sync, {{"reference", false}}},
      {"save_staged_skill_cover", Mode::Sync, {{"bytes", false}}},
      {"save_staged_skill_icon", Mode::Sync, {{"bytes", false}}},
      {"set_library_skill_icon_record", Mode::Async, {{"librarySkillId", false}, {"icon", false}}},
      {"notify_critical_failure", Mode::Async, {{"title", false}, {"message", false}}},
      {"launch_skill_editor", Mode::Sync, {{"editorId", false}, {"path", false}}},
      {"detect_skill_editors", Mode::Sync, {}},
      {"ocr_extract_text", Mode::Async, {}},
      {"take_feature_usage_trigger", Mode::Sync, {{"feature", false}}},
      {"set_link_shortcut", Mode::Sync, {{"shortcut", true}}},
      {"link_shortcut_status", Mode::Sync, {}},
      {"set_capture_shortcut", Mode::Sync, {{"shortcut", true}}},
      {"capture_shortcut_status", Mode::Sync, {}},
      {"quick_import_relayout", Mode::Sync, {{"height", false}, {"seq", true}}},
      {"quick_link_expand", Mode::Sync, {{"pinned", false}}},
      {"link_input_open", Mode::Sync, {}},
      {"quick_import_delivery_ack", Mode::Sync, {{"seq", false}}},
      {"quick_import_close", Mode::Sync, {{"onlyIfUnfocused", true}}},
      {"quick_import_ready", Mode::Sync, {}},
      {"delete_refresh_token", Mode::Async, {}},
      {"load_refresh_token", Mode::Async, {}},
      {"store_refresh_token", Mode::Async, {{"token", false}}},
      {"export_diagnostics", Mode::Sync, {{"savePath", false}}},
      {"record_http_event", Mode::Sync, {{"event", false}}},
      {"record_client_event", Mode::Sync, {{"event", false}}},
      {"restart_app", Mode::Async, {}},
      {"clear_app_update_cache", Mode::Sync, {}},
      {"install_signed_app_update", Mode::Async, {{"endpoint", false}, {"expectedVersion", false}}},
      {"download_signed_app_update",
       Mode::Async,
       {{"endpoint", false}, {"expectedVersion", false}}},
      {"check_signed_app_update", Mode::Async, {{"endpoint", false}}},
      {"fetch_app_release", Mode::Async, {{"endpoint", false}}},
  };
  return table;
}

// The commands of the vocabulary this build carries out.
const std::set<std::string>& implemented() {
  // This set is compared for equality with what gets registered, so it fails both ways: when a
  // command is registered but not listed, and when one is listed but not registered. The order of
  // the entries is free because the set sorts them, and an entry written twice counts once.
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

TEST(CommandTable, VocabularyHasEightySixDistinctNames) {
  std::set<std::string> names;
  // Repeated names collapse in the set, so 86 rows with one name entered twice would give 85 and
  // fail. Adding or removing a command means changing the number below as well.
  for (const auto& c : vocabulary()) names.insert(c.name);
  EXPECT_EQ(names.size(), 86u);
}

TEST(CommandTable, OneRegistrationRegistersEveryImplementedCommand) {
  StateRegistry states;
  app::HeadlessApp app;
  // The spawner would run a task at once on the calling thread, but nothing is dispatched in this
  // test; it just looks at the table that registration leaves behind. The registry and the app
  // come first because the dispatcher refers to them.
  Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
  // One call has to fill the whole table. Its result is compared first with the list above and
  // then with the table of a core built the way start-up builds it.
  app::register_commands(dispatcher);
  std::set<std::string> registered;
  // Just the names are collected here, as the list above has no modes. The comparison with the
  // core's table further down covers both, since it compares the tables themselves.
  for (const auto& [name, mode] : dispatcher.table()) registered.insert(name);
  EXPECT_EQ(registered, implemented());
  // Start-up registers through it and nothing else.
  EXPECT_EQ(app::make_core(app)->dispatcher->table(), dispatcher.table());
}

TEST(CommandTable, RegisteredCommandsMatchTheVocabulary) {
  // Set-up below runs for real, so HOME is pointed at a temporary directory before the core is
  // made, to keep it away from the home of whoever runs the tests. Being declared first, the
  // directory object is destroyed last, after the core and the app.
  tarnix::testing::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  // By the XDG convention these variables take precedence over the defaults under HOME. One left
  // over from the environment could lead set-up out of the temporary directory, so they are
  // removed before anything looks at them.
  for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
    ::unsetenv(var);

  // The app is declared before the core that is built on it, so it is still there when the core is
  // destroyed.
  app::HeadlessApp app;
  auto core = app::make_core(app);
  // The calls further down reach the real commands of this core, so there is no point in going on
  // if set-up fails. It also comes before the table is read, so a command added during set-up
  // would be checked too.
  ASSERT_TRUE(app::windowless_setup(*core).has_value());
  // This takes a copy, so the loops below work on a fixed list whatever the dispatcher does while
  // commands are being called.
  auto registered = core->dispatcher->table();

  for (const auto& [name, mode] : registered) {
    const Command* known = nullptr;
    for (const auto& c : vocabulary()) {
      // The loop variable is a reference into the static table, so its address stays valid after
      // the loop ends. Taken by value, it would leave the pointer dangling.
      if (name == c.name) known = &c;
    }
    // This has to be fatal because the next check reads through the pointer. A command the
    // interface does not know therefore ends the test at once, with its name in the message.
    ASSERT_NE(known, nullptr) << name << " is not a command the interface knows";
    // A wrong mode does not end the test, so one run reports all the mismatches among the known
    // commands.
    EXPECT_EQ(mode, known->mode) << name;
  }

  // A raw byte body makes every command with JSON arguments reject on its
  // first argument before it runs, naming the key it reads first.
  for (const auto& c : vocabulary()) {
    // Commands without JSON arguments must be skipped, because nothing would make them refuse the
    // bytes and they would really run: restart_app and delete_refresh_token have empty lists, for
    // instance. Names that are not registered are skipped too, as dispatch would not handle them.
    if (!registered.count(c.name) || c.args.empty()) continue;
    // An async command may answer on another thread, so the reply hands its result over through a
    // promise. The reply refers to this local, which is why the test waits for the answer before
    // the next round. A promise takes one value, so a second reply would throw from set_value.
    std::promise<Result<Json>> answer;
    auto future = answer.get_future();
    bool handled =
        core->dispatcher->dispatch(c.name, Bytes{1, 2, 3}, "main",
                                   [&answer](Result<Json> r) { answer.set_value(std::move(r)); });
    // A true result just says that the name was found; the refusal itself arrives through the
    // reply. If the name were not found, no reply could be expected and the wait below would be
    // pointless.
    ASSERT_TRUE(handled) << c.name;
    // The limit turns a reply that does not come into a failure naming the command. Without it,
    // get() below would block the whole run. For a sync command the answer is already there, so
    // nothing is waited for.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
    auto result = future.get();
    // The error text can be read just when there is an error, so a command that accepted the bytes
    // has to end the test here.
    ASSERT_FALSE(result.has_value()) << c.name;
    // For open_local_path this gives "invalid args `path` for command `open_local_path`: command
    // open_local_path expected a value for key path but the IPC call used a bytes payload". The
    // key appears twice and has to be the first one the command reads. If read_skill_file asked
    // for relativePath before rootPath, the text would differ and the check would fail. An
    // optional first argument, such as sources of scan_agents, is refused with the same wording,
    // so such commands need no special case.
    std::string expected = std::string("invalid args `") + c.args.front().key + "` for command `" +
                           c.name + "`: command " + c.name + " expected a value for key " +
                           c.args.front().key + " but the IPC call used a bytes payload";
    // The whole text is compared, so a change to the dispatcher's wording has to be made here as
    // well as in the dispatcher tests, which spell out the same sentence.
    EXPECT_EQ(result.error(), expected);
  }
}

}  // namespace
}  // namespace tarnix::ipc
