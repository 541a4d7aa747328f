#!/usr/bin/env bash
# Installs everything Brevandor needs to build, run and test on Debian 12.
# Safe to run again: apt runs only when a package is missing, npm ci only
# when a lock file changed since the last install.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config g++ clang-format python3
  # backend libraries
  libsqlite3-dev nlohmann-json3-dev libexpected-dev libssl-dev libsodium-dev
  libcurl4-openssl-dev ca-certificates libzip-dev zlib1g-dev libdeflate-dev libbrotli-dev libspdlog-dev libfmt-dev libasio-dev
  libglib2.0-dev
  # shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev libkeybinder-3.0-dev
  # text recognition and screen capture
  libtesseract-dev libleptonica-dev tesseract-ocr-chi-sim tesseract-ocr-eng maim
  # release tooling (scripts/make-release.sh signs with minisign)
  minisign
  # tests
  googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth dbus dbus-x11 webkit2gtk-driver
  x11-utils xdotool xclip imagemagick unzip openssl libx11-dev sqlite3
  # the fuzz targets (scripts/fuzz.sh): clang with libFuzzer and its sanitizers
  clang libclang-rt-14-dev
  # line and branch coverage of the backend (scripts/coverage.sh)
  gcovr
  # a QR Code reader for the invitation poster test
  zbar-tools
  # reading the app's windows as a screen reader does (AT-SPI)
  at-spi2-core gir1.2-atspi-2.0 python3-gi
  # a window manager that draws native frames for the screenshots script
  openbox
  # the Chinese locale some tests run under
  locales-all
  # a CJK system font for native dialogs and window titles
  fonts-wqy-microhei
  # web build
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # nodejs/npm may come from outside Debian's packages: a working node is enough
    if [[ "$p" == nodejs || "$p" == npm ]] && command -v "${p/nodejs/node}" >/dev/null 2>&1; then
      continue
    fi
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm projects: reinstall only when the lock file is newer than the install.
for dir in web e2e; do
  [[ -f "$root/$dir/package-lock.json" ]] || continue
  stamp="$root/$dir/node_modules/.setup-stamp"
  if [[ ! -f "$stamp" || "$root/$dir/package-lock.json" -nt "$stamp" ]]; then
    echo "setup: npm ci in $dir"
    (cd "$root/$dir" && npm ci --no-audit --no-fund --loglevel=error)
    mkdir -p "$root/$dir/node_modules" && touch "$stamp"
  fi
done
echo "setup: ready"
