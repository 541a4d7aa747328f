#!/usr/bin/env bash
# Sets up, builds and starts Brevandor. Without a display it starts the app
# under a virtual X server (Xvfb) and says so.
#
#   scripts/run.sh [--dev-cloud] [app arguments...]
#
# --dev-cloud also starts tools/dev-cloud, the loopback cloud service, on
# 127.0.0.1:8787 and points the app at it (TARNIX_CLOUD_BASE_URLS); the
# service ends with the app.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dev_cloud=0
if [[ "${1:-}" == "--dev-cloud" ]]; then
  dev_cloud=1
  shift
fi
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" -DTARNIX_CORE_TESTS=OFF

app=("$root/build/brevandor" "$@")
if [[ -z "${DISPLAY:-}" ]]; then
  echo "run: no DISPLAY; starting Brevandor under Xvfb (virtual display, nothing is shown on screen)"
  app=(xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- "${app[@]}")
fi
if [[ $dev_cloud -eq 0 ]]; then
  exec "${app[@]}"
fi

# The service first, so that the app's first requests find it.
port=8787
log=$(mktemp "${TMPDIR:-/tmp}/brevandor-dev-cloud.XXXXXX")
"$root/tools/dev-cloud/run" --port "$port" >"$log" 2>&1 &
cloud_pid=$!
trap 'kill "$cloud_pid" 2>/dev/null || true; wait "$cloud_pid" 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 1 100); do
  grep -q "^listening on http://127.0.0.1:$port$" "$log" && break
  if ! kill -0 "$cloud_pid" 2>/dev/null; then
    echo "run: dev-cloud did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
echo "run: dev-cloud listens on http://127.0.0.1:$port"
TARNIX_CLOUD_BASE_URLS="http://127.0.0.1:$port" "${app[@]}"
