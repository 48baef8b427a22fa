#!/usr/bin/env python3
"""Writes events through the worked example's soil layer, for stacking.

    python3 examples/make_events.py OUTDIR [--events 12]

Each event OUTDIR/eNN/ holds base.txt and site.txt like the worked example
(100 samples per second, the same 20 m layer over rock: resonance at
2.5 Hz for the horizontal components, 5 Hz for the vertical one), with
what makes real events differ:

- the strength of each event is drawn from a range of a factor of 10;
- events last 2048 or 4096 samples (20.48 or 40.96 s), so their tables
  have different lengths and frequency steps;
- the site record carries its own noise, the same level for every event
  (a station's noise floor), so weak events give noisier ratios.

The ratio of one event then scatters around the layer's response; the
stack of many is what the response is read from. Needs numpy
(Debian: python3-numpy). The same seed gives the same files.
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

from make_example import (
    BASE_RMS,
    DT,
    P_WAVES,
    S_WAVES,
    filter_circularly,
    layer_response,
    write_waveform,
)

SEED = 20240701
LENGTHS = (4096, 2048)
STRENGTH_DECADES = (-0.5, 0.5)  # base rms = BASE_RMS x 10^uniform(...)
SITE_NOISE_RMS = 0.05 * BASE_RMS  # counts, every event alike
WAVES = (S_WAVES, S_WAVES, P_WAVES)  # NS, EW, UD


def response(component: int, f: np.ndarray) -> np.ndarray:
    """The layer's response H(f) for component 0, 1 or 2."""
    return layer_response(f, *WAVES[component])


def make_event(
    rng: np.random.Generator, samples: int, noise_rms: float = SITE_NOISE_RMS
) -> tuple[np.ndarray, list[np.ndarray], list[np.ndarray]]:
    """The times, the base components and the site components of one event;
    noise_rms is the level of the site's own noise in counts."""
    strength = BASE_RMS * 10.0 ** rng.uniform(*STRENGTH_DECADES)
    times = np.arange(samples) * DT
    base = [np.round(strength * rng.standard_normal(samples))
            for _ in range(3)]
    site = [
        filter_circularly(x, lambda f, c=c: response(c, f))
        + noise_rms * rng.standard_normal(samples)
        for c, x in enumerate(base)
    ]
    return times, base, site


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("outdir", type=pathlib.Path)
    parser.add_argument("--events", type=int, default=12)
    arguments = parser.parse_args()
    rng = np.random.default_rng(SEED)
    for event in range(arguments.events):
        directory = arguments.outdir / f"e{event + 1:02d}"
        directory.mkdir(parents=True, exist_ok=True)
        times, base, site = make_event(rng, LENGTHS[event % len(LENGTHS)])
        write_waveform(directory / "base.txt", times, base, "%.0f")
        write_waveform(directory / "site.txt", times, site, "%.1f")


if __name__ == "__main__":
    main()
