"""The spectral engine from Python: recordings read as aratio-convert and aratio read them, the
core's transform, Konno-Ohmachi smoothing, amplification as the ratio of smoothed spectra,
lognormal stacks and the core's own run. doc/python.md has a worked example.

The work is done by the compiled module aratio_tools._engine, which lets go of the
interpreter's lock while it computes: threads of a notebook or a survey run in parallel, and
every function here is safe to call from several threads at once.

    >>> rec1 = read_recording("base.mseed")
    >>> rec2 = read_recording(["site.BHN.sac", "site.BHE.sac", "site.BHZ.sac"])
    >>> amp = amplification(rec1, rec2, bandwidth=40)
    >>> st = stack([amplification(a, b) for a, b in zip(rec1.windows(6000), rec2.windows(6000))])
"""

from __future__ import annotations

import dataclasses
import functools
import os
from collections.abc import Sequence
from typing import TYPE_CHECKING

import numpy as np

from aratio_tools import _engine
from aratio_tools.arrays import Floats
from aratio_tools.atomic_files import write_output
from aratio_tools.core_run import check_interval
# The core's run, part of this API for the notebooks; defined where the batch reaches it without numpy.
from aratio_tools.core_run import RunOutcome as RunOutcome  # noqa: F401
from aratio_tools.core_run import run_pair as run_pair  # noqa: F401
from aratio_tools.ratio_csv import RatioTable as TableContents
from aratio_tools.ratio_csv import parse_table

if TYPE_CHECKING:
    import numpy.typing as npt

RunError = _engine.RunError
"""Raised where aratio would write no table for a pair, or refuses a waveform file, with the
core's reason."""

ConversionError = _engine.ConversionError
"""Raised where aratio-convert would refuse, with its message ("FILE: what is wrong")."""

ConversionIOError = _engine.ConversionIOError
"""A ConversionError that is also an OSError: an input could not be read (permission, a failing
disk, a file changed while it was read), which says nothing of the recording itself."""


_COMPONENTS = ("NS", "EW", "UD")


@dataclasses.dataclass(frozen=True)
class Recording:
    """Three components, NS EW UD, as an n x 3 array of float64 at a fixed interval (s)."""

    values: Floats
    interval: float
    start: float | None = None  # seconds since 1970-01-01 UTC of the first sample, where known
    station: str = ""
    unit: str = ""
    header: tuple[str, ...] = ()  # the waveform file's four header items, where read from one

    def __post_init__(self) -> None:
        values = np.asarray(self.values, dtype=np.float64)
        if values.ndim != 2 or values.shape[1] != 3:
            raise ValueError("a recording's values are n rows of NS, EW and UD")
        check_interval(self.interval)
        finite = np.isfinite(values)
        if not finite.all():
            row, column = (int(k) for k in np.argwhere(~finite)[0])
            raise ValueError(f"sample {row} of {_COMPONENTS[column]} is {values[row, column]}: "
                             "a recording's samples must be finite numbers")
        object.__setattr__(self, "values", values)

    def __len__(self) -> int:
        return int(self.values.shape[0])

    def window(self, first: int, length: int) -> Recording:
        """The samples [first, first + length), a view of these values."""
        if first < 0 or length < 1 or first + length > len(self):
            raise ValueError(f"the window of {length} samples from sample {first} does not fit the recording's "
                             f"{len(self)} samples")
        start = None if self.start is None else self.start + first * self.interval
        return dataclasses.replace(self, values=self.values[first:first + length], start=start)

    def windows(self, length: int, overlap: float = 0.0) -> list[Recording]:
        """Every whole window of `length` samples, each `overlap` percent over the last."""
        if not 0 <= overlap < 100:
            raise ValueError(f"the overlap is a percentage from 0 up to 100 (excluded), not {overlap}")
        if length < 2:
            raise ValueError(f"a window holds at least 2 samples, not {length}")
        step = max(1, int(round(length * (1 - overlap / 100))))
        if length > len(self):
            raise ValueError(f"a window of {length} samples does not fit the recording's {len(self)} samples")
        return [self.window(first, length) for first in range(0, len(self) - length + 1, step)]


