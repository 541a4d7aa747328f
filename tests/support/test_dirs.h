// Where the tests were built from: the source tree and the build tree.
//
// Kept out of the test files' own compile flags, so that a test file
// compiles to the same object in every checkout and the compiler cache
// serves it across checkouts; only test_dirs.cpp names the two places.
#pragma once

#include <string>

namespace tarnix::testing {

// The source tree's root, absolute.
const std::string& test_source_dir();

// The build tree (ipc-call, the plugins), absolute.
const std::string& test_build_dir();

}  // namespace tarnix::testing
