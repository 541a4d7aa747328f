// The version text of the older-looking copy of the app that the end-to-end
// update test installs first. Linked into that executable ahead of the
// libraries, it stands in for backend/util/version.cpp, which the linker then
// never takes from tarnix_lib.
#include "util/version.h"

namespace tarnix::version {

std::string_view app_version() {
  return TARNIX_OLDER_VERSION;
}

}  // namespace tarnix::version
