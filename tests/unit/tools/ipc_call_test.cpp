// Runs the real ipc-call binary against a temporary HOME.
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>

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
  const std::string gone = (home / "gone").string();
  struct Case {
    std::string command;
    std::string args;
    std::string kind;
    std::string code;
    nlohmann::json details;
  };
  const Case cases[] = {
      // the dispatcher
      {"no_such_command", "{}", "not_found", "unknownCommand", {{"command", "no_such_command"}}},
      // reading a skill directory
      {"inspect_skill_manifest", nlohmann::json{{"path", gone}}.dump(), "not_found",
       "skillDirMissing", nlohmann::json::object()},
      {"inspect_skill_manifest", nlohmann::json{{"path", (home / "plain.txt").string()}}.dump(),
       "invalid_input", "skillNotDirectory", nlohmann::json::object()},
      {"inspect_skill_manifest", nlohmann::json{{"path", (home / "dangling").string()}}.dump(),
       "not_found", "skillLinkBroken", nlohmann::json::object()},
      {"read_skill_file", nlohmann::json{{"rootPath", gone}, {"relativePath", "SKILL.md"}}.dump(),
       "not_found", "skillDirMissing", nlohmann::json::object()},
      // opening a directory
      {"open_local_path",
       nlohmann::json{{"path", gone}}.dump(),
       "not_found",
       "directoryMissing",
       {{"path", gone}}},
  };
  for (const auto& c : cases) {
    const auto outcome = run(c.command + " -", c.args);
    EXPECT_EQ(outcome.exit_code, 1) << c.command << " " << c.args;
    const Failure failure = failure_of(outcome);
    EXPECT_EQ(failure.kind, c.kind) << c.command << " " << c.args;
    EXPECT_EQ(failure.code, c.code) << c.command << " " << c.args;
    EXPECT_EQ(failure.details, c.details) << c.command << " " << c.args;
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

TEST_F(IpcCall, HonoursXdgDataHome) {
  auto data = home / "xdg-data";
  std::string cmd = "env -i PATH=/usr/bin:/bin HOME=" + quote(home.path().string()) +
                    " XDG_DATA_HOME=" + quote(data.string()) + " " +
                    quote(tarnix::testing::test_build_dir() + "/ipc-call") +
                    " e2e_paths >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(data / "com.tarnix.desktop" / "logs"));
}

}  // namespace
