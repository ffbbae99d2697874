#!/usr/bin/env python3
"""Runs commands in turn, one run of each per round, so a load that comes and
goes on a shared machine falls on all of them alike; records each run's wall
time, then, in a few more rounds under /usr/bin/time, each command's peak
resident memory (a child of this interpreter would count its memory too).

    alternate.py ROUNDS WARMUP OUT.json NAME=COMMAND...

COMMAND is split at spaces and run without a shell, output to /dev/null."""
import json
import os
import sys
import tempfile
import time

MEMORY_ROUNDS = 5


def run_once(argv):
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        start = time.perf_counter_ns()
        pid = os.posix_spawnp(argv[0], argv, os.environ,
                              file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)])
        _, status = os.waitpid(pid, 0)
        took = time.perf_counter_ns() - start
    finally:
        os.close(devnull)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"alternate: {' '.join(argv)} failed ({status})")
    return took / 1e9


def peak_kib(argv):
    with tempfile.NamedTemporaryFile("r") as out:
        run_once(["/usr/bin/time", "-f", "%M", "-o", out.name] + argv)
        return int(out.read().split()[-1])


def main():
    rounds, warmup, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    commands = [arg.split("=", 1) for arg in sys.argv[4:]]
    results = {name: {"command": cmd, "times": [], "peaks_kib": []} for name, cmd in commands}
    for r in range(warmup + rounds):
        for name, cmd in commands:
            took = run_once(cmd.split(" "))
            if r >= warmup:
                results[name]["times"].append(took)
    for _ in range(MEMORY_ROUNDS):
        for name, cmd in commands:
            results[name]["peaks_kib"].append(peak_kib(cmd.split(" ")))
    with open(out, "w") as f:
        json.dump(results, f)


if __name__ == "__main__":
    main()
