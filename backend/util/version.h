// The application's version text: the project version of the build
// ("0.7.4"), which the interface shows, the updater compares against and
// the diagnostics bundle records.
#pragma once

#include <string_view>

namespace tarnix::version {

// Defined in util/version.cpp alone, the one file that sees the build's version,
// so that an executable can be linked with a version text of its own (the
// end-to-end update test builds an older-looking copy of the app that way).
std::string_view app_version();

}  // namespace tarnix::version
