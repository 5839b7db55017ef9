#!/usr/bin/env python3
"""The CPU the program's start costs: `mirvo --help` beside `aplay --version`
(target: at most 2 x), each run ROUNDS times in turn, so that neither always
follows the other. The CPU of a run (user and system, the loader's work
included) is read from wait4's usage of the child; prints the medians and
their ratio. Fails nothing.

    start_cost.py MIRVO
    START_ROUNDS=41 sets the rounds.
"""

import os
import statistics
import subprocess
import sys

HELP_TARGET = 2.0  # mirvo --help / aplay --version


def cpu_ms(command):
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(process.pid, 0)
    return 1000 * (usage.ru_utime + usage.ru_stime)


def main():
    mirvo = sys.argv[1]
    rounds = int(os.environ.get("START_ROUNDS", 41))
    commands = {"mirvo --help": [mirvo, "--help"], "aplay --version": ["aplay", "--version"]}
    times = {name: [] for name in commands}
    names = list(commands)
    for r in range(rounds):
        for name in names[r % 2:] + names[:r % 2]:
            times[name].append(cpu_ms(commands[name]))
    mirvo_ms = statistics.median(times["mirvo --help"])
    aplay_ms = statistics.median(times["aplay --version"])
    print(f"start: mirvo --help {mirvo_ms:.2f} ms of CPU, aplay --version {aplay_ms:.2f} ms: "
          f"{mirvo_ms / aplay_ms:.2f} x (target <= {HELP_TARGET:g}), median of {rounds}")


if __name__ == "__main__":
    main()
