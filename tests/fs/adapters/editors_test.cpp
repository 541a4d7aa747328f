// External editors over real directories: detection from a search path and
// desktop entries in a temporary world, and launches of fake editors that
// report how they were started.
#include "adapters/editors.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "commands/skill_editors.h"
#include "ipc/dispatcher.h"
#include "support/failure.h"
#include "support/temp_dir.h"

namespace tarnix::adapters::editors {
namespace {

namespace fs = std::filesystem;
using platform::desktop_apps::Environment;

// Creates the parent directories as needed. Permissions are set after the text is written, so the
// file ends with exactly these bits whatever the umask is, even if they take away the right to
// write.
void write_file(const fs::path& path, const std::string& text, fs::perms perms) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// Searches on after the inserted text, so a replacement that contains the placeholder is not
// expanded again. The placeholder must not be empty: an empty one matches at every position and
// the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A temporary world: programs in bin/, desktop entries of the user in
// data/applications and of the system in share/applications, and a few
// directories to open.
class EditorWorld {
 public:
  // The root is made canonical because a launch hands over the resolved directory, and the tests
  // compare that with strings built from this root. A temporary path that runs through a link
  // would otherwise not match.
  EditorWorld() : root_(fs::canonical(dir_.path())) {
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "skill");
    std::ofstream(root_ / "skill" / "SKILL.md") << "# skill\n";
    fs::create_symlink(root_ / "skill", root_ / "link");
    fs::create_directories(root_ / "-skill");
    fs::create_directories(root_ / "a b" / "技能");
    EXPECT_EQ(::mkfifo((root_ / "report").c_str(), 0600), 0);
  }

  const fs::path& root() const { return root_; }

  // Passed in place of this process's own variables: the search path, the user's data directory
  // and the system's data directory.
  Environment env() const {
    return {(root_ / "bin").string(), (root_ / "data").string(), (root_ / "share").string(),
            std::nullopt};
  }

  // An executable that writes its process id, its own name, where its
  // standard streams lead and its arguments, one a line, into the report
  // pipe, and then runs until the test ends it.
  void fake_program(const std::string& name) const {
    // The streams are read before the redirection, so they show what the launcher set up and not
    // the pipe; $$ names the script itself even inside $(...). The braces open the pipe once for
    // the whole report, so the reader meets one end of file. exec keeps the process id, so the
    // reported id later belongs to sleep and killing it ends the program.
    const std::string script =
        "#!/bin/sh\n"
        "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | tr '\\n' ' ')\n"
        "{ echo \"$$\"; echo \"${0##*/}\"; echo \"$streams\";"
        " for arg in \"$@\"; do printf '%s\\n' \"$arg\"; done; } > '" +
        (root_ / "report").string() +
        "'\n"
        "exec sleep 300\n";
    write_file(root_ / "bin" / name, script, fs::perms::owner_all);
  }

