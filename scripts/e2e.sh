#!/usr/bin/env bash
# Runs the end-to-end suite (e2e/) against a built brevandor.
#
#   scripts/e2e.sh BUILD-DIR [node --test arguments...]
#
# Starts a private X server (Xvfb, on a display it picks itself) and a private
# D-Bus session, points HOME and every XDG directory at a fresh temporary
# directory, runs `node --test` in e2e/ against BUILD-DIR/brevandor, then ends
# everything it started and removes the temporary directory. The exit code is
# the suite's (non-zero when a test fails or the environment cannot be set up).
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: scripts/e2e.sh BUILD-DIR [node --test arguments...]" >&2
  exit 2
fi
build_dir=$(cd "$1" && pwd)
shift
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary="$build_dir/brevandor"

if [[ ! -x "$binary" ]]; then
  echo "e2e: $binary is not built" >&2
  exit 1
fi
for tool in Xvfb WebKitWebDriver dbus-run-session xdotool xclip node setsid; do
  if ! command -v "$tool" >/dev/null; then
    echo "e2e: $tool is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/brevandor-e2e.XXXXXX")
xvfb_pid=""
suite_pid=""

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  # The suite runs in its own process group: whatever of it is left (driver,
  # app, bus) is ended by that group's id.
  if [[ -n "$suite_pid" ]] && kill -0 -- "-$suite_pid" 2>/dev/null; then
    kill -TERM -- "-$suite_pid" 2>/dev/null || true
    sleep 1
    kill -KILL -- "-$suite_pid" 2>/dev/null || true
  fi
  if [[ -n "$xvfb_pid" ]]; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

source "$repo/scripts/lib/xvfb.sh"
xvfb_start "$work" e2e
display="$xvfb_display"
# The X server's keyboard takes the keymap of the device that typed last, and
# tells every client when that changes: the first key xdotool types (through
# the XTEST keyboard) would tell the app of a new keymap in the middle of a
# chord, and the app re-grabs its global shortcuts then, losing a shortcut
# whose key comes before the grab is back. One key typed now, before anything
# runs, makes that change once and for all.
DISPLAY="$display" xdotool key shift

home="$work/home"
mkdir -p "$home/.local/share" "$home/.config" "$home/.cache" "$home/.local/state" \
  "$work/runtime" "$work/tmp"
chmod 700 "$work/runtime"

export HOME="$home"
export XDG_DATA_HOME="$home/.local/share"
export XDG_CONFIG_HOME="$home/.config"
export XDG_CACHE_HOME="$home/.cache"
export XDG_STATE_HOME="$home/.local/state"
export XDG_RUNTIME_DIR="$work/runtime"
export TMPDIR="$work/tmp"
export DISPLAY="$display"
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1
export BREVANDOR_BINARY="$binary"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_SESSION_TYPE

echo "e2e: $binary on display $display"
cd "$repo/e2e"
set +e
setsid dbus-run-session -- node --test --test-concurrency=1 "$@" </dev/null &
suite_pid=$!
wait "$suite_pid"
status=$?
set -e
exit "$status"
