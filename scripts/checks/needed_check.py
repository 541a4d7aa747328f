#!/usr/bin/env python3
"""Fails when an executable loads a heavy engine's libraries at start.

Usage: needed_check.py EXECUTABLE...

Text recognition (Tesseract, Leptonica), the HTTP client (libcurl), hashing
(OpenSSL's libcrypto) and zip archives (libzip) are plugins that the
application loads on first use (backend/platform/plugin.h):
no executable may name their libraries among the shared objects it needs at
start (the NEEDED entries of its dynamic section, as `readelf -d` lists
them). Every such entry is listed, and any of them fails the check; so does
an executable that readelf cannot read.
"""

import re
import subprocess
import sys

FORBIDDEN = re.compile(r"^(libtesseract|liblept|libleptonica|libcurl|libgomp|libcrypto|libssl|libzip)\.so")
NEEDED = re.compile(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]")


def needed(path: str) -> list[str]:
    out = subprocess.run(["readelf", "-d", "--wide", path], capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"needed_check: readelf cannot read {path}: {out.stderr.strip()}")
    return NEEDED.findall(out.stdout)


def main(paths: list[str]) -> int:
    if not paths:
        print(__doc__, file=sys.stderr)
        return 2
    failures = 0
    for path in paths:
        names = needed(path)
        if not names:
            print(f"needed_check: {path} lists no shared library at all", file=sys.stderr)
            failures += 1
        for name in names:
            if FORBIDDEN.match(name):
                print(f"needed_check: {path} loads {name} at start", file=sys.stderr)
                failures += 1
        print(f"{path}: {len(names)} shared libraries needed at start")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
