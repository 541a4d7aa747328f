#!/usr/bin/env python3
"""Fails when an include breaks the backend's layers.

Usage: layer_check.py [REPO_DIR]   check REPO_DIR (default: this repository)
       layer_check.py --self-test  check the checker on a small tree

The layers come from REPO_DIR/backend/layers.txt: each layer is a directory
below backend/, bottom to top. Every #include "..." of every .h/.cpp file
below backend/ is resolved from backend/ (the include root) and fails the
check when it
- names a file of a later layer (an upward include), or
- is written relative to the including file.
A file of backend/ that no layer's directory holds fails too. Two
directories that include each other (a two-way tie, judged between sibling
directories, so that backend/library/deploy/ and backend/library/adopt/
count as two and backend/library/ and backend/commands/ as two more) fail
as well, with one include named each way.

Code outside backend/ (tests, benchmarks, tools, fuzz targets) is judged by
the "reach" lines of layers.txt: an include of a backend file above the
layer a path may reach fails, and so does any backend include where its
reach is "none". Includes of files outside backend/ (system, generated and
test-support headers) are not judged.
"""

import pathlib
import re
import sys
import tempfile

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.MULTILINE)
SUFFIXES = (".h", ".cpp")
OUTSIDE = ("tests", "benchmarks", "tools", "fuzz")