  // A file on the search path that is not a program, with or without the
  // execute permission.
  void not_a_program(const std::string& name, bool executable) const {
    write_file(root_ / "bin" / name, "not a program\n",
               executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  }

  void desktop_entry(const std::string& data_dir, const std::string& name) const {
    write_file(root_ / data_dir / "applications" / name,
               "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=false %F\n",
               fs::perms::owner_read | fs::perms::owner_write);
  }

 private:
  // Declared before root_, which is initialised from its path.
  testing::TempDir dir_;
  fs::path root_;
};

// What a launch did, as the started program reported it.
struct Launch {
  Result<void> result;
  bool returned = false;           // the call came back while the program ran
  std::vector<std::string> lines;  // the program's name, its streams, its arguments
  // This and the next two start with the answer that fails the test, so a program that sent no
  // process id cannot pass.
  bool still_running = false;
  bool our_child = true;
  bool own_session = false;
};

// Reads the report pipe until its writer closes it (or ten seconds pass
// without a word, which only a program that never started leaves).
std::string read_report(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    pollfd watched{fd, POLLIN, 0};
    // poll comes first because reading a pipe that no writer has opened yet returns 0, which would
    // pass for the end of the report. Once the writer has closed, poll wakes up and read gives the
    // real 0. A failed read polls again.
    if (::poll(&watched, 1, 10000) <= 0) return text;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return text;
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
  }
}

// Starts the editor from another thread, collects the report, examines the process while it sleeps
// and then kills it. The order matters: the pipe needs a reader before the script can write, hence
// the non-blocking open at the start, and a call that waits for its editor returns only after the
// kill.
Launch launch(const EditorWorld& world, const std::string& editor, const std::string& path) {
  const int report = ::open((world.root() / "report").c_str(), O_RDONLY | O_NONBLOCK);
  auto call =
      std::async(std::launch::async, [&] { return launch_editor(editor, path, world.env()); });
  Launch out;
  out.returned = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  std::optional<Result<void>> result;
  if (out.returned) result = call.get();
  pid_t pid = 0;
  // A launch that failed outright has no report, and reading would only wait out the ten seconds.
  // A call still pending may have started a program, so its report is read.
  if (!result || *result) {
    std::istringstream lines(read_report(report));
    std::string pid_line;
    if (std::getline(lines, pid_line) && !pid_line.empty()) {
      pid = std::stoi(pid_line);
      out.still_running = ::kill(pid, 0) == 0;
      int status = 0;
      // ECHILD from waitpid says the process is not a child of the test, so there is nothing here
      // to reap.
      out.our_child = !(::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD);
      out.own_session = ::getsid(pid) != ::getsid(0);
    }
    for (std::string line; std::getline(lines, line);) out.lines.push_back(line);
  }
  // The program ends, so a call still waiting for it returns.
  if (pid > 0) ::kill(pid, SIGKILL);
  ::close(report);
  out.result = result ? *result : call.get();
  return out;
}

// Runs the test in a directory and goes back afterwards.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

struct LaunchCase {
  const char* name;
  std::vector<std::string> programs;  // fake programs on the search path
  std::vector<std::string> entries;   // desktop entries in share/applications
  std::string editor;
  std::string path;  // "{root}" is the world's directory, the working directory
  // The started program's name and arguments, or the failure
  // (support/failure.h).
  std::vector<std::string> started;
  std::string error;
};

// The cases fix the order of the steps: the path is resolved first, then the editor id is looked
// up, and the editor's own tool is preferred to its desktop entry, which needs gio. With neither,
// ZCode is opened by its address through xdg-open, while Trae ends in editorMissing. A path
// failure quotes the text as given, so -missing and not its absolute form.
TEST(SkillEditors, LaunchStartsTheEditorDetachedOnTheCanonicalDirectory) {
  // The three lines of readlink joined by tr, hence the space at the end.
  const std::string null_streams = "/dev/null /dev/null /dev/null ";
  const std::vector<LaunchCase> cases = {
      {"a linked directory", {"code"}, {}, "vscode", "{root}/link", {"code", "{root}/skill"}, ""},
      {"a relative path", {"code"}, {}, "vscode", "skill/../skill/", {"code", "{root}/skill"}, ""},
      {"a path beginning with a dash",
       {"code"},
       {},
       "vscode",
       "-skill",
       {"code", "{root}/-skill"},
       ""},
      {"the tool before the desktop entry",
       {"code", "gio"},
       {"code.desktop"},
       "vscode",
       "skill",
       {"code", "{root}/skill"},
       ""},
      {"the desktop entry through gio",
       {"gio"},
       {"code.desktop"},
       "vscode",
       "skill",
       {"gio", "launch", "{root}/share/applications/code.desktop", "{root}/skill"},
       ""},
      {"the address of an editor that is not installed",
       {"xdg-open"},
       {},
       "zcode",
       "a b/技能",
       {"xdg-open", "zcode://workspace/open?path={url-root}%2Fa%20b%2F%E6%8A%80%E8%83%BD"},
       ""},
      {"trae's tool", {"trae"}, {}, "trae", "{root}/skill", {"trae", "{root}/skill"}, ""},
      {"a missing directory",
       {"code"},
       {},
       "vscode",
       "-missing",
       {},
       "directoryMissing{path=-missing}"},
      {"a file",
       {"code"},
       {},
       "vscode",
       "skill/SKILL.md",
       {},
       "directoryMissing{path=skill/SKILL.md}"},
      {"an empty path", {"code"}, {}, "vscode", "", {}, "directoryMissing{path=}"},
      {"the directory checked before the editor",
       {"code"},
       {},
       "VSCode",
       "skill/SKILL.md",
       {},
       "directoryMissing{path=skill/SKILL.md}"},
      {"an editor id in another case", {"code"}, {}, "VSCode", "skill", {}, "未知编辑器：VSCode"},
      {"an editor not installed", {"code"}, {}, "trae", "skill", {}, "editorMissing{editor=Trae}"},
      {"a desktop entry without gio",
       {},
       {"code.desktop"},
       "vscode",
       "skill",
       {},
       "editorStartFailed{editor=VS Code,reason=gio: No such file or directory (os error 2)}"},
      {"no address opener",
       {},
       {},
       "zcode",
       "skill",
       {},
       "editorStartFailed{editor=ZCode,reason=xdg-open: No such file or directory (os error 2)}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditorWorld world;
    // Declared after world, so the old working directory is back before the world is destroyed.
    // The relative paths of the cases resolve against it.
    ScopedCwd cwd(world.root());
    for (const auto& program : c.programs) world.fake_program(program);
    for (const auto& entry : c.entries) world.desktop_entry("share", entry);
    // {root} is not a part of {url-root}, so the first pass leaves the second placeholder whole.
    // For a root of /tmp/x the second becomes %2Ftmp%2Fx.
    const auto fill = [&](const std::string& text) {
      return replace_all(replace_all(text, "{root}", world.root().string()), "{url-root}",
                         encode_path_for_url(world.root().string()));
    };

    const Launch done = launch(world, c.editor, fill(c.path));
    EXPECT_TRUE(done.returned) << "the call waited for the editor";
    if (!c.error.empty()) {
      ASSERT_FALSE(done.result);
      EXPECT_EQ(tarnix::testing::failure(done.result.error()), c.error);
      continue;
    }
    ASSERT_TRUE(done.result) << done.result.error();
    // Same order as the report: the name, the streams, then one line for each argument.
    std::vector<std::string> expected = {fill(c.started.front()), null_streams};
    for (std::size_t i = 1; i < c.started.size(); ++i) expected.push_back(fill(c.started[i]));
    EXPECT_EQ(done.lines, expected);
    EXPECT_TRUE(done.still_running);
    EXPECT_FALSE(done.our_child);
    EXPECT_TRUE(done.own_session);
  }
}

TEST(SkillEditors, AToolThatCannotBeExecutedFailsWithTheSystemError) {
  EditorWorld world;
  // The execute bit is set, but the text has no interpreter line, so the kernel refuses it with
  // error 8. That error has to reach the caller; the file must not be handed to a shell instead.
  world.not_a_program("code", true);
  auto result = launch_editor("vscode", (world.root() / "skill").string(), world.env());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), ErrorCode::EditorStartFailed);
  EXPECT_EQ(result.error().detail("reason"), "code: Exec format error (os error 8)");
}

