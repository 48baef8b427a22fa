#!/usr/bin/env python3
"""Times aratio-batch against running aratio directly, and --jobs 2 against --jobs 1.

Usage: bench/batch-bench.py [--build build] [--pairs 200] [--rows 32768] [--rounds 3]
                            [--day DIRECTORY] [--skip-text] [--skip-day] [--no-pin]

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
and the load average around the runs: on a machine that others are using the wall-clock
figures say little, the processor times more.

Each figure is also given as the median of the rounds' own figures, each round's runs set
against each other: the speed of a shared machine drifts within seconds.

The processors of a virtual machine need not run at one speed: on the one these figures were
first taken on, one of two ran 40 % slower than the other for minutes at a time, and a
single-threaded run took its speed from whichever the scheduler gave it. So a round's
single-threaded runs (the direct loop and --jobs 1; the aratio runs and the batch of the
day-long pair) all run on one processor, the next round's on the next one (--no-pin: wherever
the scheduler puts them); the runs on two cores are free to use every processor.

Then a survey's windowed row: a day-long pair (two day-long three-channel Steim-2 miniSEED
files written by BUILD/bench/make_recordings into --day, kept there for the next run),
32768-sample windows overlapping by half (526 windows), every window's amplification and the
row's stack: the batch's processor time against 526 times the aratio run on one window pair
(converted to waveform text beforehand, as the batch's figures exclude nothing), and the
batch's peak memory (the largest resident set of the process).
Needs Python 3 with numpy; the package's engine built in BUILD (the staged BUILD/tools/python).
"""

import argparse
import concurrent.futures
import contextlib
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


@contextlib.contextmanager
def on_processor(processor):
    """This script, and the processes it starts meanwhile, on the one processor (None: anywhere)."""
    if processor is None:
        yield
        return
    allowed = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {processor})
    try:
        yield
    finally:
        os.sched_setaffinity(0, allowed)


def round_processor(pin, round_number):
    """The processor of a round's single-threaded runs, or None without pinning."""
    available = sorted(os.sched_getaffinity(0)) if pin and hasattr(os, "sched_getaffinity") else []
    return available[round_number % len(available)] if available else None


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


def batch_run(batch, manifest, outdir, jobs):
    start = time.perf_counter()
    process = subprocess.run(
        [sys.executable, batch, manifest, "-o", outdir, "--jobs", str(jobs)],
        stdin=subprocess.DEVNULL,
        timeout=3600,
    )
    elapsed = time.perf_counter() - start
    if process.returncode != 0:
        sys.exit(f"aratio-batch --jobs {jobs} ended with status {process.returncode}")
    return elapsed


def measured(command, **options):
    """(wall seconds, processor seconds, peak resident megabytes) of one command."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, **options)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"{' '.join(map(str, command))} ended with status {process.returncode}")
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def day_bench(build, directory, rounds, pin=True):
    """The windowed day-long pair: the batch's processor time and memory against the aratio runs."""
    recordings = ("day.mseed", "day-512.mseed")
    if not all(os.path.exists(os.path.join(directory, name)) for name in recordings):
        os.makedirs(directory, exist_ok=True)
        subprocess.run([os.path.join(build, "bench", "make_recordings"), directory], check=True)
    batch = os.path.join(build, "tools", "python", "aratio-batch")
    aratio = os.path.join(build, "aratio")
    convert = os.path.join(build, "aratio-convert")
    work = tempfile.mkdtemp(prefix="aratio-day-bench-")
    try:
        manifest = os.path.join(work, "day.csv")
        with open(manifest, "w", encoding="ascii") as stream:
            stream.write("name,file1,file2,windows,length,overlap\n")
            stream.write(f"day,{os.path.join(directory, recordings[0])},{os.path.join(directory, recordings[1])},"
                         "all,32768,50\n")
        # One window pair as aratio reads it, from the middle of the day.
        for index, name in enumerate(recordings):
            subprocess.run([convert, "--start", "43200", "--length", "32768", "-o",
                            os.path.join(work, f"window{index + 1}.txt"), os.path.join(directory, name)], check=True)

        def aratio_runs():
            one = []
            for _ in range(5):
                run = os.path.join(work, "one")
                os.makedirs(run, exist_ok=True)
                _, cpu, _ = measured([aratio, os.path.join(work, "window1.txt"), os.path.join(work, "window2.txt")],
                                     cwd=run, stdout=subprocess.DEVNULL)
                one.append(cpu)
            return statistics.median(one)

        # The aratio runs are taken again before each round: the speed of a shared machine drifts
        # within seconds, so each round is also set against the runs next to it.
        ones = []
        figures = []
        for round_number in range(rounds):
            processor = round_processor(pin, round_number)
            outdir = os.path.join(work, f"out-{round_number}")
            with on_processor(processor):
                ones.append(aratio_runs())
                figures.append(measured([sys.executable, batch, manifest, "-o", outdir, "--jobs", "1"],
                                        stdout=subprocess.DEVNULL))
            with open(os.path.join(outdir, "summary.csv"), encoding="ascii") as stream:
                windows = sum(1 for line in stream) - 1
            shutil.rmtree(outdir)
            wall, cpu, memory = figures[-1]
            print(f"  day round {round_number + 1}: {windows} windows, {wall:.2f} s wall, {cpu:.2f} s cpu, "
                  f"{memory:.0f} MB peak; the aratio run just before {1000 * ones[-1]:.2f} ms: "
                  f"{cpu / (windows * ones[-1]):.2f}x  (load {os.getloadavg()[0]:.2f}"
                  f"{'' if processor is None else f', processor {processor}'})")
        aratio_one = statistics.median(ones)
        paired = statistics.median(figure[1] / (windows * one) for figure, one in zip(figures, ones))
        cpu = statistics.median(figure[1] for figure in figures)
        memory = max(figure[2] for figure in figures)
        reference = windows * aratio_one
        print(f"day-long pair, {windows} windows of 32768 samples, 50 % overlap: batch {cpu:.2f} s cpu "
              f"({1000 * cpu / windows:.2f} ms a window), {windows} x the aratio run ({1000 * aratio_one:.2f} ms) "
              f"= {reference:.2f} s: {cpu / reference:.2f}x (target <= 0.5x; round by round, the median "
              f"{paired:.2f}x); peak memory {memory:.0f} MB (target <= 128 MB)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _processor_time():
    # This script's own share counts too: it starts the direct runs as the batch starts its.
    total = 0.0
    for who in (resource.RUSAGE_SELF, resource.RUSAGE_CHILDREN):
        usage = resource.getrusage(who)
        total += usage.ru_utime + usage.ru_stime
    return total


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build directory (default build/)")
    parser.add_argument("--day", default=os.path.join(ROOT, "build", "bench-recordings"),
                        help="where the day-long recordings are written and kept")
    parser.add_argument("--skip-text", action="store_true", help="leave out the text pairs")
    parser.add_argument("--skip-day", action="store_true", help="leave out the day-long windowed pair")
    parser.add_argument("--pairs", type=int, default=200)
    parser.add_argument("--rows", type=int, default=32768)
    parser.add_argument("--files", type=int, default=4, help="distinct waveform files the pairs use")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--no-pin", dest="pin", action="store_false",
                        help="leave the single-threaded runs wherever the scheduler puts them")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    aratio = os.path.join(build, "aratio")
    batch = os.path.join(build, "tools", "python", "aratio-batch")
    if not arguments.skip_text:
        text_bench(arguments, aratio, batch)
    if not arguments.skip_day:
        day_bench(build, os.path.abspath(arguments.day), arguments.rounds, arguments.pin)