# What the converter writes for a header item it has nothing for.
_UNKNOWN = ("station-unknown", "unit-unknown")


def read_waveform(path: str | os.PathLike[str]) -> Recording:
    """A waveform file (a header line of four items, then rows of a time and NS, EW, UD) read
    exactly as aratio reads it, however many rows it holds; the interval is the second time
    minus the first, as aratio takes it.

    A file aratio would refuse raises RunError with the report aratio writes for it; so does a
    file of fewer than two rows or times that give no positive interval. Unlike aratio, a
    missing file is not created. Where the header is the converter's (station, UTC start,
    dt=, unit) station, start and unit are taken from it.
    """
    name = os.fspath(path)
    raw_header, rows, start = _engine.read_waveform(name)
    header = tuple(item.decode("utf-8", errors="replace") for item in raw_header)
    if rows.shape[0] < 2:
        raise RunError(f"{name}: holds {rows.shape[0]} complete rows; a recording needs at least two")
    interval = float(rows[1, 0] - rows[0, 0])
    if not (interval > 0 and np.isfinite(interval)):
        raise RunError(f"{name}: the first two times, {rows[0, 0]!r} and {rows[1, 0]!r}, give no positive interval")
    converted = header[2].startswith("dt=")
    station = header[0] if converted and header[0] not in _UNKNOWN else ""
    unit = header[3] if converted and header[3] not in _UNKNOWN else ""
    try:
        return Recording(rows[:, 1:], interval, start if converted else None, station, unit, header)
    except ValueError as e:
        raise RunError(f"{name}: {e}") from None


def _listed(value: str | Sequence[str | int | float]) -> str:
    return value if isinstance(value, str) else ",".join(str(v) for v in value)


def _number(value: str | int | float) -> str:
    # repr is the shortest text that reads back as the same float.
    return value if isinstance(value, str) else repr(value)


def read_recording(
    files: str | os.PathLike[str] | Sequence[str | os.PathLike[str]],
    *,
    format: str | None = None,
    channels: str | Sequence[str] | None = None,
    components: str | Sequence[str | int] | None = None,
    start: str | float | None = None,
    length: int | None = None,
    duration: float | None = None,
    demean: bool = False,
    scale: float | Sequence[float] | None = None,
    unit: str | None = None,
    allow_mixed: bool = False,
) -> Recording:
    """What aratio-convert would write for these recording files and options, as arrays.

    Each keyword is the converter's option of that name (format "mseed", "sac", "knet",
    "saf" or "peer"; channels "UT.STN11..BH?" patterns; components the inputs for NS, EW
    and UD as file positions or channel codes; start a UTC time or seconds after the first
    common sample; length in samples; duration in seconds; scale one sensitivity or one per
    component, with unit), with the same selection, alignment, window and refusals: a
    refusal raises ConversionError with the converter's message. Unlike the converter, a
    window of any length is read (the 32768-sample limit is aratio's, where a ratio is
    computed); only the window's samples are decoded.

        >>> rec = read_recording(["n.sac", "e.sac", "z.sac"], start="2017-05-04T05:31:00", duration=600)
    """
    names = [os.fspath(files)] if isinstance(files, (str, os.PathLike)) else [os.fspath(f) for f in files]
    arguments: list[str] = []
    if format is not None:
        arguments += ["--format", format]
    if channels is not None:
        arguments += ["--channels", _listed(channels)]
    if components is not None:
        arguments += ["--components", _listed(components)]
    if start is not None:
        arguments += ["--start", _number(start)]
    if length is not None:
        arguments += ["--length", _number(length)]
    if duration is not None:
        arguments += ["--duration", _number(duration)]
    if demean:
        arguments.append("--demean")
    if scale is not None:
        arguments += ["--scale", _number(scale) if isinstance(scale, (int, float)) else _listed(scale)]
    if unit is not None:
        arguments += ["--unit", unit]
    if allow_mixed:
        arguments.append("--allow-mixed")
    # After "--" a name is a name, whatever it begins with.
    return convert_command_line(arguments + ["--"] + names)[0]