def read_layers(path: pathlib.Path):
    """([(layer, directory)], {path: layer or None}) from layers.txt."""
    layers, reach = [], {}
    for number, line in enumerate(path.read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        where = f"{path}:{number}"
        if line.startswith("reach "):
            place, sep, layer = line[len("reach "):].partition(":")
            if not sep or not layer.strip():
                raise SystemExit(f"{where}: expected 'reach <path>: <layer>'")
            reach[place.strip()] = None if layer.strip() == "none" else layer.strip()
            continue
        name, sep, directory = line.partition(":")
        directory = directory.strip()
        if not sep or not directory.endswith("/") or " " in directory:
            raise SystemExit(f"{where}: expected '<layer>: <directory>/'")
        layers.append((name.strip(), directory))
    names = [name for name, _ in layers]
    for place, layer in reach.items():
        if layer is not None and layer not in names:
            raise SystemExit(f"{path}: reach {place}: no layer named {layer}")
    return layers, reach


def layer_of(layers, name: str):
    """(rank, layer) of a path below backend/, or None."""
    for rank, (layer, directory) in enumerate(layers):
        if name.startswith(directory):
            return rank, layer
    return None


def reach_of(reach, name: str):
    """The layer a path outside backend/ may reach (None: none), and whether a line covers it."""
    best = None
    for place, layer in reach.items():
        if name == place or (place.endswith("/") and name.startswith(place)):
            if best is None or len(place) > len(best[0]):
                best = (place, layer)
    return (None, False) if best is None else (best[1], True)


def sources(root: pathlib.Path):
    for path in sorted(root.rglob("*")):
        if path.is_file() and path.suffix in SUFFIXES:
            yield path


def includes(path: pathlib.Path):
    text = path.read_text(errors="replace")
    for match in INCLUDE.finditer(text):
        yield text.count("\n", 0, match.start()) + 1, match.group(1)


def sibling_pair(a: str, b: str):
    """The two sibling directories under which directories a and b part, or None."""
    pa, pb = a.split("/"), b.split("/")
    common = 0
    while common < min(len(pa), len(pb)) and pa[common] == pb[common]:
        common += 1
    if common == len(pa) or common == len(pb):
        return None  # one holds the other
    return "/".join(pa[:common + 1]) + "/", "/".join(pb[:common + 1]) + "/"


def check(repo: pathlib.Path) -> list[str]:
    backend = repo / "backend"
    layers, reach = read_layers(backend / "layers.txt")
    ranks = {layer: rank for rank, (layer, _) in enumerate(layers)}
    problems = []
    ties = {}  # (from dir, to dir) -> first include "file:line"
    for path in sources(backend):
        name = path.relative_to(backend).as_posix()
        own = layer_of(layers, name)
        if own is None:
            problems.append(f"backend/{name}: no layer's directory in layers.txt holds this file")
            continue
        for line, included in includes(path):
            where = f"backend/{name}:{line}"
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
            target = layer_of(layers, included)
            if target is None:
                continue  # reported for the file itself
            if target[0] > own[0]:
                problems.append(f"{where}: includes {included} ({own[1]} -> {target[1]}, "
                                f"a higher layer)")
            pair = sibling_pair(pathlib.PurePosixPath(name).parent.as_posix(),
                                pathlib.PurePosixPath(included).parent.as_posix())
            if pair is not None:
                ties.setdefault(pair, f"{where} includes {included}")
    for (a, b), first in sorted(ties.items()):
        if a < b and (b, a) in ties:
            problems.append(f"backend/{a} and backend/{b} include each other: {first}; "
                            f"{ties[(b, a)]}")
    for top in OUTSIDE:
        for path in sources(repo / top) if (repo / top).is_dir() else ():
            name = path.relative_to(repo).as_posix()
            allowed, covered = reach_of(reach, name)
            for line, included in includes(path):
                if not (backend / included).is_file() or (path.parent / included).is_file():
                    continue  # not a backend header
                target = layer_of(layers, included)
                if target is None:
                    continue
                where = f"{name}:{line}"
                if not covered:
                    problems.append(f"{where}: includes {included}, and no reach line in "
                                    "layers.txt covers this file")
                elif allowed is None:
                    problems.append(f"{where}: includes {included}, but this file may include "
                                    "no backend header")
                elif target[0] > ranks[allowed]:
                    problems.append(f"{where}: includes {included} ({target[1]}), above "
                                    f"the {allowed} layer this file may reach")
    return problems


def self_test() -> int:
    """The check passes a tree that keeps the layers and fails each kind of fault."""
    good = {
        "backend/layers.txt": "low: low/\nhigh: high/\nreach tests/: high\nreach tools/: low\n",
        "backend/low/base.h": "#pragma once\n#include <vector>\n",
        "backend/low/a/one.h": '#pragma once\n#include "low/b/two.h"\n',
        "backend/low/b/two.h": "#pragma once\n",
        "backend/high/top.h": '#pragma once\n#include "low/base.h"\n#include "high/top.h"\n',
        "tests/top_test.cpp": '#include "high/top.h"\n#include "support/fixture.h"\n',
        "tests/support/fixture.h": "#pragma once\n",
        "tools/tool.cpp": '#include "low/base.h"\n',
    }
    faults = [
        ("backend/low/base.h", '#pragma once\n\n#include "high/top.h"\n',
         ["backend/low/base.h:3: includes high/top.h (low -> high, a higher layer)",
          "backend/high/ and backend/low/ include each other: backend/high/top.h:2 includes "
          "low/base.h; backend/low/base.h:3 includes high/top.h"]),
        ("backend/low/b/two.h", '#pragma once\n#include "low/a/one.h"\n',
         ["backend/low/a/ and backend/low/b/ include each other: backend/low/a/one.h:2 includes "
          "low/b/two.h; backend/low/b/two.h:2 includes low/a/one.h"]),
        ("tools/tool.cpp", '#include "high/top.h"\n',
         ["tools/tool.cpp:1: includes high/top.h (high), above the low layer this file may "
          "reach"]),
        ("backend/loose.h", "#pragma once\n",
         ["backend/loose.h: no layer's directory in layers.txt holds this file"]),
    ]
    for file, content, expected in faults:
        with tempfile.TemporaryDirectory() as scratch:
            repo = pathlib.Path(scratch)
            for name, text in good.items():
                (repo / name).parent.mkdir(parents=True, exist_ok=True)
                (repo / name).write_text(text)
            clean = check(repo)
            if clean:
                print("self-test: a tree that keeps its layers was refused:", *clean, sep="\n  ")
                return 1
            (repo / file).write_text(content)
            found = check(repo)
            if found != expected:
                print(f"self-test: {file} gave", found, "instead of", expected)
                return 1
    print("self-test: passed")
    return 0


def main() -> int:
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    repo = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parents[2])
    problems = check(repo)
    if problems:
        print(f"{len(problems)} include(s) against the layers of "
              f"{repo / 'backend' / 'layers.txt'}:")
        for problem in problems:
            print(f"  {problem}")
        return 1
    print("layer check: every include keeps to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
