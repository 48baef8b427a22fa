#!/usr/bin/python3
"""Times the Python engine's ratio table and amplification against the aratio run on the same pair.

Usage: bench/engine-bench.py [--build build-bench] [--rounds 11]

Makes two recordings of 32768 samples of three components of noise (numpy), in memory and as
waveform files. Then, ROUNDS times in turn:
  aratio         the aratio executable run on the two files (the child's processor time);
  ratio_table    aratio_tools.ratio_table on the two recordings in memory (the table's bytes);
  table+moduli   the same and its moduli, which read the table's text (as the table shows them);
  amplification  aratio_tools.amplification of the two recordings at its 200 default centres.
It prints for each the median processor time and that time over the aratio run's; ratio_table
is held to at most 0.5 x the run. The in-memory calls are timed with the process's processor
time (time.process_time), the run with its child's (user + system). The engine's table is
checked byte for byte against the run's ARatio.csv. On a machine that others are using the
processor times say more than the wall clock; the load average around the runs is printed.

Run it with the interpreter the engine was built for (/usr/bin/python3), from a build that
built the engine (cmake --workflow --preset bench, or --build build for the test preset): it
imports aratio_tools from BUILD/tools/python.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLES = 32768
INTERVAL = 0.01
TARGETS = {"ratio_table": 0.5}


def write_waveform(path, values):
    """A waveform file as aratio reads it: a header of four items, then time and three values per row."""
    import numpy as np

    rows = np.column_stack([np.arange(len(values)) * INTERVAL, values])
    with open(path, "w", encoding="ascii") as stream:
        stream.write("BENCH start-unknown dt=0.01 counts\n")
        np.savetxt(stream, rows, fmt="%.17g")


def child_time(command, cwd):
    """Runs command in cwd; returns the child's processor seconds (user + system)."""
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(command, cwd=cwd, stdout=null, stderr=subprocess.PIPE)
        errors = child.stderr.read()
        child.stderr.close()
        _, status, usage = os.wait4(child.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(command)} failed: {errors.decode(errors='replace')}")
    return usage.ru_utime + usage.ru_stime


def own_time(call):
    start = time.process_time()
    result = call()
    return time.process_time() - start, result


def run(args, directory):
    import numpy as np

    import aratio_tools as at
    from aratio_tools.engine import ratio_table

    rng = np.random.default_rng(2026)
    rec1 = at.Recording(rng.standard_normal((SAMPLES, 3)), INTERVAL)
    rec2 = at.Recording(rng.standard_normal((SAMPLES, 3)) * 2, INTERVAL)
    write_waveform(os.path.join(directory, "a.txt"), rec1.values)
    write_waveform(os.path.join(directory, "b.txt"), rec2.values)
    aratio = [os.path.join(args.build, "aratio"), "a.txt", "b.txt"]

    times = {"aratio": [], "ratio_table": [], "table+moduli": [], "amplification": []}
    table = None
    load_before = os.getloadavg()[0]
    for _ in range(args.rounds):
        times["aratio"].append(child_time(aratio, directory))
        elapsed, table = own_time(lambda: ratio_table(rec1, rec2))
        times["ratio_table"].append(elapsed)
        times["table+moduli"].append(own_time(lambda: ratio_table(rec1, rec2).moduli)[0])
        times["amplification"].append(own_time(lambda: at.amplification(rec1, rec2))[0])
    load_after = os.getloadavg()[0]
    with open(os.path.join(directory, "ARatio.csv"), "rb") as stream:
        same = table is not None and table.text == stream.read()

    print(f"two recordings of {SAMPLES} samples x 3 at {INTERVAL} s; the engine's table is the run's "
          f"ARatio.csv byte for byte: {'yes' if same else 'NO'}")
    print(f"medians of {args.rounds} interleaved rounds (processor time):")
    reference = max(statistics.median(times["aratio"]), 1e-9)
    for name, samples in times.items():
        median = statistics.median(samples)
        ratio = median / reference
        held = ""
        if name in TARGETS:
            held = f"  (target {TARGETS[name]:.1f}: {'met' if ratio <= TARGETS[name] else 'NOT met'})"
        print(f"  {name:14s} {median * 1000:8.1f} ms  {ratio:5.2f} x aratio{held}")
    print(f"load average: {load_before:.2f} before, {load_after:.2f} after")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--rounds", type=int, default=11)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    if not os.access(os.path.join(args.build, "aratio"), os.X_OK):
        sys.exit(f"{os.path.join(args.build, 'aratio')} is missing: build with cmake --workflow --preset bench")
    sys.path.insert(0, os.path.join(args.build, "tools", "python"))
    try:
        import aratio_tools._engine  # noqa: F401
    except ImportError as e:
        sys.exit(f"the engine is not built in {args.build} for {sys.executable}: {e}")
    with tempfile.TemporaryDirectory(prefix="aratio-engine-bench.") as directory:
        run(args, directory)


if __name__ == "__main__":
    main()
