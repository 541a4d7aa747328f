// A process that dies in the middle of adopting a foreign link, once the new
// library entity stands or while the agent's link is being replaced by one
// into it: the
// next scans (fresh ipc-call processes, start-up included) list the skill
// with the link as its deployment, one entity, nothing left beside the link.
//
// A process that dies while a forced placement moves the user's own link at
// a tool's slot to the Trash (its record written, before or after the
// rename): the next start lists the skill placed there, the user's link is
// in the Trash once with its record, and the Trash holds no record without
// its entry.
//
// A forked child adopts the agent's link into another manager's store (or
// places the skill under Force) with a file system that ends the process
// (_exit: nothing unwound, nothing undone) right after a chosen change; the
// parent then runs the real ipc-call binary and looks at the library
// listing, the links, the library's entity directories and the Trash.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "db/sqlite.h"
#include "library/adopt/adopt.h"
#include "library/deployments/align.h"
#include "support/detection_fixture.h"
#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"
#include "support/tree_snapshot.h"
#include "util/fs_seam.h"

namespace tarnix::testing {
namespace {
namespace scan_adoption_crash_test {

namespace fs = std::filesystem;
using fs_seam::FileSystem;
using fs_seam::Path;
using Json = nlohmann::ordered_json;

// Which change ends the process: its operation name and the path it
// changed (the link made, the entry renamed or removed).
using DiesAfter = std::function<bool(std::string_view op, const Path& changed)>;

// Forwards every call to the real file system and ends the process right
// after the change `dies_after` picks has been made.
class DyingFs final : public FileSystem {
 public:
  explicit DyingFs(DiesAfter dies_after) : dies_after_(std::move(dies_after)) {}

  Result<fs_seam::FileStatus> lstat(const Path& p) override { return real().lstat(p); }
  Result<fs_seam::FileStatus> stat(const Path& p) override { return real().stat(p); }
  Result<Path> read_link(const Path& p) override { return real().read_link(p); }
  Result<std::string> read_file(const Path& p) override { return real().read_file(p); }
  Result<Path> canonicalize(const Path& p) override { return real().canonicalize(p); }
  Result<std::vector<fs_seam::DirEntry>> list_dir(const Path& p) override {
    return real().list_dir(p);
  }

  Result<void> symlink(const Path& t, const Path& l) override {
    return checked("symlink", l, real().symlink(t, l));
  }
  Result<void> hard_link(const Path& e, const Path& l) override {
    return checked("link", l, real().hard_link(e, l));
  }
  Result<void> rename(const Path& f, const Path& t) override {
    return checked("rename", f, real().rename(f, t));
  }
  Result<void> remove(const Path& p) override { return checked("remove", p, real().remove(p)); }
  Result<void> remove_all(const Path& p) override {
    return checked("remove_all", p, real().remove_all(p));
  }
  Result<void> remove_all_at(const Path& d, const std::string& n) override {
    return checked("remove_all", d / n, real().remove_all_at(d, n));
  }
  Result<void> create_dir(const Path& p) override {
    return checked("create_dir", p, real().create_dir(p));
  }
  Result<void> create_dirs(const Path& p) override {
    return checked("create_dirs", p, real().create_dirs(p));
  }
  Result<void> write_file(const Path& p, std::string_view b) override {
    return checked("write", p, real().write_file(p, b));
  }
  Result<void> copy_file(const Path& f, const Path& t) override {
    return checked("copy", t, real().copy_file(f, t));
  }
  Result<void> chmod(const Path& p, std::uint32_t m) override {
    return checked("chmod", p, real().chmod(p, m));
  }

 private:
  static FileSystem& real() { return fs_seam::real_fs(); }
  Result<void> checked(std::string_view op, const Path& changed, Result<void> done) {
    if (done && dies_after_(op, changed)) ::_exit(0);
    return done;
  }

  DiesAfter dies_after_;
};

class InterruptedAdoption : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(tmp_.path());
    home_ = base_ / "home";
    library_ = home_ / ".agents" / "skills";
    claude_ = home_ / ".claude" / "skills";
    store_ = home_ / ".skills-manager" / "skills";
    write_file(store_ / "pdf" / "SKILL.md", "---\nname: PDF Tools\n---\nbody\n");
    write_file(store_ / "pdf" / "scripts" / "run.sh", "#!/bin/sh\necho pdf\n", 0755);
    fs::create_directories(claude_);
    fs::create_directory_symlink(store_ / "pdf", claude_ / "pdf");
  }

