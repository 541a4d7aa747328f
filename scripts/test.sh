#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit, file-system and database
# suites built with AddressSanitizer and UndefinedBehaviorSanitizer; the
# libFuzzer targets, briefly (built with clang); the embedded-interface
# suite, the benchmarks' limits and the end-to-end suite under Xvfb in the
# release build; and the interface's Vitest suite. The
# release build leaves the three headless suites out: they run once, under
# the sanitizers.
# Exits non-zero when any stage fails; every stage runs regardless.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
jobs="$(nproc)"
failed=()

stage() {
  local name="$1"
  shift
  echo "== $name"
  if ! "$@"; then
    failed+=("$name")
  fi
}

bash "$root/scripts/setup.sh" || exit 1
bash "$root/scripts/build.sh" -DTARNIX_CORE_TESTS=OFF || exit 1

stage "interface tests (vitest)" npm --prefix "$root/web" test --silent
stage "sanitizer build" bash -c "cmake -S '$root' -B '$root/build-asan' -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTARNIX_SANITIZE=ON -DTARNIX_GUI=OFF >/dev/null && \
  cmake --build '$root/build-asan'"
# The backend and the test suites are compiled in batches of one folder's
# sources whose members depend on the batch size and on every file added:
# the sources of each folder of backend/ and tests/ must compile as one
# translation unit, so that no batching can break the build. The release
# build holds the shell and the interface tests, the sanitizer build the
# three headless suites.
stage "one translation unit per folder" \
  python3 "$root/scripts/checks/folder_unit_check.py" -j "$jobs" "$root/build" "$root/build-asan"
# The SIGKILL tests land their kills on the release build's ipc-call: the
# same code, several times faster than the sanitized one.
stage "sanitizer tests (unit, fs, db)" env ASAN_OPTIONS=detect_leaks=1 \
  LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
  TARNIX_KILL_IPC_CALL="$root/build/ipc-call" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-asan" -L 'unit|fs|db' --output-on-failure -j "$jobs"
# Every fuzz target for a short while, from its committed seeds, two at a
# time (scripts/fuzz.sh runs them at length): a fixed number of inputs from
# a fixed random seed, so that the outcome depends on the code, not on the
# machine's speed; an input that fails one is kept in build-fuzz/artifacts/.
stage "fuzz targets" bash "$root/scripts/fuzz.sh" --runs 10000 --seed 1 --seconds 120 --jobs 2 --fresh
stage "tests (gui, bench, e2e)" ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

# The lines that tell why a test failed, gathered from the logs CTest keeps:
# a failing test's output can run to thousands of lines, and whoever reads
# only the end of the command's output should still see its cause.
failure_lines() {
  local log="$1/Testing/Temporary/LastTest.log"
  [[ -f "$log" ]] || return 0
  grep -a -A8 -E ': Failure$|ERROR: [A-Za-z]+Sanitizer|runtime error:|^SUMMARY: |Timeout|^\[  FAILED  \]' "$log" |
    head -n 200
  # The end-to-end suites print TAP: a failed subtest's block holds its error.
  grep -a -A16 -E '^ *not ok [0-9]+ - ' "$log" | grep -a -v -E '^ *(duration_ms|type):' | head -n 120
}

if ((${#failed[@]})); then
  for dir in "$root/build-asan" "$root/build"; do
    if [[ -s "$dir/Testing/Temporary/LastTestsFailed.log" ]]; then
      echo "== why tests failed in ${dir##*/}"
      cat "$dir/Testing/Temporary/LastTestsFailed.log"
      failure_lines "$dir"
    fi
  done
  echo "FAILED stages: ${failed[*]}"
  exit 1
fi
echo "all test stages passed"
