#!/usr/bin/env python3
"""Times aratio-convert against the aratio run on the pair it produces.

Usage: bench/convert-bench.py [--build build-bench] [--rounds 21]

Writes one hour of three channels at 100 samples per second as one Steim-2 miniSEED file and
as three SAC files (with build/bench/make_recordings, the tests' writers), then ROUNDS times
in turn:
  mseed   aratio-convert cuts a 32768-sample window out of the miniSEED file;
  sac     aratio-convert cuts the same window out of the three SAC files;
  aratio  aratio runs on the two converted files as a pair.
It prints the median wall-clock time and the median processor time (user + system) of each,
the conversions' cost relative to the aratio run, and the load average around the runs: on a
machine that others are using, the processor times say more than the wall clock.
Python 3 standard library only.  Build first: cmake --workflow --preset bench
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(command, cwd):
    """Runs command in cwd; returns (wall seconds, processor seconds of the child)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--rounds", type=int, default=21)
    args = parser.parse_args()
    convert = os.path.join(args.build, "aratio-convert")
    aratio = os.path.join(args.build, "aratio")
    make = os.path.join(args.build, "bench", "make_recordings")
    for program in (convert, aratio, make):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing: build with cmake --workflow --preset bench")

    with tempfile.TemporaryDirectory(prefix="aratio-convert-bench.") as directory:
        subprocess.run([make, directory], check=True)
        sizes = {name: os.path.getsize(os.path.join(directory, name)) for name in sorted(os.listdir(directory))}
        window = ["--start", "2017-05-04T05:40:00", "--length", "32768"]
        commands = {
            "mseed": [convert, *window, "-o", "from-mseed.txt", "hour.mseed"],
            "sac": [convert, *window, "-o", "from-sac.txt", "hour.BHN.sac", "hour.BHE.sac", "hour.BHZ.sac"],
            "aratio": [aratio, "from-mseed.txt", "from-sac.txt"],
        }
        times = {name: [] for name in commands}
        load_before = os.getloadavg()[0]
        for _ in range(args.rounds):
            for name, command in commands.items():
                times[name].append(timed(command, directory))
        load_after = os.getloadavg()[0]
        with open(os.path.join(directory, "from-mseed.txt"), "rb") as a, open(os.path.join(directory, "from-sac.txt"), "rb") as b:
            same = a.read() == b.read()

    print("inputs: " + ", ".join(f"{name} {size / 1e6:.2f} MB" for name, size in sizes.items()))
    print(f"window: 32768 samples; both conversions give the same file: {'yes' if same else 'NO'}")
    print(f"medians of {args.rounds} interleaved rounds:")
    medians = {}
    for name, samples in times.items():
        wall = statistics.median(s[0] for s in samples)
        cpu = statistics.median(s[1] for s in samples)
        medians[name] = (wall, cpu)
        print(f"  {name:7s} wall {wall * 1000:8.1f} ms   processor {cpu * 1000:8.1f} ms")
    for name in ("mseed", "sac"):
        print(f"  {name} conversion / aratio run: wall {medians[name][0] / medians['aratio'][0]:.2f}, "
              f"processor {medians[name][1] / max(medians['aratio'][1], 1e-9):.2f}")
    print(f"load average: {load_before:.2f} before, {load_after:.2f} after")


if __name__ == "__main__":
    main()
