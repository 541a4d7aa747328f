// brevandor: the desktop application.
//
//   brevandor [--automation]
//
// --automation lets a WebDriver session (WebKitWebDriver) drive the main
// window; it is meant for the end-to-end tests only. The program takes no
// other arguments of its own (GTK's standard options aside). A launch while
// another instance runs in the same session hands over to it (which shows
// its main window) and ends with exit code 0.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_config.h"
#include "lib/quick_capture.h"
#include "lib/startup.h"
#include "paths.h"
#include "platform/gtk/single_instance.h"
#include "shell/app_shell.h"
#include "shell/gtk.h"
#include "shell/main_thread.h"
#include "startup_failure.h"
#include "util/log.h"
#include "util/os_error.h"

namespace {

constexpr const char* kTarget = "brevandor::main";

// A path between double quotes, with quotes, backslashes and control
// characters escaped: "/home/ann/.local/share/com.tarnix.desktop".
std::string quoted(const std::filesystem::path& path) {
  std::string out = "\"";
  for (unsigned char c : path.native()) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Starts the executable installed at `executable` in place of this process,
// with the arguments this process was started with. Called after the main
// loop has ended, so the new process finds the single-instance name free
// (every descriptor of this process is close-on-exec).
[[noreturn]] void restart(const std::string& executable, std::vector<std::string> arguments) {
  tarnix::log::info(kTarget, "restarting {}", executable);
  tarnix::log::flush();
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  tarnix::log::error(kTarget, "failed to restart {}: {}", executable,
                     tarnix::os_error::text(errno));
  tarnix::log::flush();
  std::exit(1);
}

[[noreturn]] void leave(int code) {
  tarnix::log::flush();
  // Leave through exit() rather than by returning: commands still running on
  // the worker pools finish while the shell and the core they use stay alive
  // (exit() runs the pools' teardown but does not unwind main's frame).
  std::exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  tarnix::shell::mark_main_thread();
  // What a restart starts again: the executable as installed at this path
  // (an update replaces the file) and the arguments before GTK took its own.
  std::error_code exe_error;
  const std::string executable =
      std::filesystem::read_symlink("/proc/self/exe", exe_error).string();
  const std::vector<std::string> arguments(argv, argv + argc);

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "brevandor: cannot open the display\n");
    return 1;
  }

  tarnix::shell::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--automation") {
      options.automation = true;
    } else {
      tarnix::log::warn(kTarget, "ignoring unknown argument {}", arg);
    }
  }

  tarnix::platform::gtk::SingleInstance instance(tarnix::app_config::kIdentifier);
  if (instance.is_secondary()) {
    tarnix::log::info(kTarget, "Brevandor is already running; handing over to it");
    instance.hand_over();
    leave(0);
  }

  tarnix::shell::AppShell shell;
  auto core = tarnix::app::make_core(shell);
  if (auto prepared = tarnix::app::prepare_data_dir(*core); !prepared) {
    tarnix::log::error(kTarget, "Failed to setup app: {}", prepared.error());
    leave(1);
  }
  instance.on_second_launch([&shell] { shell.restore_main_window(); });

  // The pages' own storage lives in the app's data directory, WebKit's
  // caches in the app's cache directory.
  options.web_data_dir = core->data_dir / "webview";
  std::filesystem::path cache_dir = core->data_dir / "cache";
  if (auto cache = tarnix::paths::app_cache_dir()) cache_dir = *cache;
  options.web_cache_dir = cache_dir / "webview";
  shell.start(std::move(options), *core->dispatcher);

  // The web views start their web processes while the database opens; no
  // call reaches the dispatcher before the main loop runs, after setup.
  auto setup = tarnix::app::open_shared_state(*core);

  if (!setup) {
    // The database could not be opened: only the dialog, and the exit once
    // it is dismissed. No tray, no watchdog.
    shell.fail_startup(
        tarnix::startup_failure::kTitle,
        tarnix::startup_failure::database_failure_message(setup.error(), core->data_dir),
        tarnix::startup_failure::kExitCode);
  } else {
    shell.set_quick_capture_action([&core, &shell](std::string_view id) {
      tarnix::app::quick_capture_tray_item(*core, shell, id);
    });
    if (auto tray = shell.build_tray(core->states, cache_dir / "tray"); !tray) {
      tarnix::log::error(kTarget, "Failed to setup app: {}", tray.error());
      leave(1);
    }
    tarnix::app::start_quick_capture(*core, shell);
    tarnix::log::info(kTarget, "Brevandor started, data dir: {}", quoted(core->data_dir));
    shell.start_watchdog();
  }

  const int code = shell.run();
  if (shell.restart_requested() && !executable.empty()) restart(executable, arguments);
  leave(code);
}
