#!/usr/bin/env python3
"""Checks which corpus directories scripts/fuzz.sh hands each fuzz target.

Usage: fuzz_corpus_check.py SOURCE_DIR

libFuzzer reads every directory it is given and writes the inputs it finds
to the first one only. The script is run over a build directory of fake
targets (--prebuilt), each of which notes its arguments and adds one input to
its first directory, as a real one does, so that nothing is built. Checked:
a run without --fresh gives the kept corpus first (under an absolute
$XDG_CACHE_HOME, else ~/.cache; --corpus DIR instead) and the committed and
generated seeds after it, so that a second run starts from what the first
one added; --fresh writes to a temporary directory of its own, removed
afterwards, and leaves the kept corpus alone; the committed seeds
(fuzz/corpus/) are never written to; --seconds, --runs and --seed reach the
target; a failing target fails the run and is named.
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

# A stand-in for a fuzz target. It refuses to write into the committed seeds
# (so that a fault of the script cannot change the source tree).
FAKE_TARGET = """#!/bin/sh
log="$FUZZ_CHECK_LOG/$(basename "$0")"
: > "$log"
first=
for arg in "$@"; do
  printf '%s\\n' "$arg" >> "$log"
  case "$arg" in -*) ;; *) [ -n "$first" ] || first="$arg" ;; esac
done
case "$first" in "$FUZZ_CHECK_SEEDS"/*) exit 3 ;; esac
echo found > "$first/input-$(date +%s%N)"
exit "${FUZZ_CHECK_EXIT:-0}"
"""

TARGETS = ["json_fuzz", "extract_fuzz"]


def inputs(corpus: Path) -> int:
    return len(list(corpus.iterdir())) if corpus.is_dir() else 0


class Check:
    def __init__(self, source: Path, tmp: Path):
        self.source = source
        self.tmp = tmp
        self.build = tmp / "build"
        self.log = tmp / "log"
        self.failures: list[str] = []
        (self.build / "fuzz").mkdir(parents=True)
        self.log.mkdir()
        for target in TARGETS:
            path = self.build / "fuzz" / target
            path.write_text(FAKE_TARGET)
            path.chmod(0o755)

    def expect(self, ok: bool, what: str) -> None:
        if not ok:
            self.failures.append(what)

    def run(self, *args: str, env: dict[str, str] | None = None) -> subprocess.CompletedProcess:
        environment = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.tmp / "home"),
            "XDG_CACHE_HOME": str(self.tmp / "xdg"),
            "FUZZ_CHECK_LOG": str(self.log),
            "FUZZ_CHECK_SEEDS": str(self.source / "fuzz" / "corpus"),
        }
        environment.update(env or {})
        script = self.source / "scripts" / "fuzz.sh"
        return subprocess.run(["bash", str(script), "--prebuilt", str(self.build), *args],
                              capture_output=True, text=True, env=environment, cwd=self.tmp,
                              timeout=60)

    def arguments(self, target: str) -> tuple[list[str], list[str]]:
        """The last call's flags and directories (none when it was not called)."""
        log = self.log / target
        args = log.read_text().splitlines() if log.exists() else []
        return [a for a in args if a.startswith("-")], [a for a in args if not a.startswith("-")]

    def seeds(self, name: str) -> list[str]:
        dirs = [self.source / "fuzz" / "corpus" / name, self.build / "seeds" / name]
        return [str(d) for d in dirs if d.is_dir()]

    def kept_run(self, label: str, args: list[str], root: Path, env: dict[str, str] | None = None,
                 before: int = 0) -> None:
        """One run without --fresh: each target's first directory is its kept one."""
        done = self.run(*args, *TARGETS, env=env)
        self.expect(done.returncode == 0,
                    f"{label}: exit {done.returncode}\n{done.stdout}{done.stderr}")
        for target in TARGETS:
            name = target.removesuffix("_fuzz")
            kept = root / name
            _, dirs = self.arguments(target)
            self.expect(dirs == [str(kept)] + self.seeds(name),
                        f"{label}: {target} was given {dirs}, not {kept} then its seeds")
            count = inputs(kept)
            self.expect(count == before + 1,
                        f"{label}: {kept} holds {count} inputs, not {before + 1}")
            self.expect(f"corpus {kept}: {before} -> {before + 1} inputs" in done.stdout,
                        f"{label}: no corpus line for {target} in\n{done.stdout}")

    def snapshot(self) -> dict[str, tuple[int, int]]:
        seeds = self.source / "fuzz" / "corpus"
        return {str(p.relative_to(seeds)): (p.stat().st_size, p.stat().st_mtime_ns)
                for p in seeds.rglob("*")}


def main(source: Path) -> int:
    with tempfile.TemporaryDirectory() as tmp_name:
        tmp = Path(tmp_name)
        check = Check(source, tmp)
        committed = check.snapshot()
        kept_root = tmp / "xdg" / "brevandor" / "fuzz-corpus"

        # Two runs: the second starts from the input the first one kept.
        check.kept_run("first run", ["--seconds", "7", "--runs", "50", "--seed", "3"], kept_root)
        flags, _ = check.arguments("json_fuzz")
        for flag in ("-max_total_time=7", "-runs=50", "-seed=3"):
            check.expect(flag in flags, f"first run: {flag} not among {flags}")
        check.kept_run("second run", [], kept_root, before=1)

        # --fresh: a directory of its own, gone afterwards; the kept corpus
        # stays as it was.
        done = check.run("--fresh", "json_fuzz")
        check.expect(done.returncode == 0, f"--fresh: exit {done.returncode}\n{done.stderr}")
        _, dirs = check.arguments("json_fuzz")
        check.expect(dirs[1:] == check.seeds("json"), f"--fresh: seeds given as {dirs[1:]}")
        check.expect(bool(dirs) and not dirs[0].startswith(str(tmp / "xdg"))
                     and not Path(dirs[0]).exists(),
                     f"--fresh: wrote to {dirs[:1]}, which is kept or still there")
        check.expect(inputs(kept_root / "json") == 2, "--fresh: changed the kept corpus")
        check.expect("corpus " not in done.stdout, f"--fresh: reports a kept corpus\n{done.stdout}")

        # Where the kept corpus is: under HOME when XDG_CACHE_HOME is
        # relative, in the directory given by --corpus.
        home_root = tmp / "home" / ".cache" / "brevandor" / "fuzz-corpus"
        check.kept_run("relative XDG_CACHE_HOME", [], home_root, env={"XDG_CACHE_HOME": "xdg"})
        check.kept_run("--corpus", ["--corpus", str(tmp / "elsewhere")], tmp / "elsewhere")

        # A target that fails fails the run.
        done = check.run("--fresh", "json_fuzz", env={"FUZZ_CHECK_EXIT": "1"})
        check.expect(done.returncode != 0 and "fuzz targets failed: json_fuzz" in done.stdout,
                     f"a failing target: exit {done.returncode}\n{done.stdout}")

        check.expect(check.snapshot() == committed, "the committed seeds in fuzz/corpus/ changed")
        for failure in check.failures:
            print(f"fuzz_corpus_check: {failure}", file=sys.stderr)
        if not check.failures:
            print("fuzz_corpus_check: the kept, fresh and given corpora are used as documented")
        return 1 if check.failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    sys.exit(main(Path(sys.argv[1]).resolve()))
