#!/usr/bin/env bash
# Idle memory of the app beside a minimal WebKitGTK program.
#
#   scripts/idle-memory.sh [BUILD-DIR] [--runs N] [--settle SECONDS] [--pss] [--check]
#
# Under a private Xvfb and a private D-Bus session, with HOME and every XDG
# directory in a fresh temporary directory for each start, it starts
# BUILD-DIR/brevandor (default build/) as a user starts it (no automation),
# waits for the interface's ready report ("window main shown" on its output)
# and then SECONDS more (default 8) for it to settle, and sums, over the app
# and all its descendants (WebKitWebProcess, WebKitNetworkProcess, ...), the
# resident set size (RSS) and the proportional set size (PSS, which splits
# pages shared between processes among them), both from
# /proc/PID/smaps_rollup. It does the same for BUILD-DIR/minimal-webview (one
# window, one web view, a tiny page; ready when the page has loaded). The two
# run one after the other, N times each (default 3), so that they share no
# pages. Prints each figure with its per-process split, then the medians and
# their ratios. The target is a ratio of at most 1.25 on the RSS sums (--pss:
# on the PSS sums); with --check the exit code is 1 above it.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
limit=1.25

if [[ "${1:-}" == --inner ]]; then
  shift
  exec 1>&3 2>&4 3>&- 4>&-
  build_dir=$1 runs=$2 settle=$3 check=$4 metric=$5 work=$6

  # The given pid and every descendant of it, one a line.
  tree() {
    local queue=("$1") pid child
    while ((${#queue[@]})); do
      pid=${queue[0]}
      queue=("${queue[@]:1}")
      [[ -d /proc/$pid ]] || continue
      echo "$pid"
      for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do queue+=("$child"); done
    done
  }

  # "<pss kB> <rss kB> <name>" of one process (0 0 when it has gone).
  usage_of() {
    local pss rss name
    pss=$(awk '/^Pss:/ {print $2}' /proc/"$1"/smaps_rollup 2>/dev/null || true)
    rss=$(awk '/^Rss:/ {print $2}' /proc/"$1"/smaps_rollup 2>/dev/null || true)
    name=$(cat /proc/"$1"/comm 2>/dev/null || echo gone)
    echo "${pss:-0} ${rss:-0} $name"
  }

  # Runs `label` (the program `binary`) once in a fresh home; prints its
  # per-process figures and writes "<pss kB> <rss kB>" to $work/sums.
  measure() {
    local label=$1 binary=$2 ready=$3
    local home="$work/home-$label-$RANDOM"
    mkdir -p "$home/.local/share" "$home/.config" "$home/.cache" "$home/.local/state" "$home/run"
    chmod 700 "$home/run"
    local out="$home/output.log"
    HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
      XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" \
      XDG_RUNTIME_DIR="$home/run" "$binary" >"$out" 2>&1 &
    local pid=$!
    local waited=0
    until grep -q "$ready" "$out" 2>/dev/null; do
      if ! kill -0 "$pid" 2>/dev/null || ((waited >= 600)); then
        echo "idle-memory: $label never reported ready; its output:" >&2
        cat "$out" >&2
        kill -TERM "$pid" 2>/dev/null || true
        return 1
      fi
      sleep 0.1
      waited=$((waited + 1))
    done
    sleep "$settle"

    local pids total_pss=0 total_rss=0 p pss rss name
    pids=$(tree "$pid")
    for p in $pids; do
      read -r pss rss name < <(usage_of "$p")
      total_pss=$((total_pss + pss))
      total_rss=$((total_rss + rss))
      printf '    %-16s pid %-7s PSS %7d kB  RSS %7d kB\n' "$name" "$p" "$pss" "$rss"
    done

    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    # WebKit's helper processes end once their parent has gone; make sure.
    for _ in $(seq 50); do
      local left=0
      for p in $pids; do [[ -d /proc/$p ]] && left=1; done
      ((left)) || break
      sleep 0.1
    done
    for p in $pids; do kill -KILL "$p" 2>/dev/null || true; done
    rm -rf "$home"
    printf '  %-16s           PSS %7d kB  RSS %7d kB in all\n' "$label" "$total_pss" "$total_rss"
    echo "$total_pss $total_rss" >"$work/sums"
  }

  median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}'; }

  app_pss=() app_rss=() min_pss=() min_rss=()
  for i in $(seq "$runs"); do
    echo "run $i:"
    measure brevandor "$build_dir/brevandor" "window main shown"
    read -r pss rss <"$work/sums"
    app_pss+=("$pss") app_rss+=("$rss")
    measure minimal-webview "$build_dir/minimal-webview" "^ready"
    read -r pss rss <"$work/sums"
    min_pss+=("$pss") min_rss+=("$rss")
  done

  # "<name> <app kB> <minimal kB> <ratio>" of the medians of one measure.
  summary() {
    local name=$1 app min
    app=$(printf '%s\n' "${@:2:runs}" | median)
    min=$(printf '%s\n' "${@:2+runs:runs}" | median)
    awk -v n="$name" -v a="$app" -v m="$min" 'BEGIN {printf "%s %d %d %.2f\n", n, a, m, a / m}'
  }
  judged=""
  echo "idle memory, median of $runs run(s) (target: brevandor at most $limit x minimal-webview on the ${metric^^} sums):"
  for line in "$(summary rss "${app_rss[@]}" "${min_rss[@]}")" \
    "$(summary pss "${app_pss[@]}" "${min_pss[@]}")"; do
    read -r name app min ratio <<<"$line"
    printf '  %s: brevandor %d MiB, minimal-webview %d MiB, ratio %s\n' \
      "${name^^}" $((app / 1024)) $((min / 1024)) "$ratio"
    [[ "$name" == "$metric" ]] && judged=$ratio
  done
  if [[ "$check" == 1 ]] && awk -v r="$judged" -v l="$limit" 'BEGIN {exit !(r > l)}'; then
    echo "idle-memory: the ${metric^^} ratio $judged is above $limit" >&2
    exit 1
  fi
  exit 0
fi

build_dir="$repo/build"
runs=3
settle=8
check=0
metric=rss
while (($#)); do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --pss) metric=pss; shift ;;
    --check) check=1; shift ;;
    -*)
      echo "usage: scripts/idle-memory.sh [BUILD-DIR] [--runs N] [--settle SECONDS] [--pss] [--check]" >&2
      exit 2
      ;;
    *) build_dir=$(cd "$1" && pwd); shift ;;
  esac
done
for binary in brevandor minimal-webview; do
  if [[ ! -x "$build_dir/$binary" ]]; then
    echo "idle-memory: $build_dir/$binary is not built (a GUI build builds both)" >&2
    exit 1
  fi
done
for tool in Xvfb dbus-run-session; do
  if ! command -v "$tool" >/dev/null; then
    echo "idle-memory: $tool is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/brevandor-memory.XXXXXX")
xvfb_pid=""
cleanup() {
  local status=$?
  trap - EXIT INT TERM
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

source "$(dirname "${BASH_SOURCE[0]}")/lib/xvfb.sh"
xvfb_start "$work" idle-memory
export DISPLAY="$xvfb_display"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_SESSION_TYPE
# The inner run reports on descriptors 3 and 4; the session bus and the
# accessibility services it starts write to a log of their own.
dbus-run-session -- bash "${BASH_SOURCE[0]}" --inner "$build_dir" "$runs" "$settle" "$check" \
  "$metric" "$work" 3>&1 4>&2 </dev/null >"$work/session.log" 2>&1
