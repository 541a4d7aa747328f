#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for a
# while: the zip extractor of the import and the pasted-text resolution.
#
#   scripts/fuzz.sh [SECONDS-PER-TARGET]   (default 600)
#
# Not part of the test command. Prints libFuzzer's final statistics per
# target; exits non-zero when a target crashes (the crashing input is kept
# in build-fuzz/artifacts/).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-600}"
build="$root/build-fuzz"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNIX_GUI=OFF -DTARNIX_CORE_TESTS=OFF -DBUILD_TESTING=OFF -DTARNIX_WERROR=OFF -DTARNIX_FUZZ=ON >/dev/null
cmake --build "$build" --target extract_fuzz resolve_fuzz
mkdir -p "$build/artifacts" "$build/corpus/extract" "$build/corpus/resolve"
# Seeds: a few real archives and pasted texts.
if command -v zip >/dev/null; then
  seed="$(mktemp -d)"
  mkdir -p "$seed/pkg/skills/a" && printf -- '---\nname: a\n---\n' >"$seed/pkg/skills/a/SKILL.md"
  (cd "$seed" && zip -qr "$build/corpus/extract/seed.zip" pkg && ln -s pkg/skills/a/SKILL.md link &&
    zip -qry "$build/corpus/extract/link.zip" link pkg)
  rm -rf "$seed"
fi
printf 'npx skills add acme/pack --skill pdf\n' >"$build/corpus/resolve/install"
printf 'git clone git@github.com:acme/pack.git 以及 https://github.com/acme/pack/tree/main/skills/x\n' \
  >"$build/corpus/resolve/mixed"
printf 'skillhub install @team/pdf-tools https://skillhub.cn/skills/team/pdf\n' >"$build/corpus/resolve/hub"
status=0
for target in extract_fuzz resolve_fuzz; do
  corpus="$build/corpus/${target%_fuzz}"
  echo "== $target for ${seconds}s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 \
      -artifact_prefix="$build/artifacts/$target-" "$corpus" 2>&1 | grep -E 'stat::|Done|ERROR|SUMMARY'; then
    status=1
  fi
  [[ ${PIPESTATUS[0]} -eq 0 ]] || status=1
done
exit $status
