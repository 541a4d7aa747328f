// A plugin of another build, for the loader's tests: its entry table is an
// Identity alone, carrying a version no build of this tree has.
#include "platform/plugin.h"

namespace {

const tarnix::platform::plugin::Identity kIdentity{tarnix::platform::plugin::kAbi,
                                                   "0.0.1-elsewhere"};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* tarnix_test_plugin() {
  return &kIdentity;
}
