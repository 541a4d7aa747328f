// Edges of the library met through real ipc-call processes: folders the
// library creates never writable by group or others whatever the umask (an
// existing one kept as it is), a diagnostics export's path refused when
// relative and never echoed whole, and a SKILL.md that is no regular file
// named as such at ingest.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing::library_edges {
namespace {

namespace fs = std::filesystem;
using PlainJson = nlohmann::json;

// Runs the ipc-call binary as a separate process in a temporary home and judges it by exit status,
// JSON output and the files it leaves. Home builds the shell line and turns the outcome into an
// Answer: status 0 comes with the JSON from standard output, another exit status with the JSON
// from standard error, and -1 means the process did not exit normally. Each test or loop pass
// makes its own Home, so nothing carries over between them.
struct Answer {
  int status = -1;
  PlainJson json;
};

class Home {
 public:
  Home() : root_(fs::canonical(tmp_.path())) { fs::create_directories(root_ / "bin"); }
  fs::path home() const { return root_ / "home"; }

  // One call under `umask`, run from the temporary root.
  Answer call(const std::string& command, const PlainJson& args, const char* umask = "022") {
    const std::string out = (root_ / "call.out").string();
    const std::string err = (root_ / "call.err").string();
    // The umask is set inside the shell, so it reaches the child without changing the test
    // process. The cd decides where a relative path in the arguments would end up.
    const std::string script = "cd " + quote(root_.string()) + " && umask " + umask +
                               " && env -i PATH=" + quote((root_ / "bin").string()) +
                               " HOME=" + quote(home().string()) +
                               " XDG_DATA_HOME=" + quote((root_ / "data").string()) + " " +
                               quote(test_build_dir() + "/ipc-call") + " " + command + " " +
                               quote(args.dump()) + " >" + quote(out) + " 2>" + quote(err);
    // The script passes through two shells, the one std::system starts and the sh named here, so
    // it is quoted once more as a whole.
    const int ran = std::system(("sh -c " + quote(script)).c_str());
    Answer answer;
    answer.status = WIFEXITED(ran) ? WEXITSTATUS(ran) : -1;
    // The final false turns exceptions off: output that is not JSON gives a discarded value
    // instead of throwing.
    answer.json = PlainJson::parse(read_text(answer.status == 0 ? out : err), nullptr, false);
    return answer;
  }

 private:
  TempDir tmp_;
  fs::path root_;
};

// lstat reads the path itself and does not follow a link. The mask drops the file type and keeps
// the permission, setuid, setgid and sticky bits.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

void write_skill(const fs::path& dir) {
  write_text(dir / "SKILL.md", "---\nname: " + dir.filename().string() + "\ndescription: d\n---\n");
  write_text(dir / "ref" / "a.md", "a\n");
}

TEST(LibraryEdges, LibraryFoldersAreNeverGroupOrOtherWritable) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "an existing ~/.agents" : "a new ~/.agents");
    Home home;
    const fs::path skill = home.home() / ".claude" / "skills" / "alpha";
    write_skill(skill);
    ::chmod((skill / "ref").c_str(), 0775);
    if (existing) {
      // 0700 is set explicitly, whatever the umask of the test process, and is stricter than the
      // 0755 of a new folder, so a mode reset by the library would show.
      fs::create_directories(home.home() / ".agents");
      ::chmod((home.home() / ".agents").c_str(), 0700);
    }
    // Umask 000 removes no bits: a folder made with mode 0777 would stay writable by everyone, so
    // the tighter modes must come from the library itself.
    Answer ingested = home.call("ingest_skill_into_library",
                                {{"paths", {skill.string()}}, {"workspaceId", "w1"}}, "000");
    ASSERT_EQ(ingested.status, 0) << ingested.json.dump();
    EXPECT_EQ(mode_of(home.home() / ".agents"), existing ? 0700u : 0755u);
    for (const fs::path& dir :
         {home.home() / ".agents" / "skills", home.home() / ".agents" / "skills" / ".spaces",
          home.home() / ".agents" / "skills" / ".spaces" / "w1"}) {
      // 022 holds the write bits of group and others: 0755 & 022 is 0, while 0775 & 022 leaves
      // 020.
      EXPECT_EQ(mode_of(dir) & 022, 0u) << dir;
    }
  }
}

TEST(LibraryEdges, ADiagnosticsExportPathIsAbsoluteAndNeverEchoedWhole) {
  Home home;
  Answer relative = home.call("export_diagnostics", {{"savePath", "bundle.zip"}});
  ASSERT_EQ(relative.status, 1);
  EXPECT_EQ(relative.json["code"], "exportPathRelative");
  // The parent of the home is the temporary root, the call's working directory, where a relative
  // bundle.zip would have landed.
  EXPECT_FALSE(fs::exists(home.home().parent_path() / "bundle.zip"));

  // Starts with "/missing-folder-1/" and grows past 3000 characters in short components, so no
  // single name is too long and the folder is simply missing.
  std::string folder = "/";
  while (folder.size() < 3000) folder += "missing-folder-" + std::to_string(folder.size()) + "/";
  Answer missing = home.call("export_diagnostics", {{"savePath", folder + "bundle.zip"}});
  ASSERT_EQ(missing.status, 1);
  EXPECT_EQ(missing.json["code"], "exportFolderMissing");
  EXPECT_LT(missing.json["message"].get<std::string>().size(), 1000u);
  EXPECT_LT(missing.json["details"]["path"].get<std::string>().size(), 1000u);
}

TEST(LibraryEdges, ASkillFileThatIsNoRegularFileIsNamedSoAtIngest) {
  // Reading either kind would not end by itself: opening a fifo for reading waits for a writer,
  // and /dev/zero never reaches an end. The type has to be found out before the content is read.
  for (const char* kind : {"fifo", "link to /dev/zero"}) {
    SCOPED_TRACE(kind);
    Home home;
    const fs::path skill = home.home() / ".claude" / "skills" / "odd";
    fs::create_directories(skill);
    write_text(skill / "notes.md", "n\n");
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(::mkfifo((skill / "SKILL.md").c_str(), 0644), 0);
    } else {
      fs::create_symlink("/dev/zero", skill / "SKILL.md");
    }
    Answer ingested = home.call("ingest_skill_into_library",
                                {{"paths", {skill.string()}}, {"workspaceId", "w1"}});
    ASSERT_EQ(ingested.status, 1);
    EXPECT_EQ(ingested.json["code"], "skillFileNotRegular") << ingested.json.dump();
  }
}

}  // namespace
}  // namespace tarnix::testing::library_edges
