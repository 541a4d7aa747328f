// Runs the real ipc-call binary against a temporary HOME.
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"

namespace {

using tarnix::testing::quote;
using tarnix::testing::slurp;

struct Outcome {
  int exit_code;
  std::string out;
  std::string err;
};

// A rejection as ipc-call prints it: one JSON object on standard error.
struct Failure {
  std::string kind;
  std::string code;  // "" for none
  std::string message;
  nlohmann::json details;
};

Failure failure_of(const Outcome& outcome) {
  const auto value = nlohmann::json::parse(outcome.err, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return {"(not JSON)", "", outcome.err, nullptr};
  return {value.value("kind", ""),
          value["code"].is_string() ? value["code"].get<std::string>() : "",
          value.value("message", ""), value["details"]};
}

class IpcCall : public ::testing::Test {
 protected:
  Outcome run(const std::string& args, const std::string& stdin_text = "") {
    auto in = home / "stdin.txt";
    std::ofstream(in) << stdin_text;
    std::string cmd = "env -i PATH=/usr/bin:/bin HOME=" + quote(home.path().string()) + " " +
                      quote(tarnix::testing::test_build_dir() + "/ipc-call") + " " + args + " <" +
                      quote(in.string()) + " >" + quote((home / "out.txt").string()) + " 2>" +
                      quote((home / "err.txt").string());
    int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(home / "out.txt"),
            slurp(home / "err.txt")};
  }
  tarnix::testing::TempDir home;
};

TEST_F(IpcCall, AnswersAndRejections) {
  auto paths = run("e2e_paths");
  EXPECT_EQ(paths.exit_code, 0) << paths.err;
  EXPECT_EQ(paths.out, "null\n");
  // The windowless start-up made the data directory under the XDG default.
  EXPECT_TRUE(std::filesystem::is_directory(home / ".local/share/com.tarnix.desktop"));

  auto nope = run("nope");
  EXPECT_EQ(nope.exit_code, 1);
  EXPECT_EQ(nope.out, "");
  const Failure unknown = failure_of(nope);
  EXPECT_EQ(unknown.kind, "not_found");
  EXPECT_EQ(unknown.code, "unknownCommand");
  EXPECT_EQ(unknown.message, "Command nope not found");
  EXPECT_EQ(unknown.details, (nlohmann::json{{"command", "nope"}}));

  auto info = run("get_runtime_bundle_info");
  EXPECT_EQ(info.out, "{\"legacyBundle\":false,\"installer\":null}\n");

  auto missing = run("save_exported_file '{\"bytes\":[]}'");
  EXPECT_EQ(missing.exit_code, 1);
  const Failure invalid = failure_of(missing);
  EXPECT_EQ(invalid.kind, "invalid_input");
  EXPECT_EQ(invalid.code, "invalidArgs");
  EXPECT_EQ(invalid.message,
            "invalid args `path` for command `save_exported_file`: command save_exported_file "
            "missing required key path");
  EXPECT_EQ(invalid.details["key"], "path");

  auto target = home / "export.bin";
  auto from_stdin =
      run("save_exported_file -", "{\"path\":\"" + target.string() + "\",\"bytes\":[104,105]}");
  EXPECT_EQ(from_stdin.exit_code, 0) << from_stdin.err;
  EXPECT_EQ(slurp(target), "hi");

  auto async = run("e2e_macos_window_appearance");
  EXPECT_EQ(async.exit_code, 0) << async.err;
  EXPECT_EQ(async.out, "null\n");
}

TEST_F(IpcCall, RefusesArgumentsNestedTooDeep) {
  const std::size_t depth = 55000;
  const std::string deep = "{\"path\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  auto refused = run("save_exported_file -", deep);
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "invalid JSON arguments: JSON 嵌套层级过深（超过 512 层）\n");
}

