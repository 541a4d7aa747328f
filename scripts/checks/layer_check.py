#!/usr/bin/env python3
"""Fails when a backend file includes a header of a higher layer.

Usage: layer_check.py [BACKEND_DIR]   check BACKEND_DIR (default: backend/)
       layer_check.py --self-test     check the checker on a small tree

The layers and the files of each come from BACKEND_DIR/layers.txt. Every
#include "..." of every .h/.cpp file is resolved from BACKEND_DIR (the
backend's include root); an include of a file in a later layer, an include
written relative to the including file, and a file that no layer covers are
each listed, and any of them fails the check. Includes of files outside
BACKEND_DIR (system and generated headers) are not judged.
"""

import pathlib
import re
import sys
import tempfile

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.MULTILINE)
SUFFIXES = (".h", ".cpp")


def read_layers(path: pathlib.Path) -> list[tuple[str, list[str]]]:
    layers = []
    for number, line in enumerate(path.read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        name, sep, patterns = line.partition(":")
        if not sep or not patterns.split():
            raise SystemExit(f"{path}:{number}: expected '<layer>: <pattern> ...'")
        layers.append((name.strip(), patterns.split()))
    return layers


def matches(pattern: str, name: str) -> bool:
    if pattern.endswith("/"):
        return name.startswith(pattern)
    if pattern.endswith(".*"):
        stem = pattern[:-2]
        return name.startswith(stem + ".") and "/" not in name[len(stem):]
    return name == pattern


def layer_of(layers, name: str):
    """(rank, layer) of a file below the backend, or None."""
    best = None
    for rank, (layer, patterns) in enumerate(layers):
        for pattern in patterns:
            if matches(pattern, name) and (best is None or len(pattern) > best[0]):
                best = (len(pattern), rank, layer)
    return None if best is None else best[1:]


def check(backend: pathlib.Path) -> list[str]:
    layers = read_layers(backend / "layers.txt")
    problems = []
    for path in sorted(backend.rglob("*")):
        if not path.is_file() or path.suffix not in SUFFIXES:
            continue
        name = path.relative_to(backend).as_posix()
        own = layer_of(layers, name)
        if own is None:
            problems.append(f"{name}: no layer in layers.txt covers this file")
            continue
        text = path.read_text(errors="replace")
        for match in INCLUDE.finditer(text):
            included = match.group(1)
            line = text.count("\n", 0, match.start()) + 1
            where = f"{name}:{line}"
            beside = path.parent / included
            from_root = backend / included
            parts = pathlib.PurePosixPath(included).parts
            if "." in parts or ".." in parts or (
                    path.parent != backend and beside.is_file()
                    and beside.resolve() != from_root.resolve()):
                problems.append(f"{where}: \"{included}\" is written relative to the "
                                "including file; name it from backend/")
                continue
            if not from_root.is_file():
                continue
            target = layer_of(layers, pathlib.PurePosixPath(included).as_posix())
            if target is None:
                continue  # reported for the file itself
            if target[0] > own[0]:
                problems.append(f"{where}: includes {included} ({own[1]} -> {target[1]}, "
                                f"a higher layer)")
    return problems


def self_test() -> int:
    """The check passes a tree that keeps the layers and fails one upward include."""
    with tempfile.TemporaryDirectory() as scratch:
        backend = pathlib.Path(scratch)
        files = {
            "layers.txt": "low: low/ main.*\nhigh: high/\n",
            "low/base.h": "#pragma once\n#include <vector>\n",
            "high/top.h": '#pragma once\n#include "low/base.h"\n#include "high/top.h"\n',
            "main.cpp": '#include "low/base.h"\n',
        }
        for name, content in files.items():
            (backend / name).parent.mkdir(parents=True, exist_ok=True)
            (backend / name).write_text(content)
        clean = check(backend)
        if clean:
            print("self-test: a tree that keeps its layers was refused:", *clean, sep="\n  ")
            return 1
        (backend / "low/base.h").write_text('#pragma once\n\n#include "high/top.h"\n')
        found = check(backend)
        expected = ["low/base.h:3: includes high/top.h (low -> high, a higher layer)"]
        if found != expected:
            print("self-test: an upward include gave", found, "instead of", expected)
            return 1
    print("self-test: passed")
    return 0


def main() -> int:
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    backend = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                           pathlib.Path(__file__).resolve().parents[2] / "backend")
    problems = check(backend)
    if problems:
        print(f"{len(problems)} include(s) against the layers of {backend / 'layers.txt'}:")
        for problem in problems:
            print(f"  {problem}")
        return 1
    print("layer check: every include keeps to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
