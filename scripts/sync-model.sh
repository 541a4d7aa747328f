#!/usr/bin/env bash
# Runs the two-device sync model: random sequences of a user's actions on
# two devices (each its own real backend, build/ipc-call serving) against
# the loopback cloud service, checking the invariants after every step.
#
#   bash scripts/sync-model.sh [--seed N] [--steps N] [--build DIR]
#
# Sets up what it needs (the interface's packages, the build's ipc-call),
# prints how many steps it ran, and exits non-zero on a fault, printing the
# failing sequence as a list of steps.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seed=1
steps=300
build="$root/build"
while (($#)); do
  case "$1" in
    --seed) seed="$2"; shift 2 ;;
    --steps) steps="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) echo "usage: sync-model.sh [--seed N] [--steps N] [--build DIR]" >&2; exit 2 ;;
  esac
done
[[ "$seed" =~ ^[0-9]+$ && "$steps" =~ ^[0-9]+$ ]] || { echo "seed and steps are whole numbers" >&2; exit 2; }
# The tests run from web/: a build directory given relative to here is
# named absolutely.
if [[ -d "$build" ]]; then build="$(cd "$build" && pwd)"; fi

if [[ ! -d "$root/web/node_modules" ]]; then
  npm --prefix "$root/web" ci --silent
fi
if [[ ! -x "$build/ipc-call" ]]; then
  if [[ "$build" == "$root/build" ]]; then
    bash "$root/scripts/build.sh"
  else
    echo "no ipc-call in $build" >&2
    exit 1
  fi
fi

cd "$root/web"
export TARNIX_BUILD_DIR="$build" SYNC_MODEL_SEED="$seed" SYNC_MODEL_STEPS="$steps"
exec npx vitest run --config vitest.model.config.ts --reporter=verbose