// A path holding a NUL byte names neither the part before it nor anything
// else: each command fails the way it fails for a path the system refuses.
TEST_F(IpcCall, PathsHoldingNulAreRefusedByTheCommands) {
  const std::string nul("\0x", 2);
  const std::string skill = (home / "skill").string();
  std::filesystem::create_directories(skill);
  std::ofstream(skill + "/SKILL.md") << "---\nname: s\ndescription: d\n---\n";
  const std::string export_dir = (home / "exports").string();
  std::filesystem::create_directories(export_dir);

  struct Case {
    std::string command;
    std::string args;  // "\\u0000" in the JSON text stands for the NUL
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"save_exported_file", "{\"path\":\"" + export_dir + "/out.zip\\u0000.png\",\"bytes\":[1]}",
       "", "写入文件失败：Invalid argument"},
      {"inspect_skill_manifest", "{\"path\":\"" + skill + "\\u0000x\"}", "skillDirUnreadable",
       "技能目录暂时无法读取，请检查权限或磁盘连接。"},
      {"read_skill_file", "{\"rootPath\":\"" + skill + "\",\"relativePath\":\"SKILL.md\\u0000x\"}",
       "", "无法读取技能文件 SKILL.md" + nul + ": Invalid argument (os error 22)"},
      {"canonicalize_scan_source_path", "{\"path\":\"" + skill + "\\u0000x\"}",
       "scanDirUnreachable", "无法访问扫描目录：Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    auto outcome = run(c.command + " -", c.args);
    EXPECT_EQ(outcome.exit_code, 1) << c.command << ": " << outcome.out;
    const Failure failure = failure_of(outcome);
    EXPECT_EQ(failure.code, c.code) << c.command;
    EXPECT_EQ(failure.message, c.message) << c.command;
  }
  EXPECT_TRUE(std::filesystem::is_empty(export_dir));

  // A scan source holding NUL is unreadable; neither scanned nor watched.
  const std::string source =
      "{\"sources\":[{\"kind\":\"project\",\"path\":\"" + home.path().string() + "\\u0000x\"}]}";
  auto scanned = run("scan_agents -", source);
  ASSERT_EQ(scanned.exit_code, 0) << scanned.err;
  EXPECT_NE(scanned.out.find("\"skills\":[],\"issues\":[{\"path\":\"" + home.path().string() +
                             "\\u0000x\",\"code\":\"unreadable_directory\""),
            std::string::npos)
      << scanned.out;
  auto watched = run("configure_scan_watcher -", source);
  auto unwatched = run("configure_scan_watcher -", "{\"sources\":[]}");
  ASSERT_EQ(watched.exit_code, 0) << watched.err;
  EXPECT_EQ(watched.out, unwatched.out);
}

