// brevandor: the desktop application.
//
//   brevandor [--automation]
//
// --automation lets a WebDriver session (WebKitWebDriver) drive the main
// window; it is meant for the end-to-end tests only. The program takes no
// other arguments of its own (GTK's standard options aside).
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "lib/startup.h"
#include "paths.h"
#include "shell/app_shell.h"
#include "shell/gtk.h"
#include "shell/main_thread.h"
#include "util/log.h"

namespace {

constexpr const char* kTarget = "brevandor::main";

}  // namespace

int main(int argc, char** argv) {
  tarnix::shell::mark_main_thread();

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

  tarnix::shell::AppShell shell;
  auto core = tarnix::app::make_core(shell);
  if (auto setup = tarnix::app::windowless_setup(*core); !setup) {
    tarnix::log::error(kTarget, "start-up failed: {}", setup.error());
    tarnix::log::flush();
    return 1;
  }
  // The pages' own storage lives in the app's data directory, WebKit's
  // caches in the app's cache directory.
  options.web_data_dir = core->data_dir / "webview";
  if (auto cache = tarnix::paths::app_cache_dir()) options.web_cache_dir = *cache / "webview";
  tarnix::log::info(kTarget, "starting");
  shell.start(std::move(options), *core->dispatcher);
  int code = shell.run();
  tarnix::log::flush();
  // Leave through exit() rather than by returning: commands still running on
  // the worker pools finish while the shell and the core they use stay alive
  // (exit() runs the pools' teardown but does not unwind this frame).
  std::exit(code);
}
