#!/usr/bin/env python3
"""Writes a long ambient-noise record at the worked example's site, for windowing.

    python3 examples/make_noise.py OUTDIR [--minutes 10]

OUTDIR gets two recordings in SESAME ASCII (the format of ambient-vibration
surveys, which aratio-convert reads) at 100 samples per second:

- base.saf: the rock station, three components of noise whose strength
  wanders over the record (a factor of about 10 from quiet to busy
  minutes, as traffic and wind come and go);
- site.saf: the same noise through the worked example's soil layer
  (resonance at 2.5 Hz for the horizontal components, 5 Hz for the
  vertical one), plus noise of the site's own at a constant level, so the
  quiet stretches give noisier ratios;

and noise.csv, a manifest for aratio-batch that cuts the records into
windows of 4096 samples overlapping by half and stacks their ratios.

The layer filters the whole record at once, so a window's site record
also holds the layer's ringing from the noise before it: the ratio of
one window scatters around the layer's response, the stack of all of
them is what the response is read from. Needs numpy (Debian:
python3-numpy). The same seed gives the same files.
"""

from __future__ import annotations

import argparse
import pathlib

try:
    import numpy as np
except ModuleNotFoundError as missing:
    # A python3 without numpy (pyenv first on PATH): name one that has it.
    from interpreter_check import exit_naming_an_interpreter

    exit_naming_an_interpreter(__file__, missing)

from make_events import SITE_NOISE_RMS, response
from make_example import BASE_RMS, DT

SEED = 20240801
SEGMENT = 2000  # samples over which the noise's strength changes
STRENGTH_DECADES = (-0.5, 0.5)
MANIFEST = """name,file1,file2,windows,length,overlap
noise,base.saf,site.saf,all,4096,50
"""


def strength(rng: np.random.Generator, samples: int) -> np.ndarray:
    """The noise's strength over the record: random levels joined smoothly."""
    knots = np.arange(0, samples + SEGMENT, SEGMENT)
    levels = 10.0 ** rng.uniform(*STRENGTH_DECADES, size=len(knots))
    return BASE_RMS * np.interp(np.arange(samples), knots, levels)


def filter_record(x: np.ndarray, component: int) -> np.ndarray:
    """x through the layer's response, the whole record at once."""
    spectrum = np.fft.rfft(x)
    h = response(component, np.fft.rfftfreq(len(x), DT))
    h[-1] = np.abs(h[-1])  # a real sequence's Nyquist bin is real
    return np.fft.irfft(spectrum * h, n=len(x))


def write_saf(path: pathlib.Path, station: str, columns: list[np.ndarray], value_format: str) -> None:
    """A SESAME ASCII file: the header, then the V, N, E columns."""
    header = [
        "SESAME ASCII data format (saf) v. 1   synthetic noise, examples/make_noise.py",
        f"SAMP_FREQ = {1 / DT:g}",
        f"NDAT = {len(columns[0])}",
        "START_TIME = 2024 08 01 02 00 00.000",
        f"STA_CODE = {station}",
        "CH0_ID = V",
        "CH1_ID = N",
        "CH2_ID = E",
        "UNITS = counts",
        "####--------------------------------------------",
    ]
    north, east, vertical = columns
    rows = np.column_stack([vertical, north, east])
    with open(path, "w", encoding="ascii") as stream:
        stream.write("\n".join(header) + "\n")
        np.savetxt(stream, rows, fmt=value_format)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("outdir", type=pathlib.Path)
    parser.add_argument("--minutes", type=float, default=10.0)
    arguments = parser.parse_args()
    rng = np.random.default_rng(SEED)
    samples = int(round(arguments.minutes * 60 / DT))
    envelope = strength(rng, samples)
    base = [np.round(envelope * rng.standard_normal(samples)) for _ in range(3)]
    site = [filter_record(x, c) + SITE_NOISE_RMS * rng.standard_normal(samples) for c, x in enumerate(base)]
    arguments.outdir.mkdir(parents=True, exist_ok=True)
    write_saf(arguments.outdir / "base.saf", "ROCK", base, "%.0f")
    write_saf(arguments.outdir / "site.saf", "SITE", site, "%.1f")
    (arguments.outdir / "noise.csv").write_text(MANIFEST)


if __name__ == "__main__":
    main()
