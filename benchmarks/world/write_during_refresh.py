#!/usr/bin/env python3
"""Times a small change sent while the library list refreshes, on the
benchmark world (make_world), in one `ipc-call --serve` process as the app
runs its commands.

    write_during_refresh.py --ipc-call BUILD/ipc-call --make-world BUILD/benchmarks/make_world
                            [--world DIR] [--skills N] [--repetitions R]
                            [--delay-s D] [--target-ms T] [--limit-factor F]

Without --world a world of N skills (default 10,000) is made in a temporary
directory and removed at the end. Each repetition sends list_library_skills
with refreshStatus, as the interface asks for it, waits until the refresh
has had D seconds (default 0.3) to get under way, then sends
save_skill_scan_state with the state as stored, and times that change from
its request to its answer. A repetition counts only when the refresh
answered after the change (the change was made during the refresh); a
first refresh (the one that reads every file of a fresh world) runs alone
before them. The median of R counted repetitions (default 7, at least 5)
is judged against T milliseconds (default 100) times F (default 1); the
change alone (no refresh running) is printed beside it.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from world_commands import world_env  # noqa: E402


class Server:
    """One `ipc-call --serve` process; answers are matched to requests by id."""

    def __init__(self, ipc_call, env):
        self.process = subprocess.Popen([ipc_call, "--serve"], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        self.next_id = 0
        self.answers = {}
        self.cv = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            answer = json.loads(line)
            with self.cv:
                self.answers[answer["id"]] = (time.monotonic(), answer)
                self.cv.notify_all()

    def send(self, command, args):
        """Sends the command; answers its id and the time it was sent."""
        self.next_id += 1
        ident = self.next_id
        sent = time.monotonic()
        self.process.stdin.write(json.dumps({"id": ident, "command": command, "args": args}) + "\n")
        self.process.stdin.flush()
        return ident, sent

    def wait(self, ident, timeout=600):
        """The time the answer came and the answer."""
        with self.cv:
            if not self.cv.wait_for(lambda: ident in self.answers, timeout):
                raise RuntimeError(f"no answer to request {ident} within {timeout} s")
            return self.answers.pop(ident)

    def call(self, command, args):
        ident, _ = self.send(command, args)
        _, answer = self.wait(ident)
        if "ok" not in answer:
            raise RuntimeError(f"{command}: {answer.get('error')}")
        return answer["ok"]

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=600)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ipc-call", required=True)
    parser.add_argument("--make-world", required=True)
    parser.add_argument("--world")
    parser.add_argument("--skills", type=int, default=10_000)
    parser.add_argument("--repetitions", type=int, default=7)
    parser.add_argument("--delay-s", type=float, default=0.3)
    parser.add_argument("--target-ms", type=float, default=100.0)
    parser.add_argument("--limit-factor", type=float, default=1.0)
    args = parser.parse_args()
    repetitions = max(5, args.repetitions)

    made = None
    world = args.world
    if world is None:
        made = tempfile.mkdtemp(prefix="write-during-refresh-")
        world = made
        subprocess.run([args.make_world, world, f"--skills={args.skills}"], check=True,
                       stdout=subprocess.DEVNULL)
    try:
        server = Server(args.ipc_call, world_env(world))
        refresh_args = {"refreshStatus": True, "compact": True}
        started = time.monotonic()
        server.call("list_library_skills", refresh_args)
        print(f"first refresh: {time.monotonic() - started:.2f} s")
        state = server.call("get_skill_scan_state", {})
        change = {"firstSeen": state["firstSeen"], "lastScanPaths": state["lastScanPaths"]}

        alone = []
        for _ in range(5):
            started = time.monotonic()
            server.call("save_skill_scan_state", change)
            alone.append((time.monotonic() - started) * 1000)

        during, refreshes, tries = [], [], 0
        while len(during) < repetitions and tries < repetitions * 3:
            tries += 1
            refresh, refresh_sent = server.send("list_library_skills", refresh_args)
            time.sleep(args.delay_s)
            write, write_sent = server.send("save_skill_scan_state", change)
            write_answered, write_answer = server.wait(write)
            refresh_answered, refresh_answer = server.wait(refresh)
            if "ok" not in write_answer or "ok" not in refresh_answer:
                raise RuntimeError(f"a command failed: {write_answer.get('error')} "
                                   f"{refresh_answer.get('error')}")
            refreshes.append(refresh_answered - refresh_sent)
            if refresh_answered <= write_answered:
                continue  # the refresh ended first: the change did not wait for it
            during.append((write_answered - write_sent) * 1000)
        server.close()
    finally:
        if made is not None:
            shutil.rmtree(made, ignore_errors=True)

    if len(during) < 5:
        print(f"only {len(during)} of {tries} changes were made during a refresh: "
              "give a shorter --delay-s", file=sys.stderr)
        return 2
    median = statistics.median(during)
    limit = args.target_ms * args.limit_factor
    print(f"change alone: median {statistics.median(alone):.1f} ms")
    print(f"refresh: median {statistics.median(refreshes):.2f} s")
    print(f"change during a refresh: median {median:.1f} ms over {len(during)} "
          f"({', '.join(f'{v:.0f}' for v in sorted(during))}); target {args.target_ms:.0f} ms, "
          f"limit {limit:.0f} ms; load {os.getloadavg()[0]:.1f}")
    return 0 if median <= limit else 1


if __name__ == "__main__":
    sys.exit(main())
