#!/usr/bin/env bash
# Makes a signed release of the built app for Linux x86-64: the update
# package and the signed update manifest that the updater reads.
#
#   scripts/make-release.sh [--notes TEXT] [--test-build] \
#       BUILD-DIR SECRET-KEY PUBLIC-KEY BASE-URL OUT-DIR
#
# BUILD-DIR   a configured and built tree (scripts/build.sh) of the release:
#             configured with -DTARNIX_UPDATER_PUBKEY set to the Base64 text
#             of PUBLIC-KEY, so that the release can verify the next one
# SECRET-KEY  the minisign secret key that signs releases (minisign asks for
#             its password when it has one)
# PUBLIC-KEY  its public half, the minisign public-key file
# BASE-URL    the https address the package is published under
# OUT-DIR     where the release goes (created when missing)
#
# --notes TEXT   the release notes the manifest carries
# --test-build   accept a test build (one with the updater's test source, the
#                commands only the tests call, the page's hooks for them and
#                no embedded key); for the end-to-end tests only
#
# Writes to OUT-DIR:
#   brevandor-VERSION-linux-x86_64.zip          the app installed below its
#       prefix (bin/brevandor, its plugins bin/brevandor-ocr.so,
#       bin/brevandor-http.so, bin/brevandor-crypto.so and
#       bin/brevandor-zip.so, its desktop entry and its icons), zipped
#   brevandor-VERSION-linux-x86_64.zip.minisig  its minisign signature, whose
#       trusted comment is "version:VERSION platform:linux-x86_64": the
#       updater installs the package only as that version for that platform
#   latest.json                                 the signed update manifest:
#       {"version", "pub_date", "notes" (when given), "platforms": {"linux-x86_64":
#        {"url", "signature" (Base64 of the .minisig file), "size"}}}
# VERSION is the project version of the build. The signature is checked with
# PUBLIC-KEY before anything is written to OUT-DIR.
set -euo pipefail

usage() {
  echo "usage: scripts/make-release.sh [--notes TEXT] [--test-build] BUILD-DIR SECRET-KEY PUBLIC-KEY BASE-URL OUT-DIR" >&2
  exit 2
}
fail() {
  echo "make-release: $*" >&2
  exit 1
}

notes=""
test_build=false
while [[ $# -gt 0 && "$1" == --* ]]; do
  case "$1" in
    --notes) [[ $# -ge 2 ]] || usage; notes="$2"; shift 2 ;;
    --test-build) test_build=true; shift ;;
    *) usage ;;
  esac
done
[[ $# -eq 5 ]] || usage
build_dir=$(cd "$1" && pwd)
secret_key="$2"
public_key="$3"
base_url="${4%/}"
out_dir="$5"

for tool in cmake minisign python3 base64; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
[[ -f "$build_dir/CMakeCache.txt" ]] || fail "$build_dir is not a configured build"
[[ -x "$build_dir/brevandor" ]] || fail "$build_dir/brevandor is not built"
[[ -r "$secret_key" ]] || fail "cannot read the secret key $secret_key"
[[ -r "$public_key" ]] || fail "cannot read the public key $public_key"
[[ "$base_url" == https://* ]] || fail "the base address must be https: $base_url"

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt" | head -n 1
}
version=$(cache_value CMAKE_PROJECT_VERSION)
[[ -n "$version" ]] || fail "the build records no project version"
embedded_key=$(cache_value TARNIX_UPDATER_PUBKEY)
test_source=$(cache_value TARNIX_UPDATER_TEST_SOURCE)
test_commands=$(cache_value TARNIX_TEST_COMMANDS)
if ! $test_build; then
  [[ "$test_source" != ON ]] || fail "the build has the updater's test source: a test build is no release"
  [[ "$test_commands" != ON ]] ||
    fail "the build has the commands only the tests call: a test build is no release"
  [[ "$embedded_key" == "$(base64 -w0 "$public_key")" ]] ||
    fail "the build does not embed the public key $public_key (TARNIX_UPDATER_PUBKEY)"
  # The interface files the executable embeds hold none of the page's hooks
  # for the end-to-end suite.
  python3 "$(dirname "${BASH_SOURCE[0]}")/checks/shipped_hooks_check.py" \
    "$(dirname "${BASH_SOURCE[0]}")/.." "$build_dir/web-dist" >/dev/null ||
    fail "the build's interface has the hooks only the tests use: a test build is no release"
fi

name="brevandor-$version-linux-x86_64.zip"
work=$(mktemp -d "${TMPDIR:-/tmp}/brevandor-release.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The app as installed below a prefix, with nothing else.
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
[[ -x "$work/prefix/bin/brevandor" ]] || fail "the installation holds no bin/brevandor"
# Text recognition, the HTTP client (the updater's own), hashing and zip
# archives are plugins the app loads from beside its executable: a package
# without them is no release.
for plugin in brevandor-ocr.so brevandor-http.so brevandor-crypto.so brevandor-zip.so; do
  [[ -f "$work/prefix/bin/$plugin" ]] || fail "the installation holds no bin/$plugin"
done
python3 - "$work/prefix" "$work/$name" <<'EOF'
import os, sys, zipfile
prefix, package = sys.argv[1:]
with zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as archive:
    for top in ("bin", "share"):
        for root, dirs, files in os.walk(os.path.join(prefix, top)):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    sys.exit("make-release: not a plain file: " + path)
                entry = zipfile.ZipInfo(os.path.relpath(path, prefix), (1980, 1, 1, 0, 0, 0))
                entry.compress_type = zipfile.ZIP_DEFLATED
                entry.external_attr = (os.stat(path).st_mode & 0o777) << 16
                with open(path, "rb") as f:
                    archive.writestr(entry, f.read())
EOF

comment="version:$version platform:linux-x86_64"
minisign -S -s "$secret_key" -m "$work/$name" -x "$work/$name.minisig" -t "$comment" >/dev/null
signed=$(minisign -V -Q -p "$public_key" -m "$work/$name" -x "$work/$name.minisig") ||
  fail "the signature does not verify with $public_key"
[[ "$signed" == "$comment" ]] || fail "the signature's trusted comment is not \"$comment\": $signed"

python3 - "$work" "$name" "$version" "$notes" "$base_url" <<'EOF'
import base64, datetime, json, os, sys
work, name, version, notes, base_url = sys.argv[1:]
package = os.path.join(work, name)
with open(package + ".minisig", "rb") as f:
    signature = base64.b64encode(f.read()).decode("ascii")
manifest = {
    "version": version,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {
        "linux-x86_64": {
            "url": base_url + "/" + name,
            "signature": signature,
            "size": os.path.getsize(package),
        }
    },
}
if notes:
    manifest["notes"] = notes
with open(os.path.join(work, "latest.json"), "w", encoding="utf-8") as f:
    json.dump(manifest, f, ensure_ascii=False, indent=2)
    f.write("\n")
EOF

mkdir -p "$out_dir"
cp "$work/$name" "$work/$name.minisig" "$work/latest.json" "$out_dir/"
echo "make-release: $out_dir/$name ($version) and $out_dir/latest.json"
