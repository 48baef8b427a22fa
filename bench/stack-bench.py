#!/usr/bin/python3
"""Times aratio-stack against the aratio runs that made its tables.

Usage: bench/stack-bench.py [--aratio build/aratio] [--tables 40]
                            [--rows 32768] [--rounds 3] [--tools DIR]
       bench/stack-bench.py --memory [--tools DIR] [--counts 100,10000]

Writes a few waveform files of ROWS rows (32768 rows give tables of 16385
rows) into a temporary directory, then, ROUNDS times in turn:
  runs   TABLES pairs run by aratio, each in a directory of its own, one
         after the other (what made the tables);
  stack  aratio-stack over those TABLES tables, the whole command (start-up,
         reading, smoothing at 200 frequencies, statistics, writing);
  plot   the same with --plot stack.png.
It prints the median wall-clock and processor time of each (of every
process involved) and the cost of stacking relative to the runs; on a
machine that others are using the processor times say more than the wall
clock. Needs Python 3 with numpy (and matplotlib for the plot).

With --memory it measures instead the peak memory (maximum resident set) of
aratio-stack over COUNTS small inputs each, ARatio.csv tables of 65 rows and
amplification.csv files of 200 frequencies (hard links to one file, so that
ten thousand take no room): the command reads one file at a time into
running sums, so the peak must not grow with the number of files. The
commands are those staged beside the compiled engine (build/tools/python).
"""

from __future__ import annotations

import argparse
import itertools
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOLS = os.path.join(ROOT, "build", "tools", "python")


def write_waveforms(directory: str, count: int, rows: int) -> list[str]:
    rng = np.random.default_rng(2026)
    times = np.arange(rows) * 0.01
    names = []
    for index in range(count):
        name = os.path.join(directory, f"record{index}.txt")
        with open(name, "w", encoding="ascii") as stream:
            stream.write("time NS EW UD\n")
            values = rng.normal(size=(rows, 3))
            np.savetxt(stream, np.column_stack([times, values]), fmt="%.6e")
        names.append(name)
    return names


def processor_time() -> float:
    total = 0.0
    for who in (resource.RUSAGE_SELF, resource.RUSAGE_CHILDREN):
        usage = resource.getrusage(who)
        total += usage.ru_utime + usage.ru_stime
    return total


def runs(
    aratio: str, pairs: list[tuple[str, ...]], outdir: str
) -> list[str]:
    tables = []
    for index, (first, second) in enumerate(pairs):
        directory = os.path.join(outdir, f"pair{index:03d}")
        os.makedirs(directory)
        process = subprocess.run(
            [aratio, first, second], cwd=directory, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, timeout=600,
        )
        table = os.path.join(directory, "ARatio.csv")
        if process.returncode != 0 or not os.path.exists(table):
            sys.exit(f"aratio failed on pair {index}")
        tables.append(table)
    return tables


def stack(tables: list[str], outdir: str, plot: bool) -> None:
    output = os.path.join(outdir, "stack.csv")
    command = [sys.executable, os.path.join(TOOLS, "aratio-stack"), *tables, "-o", output]
    if plot:
        command += ["--plot", os.path.join(outdir, "stack.png")]
    process = subprocess.run(
        command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        timeout=600,
    )
    if process.returncode != 0:
        sys.exit(f"aratio-stack ended with status {process.returncode}")


def small_inputs(directory: str, count: int, aratio: str) -> dict[str, list[str]]:
    """count names of one small ratio table and count of one amplification file."""
    sys.path.insert(0, TOOLS)
    from aratio_tools.amplification_file import amplification_text

    rng = np.random.default_rng(7)
    times = np.arange(128) * 0.01
    for name in ("a.txt", "b.txt"):
        with open(os.path.join(directory, name), "w", encoding="ascii") as stream:
            stream.write("time NS EW UD\n")
            np.savetxt(stream, np.column_stack([times, rng.normal(size=(128, 3))]), fmt="%.6e")
    subprocess.run([aratio, "a.txt", "b.txt"], cwd=directory, stdout=subprocess.DEVNULL, check=True)
    frequency = np.geomspace(0.1, 50.0, 200)
    values = np.exp(rng.normal(size=(200, 3)))
    with open(os.path.join(directory, "amplification.csv"), "wb") as stream:
        stream.write(amplification_text(frequency, values, values * 2, np.full((200, 3), 2.0)))
    names: dict[str, list[str]] = {"ARatio.csv": [], "amplification.csv": []}
    for kind, listed in names.items():
        for index in range(count):
            name = f"{kind[0]}{index:05d}.csv"
            os.link(os.path.join(directory, kind), os.path.join(directory, name))
            listed.append(name)
    return names


