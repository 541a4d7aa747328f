#!/usr/bin/env python3
"""Prints line and branch coverage per folder from a coverage summary.

  coverage_table.py gcovr SUMMARY.json --strip backend/ [--depth N] [--title T]
  coverage_table.py istanbul coverage-summary.json --strip web/src/ --base ROOT

gcovr: the file gcovr's --json-summary writes (paths relative to the root).
istanbul: the coverage-summary.json of Vitest's json-summary reporter
(absolute paths; --base makes them relative). A file is counted in the
folder made of the first N folders of its path below --strip; a file
directly in a folder shallower than that counts in that folder. The last
row is the total.
"""
import argparse
import json
import os
import sys
from collections import defaultdict


def files_of(kind, data, base):
    if kind == "gcovr":
        for entry in data["files"]:
            yield (entry["filename"], entry["line_covered"], entry["line_total"],
                   entry["branch_covered"], entry["branch_total"])
    else:
        for path, entry in data.items():
            if path == "total":
                continue
            if base:
                path = os.path.relpath(path, base)
            yield (path, entry["lines"]["covered"], entry["lines"]["total"],
                   entry["branches"]["covered"], entry["branches"]["total"])


def folder_of(path, strip, depth):
    if path.startswith(strip):
        path = path[len(strip):]
    parts = path.split("/")[:-1][:depth]
    return "/".join(parts) + "/" if parts else ""


def pct(covered, total):
    return f"{100.0 * covered / total:5.1f}%" if total else "    -"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["gcovr", "istanbul"])
    parser.add_argument("summary")
    parser.add_argument("--strip", default="")
    parser.add_argument("--depth", type=int, default=2)
    parser.add_argument("--title", default="")
    parser.add_argument("--base", default="")
    args = parser.parse_args()
    with open(args.summary, encoding="utf-8") as f:
        data = json.load(f)
    rows = defaultdict(lambda: [0, 0, 0, 0])
    for path, lc, lt, bc, bt in files_of(args.kind, data, args.base):
        row = rows[folder_of(path, args.strip, args.depth)]
        for i, value in enumerate((lc, lt, bc, bt)):
            row[i] += value
    if not rows:
        print("coverage: no files in the summary", file=sys.stderr)
        return 1
    total = [sum(r[i] for r in rows.values()) for i in range(4)]
    width = max(len(args.strip + k) for k in rows) + 2
    if args.title:
        print(f"== {args.title}")
    print(f"{'folder'.ljust(width)}{'lines':>8}{'of':>8}{'branches':>10}{'of':>8}")
    for name in sorted(rows):
        lc, lt, bc, bt = rows[name]
        print(f"{(args.strip + name).ljust(width)}{pct(lc, lt):>8}{lt:>8}{pct(bc, bt):>10}{bt:>8}")
    lc, lt, bc, bt = total
    print(f"{'total'.ljust(width)}{pct(lc, lt):>8}{lt:>8}{pct(bc, bt):>10}{bt:>8}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