def convert_command_line(arguments: Sequence[str], text: bool = False) -> tuple[Recording, bytes | None]:
    """The recording of aratio-convert's command line ARGUMENTS (options, then the files; no -o),
    and with text=True the waveform file's text the converter would write, else None.
    ConversionError for a refusal; ConversionIOError (also an OSError) where an input could not
    be read."""
    converted = _engine.convert_to_recording(list(arguments), text)
    header = tuple(converted["header"].decode("ascii", errors="replace").split(" "))
    return Recording(
        converted["values"],
        converted["interval"],
        converted["start"],
        header[0] if header[0] not in _UNKNOWN else "",
        header[3] if header[3] not in _UNKNOWN else "",
        header,
    ), converted.get("text")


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
    the pair converted to waveform files; frequency and moduli are as the table shows them,
    read from the text (by the package's one reader of the table) when first asked for."""

    text: bytes

    @functools.cached_property
    def _parsed(self) -> TableContents:
        return parse_table(self.text)

    @property
    def frequency(self) -> Floats:
        return self._parsed.frequency

    @property
    def moduli(self) -> Floats:
        return self._parsed.ratios

    def write(self, path: str | os.PathLike[str]) -> None:
        """Writes the table to path (a regular file replaced whole, a device or pipe written into)."""
        write_output(path, self.text)


def ratio_table(rec1: Recording, rec2: Recording) -> RatioTable:
    """The ratio table of rec2 over rec1 as aratio computes it; RunError where aratio would refuse
    (counts or intervals that differ, more than 32768 samples)."""
    return RatioTable(_engine.ratio_table(rec1.values, rec1.interval, rec2.values, rec2.interval))


@dataclasses.dataclass(frozen=True)
class Amplification:
    """Both records' smoothed amplitude spectra at the centres and their ratio (centres x 3)."""

    frequency: Floats
    spectrum1: Floats
    spectrum2: Floats
    ratio: Floats


def amplification_of_spectra(smoother: Smoother, moduli1: Floats, moduli2: Floats) -> Amplification:
    """The amplification of two records from their amplitude spectra (rows x 3 each, at the
    smoother's frequencies), as amplification() computes it from the records: each smoothed at
    the smoother's centres, then spectrum2 / spectrum1, NaN where spectrum1 is not positive."""
    return amplifications_of_spectra(smoother, [(moduli1, moduli2)])[0]


def amplifications_of_spectra(smoother: Smoother, pairs: Sequence[tuple[Floats, Floats]]) -> list[Amplification]:
    """amplification_of_spectra of several pairs in one pass of the smoother: each column's sums
    add the same terms in the same order whatever stands beside it, so every pair's result has
    the bits it has alone, and the weights are read once for all."""
    columns = [np.asarray(moduli, dtype=np.float64) for pair in pairs for moduli in pair]
    for moduli in columns:
        if moduli.ndim != 2 or moduli.shape[1] != 3:
            raise ValueError("a pair's amplitude spectra are rows of NS, EW and UD")
    return amplifications_side_by_side(smoother, np.hstack(columns))


def amplifications_side_by_side(smoother: Smoother, moduli: Floats) -> list[Amplification]:
    """amplifications_of_spectra of spectra already side by side (rows x 6 pairs: columns 6k to
    6k+2 are pair k's first record, 6k+3 to 6k+5 its second), smoothed where they lie."""
    made = smoother.amplifications_side_by_side(moduli)
    return [Amplification(smoother.centres, spectrum1, spectrum2, ratio) for spectrum1, spectrum2, ratio in made]


def default_centres() -> Floats:
    """200 centre frequencies from 0.1 to 50 Hz, spaced logarithmically."""
    centres: Floats = _engine.default_centres()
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


def find_peak(
    frequency: Floats,
    values: Floats, fmin: float | None = None, fmax: float | None = None
) -> tuple[float, float] | None:
    """(f0, a0) of the curve's one peak within [fmin, fmax] (default: all of it), or None.

    The suite's one definition of a peak: the largest value inside the band, not at either end,
    with the curve below a0/sqrt(2) somewhere in [f0/4, f0) and somewhere in (f0, 4 f0].
    """
    frequency = np.asarray(frequency, dtype=np.float64)
    if not len(frequency):
        return None
    low = float(frequency[0]) if fmin is None else fmin
    high = float(frequency[-1]) if fmax is None else fmax
    return _engine.find_peak(frequency, values, low, high)


class Smoother:
    """Konno-Ohmachi smoothing at fixed centres, for many series of the same frequencies; it
    may be shared by threads. With keep_weights the weights are evaluated once, when it is
    made, and kept (8 bytes a centre and a frequency: 26 MB for 200 centres of a 32768-point
    transform), so that each call only sums; the results are the same bits either way."""

    def __init__(self, frequency: Floats, centres: Floats, bandwidth: float = 40.0, keep_weights: bool = False) -> None:
        self.frequency = np.asarray(frequency, dtype=np.float64)
        self.centres = np.asarray(centres, dtype=np.float64)
        self._smoother = _engine.Smoother(self.frequency, self.centres, bandwidth, keep_weights)

    def smooth(self, values: Floats) -> Floats:
        """values (one row per frequency, any columns) smoothed: one row per centre."""
        return self._smoother.smooth(np.ascontiguousarray(values, dtype=np.float64))

    def amplifications_side_by_side(self, moduli: Floats) -> list[tuple[Floats, Floats, Floats]]:
        """(spectrum1, spectrum2, ratio) of each pair of amplitude spectra side by side (rows x 6 a pair)."""
        return _engine.amplifications_side_by_side(self._smoother, np.ascontiguousarray(moduli, dtype=np.float64))


class LognormalStack:
    """Lognormal statistics of curves of one shape, added one at a time into running sums: the
    memory is that of one curve, however many are added."""

    def __init__(self, shape: tuple[int, ...]) -> None:
        self.shape = tuple(shape)
        self._stack = _engine.LognormalStack(int(np.prod(self.shape)))

    def add(self, curve: Floats) -> None:
        """Adds a curve; values that are not positive and finite are skipped (and counted)."""
        curve = np.asarray(curve, dtype=np.float64)
        if curve.shape != self.shape:
            raise ValueError(f"a curve of shape {curve.shape} in a stack of {self.shape}")
        self._stack.add(curve)

    @property
    def curves(self) -> int:
        return self._stack.curves

    @property
    def skipped(self) -> int:
        return self._stack.skipped

    def counts(self) -> npt.NDArray[np.int64]:
        return self._stack.counts().reshape(self.shape)

    def median(self) -> Floats:
        """exp(mean ln x), NaN where no value took part."""
        return self._stack.median().reshape(self.shape)

    def sigma_ln(self) -> Floats:
        """The standard deviation of ln x (n - 1), NaN where fewer than two values took part."""
        return self._stack.sigma_ln().reshape(self.shape)


def curve_peaks(frequency: Floats, curves: Floats, fmin: float, fmax: float) -> tuple[Floats, Floats]:
    """(f0, a0) of each row of curves (curves x frequencies) within [fmin, fmax], by the one
    definition of a peak the suite uses; NaN for a curve without one."""
    return _engine.curve_peaks(frequency, curves, fmin, fmax)


def lognormal_stack(curves: Floats) -> tuple[Floats, Floats, Floats]:
    """(median, sigma_ln, counts) over the rows of curves (curves x points): exp(mean ln x) and
    the standard deviation of ln x with n - 1 (NaN with fewer than two values); a value that is
    not a positive finite number takes no part at its point."""
    return _engine.lognormal_stack(curves)
