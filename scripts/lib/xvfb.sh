# Sourced by the scripts that run the app on a private X server.
#
#   xvfb_start WORK-DIR NAME
#
# Starts Xvfb on a display it picks itself, with its log in WORK-DIR, and
# sets xvfb_pid (the caller ends it) and xvfb_display (":N"). On failure it
# prints why, prefixed with NAME, and exits 1. The screen is 1600x1000 at
# 24 bits unless TARNIX_E2E_SCREEN names another (WIDTHxHEIGHTxDEPTH).
xvfb_start() {
  local work="$1" name="$2"
  # The X server writes the display number it chose to the file.
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 "${TARNIX_E2E_SCREEN:-1600x1000x24}" -nolisten tcp -noreset \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s "$work/display" ]] && break
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
      echo "$name: Xvfb failed to start:" >&2
      cat "$work/xvfb.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  if [[ ! -s "$work/display" ]]; then
    echo "$name: Xvfb did not report a display" >&2
    exit 1
  fi
  xvfb_display=":$(head -n 1 "$work/display")"
}