// Each command family's faults reach the caller with their kind and code.
TEST_F(IpcCall, FaultsCarryTheirKindAndCode) {
  const auto skill = home / "skill";
  std::filesystem::create_directories(skill);
  std::ofstream(skill / "SKILL.md") << "---\nname: s\ndescription: d\n---\n";
  std::ofstream(home / "plain.txt") << "x";
  std::filesystem::create_symlink(home / "gone", home / "dangling");
  std::filesystem::create_directories(home / "empty");
  // One skill in the library, taken from a detected agent's directory.
  // Two skills in the library, each taken from a detected agent's directory;
  // the first is deployed to a project as well.
  const auto agent_skills = home / ".claude" / "skills";
  for (const std::string name : {"held", "other"}) {
    std::filesystem::create_directories(agent_skills / name);
    std::ofstream(agent_skills / name / "SKILL.md")
        << "---\nname: " << name << "\ndescription: d\n---\n";
  }
  ASSERT_EQ(run("scan_agents -", "{}").exit_code, 0);
  const auto ingest = [&](const std::string& name) {
    const auto ingested =
        run("ingest_skill_into_library -",
            nlohmann::json{{"paths", {(agent_skills / name).string()}}, {"workspaceId", "local"}}
                .dump());
    EXPECT_EQ(ingested.exit_code, 0) << ingested.err;
    return nlohmann::json::parse(ingested.out).at("librarySkillId").get<std::string>();
  };
  const std::string held = ingest("held");
  const std::string other = ingest("other");
  const std::string project = (home / "project").string();
  std::filesystem::create_directories(project);
  ASSERT_EQ(run("add_library_skill_deployment -",
                nlohmann::json{{"librarySkillId", held},
                               {"targetInstanceIds", nlohmann::json::array()},
                               {"targetProjectRoots", {project}}}
                    .dump())
                .exit_code,
            0);
  // Something of the user's where moving the skill into the space "w" would put it.
  const auto library = std::filesystem::canonical(home.path()) / ".agents" / "skills";
  const std::string space_taken = (library / ".spaces" / "w" / "held").string();
  std::filesystem::create_directories(space_taken);
  const std::string gone = (home / "gone").string();
  const auto none = nlohmann::json::object();
  using nlohmann::json;
  struct Case {
    std::string command;
    json args;
    std::string kind;
    std::string code;
    json details;
  };
  const Case cases[] = {
      // the dispatcher and the arguments
      {"no_such_command",
       json::object(),
       "not_found",
       "unknownCommand",
       {{"command", "no_such_command"}}},
      {"list_library_skills",
       json::object(),
       "invalid_input",
       "invalidArgs",
       {{"command", "list_library_skills"},
        {"key", "refreshStatus"},
        {"reason", "command list_library_skills missing required key refreshStatus"}}},
      // skills: only what the last scan found is uninstalled
      {"uninstall_skills",
       {{"paths", {skill.string()}}, {"customRoots", json::array()}},
       "refused",
       "uninstallNotScanned",
       {{"path", skill.string()}}},
      // ingest
      {"ingest_skill_into_library",
       {{"paths", {(home / "plain.txt").string()}}, {"workspaceId", "local"}},
       "invalid_input",
       "ingestNotSkillDir",
       {{"path", (home / "plain.txt").string()}}},
      {"ingest_skill_into_library",
       {{"paths", {skill.string()}}, {"workspaceId", "local"}},
       "refused",
       "ingestNotScanned",
       {{"path", skill.string()}}},
      {"ingest_skill_into_library",
       {{"paths", {(agent_skills / "held").string()}}, {"workspaceId", "local"}},
       "refused",
       "ingestInsideLibrary",
       {{"path", (agent_skills / "held").string()}}},
      {"ingest_skill_into_library",
       {{"paths", {gone}}, {"workspaceId", "local"}},
       "not_found",
       "skillDirMissing",
       {{"path", gone}}},
      {"copy_skill_to_agents",
       {{"sourcePath", gone}, {"agentInstanceIds", {"claude-code"}}},
       "not_found",
       "skillDirMissing",
       {{"path", gone}}},
      // deployments: an unknown library record or deployment
      {"remove_from_library",
       {{"librarySkillId", "gone-id"}},
       "not_found",
       "libraryRecordMissing",
       none},
      {"remove_deployment",
       {{"librarySkillId", "gone-id"}, {"deploymentId", "gone-id"}},
       "not_found",
       "libraryRecordMissing",
       none},
      {"remove_deployment",
       {{"librarySkillId", held}, {"deploymentId", "gone-id"}},
       "not_found",
       "deploymentRecordMissing",
       none},
      {"switch_deployment_mode",
       {{"librarySkillId", held}, {"deploymentId", "gone-id"}, {"mode", "copy"}},
       "not_found",
       "deploymentRecordMissing",
       none},
      {"repair_library_skill_deployment",
       {{"librarySkillId", held}, {"deploymentId", "gone-id"}, {"confirmReplace", false}},
       "not_found",
       "deploymentRecordMissing",
       none},
      {"add_library_skill_deployment",
       {{"librarySkillId", "gone-id"},
        {"targetInstanceIds", json::array()},
        {"targetProjectRoots", json::array()}},
       "not_found",
       "libraryRecordMissing",
       none},
      {"add_library_skill_deployment",
       {{"librarySkillId", held},
        {"targetInstanceIds", json::array()},
        {"targetProjectRoots", {"project"}}},
       "invalid_input",
       "projectRootNotAbsolute",
       {{"path", "project"}}},
      {"rehome_library_skill_deployments",
       {{"sourceLibrarySkillId", "gone-id"}, {"targetLibrarySkillId", held}},
       "not_found",
       "rehomeSourceMissing",
       none},
      {"rehome_library_skill_deployments",
       {{"sourceLibrarySkillId", held}, {"targetLibrarySkillId", "gone-id"}},
       "not_found",
       "rehomeTargetMissing",
       none},
      {"rehome_library_skill_deployments",
       {{"sourceLibrarySkillId", held}, {"targetLibrarySkillId", other}},
       "conflict",
       "rehomeTargetInstalled",
       {{"path", (agent_skills / "other").string()}}},
      {"resolve_library_link_replaced",
       {{"librarySkillId", held}, {"deploymentId", "d"}, {"action", "bogus"}},
       "invalid_input",
       "invalidArgs",
       {{"command", "resolve_library_link_replaced"},
        {"key", "action"},
        {"reason",
         "unknown variant `bogus`, expected one of `keep_target`, `use_library`, `keep_both`, "
         "`adopt_target`"}}},
      // project
      {"push_project_deployment",
       {{"librarySkillId", "gone-id"}, {"projectRoot", gone}},
       "not_found",
       "libraryRecordMissing",
       none},
      {"pull_project_deployment",
       {{"librarySkillId", held}, {"projectRoot", gone}},
       "not_found",
       "projectNotLinked",
       none},
      {"resolve_project_divergence",
       {{"librarySkillId", held}, {"projectRoot", gone}, {"action", "bogus"}},
       "invalid_input",
       "",
       none},
      {"resolve_project_divergence",
       {{"librarySkillId", held}, {"projectRoot", project}, {"action", "keep_target"}},
       "conflict",
       "projectNotDiverged",
       {{"status", "ok"}}},
      // spaces
      {"relocate_library_skill_to_space",
       {{"librarySkillId", "gone-id"}, {"workspaceId", "w"}},
       "not_found",
       "relocateRecordMissing",
       none},
      {"relocate_library_skill_to_space",
       {{"librarySkillId", held}, {"workspaceId", "w"}},
       "conflict",
       "spaceEntityExists",
       {{"path", space_taken}}},
      {"fork_library_skill_to_space",
       {{"librarySkillId", "gone-id"}, {"workspaceId", "w"}},
       "not_found",
       "forkRecordMissing",
       none},
      {"resolve_space_upload_target",
       {{"librarySkillId", "gone-id"}, {"workspaceId", "w"}},
       "not_found",
       "uploadEntityMissing",
       none},
      // cloud
      {"detach_space_skill_locally",
       {{"ownerUserId", "u"}, {"librarySkillId", "gone-id"}},
       "not_found",
       "libraryRecordMissing",
       none},
      {"stage_cloud_skill_files",
       {{"stagingId", ""}, {"files", json::array()}},
       "invalid_input",
       "",
       none},
      // sync: reading a skill directory
      {"inspect_skill_manifest",
       {{"path", gone}},
       "not_found",
       "skillDirMissing",
       {{"path", gone}}},
      {"inspect_skill_manifest",
       {{"path", (home / "plain.txt").string()}},
       "invalid_input",
       "skillNotDirectory",
       {{"path", (home / "plain.txt").string()}}},
      {"inspect_skill_manifest",
       {{"path", (home / "dangling").string()}},
       "not_found",
       "skillLinkBroken",
       {{"path", (home / "dangling").string()}}},
      {"prepare_skill_upload",
       {{"paths", {gone}}},
       "not_found",
       "skillDirMissing",
       {{"path", gone}}},
      {"read_skill_file",
       {{"rootPath", gone}, {"relativePath", "SKILL.md"}},
       "not_found",
       "skillDirMissing",
       {{"path", gone}}},
      {"read_skill_file",
       {{"rootPath", skill.string()}, {"relativePath", "missing.md"}},
       "not_found",
       "",
       none},
      {"read_skill_file",
       {{"rootPath", skill.string()}, {"relativePath", "../plain.txt"}},
       "refused",
       "",
       none},
      // sync_blobs: only the cloud's own addresses
      {"upload_skill_blobs",
       {{"transferId", "t"},
        {"baseUrl", "ftp://x"},
        {"rootPath", skill.string()},
        {"files", {{{"path", "SKILL.md"}, {"hash", std::string(64, '0')}}}},
        {"concurrency", 1},
        {"timeoutMs", 100},
        {"rateLimitMaxRetries", 0},
        {"rateLimitBaseDelayMs", 1}},
       "refused",
       "",
       none},
      // scan
      {"canonicalize_scan_source_path",
       {{"path", gone}},
       "io",
       "scanDirUnreachable",
       {{"reason", "No such file or directory (os error 2)"}}},
      // view
      {"set_library_skill_display_metadata",
       {{"librarySkillId", held}, {"tags", {"no-such-tag"}}},
       "invalid_input",
       "",
       none},
      {"set_library_skill_display_metadata",
       {{"librarySkillId", held}, {"displayVersion", "abc"}},
       "invalid_input",
       "",
       none},
      {"set_library_skill_display_metadata",
       {{"librarySkillId", held}, {"displayName", std::string(121, 'n')}},
       "refused",
       "",
       none},
      // skill media and the cloud media cache
      {"set_library_skill_display_style_record",
       {{"librarySkillId", held}, {"displayStyle", "bogus"}},
       "invalid_input",
       "",
       none},
      {"read_staged_skill_icon", {{"reference", "../x"}}, "invalid_input", "", none},
      {"read_cloud_media_cache", {{"reference", "../x"}}, "invalid_input", "", none},
      {"write_cloud_media_cache",
       {{"reference", "../x"}, {"bytes", {1}}},
       "invalid_input",
       "",
       none},
      // skill editors
      {"launch_skill_editor",
       {{"editorId", "no-such-editor"}, {"path", skill.string()}},
       "not_found",
       "",
       none},
      {"launch_skill_editor",
       {{"editorId", "vscode"}, {"path", gone}},
       "not_found",
       "directoryMissing",
       {{"path", gone}}},
      // exporting a file
      {"save_exported_file",
       {{"path", (home / "gone" / "x.txt").string()}, {"bytes", {1}}},
       "io",
       "",
       none},
      {"save_exported_file",
       {{"path", "x.txt"}, {"bytes", {1}}},
       "invalid_input",
       "exportPathNotAbsolute",
       {{"path", "x.txt"}}},
      // opening a directory
      {"open_local_path", {{"path", gone}}, "not_found", "directoryMissing", {{"path", gone}}},
      // importing from a folder
      {"fetch_import_source",
       {{"source", {{"kind", "folder"}, {"path", (home / "empty").string()}}}},
       "not_found",
       "noSkillFound",
       none},
      {"fetch_import_source",
       {{"source", {{"kind", "folder"}, {"path", gone}}}},
       "io",
       "scanDirUnreachable",
       {{"reason", "No such file or directory (os error 2)"}}},
      // updating the app: only the trusted source's own address
      {"fetch_app_release",
       {{"endpoint", "http://example.invalid/release.json"}},
       "refused",
       "",
       none},
  };
  for (const auto& c : cases) {
    const auto outcome = run(c.command + " -", c.args.dump());
    const std::string call = c.command + " " + c.args.dump();
    EXPECT_EQ(outcome.exit_code, 1) << call;
    const Failure failure = failure_of(outcome);
    EXPECT_EQ(failure.kind, c.kind) << call << ": " << outcome.err;
    EXPECT_EQ(failure.code, c.code) << call << ": " << outcome.err;
    EXPECT_EQ(failure.details, c.details) << call << ": " << outcome.err;
  }
}

