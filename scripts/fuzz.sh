#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for a
# while, a few at a time: the zip extractor of the import, the pasted-text
# resolution, the strict JSON readers, the SKILL.md front matter, the
# journal plans read at start-up, a cloud version's manifest and the
# diagnostics redaction (fuzz/*.cpp).
#
#   scripts/fuzz.sh [--seconds N] [--runs N --seed N] [--jobs N]
#                   [--fresh | --corpus DIR] [--prebuilt DIR] [TARGET...]
#
# --seconds: per target (default 600); --runs and --seed: instead, that many
# inputs per target from that random seed, so that a run's outcome depends
# on the code alone and not on the machine's speed (--seconds then only
# bounds it); --jobs: targets run at once (default 2). Without --fresh a
# run starts from the committed seeds (fuzz/corpus/<name>/, and the
# archives fuzz/make_zip_seeds.py writes for the extractor) plus the corpus
# earlier runs grew, and adds the inputs it finds to that corpus: DIR/<name>/
# (--corpus DIR; default ~/.cache/brevandor/fuzz-corpus, under
# $XDG_CACHE_HOME when that is an absolute path), outside the repository,
# so that it outlives build trees and checkouts. --fresh: start from the
# committed seeds alone and keep nothing. --prebuilt DIR: run the targets
# already built in DIR/fuzz/ (a build directory of this script) without
# configuring or building anything; logs and failing inputs go to DIR too.
# TARGET: a name such as json_fuzz (default: every target). The test
# command runs `--runs 10000 --seed 1 --seconds 120 --jobs 2 --fresh`; long
# runs with random seeds, growing the corpus, are what find new faults.
#
# Prints libFuzzer's final statistics per target; exits non-zero when a
# target fails (a crash, a broken check, a leak or a time-out): the input
# that did it is kept in build-fuzz/artifacts/ and its path printed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds=600
runs=
seed=
jobs=2
fresh=0
# A relative XDG_CACHE_HOME is ignored, as the XDG base directory rules say.
cache_home="$HOME/.cache"
[[ "${XDG_CACHE_HOME:-}" == /* ]] && cache_home="$XDG_CACHE_HOME"
corpus_root="$cache_home/brevandor/fuzz-corpus"
build="$root/build-fuzz"
prebuilt=0
targets=()
while (($#)); do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --fresh) fresh=1; shift ;;
    --corpus) corpus_root="$2"; shift 2 ;;
    --prebuilt) build="$2"; prebuilt=1; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/{/^set -euo/!p}' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if ((${#targets[@]} == 0)); then
  targets=(extract_fuzz resolve_fuzz json_fuzz frontmatter_fuzz recovery_plan_fuzz manifest_fuzz
    redact_fuzz)
fi
if ((prebuilt)); then
  for target in "${targets[@]}"; do
    if [[ ! -x "$build/fuzz/$target" ]]; then
      echo "no $target in $build/fuzz/" >&2
      exit 2
    fi
  done
else
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
  # Debug keeps the assertions; -O1 -g1 is the usual fuzzing build, with
  # line numbers in the reports.
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
    -DTARNIX_GUI=OFF -DTARNIX_CORE_TESTS=OFF -DBUILD_TESTING=OFF -DTARNIX_WERROR=OFF \
    -DTARNIX_FUZZ=ON >/dev/null
  cmake --build "$build" --target "${targets[@]}"
fi

# The zip extractor's seeds are archives, written by a script.
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$build/artifacts"
python3 "$root/fuzz/make_zip_seeds.py" "$seeds/extract"

# One target: its new inputs go to the kept corpus (a temporary one with
# --fresh), its seeds are read from the committed corpus.
run_one() {
  local target="$1" name="${1%_fuzz}" corpus log status=0 before=0 after
  corpus="$corpus_root/$name"
  if ((fresh)); then
    corpus="$(mktemp -d)"
  fi
  mkdir -p "$corpus"
  before="$(find "$corpus" -type f | wc -l)"
  log="$build/$target.log"
  local seed_dirs=() dir
  for dir in "$root/fuzz/corpus/$name" "$seeds/$name"; do
    [[ -d "$dir" ]] && seed_dirs+=("$dir")
  done
  local counted=()
  [[ -n "$runs" ]] && counted+=(-runs="$runs")
  [[ -n "$seed" ]] && counted+=(-seed="$seed")
  "$build/fuzz/$target" -max_total_time="$seconds" "${counted[@]}" -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$corpus" "${seed_dirs[@]}" >"$log" 2>&1 || status=$?
  after="$(find "$corpus" -type f | wc -l)"
  ((fresh)) && rm -rf "$corpus"
  {
    echo "== $target (${runs:+$runs runs, seed $seed, at most }${seconds}s): exit $status"
    ((fresh)) || echo "corpus $corpus: $before -> $after inputs"
    if ((status)); then
      grep -v -E '^(#[0-9]+|INFO:)' "$log" | tail -n 60 || true
    else
      grep -E 'stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "$log" || true
    fi
  } >"$log.summary"
  return "$status"
}

failed=()
running=()
names=()
for target in "${targets[@]}"; do
  run_one "$target" &
  running+=("$!")
  names+=("$target")
  if ((${#running[@]} >= jobs)); then
    wait "${running[0]}" || failed+=("${names[0]}")
    cat "$build/${names[0]}.log.summary"
    running=("${running[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!running[@]}"; do
  wait "${running[$i]}" || failed+=("${names[$i]}")
  cat "$build/${names[$i]}.log.summary"
done
if ((${#failed[@]})); then
  echo "fuzz targets failed: ${failed[*]} (inputs in $build/artifacts/, logs in $build/*.log)"
  exit 1
fi
