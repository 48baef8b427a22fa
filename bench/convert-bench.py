#!/usr/bin/env python3
"""Times aratio-convert against the aratio run on the pair it produces.

Usage: bench/convert-bench.py [--build build-bench] [--rounds 21] [--inputs DIR]

Writes three channels at 100 samples per second (build-bench/bench/make_recordings, with the
tests' writers): a day as one Steim-2 miniSEED file of 4096-byte records (about 53 MB, 8,640,000
samples a channel), the same day in 512-byte records, its first hour, and the day as three SAC
files. Then, ROUNDS times in turn:
  mseed-day      aratio-convert cuts a 32768-sample window out of the middle of the day file;
  mseed-day-512  the same window out of the day in 512-byte records;
  mseed-hour     the same length of window out of the hour file;
  info-day       aratio-convert --info on the day file;
  sac-day        aratio-convert cuts the window of mseed-day out of the three SAC files;
  aratio         aratio runs on the two windows of the day (from miniSEED and from SAC) as a pair.
It prints for each the median wall-clock time, the median processor time (user + system), that
processor time over the aratio run's, and the peak resident memory of one more run (under GNU
time, /usr/bin/time). On a machine that others are using the processor times say more than the
wall clock; the load average around the runs is printed too.

--inputs DIR writes the recordings into DIR, or takes them from there when DIR holds them already
(they take a while to write); by default they go to a temporary directory removed at the end.
Python 3 standard library only.  Build first: cmake --workflow --preset bench
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RECORDINGS = ["day.mseed", "day-512.mseed", "hour.mseed", "day.BHN.sac", "day.BHE.sac", "day.BHZ.sac"]
# What the conversions are held to, as a multiple of the aratio run's processor time.
TARGETS = {"mseed-day": 2.0, "info-day": 2.0, "sac-day": 1.0}
MEMORY_TARGET_MB = 48.0


def timed(command, cwd):
    """Runs command in cwd; returns (wall seconds, processor seconds) of the child."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(command, cwd=cwd, stdout=null, stderr=subprocess.PIPE)
        errors = child.stderr.read()
        child.stderr.close()
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
    wall = time.perf_counter() - start
    if child.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({child.returncode}): {errors.decode(errors='replace')}")
    return wall, usage.ru_utime + usage.ru_stime


def peak_memory(command, cwd):
    """The peak resident memory of command in MB, from GNU time, or None without it.

    A child forked from this Python process reports Python's own resident set until its exec, so
    wait4's figure says nothing of a small program: GNU time forks the command from a small one."""
    if not os.access("/usr/bin/time", os.X_OK):
        return None
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *command], cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
    return int(result.stderr.decode().split()[-1]) / 1024.0


def run(args, directory):
    convert = os.path.join(args.build, "aratio-convert")
    aratio = os.path.join(args.build, "aratio")
    if not all(os.path.exists(os.path.join(directory, name)) for name in RECORDINGS):
        subprocess.run([os.path.join(args.build, "bench", "make_recordings"), directory], check=True)
    sizes = {name: os.path.getsize(os.path.join(directory, name)) for name in RECORDINGS}
    window = ["--start", "2017-05-04T17:31:00", "--length", "32768"]
    commands = {
        "mseed-day": [convert, *window, "-o", "from-mseed.txt", "day.mseed"],
        "mseed-day-512": [convert, *window, "-o", "from-mseed-512.txt", "day-512.mseed"],
        "mseed-hour": [convert, "--start", "2017-05-04T05:40:00", "--length", "32768", "-o", "from-hour.txt", "hour.mseed"],
        "info-day": [convert, "--info", "day.mseed"],
        "sac-day": [convert, *window, "-o", "from-sac.txt", "day.BHN.sac", "day.BHE.sac", "day.BHZ.sac"],
        "aratio": [aratio, "from-mseed.txt", "from-sac.txt"],
    }
    runs = {name: [] for name in commands}
    load_before = os.getloadavg()[0]
    for _ in range(args.rounds):
        for name, command in commands.items():
            runs[name].append(timed(command, directory))
    load_after = os.getloadavg()[0]
    memory = {name: peak_memory(command, directory) for name, command in commands.items()}

    def contents(name):
        with open(os.path.join(directory, name), "rb") as file:
            return file.read()

    same = contents("from-mseed.txt") == contents("from-sac.txt") == contents("from-mseed-512.txt")

    print("inputs: " + ", ".join(f"{name} {size / 1e6:.1f} MB" for name, size in sizes.items()))
    print(f"window: 32768 samples; the day's three conversions give the same file: {'yes' if same else 'NO'}")
    print(f"medians of {args.rounds} interleaved rounds; peak resident memory of one more run under GNU time:")
    aratio_cpu = max(statistics.median(r[1] for r in runs["aratio"]), 1e-9)
    for name, samples in runs.items():
        wall = statistics.median(r[0] for r in samples)
        cpu = statistics.median(r[1] for r in samples)
        ratio = cpu / aratio_cpu
        held = ""
        if name in TARGETS:
            held = f"  (target {TARGETS[name]:.1f}: {'met' if ratio <= TARGETS[name] else 'NOT met'})"
        peak = "   (no /usr/bin/time)" if memory[name] is None else f"{memory[name]:6.1f} MB"
        print(f"  {name:14s} wall {wall * 1000:7.1f} ms  processor {cpu * 1000:7.1f} ms  "
              f"{ratio:5.2f} x aratio  peak {peak}{held}")
    over = [name for name, peak in memory.items() if name != "aratio" and peak is not None and peak > MEMORY_TARGET_MB]
    print(f"conversions within {MEMORY_TARGET_MB:.0f} MB of peak memory: {'yes' if not over else 'NO: ' + ', '.join(over)}")
    print(f"load average: {load_before:.2f} before, {load_after:.2f} after")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--inputs", help="where the recordings are written, or found when already there")
    args = parser.parse_args()
    # The programs run in the inputs' directory.
    args.build = os.path.abspath(args.build)
    for program in ("aratio-convert", "aratio", os.path.join("bench", "make_recordings")):
        if not os.access(os.path.join(args.build, program), os.X_OK):
            sys.exit(f"{os.path.join(args.build, program)} is missing: build with cmake --workflow --preset bench")
    if args.inputs:
        os.makedirs(args.inputs, exist_ok=True)
        run(args, os.path.abspath(args.inputs))
    else:
        with tempfile.TemporaryDirectory(prefix="aratio-convert-bench.") as directory:
            run(args, directory)


if __name__ == "__main__":
    main()
