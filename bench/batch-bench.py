#!/usr/bin/env python3
"""Times aratio-batch against running aratio directly, and --jobs 2 against --jobs 1.

Usage: bench/batch-bench.py [--aratio build/aratio] [--pairs 200] [--rows 32768] [--rounds 3]

Writes a few waveform files of ROWS rows into a temporary directory and a manifest of PAIRS
pairs over them, then, ROUNDS times in turn:
  direct   each pair run by aratio itself in a directory of its own, one after the other,
           from this script (the loop a user's own script would run);
  direct 2 the same runs as two such loops at once, each over half of the pairs: what two
           cores of this machine give for aratio alone, the most --jobs 2 can give;
  jobs 1   aratio-batch --jobs 1 over the manifest (the whole command, start-up included);
  jobs 2   aratio-batch --jobs 2.
It prints the median of each (wall clock and the processor time of every process involved,
aratio's included), the batch's overhead over the direct runs, the speed-up of --jobs 2,
the processor time to smooth one full table (for plots and for the batch's peaks), and the
load average around the runs: on a machine that others are using the wall-clock figures say
little, the processor times more.
Needs Python 3 with numpy (and matplotlib for the smoothing import chain, not for plots).
"""

import argparse
import concurrent.futures
import importlib.util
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
BATCH = os.path.join(ROOT, "tools", "aratio-batch")


def write_waveforms(directory, count, rows, dt=0.01):
    rng = np.random.default_rng(2024)
    times = np.arange(rows) * dt
    names = []
    for index in range(count):
        name = os.path.join(directory, f"record{index}.txt")
        with open(name, "w", encoding="ascii") as stream:
            stream.write("time NS EW UD\n")
            np.savetxt(stream, np.column_stack([times, rng.normal(size=(rows, 3))]), fmt="%.6e")
        names.append(name)
    return names


def write_manifest(path, files, pairs):
    with open(path, "w", encoding="ascii") as stream:
        stream.write("name,file1,file2\n")
        for index in range(pairs):
            first = files[index % len(files)]
            second = files[(index + 1) % len(files)]
            stream.write(f"pair{index:04d},{os.path.basename(first)},{os.path.basename(second)}\n")


def direct_runs(aratio, files, pairs, outdir, loops=1):
    if loops > 1:
        # Threads wait for their own runs: the waits release the interpreter.
        with concurrent.futures.ThreadPoolExecutor(loops) as pool:
            start = time.perf_counter()
            list(pool.map(lambda loop: _direct_loop(aratio, files, range(loop, pairs, loops), outdir), range(loops)))
        return time.perf_counter() - start
    start = time.perf_counter()
    _direct_loop(aratio, files, range(pairs), outdir)
    return time.perf_counter() - start


def _direct_loop(aratio, files, indices, outdir):
    for index in indices:
        directory = os.path.join(outdir, f"pair{index:04d}")
        os.makedirs(directory)
        first = files[index % len(files)]
        second = files[(index + 1) % len(files)]
        with open(os.path.join(directory, "transcript.txt"), "wb") as transcript:
            # No timeout: with one, subprocess waits by polling at growing intervals, which adds
            # a few milliseconds to every run of this length and would flatter the batch.
            process = subprocess.run(
                [aratio, first, second],
                stdin=subprocess.DEVNULL,
                cwd=directory,
                stdout=transcript,
                stderr=subprocess.DEVNULL,
            )
        if process.returncode != 0 or not os.path.exists(os.path.join(directory, "ARatio.csv")):
            sys.exit(f"direct run of pair {index} failed")


def batch_run(aratio, manifest, outdir, jobs):
    start = time.perf_counter()
    process = subprocess.run(
        [sys.executable, BATCH, manifest, "-o", outdir, "--jobs", str(jobs), "--aratio", aratio],
        stdin=subprocess.DEVNULL,
        timeout=3600,
    )
    elapsed = time.perf_counter() - start
    if process.returncode != 0:
        sys.exit(f"aratio-batch --jobs {jobs} ended with status {process.returncode}")
    return elapsed


def _processor_time():
    # This script's own share counts too: it starts the direct runs as the batch starts its.
    total = 0.0
    for who in (resource.RUSAGE_SELF, resource.RUSAGE_CHILDREN):
        usage = resource.getrusage(who)
        total += usage.ru_utime + usage.ru_stime
    return total