def text_bench(arguments, aratio, batch):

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
            processor = round_processor(arguments.pin, round_number)
            for label in timings:
                outdir = os.path.join(work, f"out-{label.replace(' ', '')}-{round_number}")
                single = label in ("direct", "jobs 1")
                before = _processor_time()
                with on_processor(processor if single else None):
                    if label.startswith("direct"):
                        loops = 2 if label == "direct 2" else 1
                        elapsed = direct_runs(aratio, files, arguments.pairs, outdir, loops)
                    else:
                        elapsed = batch_run(batch, manifest, outdir, int(label.split()[1]))
                timings[label].append(elapsed)
                cpu[label].append(_processor_time() - before)
                shutil.rmtree(outdir)
                where = f", processor {processor}" if single and processor is not None else ""
                print(f"  round {round_number + 1} {label:8}: {elapsed:7.2f} s wall, {cpu[label][-1]:6.2f} s cpu"
                      f"  (load {os.getloadavg()[0]:.2f}{where})")
        direct, direct2, jobs1, jobs2 = (statistics.median(timings[label]) for label in timings)
        cpu_direct, cpu_direct2, cpu_jobs1, cpu_jobs2 = (statistics.median(cpu[label]) for label in cpu)
        print(f"median wall: direct {direct:.2f} s, direct 2 {direct2:.2f} s, jobs 1 {jobs1:.2f} s, jobs 2 {jobs2:.2f} s")
        print(f"median cpu:  direct {cpu_direct:.2f} s, direct 2 {cpu_direct2:.2f} s, jobs 1 {cpu_jobs1:.2f} s, "
              f"jobs 2 {cpu_jobs2:.2f} s")
        print(f"batch overhead over direct runs: {100 * (jobs1 - direct) / direct:+.1f} % wall, "
              f"{100 * (cpu_jobs1 - cpu_direct) / cpu_direct:+.1f} % cpu")
        print(f"--jobs 2 speed-up over --jobs 1: {jobs1 / jobs2:.2f}x "
              f"(two direct loops at once over one: {direct / direct2:.2f}x)")
        print(f"--jobs 1 over a direct loop: {jobs1 / direct:.2f}x wall (target <= 1.25x); --jobs 2 speed-up over "
              f"two direct loops' speed-up: {(jobs1 / jobs2) / (direct / direct2):.2f} (target >= 0.9)")
        # Each round's runs follow one another within seconds: set against each other they
        # shed most of a shared machine's drift, which the medians above mix across rounds.
        overhead = statistics.median(timings["jobs 1"][r] / timings["direct"][r] for r in range(arguments.rounds))
        scaling = statistics.median(
            (timings["jobs 1"][r] / timings["jobs 2"][r]) / (timings["direct"][r] / timings["direct 2"][r])
            for r in range(arguments.rounds)
        )
        print(f"round by round, the median: --jobs 1 over a direct loop {overhead:.2f}x; --jobs 2 speed-up over "
              f"two direct loops' {scaling:.2f}")
        print(f"load average after: {os.getloadavg()[0]:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
