"""The spectral engine from Python: the core's transform, Konno-Ohmachi smoothing,
amplification as the ratio of smoothed spectra, lognormal stacks and the core's own run.

The work is done by the compiled module aratio_tools._engine, which lets go of the
interpreter's lock while it computes: threads of a notebook or a survey run in parallel, and
every function here is safe to call from several threads at once.

    >>> rec1 = Recording(values1, interval=0.01)
    >>> rec2 = Recording(values2, interval=0.01)
    >>> amp = amplification(rec1, rec2, bandwidth=40)
    >>> st = stack([amplification(a, b) for a, b in zip(rec1.windows(6000), rec2.windows(6000))])
"""

from __future__ import annotations

import dataclasses
import os
from collections.abc import Sequence

import numpy as np

from aratio_tools import _engine
from aratio_tools.arrays import Floats
from aratio_tools.atomic_files import write_output
from aratio_tools.ratio_table import parse_table

RunError = _engine.RunError
"""Raised where aratio would write no table for a pair, with the core's reason."""


@dataclasses.dataclass(frozen=True)
class Recording:
    """Three components, NS EW UD, as an n x 3 array of float64 at a fixed interval (s)."""

    values: Floats
    interval: float
    start: float | None = None  # seconds since 1970-01-01 UTC of the first sample, where known
    station: str = ""
    unit: str = ""

    def __post_init__(self) -> None:
        values = np.asarray(self.values, dtype=np.float64)
        if values.ndim != 2 or values.shape[1] != 3:
            raise ValueError("a recording's values are n rows of NS, EW and UD")
        if not (self.interval > 0 and np.isfinite(self.interval)):
            raise ValueError("the sample interval must be a positive number of seconds")
        object.__setattr__(self, "values", values)

    def __len__(self) -> int:
        return int(self.values.shape[0])

    def window(self, first: int, length: int) -> Recording:
        """The samples [first, first + length), a view of these values."""
        if first < 0 or length < 1 or first + length > len(self):
            raise ValueError(f"the window of {length} samples from {first} does not fit {len(self)} samples")
        start = None if self.start is None else self.start + first * self.interval
        return dataclasses.replace(self, values=self.values[first:first + length], start=start)

    def windows(self, length: int, overlap: float = 0.0) -> list[Recording]:
        """Every whole window of `length` samples, each `overlap` percent over the last."""
        if not 0 <= overlap < 100:
            raise ValueError("the overlap is a percentage from 0 up to 100 (excluded)")
        step = max(1, int(round(length * (1 - overlap / 100))))
        if length > len(self):
            raise ValueError(f"a window of {length} samples does not fit {len(self)} samples")
        return [self.window(first, length) for first in range(0, len(self) - length + 1, step)]


def konno_ohmachi(frequency: Floats, values: Floats, centres: Floats, bandwidth: float = 40.0) -> Floats:
    """Konno-Ohmachi smoothing at the centres: exact weighted sums over the frequencies above 0.

    values holds one row per frequency and any number of columns (or is one series); the
    result holds one row per centre. Values that are not finite take no part; centres beyond
    the highest frequency give NaN.
    """
    result: Floats = _engine.konno_ohmachi(frequency, values, centres, bandwidth)
    return result


def amplitude_spectra(recording: Recording, taper: float = 0.0) -> tuple[Floats, Floats]:
    """(frequency, moduli n x 3) through the core's transform, up to 32768 samples."""
    return _engine.amplitude_spectra(recording.values, recording.interval, taper)


@dataclasses.dataclass(frozen=True)
class RatioTable:
    """ARatio.csv of a pair, computed in memory: `text` is byte for byte what aratio writes for
    the pair converted to waveform files; frequency and moduli are as the table shows them."""

    text: bytes
    frequency: Floats
    moduli: Floats

    def write(self, path: str | os.PathLike[str]) -> None:
        """Writes the table to path (a regular file replaced whole, a device or pipe written into)."""
        write_output(path, self.text)


def ratio_table(rec1: Recording, rec2: Recording) -> RatioTable:
    """The ratio table of rec2 over rec1 as aratio computes it; RunError where aratio would refuse
    (counts or intervals that differ, more than 32768 samples)."""
    text = _engine.ratio_table(rec1.values, rec1.interval, rec2.values, rec2.interval)
    table = parse_table(text)
    return RatioTable(text, table.frequency, table.ratios)


