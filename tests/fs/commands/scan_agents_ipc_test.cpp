// `scan_agents` through the real ipc-call binary, on a fake home with fake
// agent tools on a fake PATH (one of them never answers "--version").
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "db/db.h"
#include "db/sqlite.h"
#include "support/detection_fixture.h"
#include "support/ipc_failure.h"
#include "support/shell_text.h"
#include "support/sql_rows.h"
#include "support/test_dirs.h"

namespace tarnix::testing {
namespace {
namespace scan_agents_ipc_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

void make_skill(const fs::path& dir, const std::string& front_matter) {
  write_file(dir / "SKILL.md", "---\n" + front_matter + "---\nbody\n");
}

TEST(ScanAgentsIpc, FakeHomeAnswersTheScanResult) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  const fs::path home = root / "home";
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  make_skill(home / ".claude" / "skills" / "alpha", "name: alpha\nversion: 1.0.0\n");
  make_skill(home / ".claude" / "skills" / "beta", "name: Beta\nslug: beta\n");
  make_skill(home / ".codex" / "skills" / "gamma", "description: no name line\n");
  write_tool(bin / "codex", "echo 'codex-cli 1.2.3'");
  write_tool(bin / "gemini", "exec sleep 300");  // never answers: probe limit

  const std::string cmd = "env -i PATH=" + quote(bin.string()) + " HOME=" + quote(home.string()) +
                          " " + quote(tarnix::testing::test_build_dir() + "/ipc-call") +
                          " scan_agents '{\"sources\":[]}' >" + quote((root / "out").string()) +
                          " 2>" + quote((root / "err").string());
  const auto start = std::chrono::steady_clock::now();
  int status = std::system(cmd.c_str());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(root / "err");
  // Far below the tool's own 300 s: the probe was cut at its limit, not waited out.
  EXPECT_LT(elapsed, std::chrono::seconds(60));

  const Json result = Json::parse(slurp(root / "out"));
  const std::string claude = (home / ".claude").string();
  const std::string codex = (home / ".codex").string();
  auto agent = [](const std::string& id, const std::string& tool, const Json& version,
                  const std::string& adapter, const Json& skill_dirs, const Json& config_dir,
                  const Json& binary, const Json& sources) {
    Json a = Json::object();
    a["instanceId"] = id;
    a["toolType"] = tool;
    a["version"] = version;
    a["adapter"] = adapter;
    a["skillDirs"] = skill_dirs;
    a["configDir"] = config_dir;
    a["binaryPath"] = binary;
    a["detectionSources"] = sources;
    return a;
  };
  const Json cli = Json::array({Json{{"kind", "cli"}}});
  Json expected_agents = Json::array();
  expected_agents.push_back(agent("claude-code:" + claude, "claude-code", nullptr, "claude",
                                  Json::array({claude + "/skills"}), claude, nullptr,
                                  Json::array()));
  expected_agents.push_back(agent("codex:" + codex, "codex", "codex-cli 1.2.3", "codex",
                                  Json::array({codex + "/skills"}), codex, (bin / "codex").string(),
                                  cli));
  expected_agents.push_back(agent("gemini-cli:default", "gemini-cli", nullptr, "gemini",
                                  Json::array(), nullptr, (bin / "gemini").string(), cli));
  EXPECT_EQ(result.at("agents"), expected_agents);

