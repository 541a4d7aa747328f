#!/usr/bin/env python3
"""Times the commands the interface's pages run, as whole ipc-call processes,
on the benchmark world (make_world), and judges each against its target.

    world_commands.py --ipc-call BUILD/ipc-call --make-world BUILD/benchmarks/make_world
                      [--world DIR] [--skills N] [--repetitions R]
                      [--target-s S] [--limit-factor F] [--judge NAME,...]
                      [--only NAME,...] [--floor-target X]

Without --world a world of N skills (default 10,000) is made in a temporary
directory and removed at the end. Each command runs once first (the first
refresh after the world was written reads every file; the time is printed as
"first"), then R times (default 5, at least 5); the median of those is the
figure. The figure judged is the time the process worked: the processor time
(user + system) of the ipc-call process and its children, or its wall time
where threads made that shorter. It does not grow when other processes
compete for the cores; the wall time the user waits is printed beside it
(--wall judges the wall time instead). A command named by --judge (all of them when --judge is not given)
fails the run when its median exceeds F times the target (default 2 s,
F = 1); the others are only reported. --only runs the named commands alone.

The size of each command's answer (the bytes ipc-call prints, as the page
receives them) is printed beside its times; a command with a size target
(ANSWER_TARGETS: the library list, under 5 MB) fails the run when its
answer is larger, whatever --limit-factor says (the size does not depend
on the machine's load).

--floor-target X pairs every run of list_library_skills with a run of its
floor, a process that reads the status of every entry of the same home
(`find HOME -printf '%s'`, links not followed), one after the other, and
judges the ratio of their medians (working times) against X (times F)
instead of the time.

--peak-mib M judges the median peak resident memory (the process's
largest resident set) of the library list, as the interface asks for it,
against M MiB (times F); every command's median peak is printed.

--start-ratio X times what start-up costs with the library's size: a cheap
command (get_skill_scan_state) in the world against the same command in an
empty world (make_world --skills=0), both whole processes, in
--start-pairs pairs (default 15, at least 5) whose order alternates; the
ratio of their medians (working times) is judged against X (times F).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


# The answers whose size is judged, in bytes: the largest answer a page
# asks for grows with the skills and their deployments, never with files.
ANSWER_TARGETS = {"list_library_skills": 5_000_000}

# The commands whose peak memory --peak-mib judges.
PEAK_JUDGED = {"list_library_skills"}


def world_env(world):
    env = dict(os.environ)
    with open(os.path.join(world, "env.sh"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line.startswith("export "):
                continue
            name, _, value = line[len("export "):].partition("=")
            env[name] = value.strip("'")
    return env


def commands(world):
    home = os.path.join(world, "home")
    projects = sorted(os.listdir(os.path.join(home, "projects")))
    sources = [{"path": os.path.join(home, "projects", p), "kind": "project"} for p in projects]
    library = os.path.join(home, ".agents", "skills")
    first = sorted(os.listdir(library))[0] if os.listdir(library) else None
    out = [
        # As the interface asks for it.
        ("list_library_skills", {"refreshStatus": True, "compact": True}),
        ("get_skill_scan_state", {}),
        ("scan_agents", {"sources": sources}),
        ("get_runtime_bundle_info", {}),
        ("detect_skill_editors", {}),
    ]
    if first is not None:
        skill = os.path.join(library, first)
        out.append(("inspect_skill_manifest", {"path": skill}))
        out.append(("read_skill_file", {"rootPath": skill, "relativePath": "SKILL.md"}))
    return out


class Timing:
    """The wall and processor (user + system) seconds of one process, and
    its peak resident memory in MiB."""

    def __init__(self, wall, cpu, peak_mib=0.0):
        self.wall = wall
        self.cpu = cpu
        self.peak_mib = peak_mib


def judged(timings, wall):
    """The figure judged of each timing: its wall or its working time."""
    return [t.wall if wall else min(t.wall, t.cpu) for t in timings]


class Done:
    """What a finished process left: its exit code and output."""

    def __init__(self, returncode, stdout, stderr):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr


def run_process(argv, env=None, keep_output=False):
    """Runs `argv` with its output thrown away (kept in the result's stdout
    with `keep_output`); its Timing and the result."""
    started = time.monotonic()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        child = subprocess.Popen(argv, env=env, stdout=out if keep_output else subprocess.DEVNULL,
                                 stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.monotonic() - started
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        done = Done(child.returncode, out.read(), err.read())
    cpu = usage.ru_utime + usage.ru_stime
    return Timing(elapsed, cpu, usage.ru_maxrss / 1024), done


def run_once(ipc_call, env, name, args):
    return run_answered(ipc_call, env, name, args)[0]


def run_answered(ipc_call, env, name, args):
    """Runs one command; its Timing and the size of its answer in bytes."""
    timing, done = run_process([ipc_call, name, json.dumps(args)], env, keep_output=True)
    if done.returncode != 0:
        raise RuntimeError(f"{name} failed: {done.stderr.decode(errors='replace').strip()}")
    return timing, len(done.stdout)


def start_ratio(opts, world_env_of, world, pairs):
    """The medians of a cheap command in an empty world and in `world`, paired."""
    empty = tempfile.mkdtemp(prefix="tarnix-empty-world-")
    try:
        subprocess.run([opts.make_world, empty, "--skills=0"], check=True,
                       stdout=subprocess.DEVNULL)
        envs = {"empty": world_env_of(empty), "world": world_env_of(world)}
        times = {"empty": [], "world": []}
        for which in envs:  # each start's first run settles its data directory
            run_once(opts.ipc_call, envs[which], "get_skill_scan_state", {})
        for run in range(pairs):
            order = ["empty", "world"] if run % 2 == 0 else ["world", "empty"]
            for which in order:
                times[which].append(run_once(opts.ipc_call, envs[which],
                                             "get_skill_scan_state", {}))
        return ({which: statistics.median(judged(times[which], opts.wall)) for which in times},
                {which: statistics.median(t.wall for t in times[which]) for which in times})
    finally:
        shutil.rmtree(empty, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ipc-call", required=True)
    parser.add_argument("--make-world")
    parser.add_argument("--world")
    parser.add_argument("--skills", type=int, default=10000)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--target-s", type=float, default=2.0)
    parser.add_argument("--limit-factor", type=float, default=1.0)
    parser.add_argument("--judge", default="")
    parser.add_argument("--only", default="")
    parser.add_argument("--floor-target", type=float)
    parser.add_argument("--start-ratio", type=float)
    parser.add_argument("--start-pairs", type=int, default=15)
    parser.add_argument("--peak-mib", type=float,
                        help="judge the median peak memory of the library list against this")
    parser.add_argument("--wall", action="store_true",
                        help="judge the wall time instead of the working time")
    opts = parser.parse_args()
    if opts.start_ratio is not None and opts.make_world is None:
        parser.error("--start-ratio needs --make-world for its empty world")
    repetitions = max(opts.repetitions, 5)
    judged_names = set(filter(None, opts.judge.split(",")))
    only = set(filter(None, opts.only.split(",")))

    made = None
    world = opts.world
    if world is None:
        if opts.make_world is None:
            parser.error("--world or --make-world is needed")
        made = tempfile.mkdtemp(prefix="tarnix-world-")
        subprocess.run([opts.make_world, made, f"--skills={opts.skills}"], check=True)
        world = made
        # A library is listed long after it was written: files changed
        # within two seconds of a walk are read again by the next process.
        time.sleep(3)
    try:
        env = world_env(world)
        limit = opts.target_s * opts.limit_factor
        failed = []
        what = "wall" if opts.wall else "work"
        print(f"{'command':28} {'first s':>8} {'median ' + what + ' s':>13} {'median wall s':>13}"
              f" {'answer MB':>10}  (target {opts.target_s} s, limit {limit} s, {repetitions} repetitions, "
              f"{'wall' if opts.wall else 'working'} time judged)")
        floor_cmd = ["find", os.path.join(world, "home"), "-printf", "%s\n"]
        for name, args in commands(world):
            if only and name not in only:
                continue
            first_timing, size = run_answered(opts.ipc_call, env, name, args)
            first = first_timing.wall
            paired = opts.floor_target is not None and name == "list_library_skills"
            samples, floors = [], []
            for _ in range(repetitions):
                if paired:
                    timing, done = run_process(floor_cmd)
                    if done.returncode != 0:
                        raise RuntimeError("the floor command failed")
                    floors.append(timing)
                samples.append(run_once(opts.ipc_call, env, name, args))
            median = statistics.median(judged(samples, opts.wall))
            median_wall = statistics.median(t.wall for t in samples)
            median_peak = statistics.median(t.peak_mib for t in samples)
            is_judged = not judged_names or name in judged_names
            verdict = ""
            if paired:
                floor = statistics.median(judged(floors, opts.wall))
                floor_wall = statistics.median(t.wall for t in floors)
                ratio = median / floor
                verdict = (f"  floor {floor:.3f} s ({floor_wall:.3f} s wall), ratio {ratio:.2f} "
                           f"(target {opts.floor_target}, "
                           f"limit {opts.floor_target * opts.limit_factor})")
                if is_judged and ratio > opts.floor_target * opts.limit_factor:
                    verdict += "  OVER LIMIT"
                    failed.append(name)
            elif is_judged and median > limit:
                verdict = "  OVER LIMIT"
                failed.append(name)
            elif not is_judged:
                verdict = "  (reported only)"
            verdict += f"  peak {median_peak:.1f} MiB"
            if opts.peak_mib is not None and name in PEAK_JUDGED:
                peak_limit = opts.peak_mib * opts.limit_factor
                verdict += f" (target {opts.peak_mib:g} MiB, limit {peak_limit:g} MiB)"
                if is_judged and median_peak > peak_limit:
                    verdict += "  PEAK OVER LIMIT"
                    if name not in failed:
                        failed.append(name)
            size_target = ANSWER_TARGETS.get(name)
            if size_target is not None:
                verdict += f"  answer target {size_target / 1e6:g} MB"
                if is_judged and size > size_target:
                    verdict += "  ANSWER OVER TARGET"
                    if name not in failed:
                        failed.append(name)
            print(f"{name:28} {first:8.3f} {median:13.3f} {median_wall:13.3f} {size / 1e6:10.3f}"
                  f"{verdict}", flush=True)
        if opts.start_ratio is not None:
            pairs = max(opts.start_pairs, 5)
            medians, walls = start_ratio(opts, world_env, world, pairs)
            empty, full = medians["empty"], medians["world"]
            ratio = full / empty
            limit_ratio = opts.start_ratio * opts.limit_factor
            verdict = f"  OVER LIMIT" if ratio > limit_ratio else ""
            print(f"start-up: get_skill_scan_state in the world / in an empty world "
                  f"(medians of {pairs} pairs, {'wall' if opts.wall else 'working'} time): "
                  f"{full:.3f} s / {empty:.3f} s = {ratio:.2f} "
                  f"(target {opts.start_ratio}, limit {limit_ratio}){verdict}; "
                  f"wall {walls['world']:.3f} s / {walls['empty']:.3f} s", flush=True)
            if verdict:
                failed.append("start-up")
        if failed:
            print("over the limit: " + ", ".join(failed))
            return 1
        return 0
    finally:
        if made is not None:
            shutil.rmtree(made, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
