#!/usr/bin/env bash
# Configures and builds the release tree in build/ (brevandor, ipc-call, tests).
# Extra arguments are passed to the CMake configuration.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DTARNIX_GUI=ON "$@" >/dev/null
cmake --build "$root/build"
