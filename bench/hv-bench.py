#!/usr/bin/python3
"""Times the whole aratio-hv command on a 30-minute recording of ambient noise.

Usage: bench/hv-bench.py [--build build] [--minutes 30] [--rounds 5]
                         [--points 2048] [--format saf|txt]

Writes a three-component recording at 100 samples per second (noise through
the worked example's soil layer, examples/make_noise.py's model) as SESAME
ASCII, or as a waveform text file with --format txt, into a temporary
directory; then runs, ROUNDS times, the command staged in the build
(BUILD/tools/python/aratio-hv, beside the compiled engine) with 60 s
windows and POINTS centre frequencies, no plot: interpreter start-up,
reading, spectra, smoothing, statistics, criteria and writing. It prints
each round's wall-clock and processor time (of the command's process) and
their medians; on a machine that others are using, the processor time says
more than the wall clock. The aim is at most 0.5 s of processor time.
Needs Python 3 with numpy.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "examples"))

import make_noise  # noqa: E402


def write_recording(directory: str, minutes: float, kind: str) -> str:
    rng = np.random.default_rng(2026)
    samples = int(round(minutes * 6000))
    envelope = make_noise.strength(rng, samples)
    base = [envelope * rng.standard_normal(samples) for _ in range(3)]
    site = [make_noise.filter_record(x, c) for c, x in enumerate(base)]
    if kind == "saf":
        path = os.path.join(directory, "site.saf")
        make_noise.write_saf(pathlib.Path(path), "SITE", site, "%.1f")
        return path
    path = os.path.join(directory, "site.txt")
    with open(path, "w", encoding="ascii") as stream:
        stream.write("time NS EW UD\n")
        np.savetxt(stream, np.column_stack([np.arange(samples) * 0.01, *site]), fmt="%.6g")
    return path


def children_time() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--minutes", type=float, default=30.0)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--points", type=int, default=2048)
    parser.add_argument("--format", choices=("saf", "txt"), default="saf")
    arguments = parser.parse_args()
    command = os.path.join(os.path.abspath(arguments.build), "tools", "python", "aratio-hv")
    if not os.path.exists(command):
        sys.exit(f"{command} is missing: build the engine (cmake --build {arguments.build})")

    work = tempfile.mkdtemp(prefix="aratio-hv-bench-")
    try:
        recording = write_recording(work, arguments.minutes, arguments.format)
        print(f"{arguments.minutes:g} minutes at 100 Hz ({arguments.format}), 60 s windows, "
              f"{arguments.points} centres; {os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f}")
        wall: list[float] = []
        cpu: list[float] = []
        for round_number in range(arguments.rounds):
            start_cpu, start = children_time(), time.perf_counter()
            process = subprocess.run(
                [sys.executable, command, recording, "-o", os.path.join(work, "hv.csv"), "--window", "60",
                 "--points", str(arguments.points)],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600,
            )
            wall.append(time.perf_counter() - start)
            cpu.append(children_time() - start_cpu)
            if process.returncode != 0:
                sys.exit(f"aratio-hv ended with status {process.returncode}: {process.stderr.decode()}")
            print(f"  round {round_number + 1}: {wall[-1]:6.3f} s wall, {cpu[-1]:6.3f} s cpu "
                  f"(load {os.getloadavg()[0]:.2f})")
        print(f"median: {statistics.median(wall):6.3f} s wall, {statistics.median(cpu):6.3f} s cpu "
              "(aim: at most 0.5 s cpu)")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
