#!/usr/bin/env bash
# Sets up, builds and starts Brevandor. Without a display it starts the app
# under a virtual X server (Xvfb) and says so.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" -DTARNIX_CORE_TESTS=OFF
if [[ -z "${DISPLAY:-}" ]]; then
  echo "run: no DISPLAY; starting Brevandor under Xvfb (virtual display, nothing is shown on screen)"
  exec xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- "$root/build/brevandor" "$@"
fi
exec "$root/build/brevandor" "$@"