// The encoding works on UTF-8 bytes, so 技 turns into three escapes, %E6%8A%80. The slash is
// escaped as well, which lets a whole path stand as one query value.
TEST(SkillEditors, AddressesEncodeEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(encode_path_for_url("/Users/a b/技能"), "%2FUsers%2Fa%20b%2F%E6%8A%80%E8%83%BD");
  EXPECT_EQ(encode_path_for_url("az-AZ.09_~"), "az-AZ.09_~");
}

struct DetectCase {
  const char* name;
  std::vector<std::string> programs;        // executable programs on the search path
  std::vector<std::string> not_programs;    // files and directories that are no programs
  std::vector<std::string> user_entries;    // in data/applications
  std::vector<std::string> system_entries;  // in share/applications
  std::vector<std::string> ids;
};

// Ids come out as vscode, zcode, trae, whichever way each was found. In the third case trae is a
// program, zcode an entry of the user and vscode an entry of the system under the name
// com.visualstudio.code.desktop. The last case has names that merely resemble those of VS Code,
// and they do not count.
TEST(SkillEditors, DetectionListsTheInstalledEditorsInTableOrder) {
  const std::vector<DetectCase> cases = {
      {"nothing installed", {}, {}, {}, {}, {}},
      {"one tool", {"trae"}, {}, {}, {}, {"trae"}},
      {"all three, each found another way",
       {"trae"},
       {},
       {"zcode.desktop"},
       {"com.visualstudio.code.desktop"},
       {"vscode", "zcode", "trae"}},
      {"a file that is not executable, a directory", {}, {"code", "trae/"}, {}, {}, {}},
      {"entries of other applications", {"codium"}, {}, {"code-url-handler.desktop"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditorWorld world;
    for (const auto& program : c.programs) world.fake_program(program);
    for (const auto& name : c.not_programs) {
      // The trailing slash marks a directory: trae/ puts a directory named trae on the search
      // path.
      if (name.ends_with('/')) {
        fs::create_directories(world.root() / "bin" / name);
      } else {
        world.not_a_program(name, false);
      }
    }
    for (const auto& entry : c.user_entries) world.desktop_entry("data", entry);
    for (const auto& entry : c.system_entries) world.desktop_entry("share", entry);

    std::vector<std::string> ids;
    for (const auto& editor : detect_editors(world.env())) ids.push_back(editor.id);
    EXPECT_EQ(ids, c.ids);
  }
}

// Sets an environment variable for the scope; restores the old value after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied into a string because setenv may invalidate the pointer from getenv. If old_ holds
    // nothing the variable was not set, which is not the same as set to an empty text.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, so the name must outlive the object; the uses here pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// The commands get no Environment from the test, so the variables of the process itself are
// changed, and the three guards must be in place before the first call.
TEST(SkillEditors, TheCommandsLookWhereThisProcessLooks) {
  EditorWorld world;
  world.fake_program("trae");
  world.desktop_entry("data", "code.desktop");
  ScopedEnv path("PATH", (world.root() / "bin").string());
  ScopedEnv data_home("XDG_DATA_HOME", (world.root() / "data").string());
  ScopedEnv data_dirs("XDG_DATA_DIRS", (world.root() / "share").string());

  ipc::StateRegistry states;
  app::HeadlessApp app;
  // Runs each task at once on the calling thread, so that answer is filled before call returns it.
  // If no answer came, the initial error would show.
  ipc::Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
  commands::skill_editors::register_skill_editor_commands(dispatcher);
  const auto call = [&](const std::string& name, json::Json args) {
    Result<json::Json> answer = Err("no answer");
    EXPECT_TRUE(dispatcher.dispatch(name, std::move(args), "main",
                                    [&](Result<json::Json> r) { answer = std::move(r); }));
    return answer;
  };

  auto detected = call("detect_skill_editors", json::Json::object());
  ASSERT_TRUE(detected) << detected.error();
  EXPECT_EQ(detected->dump(),
            R"([{"id":"vscode","label":"VS Code"},{"id":"trae","label":"Trae"}])");

  // code is the name of VS Code's tool, not its id. The path is a real directory, so the check
  // that comes first passes and the unknown id is what fails.
  auto unknown =
      call("launch_skill_editor", {{"editorId", "code"}, {"path", world.root().string()}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "未知编辑器：code");
}

}  // namespace
}  // namespace tarnix::adapters::editors
