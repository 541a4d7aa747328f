// Engines built as plugins: shared objects loaded on first use, so that a
// process that never recognises text or sends a request does not load
// Tesseract, Leptonica, libcurl and what they bring along when it starts.
//
// A plugin is looked for beside the running executable (the directory of
// /proc/self/exe), where the build puts it and the installation installs
// it; when it is not there, the dynamic loader's own search decides (the
// executable's run path: the test programs of the build tree). It is loaded
// at most once per process and never unloaded.
//
// Each plugin exports one C function, `entry`, answering its entry table,
// which starts with an Identity. A plugin whose identity is not this
// build's (kAbi and the project version) is refused: a process never calls
// into the plugin of another build, such as one an update installed while
// the application was running.
#pragma once

#include <string>

#include "util/result.h"

namespace tarnix::platform::plugin {

// Raised whenever an entry table changes shape.
inline constexpr int kAbi = 5;

struct Identity {
  int abi;
  const char* version;  // the project version the plugin was built at
};

// The identity this build's plugins carry.
Identity this_build();

// The entry table of plugin `file_name` (found as above; the table's first
// member is its Identity), loading the plugin when needed. Failures, in the
// loader's words: "cannot load {file}: {why}", and "{file} belongs to
// another build (version {v}, interface {a}), not to this one (...): restart
// the application".
// Thread-safe; a failed load is tried again by the next call.
Result<const void*> load(const std::string& file_name, const char* entry);

}  // namespace tarnix::platform::plugin
