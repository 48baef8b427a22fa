#!/usr/bin/env python3
"""Writes many waveform pairs for comparing two builds of the tool run by run.

Usage: generate_pairs.py OUTDIR [COUNT] [SEED]

Each pair lands in OUTDIR/NNNN/ as a.txt and b.txt.  The pairs cover what the
tool must keep byte for byte: counts from 1 to 32768 (and a few refused ones:
counts that differ, intervals that differ, records that are too long), sample
intervals and values of many magnitudes, zeros, negative zeros, subnormals,
NaN and infinities in the data, and the number spellings a waveform file may
use.  Only the standard library is needed.
"""
import os
import random
import sys

SPECIALS = ["NaN", "nan", "Inf", "-Infinity", "+inf", "0", "-0.0", "4.9E-324", "1e-310",
            "1.7976931348623157E308", "1e400", "-1e-400"]


def spell(rnd, x):
    """One value in one of the spellings a user's file may hold."""
    style = rnd.randrange(8)
    if style == 0:
        return "%.17g" % x
    if style == 1:
        return "%.6E" % x
    if style == 2:
        return ("%.6E" % x).replace("E", "D")
    if style == 3:
        return "%.10f" % x
    if style == 4:
        return repr(x)
    if style == 5:
        return "%.3e" % x
    if style == 6:
        # a mantissa followed straight by a signed exponent: 1.5-3
        m, e = ("%.5E" % x).split("E")
        return m + ("%+d" % int(e))
    return "%g" % x


def value(rnd, scale, special_rate):
    if rnd.random() < special_rate:
        return rnd.choice(SPECIALS)
    kind = rnd.randrange(10)
    if kind == 0:
        return "0"
    x = rnd.gauss(0.0, 1.0) * scale
    if kind == 1:
        x = float(rnd.randrange(-5, 6)) * scale  # many exact ties and repeats
    return spell(rnd, x)


def write_record(path, rnd, rows, dt, t0, scale, special_rate, layout):
    sep = {"blank": " ", "comma": ",", "tab": "\t", "mixed": None}[layout]
    end = "\r\n" if rnd.random() < 0.3 else "\n"
    with open(path, "w", newline="") as f:
        f.write("time NS EW UD" + end)
        for i in range(rows):
            fields = [spell(rnd, t0 + i * dt)] + [value(rnd, scale, special_rate) for _ in range(3)]
            s = sep if sep is not None else rnd.choice([" ", "  ", ", ", "\t", " ; "])
            f.write(s.join(fields) + end)


def choose_rows(rnd, k):
    fixed = [1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 1023, 1024, 1025, 4096, 32767, 32768]
    if k < len(fixed):
        return fixed[k]
    if rnd.random() < 0.6:
        return rnd.randint(1, 600)
    return rnd.randint(1, 32768)


def main(argv):
    out = argv[1]
    count = int(argv[2]) if len(argv) > 2 else 240
    rnd = random.Random(int(argv[3]) if len(argv) > 3 else 2026)
    for k in range(count):
        d = os.path.join(out, "%04d" % k)
        os.makedirs(d, exist_ok=True)
        rows = choose_rows(rnd, k)
        dt = 10.0 ** rnd.randint(-6, 4) * rnd.choice([1.0, 0.5, 0.25, 0.2, 0.01, 1.0 / 3.0])
        t0 = rnd.choice([0.0, 0.0, 12.5, -3.0])
        scale = 10.0 ** rnd.randint(-300, 300) if rnd.random() < 0.3 else 10.0 ** rnd.randint(-8, 8)
        special_rate = rnd.choice([0.0, 0.0, 0.001, 0.05])
        layout = rnd.choice(["blank", "blank", "comma", "tab", "mixed"])
        rows2, dt2, t02 = rows, dt, t0
        refusal = rnd.random()
        if refusal < 0.05:
            rows2 = rows + rnd.choice([-1, 1]) if rows > 1 else 2
        elif refusal < 0.10:
            t02 = t0 + dt * 0.37  # the same step from another start: intervals may differ in the last bit
        elif refusal < 0.12:
            rows = rows2 = 32769
        write_record(os.path.join(d, "a.txt"), rnd, rows, dt, t0, scale, special_rate, layout)
        write_record(os.path.join(d, "b.txt"), rnd, rows2, dt2, t02,
                     scale * 10.0 ** rnd.randint(-3, 3), special_rate, layout)
        if 0.12 <= refusal < 0.20:
            # a value that is not a number ends the run with an error report
            with open(os.path.join(d, "b.txt"), "a") as f:
                f.write(rnd.choice(["1.5Q2 0 0 0\n", "0 . 0 0\n", "0 1 2 3*\n", "0 1.5E 2 3\n"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