  Json call(const std::string& command, const std::string& args) {
    const std::string cmd = "env -i PATH=/nonexistent HOME=" + quote(home_.string()) + " " +
                            quote(tarnix::testing::test_build_dir() + "/ipc-call") + " " + command +
                            " " + quote(args) + " >" + quote((base_ / "out").string()) + " 2>" +
                            quote((base_ / "err").string());
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(base_ / "err");
    return Json::parse(slurp(base_ / "out"), nullptr, /*allow_exceptions=*/false);
  }

  std::string db_path() const {
    return (home_ / ".local/share/com.tarnix.desktop" / db::kDatabaseFileName).string();
  }

  // Adopts the agent's link in a child process that dies right after the
  // change `dies_after` picks; true when it died there.
  bool adopt_dying_after(const DiesAfter& dies_after) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      auto conn = db::Connection::open(db_path(), SQLITE_OPEN_READWRITE);
      if (!conn) ::_exit(2);
      records::AgentDetection claude;
      claude.instance_id = "claude-code:" + (home_ / ".claude").string();
      claude.tool_type = "claude-code";
      claude.skill_dirs = {claude_.string()};
      DyingFs dying(dies_after);
      auto adopted = library::adopt::adopt_foreign_link_skill(*conn, library_, claude_ / "pdf",
                                                              {claude}, dying);
      ::_exit(adopted ? 3 : 4);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  TempDir tmp_;
  fs::path base_, home_, library_, claude_, store_;
};

TEST_F(InterruptedAdoption, TheNextScansListTheSkillWithItsLink) {
  const fs::path link = claude_ / "pdf";
  const auto moved_aside = [](const Path& path) {
    return path.filename().string().starts_with(".tarnix-deploy-old-");
  };
  struct Case {
    std::string died;
    DiesAfter dies_after;
    int scans;  // the old link put back is adopted by the scan after the next
  };
  const std::vector<Case> cases = {
      {"the entity installed",
       [&](std::string_view op, const Path& p) {
         return op == "rename" && p.parent_path().filename() == ".tarnix-staging";
       },
       1},
      {"the old link moved aside",
       [&](std::string_view op, const Path& p) { return op == "rename" && p == link; }, 2},
      {"the new link made",
       [&](std::string_view op, const Path& p) { return op == "symlink" && p == link; }, 1},
      {"the old link discarded",
       [&](std::string_view op, const Path& p) { return op == "remove" && moved_aside(p); }, 1},
  };

  const std::string store_before = tree_snapshot(home_ / ".skills-manager");
  ASSERT_TRUE(call("get_skill_scan_state", "{}").is_object());  // start-up makes the database
  const fs::path world = base_ / "world";
  fs::copy(home_, world, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

  for (const Case& c : cases) {
    SCOPED_TRACE("died after " + c.died);
    fs::remove_all(home_);
    fs::copy(world, home_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ASSERT_TRUE(adopt_dying_after(c.dies_after));

    for (int i = 0; i < c.scans; ++i) {
      const Json scanned = call("scan_agents", "{}");
      ASSERT_TRUE(scanned.is_object());
      EXPECT_EQ(scanned.at("issues"), Json::array()) << scanned.dump();
      if (i + 1 == c.scans) {
        EXPECT_EQ(scanned.at("skills"), Json::array()) << scanned.dump();
      }
    }
    const Json listed = call("list_library_skills", R"({"refreshStatus":false})");
    ASSERT_TRUE(listed.is_array());
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0].at("slug"), "pdf");
    EXPECT_EQ(listed[0].at("relPath"), "pdf");
    ASSERT_EQ(listed[0].at("deployments").size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0].at("deployments")[0].at("targetPath"), link.string());
    EXPECT_EQ(listed[0].at("deployments")[0].at("mode"), "symlink");

    // The link leads to the one complete entity; nothing is left beside it;
    // the store is as it was.
    EXPECT_EQ(fs::read_symlink(link), library_ / "pdf");
    EXPECT_EQ(tree_snapshot(library_ / "pdf"), tree_snapshot(store_ / "pdf"));
    std::vector<std::string> entities;
    for (const auto& entry : fs::directory_iterator(library_)) {
      entities.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entities, std::vector<std::string>{"pdf"});
    EXPECT_EQ(hidden_working_entries(claude_), std::vector<std::string>{});
    EXPECT_EQ(tree_snapshot(home_ / ".skills-manager"), store_before);
  }
}

class InterruptedForcedPlacement : public InterruptedAdoption {
 protected:
  fs::path codex_slot() const { return home_ / ".codex" / "skills" / "pdf"; }
  fs::path trash() const { return home_ / ".local" / "share" / "Trash"; }

