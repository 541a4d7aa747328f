#include "support/test_dirs.h"

namespace tarnix::testing {

const std::string& test_source_dir() {
  static const std::string dir = TARNIX_TEST_SOURCE_DIR;
  return dir;
}

const std::string& test_build_dir() {
  static const std::string dir = TARNIX_TEST_BUILD_DIR;
  return dir;
}

}  // namespace tarnix::testing
