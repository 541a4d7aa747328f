#include "util/version.h"

namespace tarnix::version {

std::string_view app_version() {
  return TARNIX_VERSION;  // the project version, set by the build for this file alone
}

}  // namespace tarnix::version