def peak_memory(arguments: list[str], directory: str) -> tuple[int, float]:
    """(maximum resident set in KiB, wall seconds) of aratio-stack with these arguments."""
    start = time.perf_counter()
    process = subprocess.Popen(
        [sys.executable, os.path.join(TOOLS, "aratio-stack"), *arguments, "-o", "stack.csv"],
        cwd=directory, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
    )
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"aratio-stack ended with status {process.returncode}")
    return usage.ru_maxrss, time.perf_counter() - start


def memory(aratio: str, counts: list[int]) -> None:
    work = tempfile.mkdtemp(prefix="aratio-stack-memory-")
    try:
        names = small_inputs(work, max(counts), aratio)
        print(f"{os.cpu_count()} cores; load average before: {os.getloadavg()[0]:.2f}")
        for kind, listed in names.items():
            for count in counts:
                peak, wall = peak_memory(listed[:count], work)
                print(f"{count:6d} x {kind:17}: peak {peak / 1024:7.1f} MiB, {wall:6.2f} s wall")
        print(f"load average after: {os.getloadavg()[0]:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main() -> None:
    global TOOLS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--aratio", default=os.path.join(ROOT, "build", "aratio")
    )
    parser.add_argument("--tables", type=int, default=40)
    parser.add_argument("--rows", type=int, default=32768)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--tools", default=TOOLS, help="the staged commands (default: %(default)s)")
    parser.add_argument("--memory", action="store_true", help="measure peak memory against the number of inputs")
    parser.add_argument("--counts", default="100,10000", help="numbers of inputs for --memory")
    arguments = parser.parse_args()
    aratio = os.path.abspath(arguments.aratio)
    TOOLS = os.path.abspath(arguments.tools)
    if arguments.memory:
        memory(aratio, [int(count) for count in arguments.counts.split(",")])
        return

    work = tempfile.mkdtemp(prefix="aratio-stack-bench-")
    try:
        files = write_waveforms(work, 8, arguments.rows)
        every_pair = itertools.cycle(itertools.permutations(files, 2))
        pairs = list(itertools.islice(every_pair, arguments.tables))
        print(f"{arguments.tables} tables of {arguments.rows // 2 + 1} rows, "
              f"{os.cpu_count()} cores; "
              f"load average before: {os.getloadavg()[0]:.2f}")
        labels = ("runs", "stack", "plot")
        wall: dict[str, list[float]] = {label: [] for label in labels}
        cpu: dict[str, list[float]] = {label: [] for label in labels}
        for round_number in range(arguments.rounds):
            outdir = os.path.join(work, f"round{round_number}")
            tables: list[str] = []
            for label in labels:
                start_cpu, start = processor_time(), time.perf_counter()
                if label == "runs":
                    tables = runs(aratio, pairs, outdir)
                else:
                    stack(tables, outdir, plot=label == "plot")
                wall[label].append(time.perf_counter() - start)
                cpu[label].append(processor_time() - start_cpu)
                print(f"  round {round_number + 1} {label:5}: "
                      f"{wall[label][-1]:6.2f} s wall, "
                      f"{cpu[label][-1]:6.2f} s cpu  "
                      f"(load {os.getloadavg()[0]:.2f})")
            shutil.rmtree(outdir)
        median_wall = {key: statistics.median(wall[key]) for key in labels}
        median_cpu = {key: statistics.median(cpu[key]) for key in labels}
        for label in labels:
            print(f"median {label:5}: {median_wall[label]:6.2f} s wall, "
                  f"{median_cpu[label]:6.2f} s cpu")
        for label in ("stack", "plot"):
            print(f"{label} / runs: "
                  f"{median_wall[label] / median_wall['runs']:.2f} wall, "
                  f"{median_cpu[label] / median_cpu['runs']:.2f} cpu")
        print(f"load average after: {os.getloadavg()[0]:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