// A refusal names the value it refuses, cut: a huge argument never comes
// back whole in the error text.
TEST_F(IpcCall, HugeArgumentsAreEchoedCut) {
  const std::string skill = (home / "skill").string();
  std::filesystem::create_directories(skill);
  std::ofstream(skill + "/SKILL.md") << "---\nname: s\ndescription: d\n---\n";
  const std::string huge(1 << 20, 'a');
  // "@" stands for the huge value, "$" for the skill's directory.
  const std::pair<const char*, const char*> cases[] = {
      {"relocate_library_skill_to_space", R"({"librarySkillId":"@","workspaceId":"w"})"},
      {"set_library_skill_display_metadata", R"({"librarySkillId":"@","displayName":"n"})"},
      {"copy_skill_to_agents", R"({"sourcePath":"@","agentInstanceIds":["codex"]})"},
      {"copy_skill_to_agents", R"({"sourcePath":"$","agentInstanceIds":["@"]})"},
      {"add_library_skill_deployment",
       R"({"librarySkillId":"x","targetInstanceIds":[],"targetProjectRoots":["@"]})"},
      {"save_exported_file", R"({"path":"@","bytes":[1]})"},
      {"inspect_skill_manifest", R"({"path":"@"})"},
      {"upload_skill_blobs",
       R"({"transferId":"t","baseUrl":"@","rootPath":"$","files":[{"path":"SKILL.md","hash":"0000000000000000000000000000000000000000000000000000000000000000"}],"concurrency":1,"timeoutMs":100})"},
      {"upload_skill_blobs",
       R"({"transferId":"t","baseUrl":"http://127.0.0.1:9","rootPath":"@","files":[{"path":"SKILL.md","hash":"0000000000000000000000000000000000000000000000000000000000000000"}],"concurrency":1,"timeoutMs":100})"},
      {"write_cloud_media_cache", R"({"reference":"@","bytes":[1]})"},
      {"read_cloud_media_cache", R"({"reference":"@"})"},
      {"read_staged_skill_icon", R"({"reference":"@"})"},
      {"read_skill_file", R"({"rootPath":"@","relativePath":"SKILL.md"})"},
      {"read_skill_file", R"({"rootPath":"$","relativePath":"@"})"},
      {"open_local_path", R"({"path":"@"})"},
      {"launch_skill_editor", R"({"editorId":"x","path":"@"})"},
      {"launch_skill_editor", R"({"editorId":"@","path":"$"})"},
  };
  for (const auto& [command, shape] : cases) {
    std::string args = shape;
    args.replace(args.find('@'), 1, huge);
    if (const auto at = args.find('$'); at != std::string::npos) args.replace(at, 1, skill);
    const auto outcome = run(std::string(command) + " -", args);
    EXPECT_LT(outcome.err.size(), 4096u)
        << command << " " << shape << ": " << outcome.err.substr(0, 300);
  }
}

// The echoes of four commands that once came back whole: a 16 KiB tag,
// encoding, path to uninstall and target instance come back cut to the echo
// limit, in the refusal's text and details, or in the failure a deployment
// answers for its one target.
TEST_F(IpcCall, EchoedArgumentsAreCutInOnePlace) {
  const auto agent_skills = home / ".claude" / "skills";
  std::filesystem::create_directories(agent_skills / "held");
  std::ofstream(agent_skills / "held" / "SKILL.md") << "---\nname: held\ndescription: d\n---\n";
  ASSERT_EQ(run("scan_agents -", "{}").exit_code, 0);
  const auto ingested =
      run("ingest_skill_into_library -",
          nlohmann::json{{"paths", {(agent_skills / "held").string()}}, {"workspaceId", "local"}}
              .dump());
  ASSERT_EQ(ingested.exit_code, 0) << ingested.err;
  const std::string held =
      nlohmann::json::parse(ingested.out).at("librarySkillId").get<std::string>();

  const std::string huge(16 * 1024, 'q');
  const std::string cut = std::string(200, 'q') + "\u2026";
  // What comes back holds the value cut, and nowhere a longer run of it.
  const auto holds_cut_only = [&](const std::string& text) {
    return text.find(cut) != std::string::npos &&
           text.find(std::string(201, 'q')) == std::string::npos;
  };
  const std::pair<std::string, nlohmann::json> refused[] = {
      {"set_library_skill_display_metadata", {{"librarySkillId", held}, {"tags", {huge}}}},
      {"read_skill_file",
       {{"rootPath", (agent_skills / "held").string()},
        {"relativePath", "SKILL.md"},
        {"encoding", huge}}},
      {"uninstall_skills", {{"paths", {huge}}, {"customRoots", nlohmann::json::array()}}},
  };
  for (const auto& [command, args] : refused) {
    const auto outcome = run(command + " -", args.dump());
    EXPECT_EQ(outcome.exit_code, 1) << command;
    const Failure failure = failure_of(outcome);
    EXPECT_TRUE(holds_cut_only(failure.message)) << command << ": " << outcome.err.substr(0, 300);
    EXPECT_FALSE(outcome.err.find(std::string(201, 'q')) != std::string::npos) << command;
  }

  const auto deployed = run("add_library_skill_deployment -",
                            nlohmann::json{{"librarySkillId", held},
                                           {"targetInstanceIds", {huge}},
                                           {"targetProjectRoots", nlohmann::json::array()}}
                                .dump());
  ASSERT_EQ(deployed.exit_code, 0) << deployed.err.substr(0, 300);
  const auto results = nlohmann::json::parse(deployed.out);
  ASSERT_EQ(results.size(), 1u);
  const auto& result = results[0];
  EXPECT_FALSE(result["success"].get<bool>());
  EXPECT_TRUE(holds_cut_only(result["error"].get<std::string>())) << result.dump().substr(0, 300);
  EXPECT_TRUE(holds_cut_only(result["failure"]["message"].get<std::string>()));
  EXPECT_EQ(result["failure"]["details"]["id"], cut);
  // The row still names the target it reports on.
  EXPECT_EQ(result["targetInstanceId"], huge);
}

TEST_F(IpcCall, HonoursXdgDataHome) {
  auto data = home / "xdg-data";
  std::string cmd = "env -i PATH=/usr/bin:/bin HOME=" + quote(home.path().string()) +
                    " XDG_DATA_HOME=" + quote(data.string()) + " " +
                    quote(tarnix::testing::test_build_dir() + "/ipc-call") +
                    " e2e_paths >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(data / "com.tarnix.desktop" / "logs"));
}

// Serving: one start-up, one answer line per request line with its id, a
// rejection as the interface gets it, a bad line answered without an id,
// and the end of input ends the process once all answered.
TEST_F(IpcCall, ServesOneCommandPerLine) {
  auto served = run("--serve",
                    "{\"id\":1,\"command\":\"list_library_skills\",\"args\":{\"refreshStatus\":"
                    "false,\"ownerUserId\":null,\"visibleWorkspaceIds\":null}}\n"
                    "{\"id\":\"two\",\"command\":\"no_such_command\"}\n"
                    "not json\n");
  ASSERT_EQ(served.exit_code, 0) << served.err;
  std::map<std::string, nlohmann::json> answers;
  std::istringstream lines(served.out);
  for (std::string line; std::getline(lines, line);) {
    const auto answer = nlohmann::json::parse(line);
    answers[answer["id"].dump()] = answer;
  }
  ASSERT_EQ(answers.size(), 3u) << served.out;
  EXPECT_EQ(answers["1"]["ok"], nlohmann::json::array());
  EXPECT_EQ(answers["\"two\""]["error"]["code"], "unknownCommand");
  EXPECT_EQ(answers["null"]["error"]["kind"], "invalid");
}

}  // namespace