  // Byte order: "Beta" before "alpha"; a skill without a name line is named
  // after its directory.
  const Json& skills = result.at("skills");
  ASSERT_EQ(skills.size(), 3u);
  EXPECT_EQ(skills[0].at("name"), "Beta");
  EXPECT_EQ(skills[0].at("slug"), "beta");
  EXPECT_EQ(skills[0].at("path"), claude + "/skills/beta");
  EXPECT_EQ(skills[1].at("name"), "alpha");
  EXPECT_EQ(skills[1].at("version"), "1.0.0");
  EXPECT_EQ(skills[2].at("name"), "gamma");
  EXPECT_EQ(skills[2].at("agentToolType"), "codex");
  EXPECT_EQ(skills[2].at("description"), "no name line");
  for (const auto& skill : skills) {
    EXPECT_EQ(skill.at("source"), "tool_installed");
    EXPECT_EQ(skill.at("projectRoot"), nullptr);
    EXPECT_EQ(skill.at("contentHash").get<std::string>().size(), 64u);
    EXPECT_EQ(skill.at("directoryHash").get<std::string>().size(), 64u);
    EXPECT_TRUE(skill.at("modifiedAt").is_number_unsigned());
  }
  EXPECT_EQ(result.at("issues"), Json::array());
}

// A list reads no file too large to read in passing (above the 50 MiB every
// reader keeps to): a skill beside a 3 GiB file is listed without its
// directory hash, one whose SKILL.md is above the limit by its front matter
// alone, each with an "oversized_file" issue saying which; neither is read
// (sparse files, which a read would still take seconds over). Taking the
// large SKILL.md into the library is refused by the same limit.
TEST(ScanAgentsIpc, OversizedFilesAreListedAsSuchWithoutBeingRead) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  const fs::path home = root / "home";
  const fs::path skills = home / ".claude" / "skills";
  make_skill(skills / "plain", "name: plain\n");
  make_skill(skills / "model", "name: model\n");
  make_skill(skills / "huge-doc", "name: Huge doc\n");
  const auto sparse = [](const fs::path& file, std::uintmax_t size) {
    if (!fs::exists(file)) write_file(file, "");
    fs::resize_file(file, size);
  };
  sparse(skills / "model" / "weights" / "model.bin", 3ull << 30);
  sparse(skills / "huge-doc" / "SKILL.md", (50ull << 20) + 1);
  const std::string env = "env -i PATH=/nonexistent HOME=" + quote(home.string()) + " " +
                          quote(tarnix::testing::test_build_dir() + "/ipc-call");
  const auto run = [&](const std::string& command, const std::string& args) {
    const std::string line = env + " " + command + " " + quote(args) + " >" +
                             quote((root / "out").string()) + " 2>" +
                             quote((root / "err").string());
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  ASSERT_EQ(run("scan_agents", R"({"sources":[]})"), 0) << slurp(root / "err");
  const Json result = Json::parse(slurp(root / "out"));
  std::map<std::string, Json> by_name;
  for (const auto& skill : result.at("skills")) by_name[skill.at("name")] = skill;
  ASSERT_EQ(by_name.size(), 3u) << result.dump();
  EXPECT_EQ(by_name["plain"].at("directoryHash").get<std::string>().size(), 64u);
  EXPECT_EQ(by_name["model"].at("contentHash").get<std::string>().size(), 64u);
  EXPECT_EQ(by_name["model"].at("directoryHash"), nullptr);
  EXPECT_TRUE(by_name["model"].at("modifiedAt").is_number_unsigned());
  EXPECT_EQ(by_name["Huge doc"].at("contentHash"), nullptr);
  EXPECT_EQ(by_name["Huge doc"].at("directoryHash"), nullptr);
  EXPECT_EQ(by_name["Huge doc"].at("path"), (skills / "huge-doc").string());

  std::map<std::string, Json> issues;
  for (const auto& issue : result.at("issues")) issues[issue.at("path")] = issue;
  ASSERT_EQ(issues.size(), 2u) << result.dump();
  const Json& model = issues[(skills / "model").string()];
  EXPECT_EQ(model.at("code"), "oversized_file");
  EXPECT_EQ(model.at("failure").at("code"), "skillHoldsOversizedFile") << model.dump();
  EXPECT_EQ(model.at("failure").at("details").at("file"), "weights/model.bin") << model.dump();
  EXPECT_EQ(model.at("failure").at("details").at("limit"), "52428800") << model.dump();
  const Json& doc = issues[(skills / "huge-doc").string()];
  EXPECT_EQ(doc.at("code"), "oversized_file");
  EXPECT_EQ(doc.at("failure").at("code"), "skillFileTooLarge") << doc.dump();
  EXPECT_EQ(doc.at("failure").at("details").at("path"),
            (skills / "huge-doc" / "SKILL.md").string());

  // The ingest keeps the same limit.
  const Json ingest = {{"paths", {(skills / "huge-doc").string()}}, {"workspaceId", "w1"}};
  EXPECT_EQ(run("ingest_skill_into_library", ingest.dump()), 1);
  EXPECT_EQ(ipc_failure_code(slurp(root / "err")), "skillFileTooLarge") << slurp(root / "err");
  EXPECT_FALSE(fs::exists(home / ".agents" / "skills" / ".spaces"));
}

// Skills a user already has join the library during one scan: a link into
// another manager's store is adopted (content copied into the library, the
// link re-pointed); a skill another tool installed into the library root,
// linked from two agents, gets one record and one link deployment per agent;
// one linked from nowhere gets its record. Deployed skills leave the scan's
// skills; a second scan changes nothing, and each answer says whether it
// changed the library.
TEST(ScanAgentsIpc, LinkedSkillsJoinTheLibraryOnceAndLeaveTheScan) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  const fs::path home = root / "home";
  const fs::path store = home / ".skills-manager" / "skills";
  const fs::path library = home / ".agents" / "skills";
  make_skill(store / "pdf", "name: PDF Tools\n");
  make_skill(library / "notes", "name: notes\n");
  make_skill(library / "solo", "name: solo\n");
  fs::create_directories(home / ".claude" / "skills");
  fs::create_directories(home / ".codex" / "skills");
  fs::create_directory_symlink(store / "pdf", home / ".claude" / "skills" / "pdf");
  fs::create_directory_symlink(library / "notes", home / ".claude" / "skills" / "notes");
  fs::create_directory_symlink(library / "notes", home / ".codex" / "skills" / "notes");