@dataclasses.dataclass(frozen=True)
class Amplification:
    """Both records' smoothed amplitude spectra at the centres and their ratio (centres x 3)."""

    frequency: Floats
    spectrum1: Floats
    spectrum2: Floats
    ratio: Floats


def default_centres() -> Floats:
    """200 centre frequencies from 0.1 to 50 Hz, spaced logarithmically."""
    centres: Floats = np.geomspace(0.1, 50.0, 200)
    return centres


def amplification(
    rec1: Recording,
    rec2: Recording,
    *,
    centres: Floats | None = None,
    bandwidth: float = 40.0,
    taper: float = 0.0,
) -> Amplification:
    """Each record's amplitude spectra smoothed at the centres, and spectrum2 / spectrum1.

    The records may differ in length and rate, since each spectrum is smoothed on its own;
    centres above a record's Nyquist frequency give NaN, and so does a zero spectrum.
    `taper` is the Tukey fraction of each record tapered before its transform.
    """
    frequency = default_centres() if centres is None else np.asarray(centres, dtype=np.float64)
    spectrum1, spectrum2, ratio = _engine.amplification(
        rec1.values, rec1.interval, rec2.values, rec2.interval, frequency, bandwidth, taper
    )
    return Amplification(frequency, spectrum1, spectrum2, ratio)


@dataclasses.dataclass(frozen=True)
class Stack:
    """Lognormal statistics of amplifications, one row per centre and one column per component.

    f0 and a0 are those of the median within the band, None where it has no peak; f0_windows
    and f0_sigma_ln the lognormal median and sigma of each amplification's own peak.
    """

    frequency: Floats
    median: Floats
    sigma_ln: Floats
    f0: list[float | None]
    a0: list[float | None]
    f0_windows: list[float | None]
    f0_sigma_ln: list[float | None]
    n: int
    skipped: int  # values without a logarithm (a zero spectrum's NaN), left out


def stack(amplifications: Sequence[Amplification], *, fmin: float | None = None, fmax: float | None = None) -> Stack:
    """The lognormal stack of amplifications that share their centres."""
    if not amplifications:
        raise ValueError("there is nothing to stack")
    frequency = amplifications[0].frequency
    for a in amplifications[1:]:
        if a.frequency.shape != frequency.shape or not np.array_equal(a.frequency, frequency):
            raise ValueError("the amplifications to stack must share their centre frequencies")
    curves = np.stack([a.ratio for a in amplifications])
    low = float(frequency[0]) if fmin is None else fmin
    high = float(frequency[-1]) if fmax is None else fmax
    r = _engine.stack_curves(frequency, curves, low, high)
    return Stack(frequency, r["median"], r["sigma_ln"], r["f0"], r["a0"], r["f0_windows"], r["f0_sigma_ln"],
                 r["n"], r["skipped"])


@dataclasses.dataclass(frozen=True)
class RunOutcome:
    """What the aratio run wrote and ended with: the exact bytes of its standard output and
    error, its exit status, whether the table was written, and the transcript's figures
    (nt1, dt1, nt2, dt2, if1, nf, dur, dom, nom, eom, highest_frequency, as far as written)."""

    status: int
    transcript: bytes
    error_report: bytes
    table_written: bool
    figures: dict[str, float]


def run_pair(file1: str | os.PathLike[str], file2: str | os.PathLike[str], directory: str | os.PathLike[str]) -> RunOutcome:
    """Exactly the aratio run on FILE1 and FILE2 in DIRECTORY (names resolved there, as the
    command line would resolve them, its 90-character limit included). A refusal is an
    outcome, never an exception."""
    r = _engine.run_pair(os.fspath(file1), os.fspath(file2), os.fspath(directory))
    figures = {k: v for k, v in r.items() if k not in ("status", "transcript", "error_report", "table_written")}
    return RunOutcome(r["status"], r["transcript"], r["error_report"], r["table_written"], figures)


def curve_peaks(frequency: Floats, curves: Floats, fmin: float, fmax: float) -> tuple[Floats, Floats]:
    """(f0, a0) of each row of curves (curves x frequencies) within [fmin, fmax], by the one
    definition of a peak the suite uses; NaN for a curve without one."""
    return _engine.curve_peaks(frequency, curves, fmin, fmax)


def lognormal_stack(curves: Floats) -> tuple[Floats, Floats, Floats]:
    """(median, sigma_ln, counts) over the rows of curves (curves x points): exp(mean ln x) and
    the standard deviation of ln x with n - 1 (NaN with fewer than two values); a value that is
    not a positive finite number takes no part at its point."""
    return _engine.lognormal_stack(curves)
