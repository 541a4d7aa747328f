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
#include <thread>
#include <utility>
#include <vector>

#include "app/app_config.h"
#include "app/quick_capture.h"
#include "app/startup.h"
#include "app/startup_failure.h"
#include "ipc/call_gate.h"
#include "library/capture/state.h"
#include "platform/paths.h"
#include "shell/app_shell.h"
#include "shell/gtk.h"
#include "shell/gtk/single_instance.h"
#include "shell/main_thread.h"
#include "util/log.h"
#include "util/malloc_arenas.h"
#include "util/os_error.h"

namespace {

constexpr const char* kMainLogTarget = "brevandor::main";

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
  tarnix::log::info(kMainLogTarget, "restarting {}", executable);
  tarnix::log::flush();
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  tarnix::log::error(kMainLogTarget, "failed to restart {}: {}", executable,
                     tarnix::os_error::text(errno));
  tarnix::log::flush();
  std::exit(1);
}

// The app's cache directory, or "cache" in the data directory when there is
// none.
std::filesystem::path web_cache_parent(const tarnix::app::Core& core) {
  if (auto cache = tarnix::platform::paths::app_cache_dir()) return *cache;
  return core.data_dir / "cache";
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
  tarnix::malloc_arenas::bound_malloc_arenas();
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
      tarnix::log::warn(kMainLogTarget, "ignoring unknown argument {}", arg);
    }
  }

  tarnix::shell::gtk::SingleInstance instance(tarnix::app::config::kIdentifier);
  if (instance.is_secondary()) {
    tarnix::log::info(kMainLogTarget, "Brevandor is already running; handing over to it");
    instance.hand_over();
    leave(0);
  }

  tarnix::shell::AppShell shell;
  auto core = tarnix::app::make_core(shell);
  if (auto prepared = tarnix::app::prepare_data_dir(*core); !prepared) {
    tarnix::log::error(kMainLogTarget, "Failed to setup app: {}", prepared.error());
    leave(1);
  }
  tarnix::app::config::use_import_base_url_from_environment();
  if (auto capture = core->states.get<tarnix::library::capture::CaptureState>())
    tarnix::app::config::use_delivery_ack_timeout_from_environment(*capture);
  instance.on_second_launch([&shell] { shell.restore_main_window(); });

  // The database opens, migrates and settles what a dead process left
  // pending on a thread of its own while the windows and their web views
  // are built and the interface's files are served. Until it is done the
  // interface's calls wait at the gate (none runs before the
  // start-up library steps have finished), all but the ready report, which
  // needs none of it; the main loop never waits for it.
  const std::filesystem::path cache_dir = web_cache_parent(*core);
  tarnix::ipc::CallGate calls(*core->dispatcher, {"main_window_ready"});
  std::thread opening([&core, &shell, &cache_dir, &calls] {
    auto setup = tarnix::app::open_shared_state(*core);
    tarnix::shell::run_on_main([&core, &shell, &cache_dir, &calls, setup = std::move(setup)] {
      // A damaged database starts the app all the same: the interface says
      // so and offers restoring a backup, which opens the library then.
      const bool damaged = !setup && setup.error().code() == tarnix::ErrorCode::DatabaseDamaged;
      if (!setup && !damaged) {
        // The database could not be opened: only the dialog, and the exit
        // once it is dismissed. No tray, no watchdog.
        shell.fail_startup(tarnix::app::startup_failure::kTitle,
                           tarnix::app::startup_failure::database_failure_message(
                               setup.error().text(), core->data_dir),
                           tarnix::app::startup_failure::kExitCode);
      } else {
        shell.set_quick_capture_action([&core, &shell](std::string_view id) {
          tarnix::app::quick_capture_tray_item(*core, shell, id);
        });
        if (auto tray = shell.build_tray(core->states, cache_dir / "tray"); !tray) {
          tarnix::log::error(kMainLogTarget, "Failed to setup app: {}", tray.error());
          leave(1);
        }
        tarnix::app::start_quick_capture(*core, shell);
        tarnix::log::info(kMainLogTarget, "Brevandor started, data dir: {}",
                          tarnix::log::path(quoted(core->data_dir)));
        shell.start_watchdog(
            tarnix::app::config::startup_watchdog_seconds_from_environment().value_or(
                tarnix::shell::kStartupWatchdogSeconds));
      }
      // Calls made meanwhile run now, in order; after a failure they meet
      // the missing state's error while the dialog shows.
      calls.release();
    });
  });

  // The pages' own storage lives in the app's data directory, WebKit's
  // caches in the app's cache directory.
  options.web_data_dir = core->data_dir / "webview";
  options.web_cache_dir = cache_dir / "webview";
  shell.start(std::move(options), calls);

  const int code = shell.run();
  // The main loop may end before the database has opened (a signal, a
  // WebDriver session closing): the opening finishes rather than stopping
  // midway.
  opening.join();
  if (shell.restart_requested() && !executable.empty()) restart(executable, arguments);
  leave(code);
}
