#!/usr/bin/env python3
"""Fails when a C++ file of the project is not formatted as .clang-format says.

Usage: format_check.py [ROOT] [--clang-format PROGRAM]

Checks every tracked .h/.cpp file under backend/, tests/, tools/ and
benchmarks/ of ROOT (the git checkout's own list, or every such file found
when ROOT is not a git checkout) with `clang-format --dry-run -Werror`, and
lists each file that it would change.
"""

import argparse
import concurrent.futures
import pathlib
import re
import shutil
import subprocess
import sys

DIRECTORIES = ("backend", "tests", "tools", "benchmarks")
SUFFIXES = (".h", ".cpp")
COMPLAINT = re.compile(r"^(.+?):\d+:\d+: ", re.MULTILINE)


def source_files(root: pathlib.Path) -> list[str]:
    listed = subprocess.run(
        ["git", "-C", str(root), "ls-files", "--", *DIRECTORIES],
        capture_output=True, text=True, check=False)
    if listed.returncode == 0 and listed.stdout.strip():
        names = listed.stdout.splitlines()
    else:
        names = [str(p.relative_to(root)) for d in DIRECTORIES
                 for p in (root / d).rglob("*") if p.is_file()]
    return sorted(n for n in names
                  if n.endswith(SUFFIXES) and (root / n).is_file())


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("root", nargs="?",
                        default=pathlib.Path(__file__).resolve().parents[2])
    parser.add_argument("--clang-format", default="clang-format")
    args = parser.parse_args()
    root = pathlib.Path(args.root).resolve()
    program = shutil.which(args.clang_format)
    if program is None:
        print(f"format check: {args.clang_format} not found", file=sys.stderr)
        return 1

    files = source_files(root)
    batches = [files[i:i + 40] for i in range(0, len(files), 40)]

    def check(batch: list[str]) -> set[str]:
        run = subprocess.run([program, "--dry-run", "-Werror", *batch],
                             cwd=root, capture_output=True, text=True, check=False)
        if run.returncode == 0:
            return set()
        # Each complaint starts with "<file>:<line>:<column>: ".
        named = {m.group(1) for m in COMPLAINT.finditer(run.stderr)}
        return named & set(batch) or set(batch)

    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        unformatted = sorted(set().union(*pool.map(check, batches)))

    if unformatted:
        print(f"{len(unformatted)} file(s) not formatted by clang-format "
              f"(run clang-format -i on them):")
        for name in unformatted:
            print(f"  {name}")
        return 1
    print(f"format check: {len(files)} files formatted")
    return 0


if __name__ == "__main__":
    sys.exit(main())
