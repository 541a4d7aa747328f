#!/usr/bin/env python3
"""Fails when the sources of a folder of backend/ or tests/ do not compile as one unit.

Usage: folder_unit_check.py [-j JOBS] BUILD_DIR...  check the builds' folders
       folder_unit_check.py --self-test            check the checker on a small tree

The backend and the test suites are compiled in batches (cmake/batches.cmake):
a few sources at a time, one translation unit that includes them one after
another, dealt out in turn so that which files meet depends on the batch
size and on every file added (a test batch holds the files of one folder
only). For no batching to break the build, the sources of one folder of
backend/ or tests/ (its own .cpp files, not those of its subfolders) must
compile as one translation unit: no two of them may define the same file-local name (an
anonymous-namespace helper, a static function) in the same namespace, and
none may leave a `using namespace` or a macro behind for the next.

For every folder with two or more sources this writes one file that
#includes them all and compiles it with -fsyntax-only, with the flags
BUILD_DIR/compile_commands.json gives those sources (a batched source takes
the flags of its batch; the -D, -U, -I and -isystem flags of every source
of the folder are added together). A source named by several builds takes
the flags of the first. Each folder that fails is named with the compiler's
first errors.
"""

import argparse
import concurrent.futures
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile

INCLUDE = re.compile(r'^#include "([^"]+)"$', re.MULTILINE)
# Flags that take their value as the next argument, and those of them a
# folder gathers from every source it holds.
WITH_VALUE = {"-o", "-MF", "-MT", "-MQ", "-D", "-U", "-I", "-isystem", "-include", "-x"}
GATHERED = ("-D", "-U", "-I", "-isystem", "-include")
# Errors shown per failing folder, each with its notes.
SHOWN_ERRORS = 3


def arguments(entry: dict) -> list[str]:
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def options(args: list[str], source: str) -> list[str]:
    """The compiler's options in ARGS, without the source, output and dependency files."""
    kept, index = [], 1
    while index < len(args):
        arg = args[index]
        index += 1
        if arg in ("-c", source) or arg in ("-MD", "-MMD"):
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            index += 1
            continue
        if arg in WITH_VALUE and index < len(args):
            kept.append(arg + args[index] if arg in ("-D", "-U", "-I") else arg)
            if arg not in ("-D", "-U", "-I"):
                kept.append(args[index])
            index += 1
            continue
        kept.append(arg)
    return kept


def gathered(opts: list[str]) -> list[tuple[str, ...]]:
    """The -D/-U/-I/-isystem/-include flags of OPTS, each as one item."""
    found, index = [], 0
    while index < len(opts):
        arg = opts[index]
        if arg in ("-isystem", "-include") and index + 1 < len(opts):
            found.append((arg, opts[index + 1]))
            index += 2
            continue
        if arg.startswith(("-D", "-U", "-I")):
            found.append((arg,))
        index += 1
    return found


def sources_by_folder(builds: list[pathlib.Path], roots: list[pathlib.Path]):
    """{folder: [(source, compiler, options, directory)]} for every source under ROOTS."""
    database = [entry for build in builds
                for entry in json.loads((build / "compile_commands.json").read_text())]
    seen, folders = set(), {}
    for entry in database:
        directory = pathlib.Path(entry["directory"])
        file = (directory / entry["file"]).resolve()
        args = arguments(entry)
        if file.suffix != ".cpp":
            continue
        if file.parent.parent.name == "batches" and file.name.startswith("batch_"):
            members = [(file.parent / name).resolve()
                       for name in INCLUDE.findall(file.read_text())]
        else:
            members = [file]
        opts = options(args, entry["file"])
        for member in members:
            if not any(root in member.parents for root in roots) or member in seen:
                continue
            seen.add(member)
            folders.setdefault(member.parent, []).append((member, args[0], opts, directory))
    return folders


def check_folder(folder: pathlib.Path, members, scratch: pathlib.Path, top: pathlib.Path):
    """None when FOLDER's sources compile as one unit, else the report of why not."""
    members = sorted(members)
    _, compiler, opts, directory = members[0]
    opts = list(opts)
    present = set(gathered(opts))
    for _, _, other, _ in members[1:]:
        for flag in gathered(other):
            if flag not in present:
                present.add(flag)
                opts.extend(flag)
    relative = folder.relative_to(top)
    unit = scratch / (str(relative).replace("/", "__") + ".cpp")
    unit.write_text("".join(f'#include "{source}"\n' for source, *_ in members))
    out = subprocess.run([compiler, *opts, "-fsyntax-only", str(unit)], cwd=directory,
                         capture_output=True, text=True)
    if out.returncode == 0:
        return None
    root = str(top) + "/"
    lines, errors = [], 0
    for line in out.stderr.splitlines():
        if " error: " in line:
            errors += 1
            if errors > SHOWN_ERRORS:
                break
        if errors and (" error: " in line or " note: " in line):
            lines.append("    " + line.replace(root, ""))
    if not lines:
        lines = ["    " + line for line in out.stderr.splitlines()[-10:]]
    return (f"{relative}/: its {len(members)} sources do not compile as one translation unit\n"
            + "\n".join(lines))


