#!/usr/bin/env bash
# Measures what the tests exercise: builds the backend with gcc --coverage in
# build-cov/, runs the unit, file-system and database suites there, and runs
# the interface's Vitest suite with V8 coverage. Prints one table per side:
# line and branch figures per backend folder (backend/<dir>, one level
# deeper under commands/ and library/) and per web/src folder.
#
#   scripts/coverage.sh [--backend-only | --web-only] [--depth N] [--jobs N]
#
# --depth: folder levels below backend/ and web/src/ to group by (default 2);
# --jobs: build and test processes at once (default: processor count, at
# most 4). Reports are kept: build-cov/coverage/summary.json and
# build-cov/coverage/index.html (per file), web/coverage/ (per file, HTML
# and JSON). Exits non-zero when the build or a test fails; the figures are
# printed anyway. The interface's tests that run a real backend use
# build-cov/ipc-call, or build/ipc-call with --web-only before a backend run.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
backend=1
web=1
depth=2
jobs="$(nproc)"
((jobs > 4)) && jobs=4
while (($#)); do
  case "$1" in
    --backend-only) web=0; shift ;;
    --web-only) backend=0; shift ;;
    --depth) depth="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h|--help) sed -n '2,/^set -uo/{/^set -uo/!p}' "$0"; exit 0 ;;
    *) echo "coverage: unknown argument $1" >&2; exit 2 ;;
  esac
done
bash "$root/scripts/setup.sh" || exit 1
status=0

if ((backend)); then
  build="$root/build-cov"
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
  # -O0 keeps each line and branch where the source has it; atomic counters
  # keep the worker pools' counts whole.
  flags="-O0 --coverage -fprofile-update=atomic"
  if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      "-DCMAKE_C_FLAGS_DEBUG=$flags" "-DCMAKE_CXX_FLAGS_DEBUG=$flags" \
      -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage \
      -DCMAKE_MODULE_LINKER_FLAGS=--coverage \
      -DTARNIX_GUI=OFF -DTARNIX_WERROR=OFF >/dev/null ||
    ! cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1; then
    tail -n 40 "$build/build.log" >&2
    echo "coverage: the backend build failed (log: $build/build.log)" >&2
    exit 1
  fi
  # Counts of an earlier run would add to this one's.
  find "$build" -name '*.gcda' -delete
  if ! ctest --test-dir "$build" -L 'unit|fs|db' -j "$jobs" --output-on-failure >"$build/ctest.log" 2>&1; then
    status=1
    grep -E '^(The following tests FAILED|[[:space:]]+[0-9]+ - )' "$build/ctest.log" >&2
    echo "coverage: backend tests failed (log: $build/ctest.log); figures follow" >&2
  fi
  tail -n 3 "$build/ctest.log" | grep -E 'tests passed' || true
  mkdir -p "$build/coverage"
  # Only the backend's own sources; branches the compiler adds for
  # exceptions are left out (the backend returns errors as values).
  if ! gcovr --root "$root" --object-directory "$build" --filter "$root/backend/" \
      --exclude-throw-branches --exclude-unreachable-branches -j "$jobs" \
      --json-summary "$build/coverage/summary.json" \
      --html-details "$build/coverage/index.html" >"$build/coverage/gcovr.log" 2>&1; then
    echo "coverage: gcovr failed (log: $build/coverage/gcovr.log)" >&2
    exit 1
  fi
  python3 "$root/scripts/lib/coverage_table.py" gcovr "$build/coverage/summary.json" \
    --strip backend/ --depth "$depth" --title "backend (unit, fs, db suites)"
fi

if ((web)); then
  out="$root/web/coverage"
  rm -rf "$out"
  # A few interface tests run a real backend (ipc-call): this script's own
  # build when it has one, else the release build (scripts/build.sh).
  if [[ -x "$root/build-cov/ipc-call" ]]; then
    export TARNIX_BUILD_DIR="$root/build-cov"
  fi
  if ! (cd "$root/web" && npx vitest run --silent --minWorkers=1 --maxWorkers="$jobs" --coverage.enabled --coverage.provider=v8 \
      --coverage.include='src/**' --coverage.exclude='src/**/*.test.{ts,tsx}' \
      --coverage.exclude='src/**/*.d.ts' --coverage.exclude='src/test/**' --coverage.reporter=json-summary \
      --coverage.reporter=html --coverage.reportsDirectory="$out" \
      --coverage.reportOnFailure >"$root/web/coverage.log" 2>&1); then
    status=1
    tail -n 30 "$root/web/coverage.log" >&2
    echo "coverage: interface tests failed (log: web/coverage.log); figures follow" >&2
  fi
  if [[ -f "$out/coverage-summary.json" ]]; then
    python3 "$root/scripts/lib/coverage_table.py" istanbul "$out/coverage-summary.json" \
      --strip web/src/ --depth "$depth" --title "interface (Vitest)" --base "$root"
  else
    echo "coverage: Vitest wrote no summary" >&2
    status=1
  fi
fi
exit "$status"