  // Places the library skill `id` at Codex's slot under Force in a child
  // process that dies right after the change `dies_after` picks; true when
  // it died there.
  bool place_dying_after(const std::string& id, const DiesAfter& dies_after) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("HOME", home_.c_str(), 1);
      ::unsetenv("XDG_DATA_HOME");
      auto conn = db::Connection::open(db_path(), SQLITE_OPEN_READWRITE);
      if (!conn) ::_exit(2);
      records::AgentDetection codex;
      codex.instance_id = "codex:" + (home_ / ".codex").string();
      codex.tool_type = "codex";
      codex.skill_dirs = {codex_slot().parent_path().string()};
      library::deployments::DeployRequest request;
      request.library_skill_id = id;
      request.target_instance_ids = {codex.instance_id};
      request.replace_conflicts = true;
      DyingFs dying(dies_after);
      auto placed = library::deployments::add_library_skill_deployment(*conn, library_, "device-1",
                                                                       request, {codex}, dying);
      ::_exit(placed ? 3 : 4);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // The names in the Trash's info/ and files/.
  std::vector<std::string> names_in(const fs::path& dir) const {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(InterruptedForcedPlacement, TheNextStartPlacesTheSkillAndTrashesTheUsersLinkOnce) {
  const fs::path mine = home_ / "mine" / "pdf";
  write_file(mine / "SKILL.md", "---\nname: My PDF\n---\nmine\n");
  const auto in_info = [&](const Path& p) { return p.parent_path() == trash() / "info"; };
  const auto claim = [&](const Path& p) {
    return in_info(p) && p.filename().string().starts_with(".tarnix-claim-");
  };
  struct Case {
    std::string died;
    DiesAfter dies_after;
  };
  const std::vector<Case> cases = {
      {"the record's claim written",
       [&](std::string_view op, const Path& p) { return op == "write" && claim(p); }},
      {"the record written, before the rename",
       [&](std::string_view op, const Path& p) { return op == "link" && in_info(p); }},
      {"the link renamed into the Trash",
       [&](std::string_view op, const Path& p) {
         return op == "rename" && p.filename().string().starts_with(".tarnix-deploy-old-");
       }},
      {"the claim removed",
       [&](std::string_view op, const Path& p) { return op == "remove" && claim(p); }}};

  // The scan takes the skill into the library; the user's own link holds
  // Codex's slot.
  ASSERT_TRUE(call("scan_agents", "{}").is_object());
  const Json adopted = call("list_library_skills", R"({"refreshStatus":false})");
  ASSERT_TRUE(adopted.is_array() && adopted.size() == 1u) << adopted.dump();
  const std::string id = adopted[0].at("id").get<std::string>();
  fs::create_directories(codex_slot().parent_path());
  fs::create_directory_symlink(mine, codex_slot());
  const std::string mine_before = tree_snapshot(home_ / "mine");
  const fs::path world = base_ / "world";
  fs::copy(home_, world, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

  for (const Case& c : cases) {
    SCOPED_TRACE("died after " + c.died);
    fs::remove_all(home_);
    fs::copy(world, home_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ASSERT_TRUE(place_dying_after(id, c.dies_after));

    const Json listed = call("list_library_skills", R"({"refreshStatus":false})");
    ASSERT_TRUE(listed.is_array()) << slurp(base_ / "err");
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    std::vector<std::string> targets;
    for (const auto& deployment : listed[0].at("deployments")) {
      targets.push_back(deployment.at("targetPath").get<std::string>());
    }
    EXPECT_NE(std::find(targets.begin(), targets.end(), codex_slot().string()), targets.end())
        << listed.dump();
    EXPECT_EQ(fs::read_symlink(codex_slot()), library_ / "pdf");
    EXPECT_EQ(hidden_working_entries(codex_slot().parent_path()), std::vector<std::string>{});

    // The user's link is in the Trash once, leading where it led, with its
    // record; no record stands without its entry and no claim stays.
    EXPECT_EQ(names_in(trash() / "files"), std::vector<std::string>{"pdf"});
    EXPECT_EQ(names_in(trash() / "info"), std::vector<std::string>{"pdf.trashinfo"});
    EXPECT_EQ(fs::read_symlink(trash() / "files" / "pdf"), mine);
    EXPECT_NE(slurp(trash() / "info" / "pdf.trashinfo").find("Path=" + codex_slot().string()),
              std::string::npos);
    EXPECT_EQ(tree_snapshot(home_ / "mine"), mine_before);
  }
}

}  // namespace scan_adoption_crash_test
}  // namespace
}  // namespace tarnix::testing