  auto scan = [&] {
    const std::string cmd = "env -i PATH=/nonexistent HOME=" + quote(home.string()) + " " +
                            quote(tarnix::testing::test_build_dir() + "/ipc-call") +
                            " scan_agents '{}' >" + quote((root / "out").string()) + " 2>" +
                            quote((root / "err").string());
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(root / "err");
    return Json::parse(slurp(root / "out"));
  };
  auto rows = [&] {
    auto conn = db::Connection::open(
        (home / ".local/share/com.tarnix.desktop" / db::kDatabaseFileName).string(),
        SQLITE_OPEN_READONLY);
    EXPECT_TRUE(conn.has_value());
    auto all = query_rows(*conn, "SELECT slug, rel_path FROM library_skills ORDER BY slug");
    for (auto row : query_rows(*conn,
                               "SELECT d.target_path, d.mode, s.slug FROM skill_deployments d "
                               "JOIN library_skills s ON s.id = d.library_skill_id "
                               "ORDER BY d.target_path")) {
      all.push_back(std::move(row));
    }
    all.push_back(query_rows(*conn, "SELECT COUNT(*) FROM local_audit_events").at(0));
    return all;
  };

  const Json first = scan();
  EXPECT_EQ(first.at("skills"), Json::array()) << first.dump();
  EXPECT_EQ(first.at("issues"), Json::array()) << first.dump();
  EXPECT_EQ(first.at("libraryChanged"), Json(true));
  const auto after_first = rows();
  ASSERT_EQ(after_first.size(), 7u);
  EXPECT_EQ(after_first[0], "notes|notes");
  EXPECT_EQ(after_first[1], "pdf|pdf");
  EXPECT_EQ(after_first[2], "solo|solo");
  EXPECT_EQ(after_first[3], (home / ".claude/skills/notes").string() + "|symlink|notes");
  EXPECT_EQ(after_first[4], (home / ".claude/skills/pdf").string() + "|symlink|pdf");
  EXPECT_EQ(after_first[5], (home / ".codex/skills/notes").string() + "|symlink|notes");
  // The agent's link now leads into the library; the store is untouched.
  EXPECT_EQ(fs::canonical(home / ".claude" / "skills" / "pdf"), library / "pdf");
  EXPECT_TRUE(fs::exists(store / "pdf" / "SKILL.md"));

  const Json second = scan();
  EXPECT_EQ(second.at("skills"), Json::array());
  EXPECT_EQ(second.at("issues"), Json::array());
  EXPECT_EQ(second.at("libraryChanged"), Json(false));
  EXPECT_EQ(rows(), after_first);
}

}  // namespace scan_agents_ipc_test
}  // namespace
}  // namespace tarnix::testing
