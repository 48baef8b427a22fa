#!/usr/bin/env python3
"""Writes the H/V guide's recording: ambient noise at one station on the worked example's site.

    python3 examples/make_hv_example.py OUTDIR [--minutes 20]

OUTDIR gets site.saf, SESAME ASCII at 100 samples per second: three
components of noise whose strength wanders over the record (as
examples/make_noise.py makes it), through the worked example's soil layer
(resonance at 2.5 Hz for the horizontal components, 5 Hz for the vertical
one), plus the station's own noise; and, 7 minutes in, a truck passing
close by (a few seconds of strong shaking), the transient that
anti-triggering is there to reject. doc/hv.md runs aratio-hv on it;
examples/hv.png is its picture:

    aratio-hv OUTDIR/site.saf -o hv.csv --window 60 --sta-lta 1,30,0.2,2.5 \\
        --reject-peaks 2 --plot examples/hv.png

Needs numpy (Debian: python3-numpy). The same seed gives the same file.
"""

from __future__ import annotations

import argparse
import pathlib

import numpy as np

from make_events import SITE_NOISE_RMS
from make_example import DT
from make_noise import filter_record, strength, write_saf

SEED = 20241001
TRUCK_AT = 7 * 60.0  # s
TRUCK_SECONDS = 6.0


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("outdir", type=pathlib.Path)
    parser.add_argument("--minutes", type=float, default=20.0)
    arguments = parser.parse_args()
    rng = np.random.default_rng(SEED)
    samples = int(round(arguments.minutes * 60 / DT))
    envelope = strength(rng, samples)
    base = [envelope * rng.standard_normal(samples) for _ in range(3)]
    site = [filter_record(x, c) + SITE_NOISE_RMS * rng.standard_normal(samples) for c, x in enumerate(base)]
    first = int(TRUCK_AT / DT)
    count = int(TRUCK_SECONDS / DT)
    shape = np.sin(np.linspace(0, np.pi, count)) ** 2
    for component in site:
        component[first:first + count] += 20 * envelope[first] * shape * rng.standard_normal(count)
    arguments.outdir.mkdir(parents=True, exist_ok=True)
    write_saf(arguments.outdir / "site.saf", "SITE", site, "%.1f")


if __name__ == "__main__":
    main()