def check(builds: list[pathlib.Path], roots: list[pathlib.Path], jobs: int) -> tuple[int, list[str]]:
    top = roots[0].parent
    folders = {folder: members
               for folder, members in sources_by_folder(builds, roots).items()
               if len(members) > 1}
    with tempfile.TemporaryDirectory(prefix="folder-units-") as name:
        scratch = pathlib.Path(name)
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            reports = pool.map(lambda item: check_folder(*item, scratch, top),
                               sorted(folders.items()))
            return len(folders), [report for report in reports if report]


def run(builds: list[pathlib.Path], roots: list[pathlib.Path], jobs: int) -> int:
    for build in builds:
        if not (build / "compile_commands.json").is_file():
            print(f"folder unit check: no compile_commands.json in {build}", file=sys.stderr)
            return 2
    count, problems = check(builds, roots, jobs)
    named = " and ".join(f"{root.name}/" for root in roots)
    if count == 0:
        print(f"folder unit check: the compile commands of {' '.join(map(str, builds))} name "
              f"no folder of {named} with two sources", file=sys.stderr)
        return 2
    if problems:
        print(f"{len(problems)} folder(s) whose sources cannot share a batch "
              "(cmake/batches.cmake): give a file's local helper a name of its own, or the "
              "file's helpers a namespace of their own")
        for problem in problems:
            print(problem)
        return 1
    print(f"folder unit check: the sources of each of {count} folders of {named} compile "
          "as one translation unit")
    return 0


def self_test() -> int:
    """The check passes folders that share no local name and names one that does."""
    files = {
        "backend/good/one.cpp": "namespace t { namespace { int twice(int v) { return 2 * v; } }"
                                " int one() { return twice(1); } }\n",
        "backend/good/two.cpp": "namespace t { namespace { int thrice(int v) { return 3 * v; } }"
                                " int two() { return thrice(1); } }\n",
        "backend/bad/one.cpp": "namespace t::bad { namespace { constexpr int kKind = 1; }"
                               " int one() { return kKind; } }\n",
        "backend/bad/two.cpp": "namespace t::bad { namespace { constexpr int kKind = 2; }"
                               " int two() { return kKind; } }\n",
        # Alone in its folder, with a definition only its own command gives.
        "backend/alone/only.cpp": "int only() { return ONLY; }\n",
        # Test files, each compiled alone by a second build.
        "tests/bad/one_test.cpp": "namespace { int world() { return 1; } } int one() { return world(); }\n",
        "tests/bad/two_test.cpp": "namespace { int world() { return 2; } } int two() { return world(); }\n",
    }
    compiler = os.environ.get("CXX", "c++")
    with tempfile.TemporaryDirectory() as name:
        repo = pathlib.Path(name)
        for path, text in files.items():
            (repo / path).parent.mkdir(parents=True, exist_ok=True)
            (repo / path).write_text(text)
        build = repo / "build"
        batches = build / "batches" / "lib"
        batches.mkdir(parents=True)
        # The good folder's sources in two batches, the bad one's in two more.
        for number, (first, second) in enumerate([("good/one", "bad/one"),
                                                   ("good/two", "bad/two")]):
            (batches / f"batch_{number}.cpp").write_text(
                f'#include "../../../backend/{first}.cpp"\n#include "../../../backend/{second}.cpp"\n')
        database = [{"directory": str(build), "file": str(batches / f"batch_{number}.cpp"),
                     "command": f"{compiler} -DGOOD=1 -I{repo}/backend -std=c++20 -o b{number}.o "
                                f"-c {batches}/batch_{number}.cpp"} for number in range(2)]
        database.append({"directory": str(build), "file": str(repo / "backend/alone/only.cpp"),
                         "arguments": [compiler, "-DONLY=1", "-o", "only.o", "-c",
                                       str(repo / "backend/alone/only.cpp")]})
        (build / "compile_commands.json").write_text(json.dumps(database))
        tests = repo / "build-tests"
        tests.mkdir()
        (tests / "compile_commands.json").write_text(json.dumps([
            {"directory": str(tests), "file": str(repo / f"tests/bad/{name}_test.cpp"),
             "arguments": [compiler, "-std=c++20", "-o", f"{name}.o", "-c",
                           str(repo / f"tests/bad/{name}_test.cpp")]}
            for name in ("one", "two")]))
        count, problems = check([build, tests], [repo / "backend", repo / "tests"], 2)
        failures = []
        if count != 3:
            failures.append(f"expected the three folders with two sources checked, got {count}")
        if len(problems) != 2:
            failures.append(f"expected two failing folders, got {problems}")
        else:
            if not (problems[0].startswith("backend/bad/: its 2 sources")
                    and "redefinition of" in problems[0] and "kKind" in problems[0]
                    and "backend/bad/two.cpp" in problems[0]):
                failures.append(f"the report does not name backend/bad/ and kKind:\n{problems[0]}")
            if not (problems[1].startswith("tests/bad/: its 2 sources")
                    and "world" in problems[1]):
                failures.append(f"the report does not name tests/bad/ and world:\n{problems[1]}")
    for failure in failures:
        print(f"self-test: {failure}", file=sys.stderr)
    if not failures:
        print("self-test: passed")
    return 1 if failures else 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("build", nargs="*", type=pathlib.Path)
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if not args.build:
        parser.error("BUILD_DIR is required")
    top = pathlib.Path(__file__).resolve().parents[2]
    return run([build.resolve() for build in args.build], [top / "backend", top / "tests"],
               max(1, args.jobs))


if __name__ == "__main__":
    sys.exit(main())
