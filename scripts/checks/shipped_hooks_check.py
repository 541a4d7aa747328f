#!/usr/bin/env python3
"""Fails when built interface files carry the end-to-end suite's hooks.

Usage: shipped_hooks_check.py REPO_DIR DIST_DIR          no hook may be there
       shipped_hooks_check.py --expect REPO_DIR DIST_DIR every hook must be there
       shipped_hooks_check.py --build REPO_DIR           build the interface as
                                                         a release does, then
                                                         check it

A release holds none of what the end-to-end suite drives the page with
(web/src/config/buildFlags.ts): the page's hooks come from web/src, read the
way the suite reaches them:
- every window property named __tarnix<Name> (the hooks, the render counts,
  the upkeep clock's offset, the bridge call log),
- the local storage key that turns them on, and
- every hook handed out by exposeToTests("<name>", ...), as a call's first
  argument beside a function, and every render counted by
  countRender("<name>"), as a call's only argument.
Each is searched for in every .js and .html file below DIST_DIR and each one
found is named. --expect turns the check round, for a test build: each of them
must be found, so that the search is known to find what a build keeps. A source
tree from which no hook at all is read fails either way.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

WINDOW_PROPERTY = re.compile(r"\b(__tarnix[A-Z]\w*)\b")
EXPOSED = re.compile(r"\bexposeToTests\(\s*[\"'`]([\w.-]+)[\"'`]")
COUNTED = re.compile(r"\bcountRender\(\s*[\"'`]([\w.-]+)[\"'`]\s*\)")
STORAGE_KEY = re.compile(r"localStorage\.getItem\(\s*\"([^\"]+)\"\s*\)")
SHIPPED_SOURCE = re.compile(r"\.(ts|tsx)$")
TEST_SOURCE = re.compile(r"\.test(-d)?\.tsx?$")


def hook_markers(repo: pathlib.Path) -> dict[str, re.Pattern]:
    """What betrays a hook in built files: its description to the pattern that finds it."""
    src = repo / "web" / "src"
    markers = {}
    for path in sorted(src.rglob("*")):
        relative = path.relative_to(src).as_posix()
        if not path.is_file() or not SHIPPED_SOURCE.search(path.name):
            continue
        if TEST_SOURCE.search(path.name) or relative.startswith("test/"):
            continue
        text = path.read_text(errors="replace")
        for name in WINDOW_PROPERTY.findall(text):
            markers[f"window.{name}"] = re.compile(rf"\b{re.escape(name)}\b")
        for name in EXPOSED.findall(text):
            # Minified or not, the name stands as the first argument of a call
            # whose second is a function.
            markers[f'the hook "{name}"'] = re.compile(
                rf"[\"'`]{re.escape(name)}[\"'`]\s*,\s*(?:\(|async\b|function\b|[A-Za-z_$][\w$]*\s*=>)")
        for name in COUNTED.findall(text):
            # The only argument of a call (a class name may share the name).
            markers[f'the render count "{name}"'] = re.compile(
                rf"[\w$]\(\s*[\"'`]{re.escape(name)}[\"'`]\s*\)")
    flags = (src / "config" / "buildFlags.ts").read_text(errors="replace")
    for key in STORAGE_KEY.findall(flags):
        markers[f'the storage key "{key}"'] = re.compile(re.escape(key))
    return markers


def found_markers(markers: dict[str, re.Pattern], dist: pathlib.Path) -> dict[str, list[str]]:
    """Each marker found to the built files (relative to dist) that hold it."""
    found = {}
    for path in sorted(dist.rglob("*")):
        if not path.is_file() or path.suffix not in (".js", ".html"):
            continue
        text = path.read_text(errors="replace")
        for what, pattern in markers.items():
            if pattern.search(text):
                found.setdefault(what, []).append(path.relative_to(dist).as_posix())
    return found


def check(repo: pathlib.Path, dist: pathlib.Path, expect: bool) -> int:
    markers = hook_markers(repo)
    if not markers:
        print(f"shipped_hooks_check: no hook read from {repo / 'web' / 'src'}", file=sys.stderr)
        return 1
    if not any(dist.rglob("*.js")):
        print(f"shipped_hooks_check: {dist} holds no built script", file=sys.stderr)
        return 1
    found = found_markers(markers, dist)
    if expect:
        missing = sorted(set(markers) - set(found))
        for what in missing:
            print(f"shipped_hooks_check: {dist}: {what} not found in a build that has the hooks",
                  file=sys.stderr)
        if missing:
            return 1
        print(f"shipped_hooks_check: each of the {len(markers)} hooks found in the test build {dist}")
        return 0
    for what, files in sorted(found.items()):
        print(f"shipped_hooks_check: {dist}: {what} in {', '.join(files)}", file=sys.stderr)
    if found:
        print("shipped_hooks_check: the build ships hooks of the end-to-end suite; a release "
              "is built without them (TARNIX_TEST_HOOKS unset)", file=sys.stderr)
        return 1
    print(f"shipped_hooks_check: none of the {len(markers)} hooks is in {dist}")
    return 0


def build_and_check(repo: pathlib.Path) -> int:
    """Builds the interface as a release does, into a scratch directory, and checks it."""
    web = repo / "web"
    env = {k: v for k, v in os.environ.items() if k not in ("TARNIX_TEST_HOOKS", "VITEST")}
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="shipped-hooks-"))
    try:
        vite = web / "node_modules" / ".bin" / "vite"
        built = subprocess.run([str(vite), "build", "--outDir", str(scratch / "dist"), "--emptyOutDir",
                                "--logLevel", "error"], cwd=web, env=env)
        if built.returncode != 0:
            print("shipped_hooks_check: the interface did not build", file=sys.stderr)
            return 1
        return check(repo, scratch / "dist", expect=False)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main(argv: list[str]) -> int:
    if len(argv) == 2 and argv[0] == "--build":
        return build_and_check(pathlib.Path(argv[1]))
    expect = bool(argv) and argv[0] == "--expect"
    rest = argv[1:] if expect else argv
    if len(rest) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    return check(pathlib.Path(rest[0]), pathlib.Path(rest[1]), expect)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