def smoothing_time(rows):
    """Median times to smooth one full table: as the plots do, and as the batch does for the peaks."""
    # From the source tree, as the in-tree commands find it: it needs only numpy.
    sys.path.insert(0, os.path.join(ROOT, "tools"))
    smoothing = importlib.import_module("aratio_tools.smoothing")
    konno_ohmachi = smoothing.konno_ohmachi
    konno_ohmachi_for_peaks = smoothing.konno_ohmachi_for_peaks

    frequency = np.arange(rows // 2 + 1) / (rows * 0.01)
    values = np.exp(np.random.default_rng(1).normal(size=(len(frequency), 3)))
    medians = []
    for smooth in (konno_ohmachi, konno_ohmachi_for_peaks):
        smooth(frequency, values, 40.0)  # the first call pays for imports, FFT plans and the kept grid
        times = []
        for _ in range(5):
            start = time.process_time()
            smooth(frequency, values, 40.0)
            times.append(time.process_time() - start)
        medians.append(statistics.median(times))
    return medians, len(frequency)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--aratio", default=os.path.join(ROOT, "build", "aratio"))
    parser.add_argument("--pairs", type=int, default=200)
    parser.add_argument("--rows", type=int, default=32768)
    parser.add_argument("--files", type=int, default=4, help="distinct waveform files the pairs use")
    parser.add_argument("--rounds", type=int, default=3)
    arguments = parser.parse_args()
    aratio = os.path.abspath(arguments.aratio)

    work = tempfile.mkdtemp(prefix="aratio-batch-bench-")
    try:
        files = write_waveforms(work, arguments.files, arguments.rows)
        manifest = os.path.join(work, "manifest.csv")
        write_manifest(manifest, files, arguments.pairs)
        print(f"{arguments.pairs} pairs of {arguments.rows} rows, {os.cpu_count()} cores; "
              f"load average before: {os.getloadavg()[0]:.2f}")
        timings = {"direct": [], "direct 2": [], "jobs 1": [], "jobs 2": []}
        cpu = {label: [] for label in timings}
        for round_number in range(arguments.rounds):
            for label in timings:
                outdir = os.path.join(work, f"out-{label.replace(' ', '')}-{round_number}")
                before = _processor_time()
                if label.startswith("direct"):
                    loops = 2 if label == "direct 2" else 1
                    elapsed = direct_runs(aratio, files, arguments.pairs, outdir, loops)
                else:
                    elapsed = batch_run(aratio, manifest, outdir, int(label.split()[1]))
                timings[label].append(elapsed)
                cpu[label].append(_processor_time() - before)
                shutil.rmtree(outdir)
                print(f"  round {round_number + 1} {label:8}: {elapsed:7.2f} s wall, {cpu[label][-1]:6.2f} s cpu"
                      f"  (load {os.getloadavg()[0]:.2f})")
        direct, direct2, jobs1, jobs2 = (statistics.median(timings[label]) for label in timings)
        cpu_direct, cpu_direct2, cpu_jobs1, cpu_jobs2 = (statistics.median(cpu[label]) for label in cpu)
        print(f"median wall: direct {direct:.2f} s, direct 2 {direct2:.2f} s, jobs 1 {jobs1:.2f} s, jobs 2 {jobs2:.2f} s")
        print(f"median cpu:  direct {cpu_direct:.2f} s, direct 2 {cpu_direct2:.2f} s, jobs 1 {cpu_jobs1:.2f} s, "
              f"jobs 2 {cpu_jobs2:.2f} s")
        print(f"batch overhead over direct runs: {100 * (jobs1 - direct) / direct:+.1f} % wall, "
              f"{100 * (cpu_jobs1 - cpu_direct) / cpu_direct:+.1f} % cpu")
        print(f"--jobs 2 speed-up over --jobs 1: {jobs1 / jobs2:.2f}x "
              f"(two direct loops at once over one: {direct / direct2:.2f}x)")
        (plots, peaks), rows = smoothing_time(arguments.rows)
        print(f"Konno-Ohmachi smoothing of {rows} rows x 3 components, processor time: "
              f"{1000 * plots:.1f} ms for plots, {1000 * peaks:.1f} ms for the batch's peaks")
        print(f"load average after: {os.getloadavg()[0]:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
