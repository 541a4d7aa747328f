// update-install-killer: installs a downloaded update as the command
// install_signed_app_update does, through a file system that ends the
// process with SIGKILL in place of its Nth change (support/killing_fs.h).
// The updater's kill test (fs/library/update/install_kill_test.cpp) runs it
// for each change in turn and starts the real ipc-call afterwards.
//
//   update-install-killer ENDPOINT VERSION N
//
// The updater's settings are its test configuration's
// (TARNIX_UPDATER_TEST_CONFIG, library/update/sources.h). Exit code 0 when
// the installation ends before its Nth change; 1, with the error text on
// standard error, when it fails; 2 for wrong arguments.
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/headless_app.h"
#include "library/update/package.h"
#include "support/killing_fs.h"
#include "util/log.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: update-install-killer ENDPOINT VERSION N\n";
    return 2;
  }
  const std::size_t n = std::strtoull(argv[3], nullptr, 10);
  if (n == 0) {
    std::cerr << "N counts changes from 1\n";
    return 2;
  }
  tarnix::log::set_console(tarnix::log::Console::None);
  tarnix::app::HeadlessApp app;
  tarnix::testing::KillingFs killing(n, tarnix::testing::KillingFs::KillBy::Signal);
  const auto installed = tarnix::library::update::install_signed_app_update(
      app, argv[1], argv[2], tarnix::library::update::update_config(), killing);
  if (!installed) {
    std::cerr << installed.error() << "\n";
    return 1;
  }
  return 0;
}
