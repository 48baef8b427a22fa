"""aratio-hv: the single-station H/V of an ambient-noise recording, with its criteria.

    aratio-hv RECORDING... -o OUT.csv [--window S | --length N] [--overlap P]
              [--start T] [--duration S] [--taper F] [--bandwidth B]
              [--fmin F] [--fmax F] [--points N] [--horizontal HOW]
              [--sta-lta STA,LTA,MIN,MAX] [--reject-peaks N]
              [--azimuths STEP [--azimuths-out FILE]] [--windows-out FILE]
              [--plot OUT.png]

The computation is aratio_tools.hv (aratio_tools.hv_ratio); this module reads the command
line and the recording, checks the outputs, and writes them only once everything is made: a
refusal (status 2, "aratio-hv: ..." on standard error) writes nothing.
"""

from __future__ import annotations

import argparse
import math
import os
import sys
from collections.abc import Callable, Sequence

from typing import TYPE_CHECKING

from aratio_tools import option_values
from aratio_tools.atomic_files import write_output
from aratio_tools.hv_settings import (
    DEFAULT_BANDWIDTH,
    DEFAULT_FMAX,
    DEFAULT_FMIN,
    DEFAULT_HORIZONTAL,
    DEFAULT_POINTS,
    DEFAULT_TAPER,
    DEFAULT_WINDOW,
    HvError,
    StaLta,
    parse_horizontal,
)

if TYPE_CHECKING:
    from aratio_tools.engine import Recording

# The computation (numpy and the compiled engine) is loaded once the command line is read:
# --help and a wrong command line need neither.

PROGRAM = "aratio-hv"
PLOT_FORMATS = {".png": "png", ".svg": "svg", ".pdf": "pdf"}


class UsageError(ValueError):
    """A command line that asks for something impossible."""


def read_recordings(paths: Sequence[str], *, format_: str | None = None, channels: str | None = None,
                    components: str | None = None, start: str | None = None,
                    duration: float | None = None) -> tuple[Recording, bool]:
    """The recording named on the command line, and whether --start and --duration were
    applied in reading it.

    One file that starts as a waveform text file is read as aratio reads it (the part in use
    is then cut by the computation); anything else as aratio-convert reads it, in the field's
    formats, with the converter's selection of channels and its window (only the window's
    samples are decoded). Raises ConversionError or RunError with the file and the reason.
    """
    from aratio_tools import engine, records

    if len(paths) == 1 and format_ is None and channels is None and components is None and \
            records.is_waveform_text(paths[0]):
        return engine.read_waveform(paths[0]), False
    recording = engine.read_recording(list(paths), format=format_, channels=channels, components=components,
                                      start=start, duration=duration)
    return recording, True


def _positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number above 0")
    return value


def _number(
    low: float, high: float, meaning: str, *, low_open: bool = False, high_open: bool = False
) -> Callable[[str], float]:
    def read(text: str) -> float:
        try:
            value = float(text)
        except ValueError:
            value = math.nan
        inside = math.isfinite(value) and (value > low if low_open else value >= low) and (
            value < high if high_open else value <= high)
        if not inside:
            raise argparse.ArgumentTypeError(f"{text!r} is not {meaning}")
        return value

    return read


def _horizontal(text: str) -> str:
    try:
        parse_horizontal(text)
    except HvError as error:
        raise argparse.ArgumentTypeError(str(error)) from None
    return text


def _sta_lta(text: str) -> StaLta:
    parts = text.split(",")
    try:
        if len(parts) != 4:
            raise ValueError
        numbers = [float(p) for p in parts]
        return StaLta(*numbers)
    except (ValueError, HvError):
        raise argparse.ArgumentTypeError(
            f"{text!r} is not STA,LTA,MIN,MAX with 0 < STA < LTA (s) and 0 <= MIN < MAX (e.g. 1,30,0.2,2.5)"
        ) from None


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROGRAM,
        description=(
            "The horizontal-to-vertical spectral ratio (H/V) of an ambient-noise recording: windows, "
            "Konno-Ohmachi smoothing, lognormal statistics, f0 and A0, and the reliability and clarity "
            "criteria practitioners report. Writes the median curve to OUT.csv and the report on "
            "standard output."
        ),
    )
    p.add_argument("recording", nargs="+", metavar="RECORDING", help="the recording (three components)")
    p.add_argument("-o", "--output", required=True, metavar="OUT.csv",
                   help="the curve: frequency(Hz),median,sigma_ln,minus1,plus1")
    p.add_argument("--format", choices=("mseed", "sac", "knet", "saf", "peer"),
                   help="read every input in this format (default: recognised from the content)")
    p.add_argument("--channels", metavar="PATTERNS",
                   help="keep the channels matching NET.STA.LOC.CHA patterns, as aratio-convert does")
    p.add_argument("--components", metavar="NS,EW,UD",
                   help="the inputs or channels for NS, EW and UD, as aratio-convert takes them")
    size = p.add_mutually_exclusive_group()
    size.add_argument("--window", type=_number(0, math.inf, "a number of seconds above 0", low_open=True),
                      metavar="SECONDS", help=f"window length in seconds (default {DEFAULT_WINDOW:g})")
    size.add_argument("--length", type=_positive_int, metavar="N", help="window length in samples (at most 32768)")
    p.add_argument("--overlap", type=_number(0, 100, "a percentage from 0 up to 100 (excluded)", high_open=True),
                   default=0.0, metavar="PERCENT", help="overlap of the windows (default 0)")
    p.add_argument("--start", metavar="T",
                   help="the first sample in use: seconds after the recording's first, or a UTC time in ISO 8601")
    p.add_argument("--duration", type=_number(0, math.inf, "a number of seconds above 0", low_open=True),
                   metavar="SECONDS", help="how much of the recording to use (default: up to its end)")
    p.add_argument("--taper", type=_number(0, 1, "a fraction from 0 to 1"), default=DEFAULT_TAPER, metavar="F",
                   help=f"the fraction of each window tapered (Tukey), F/2 at each end (default {DEFAULT_TAPER:g})")
    p.add_argument("--bandwidth", type=option_values.bandwidth, default=DEFAULT_BANDWIDTH, metavar="B",
                   help=f"Konno-Ohmachi bandwidth (default {DEFAULT_BANDWIDTH:g})")
    p.add_argument("--fmin", type=_number(0, math.inf, "a frequency above 0 Hz", low_open=True),
                   default=DEFAULT_FMIN, metavar="F", help=f"lowest centre frequency, Hz (default {DEFAULT_FMIN:g})")
    p.add_argument("--fmax", type=_number(0, math.inf, "a frequency above 0 Hz", low_open=True),
                   default=DEFAULT_FMAX, metavar="F", help=f"highest centre frequency, Hz (default {DEFAULT_FMAX:g})")
    p.add_argument("--points", type=_positive_int, default=DEFAULT_POINTS, metavar="N",
                   help=f"centre frequencies, spaced logarithmically (default {DEFAULT_POINTS})")
    p.add_argument("--horizontal", type=_horizontal, default=DEFAULT_HORIZONTAL, metavar="HOW",
                   help="how NS and EW combine: quadratic, geometric, arithmetic, total or azimuth:DEG "
                   f"(default {DEFAULT_HORIZONTAL})")
    p.add_argument("--sta-lta", type=_sta_lta, metavar="STA,LTA,MIN,MAX",
                   help="reject the windows where STA/LTA of a component leaves [MIN, MAX] (e.g. 1,30,0.2,2.5)")
    p.add_argument("--reject-peaks", type=_number(0, math.inf, "a positive number of sigmas", low_open=True),
                   metavar="N", help="reject, iterating, the windows whose peak lies beyond N sigma (2 is usual)")
    p.add_argument("--azimuths", type=_number(0, 180, "a step from above 0 to 180 degrees", low_open=True),
                   metavar="STEP", help="H/V with the horizontals rotated every STEP degrees from 0 to 180")
    p.add_argument("--azimuths-out", metavar="FILE", help="the curves of --azimuths, as CSV")
    p.add_argument("--windows-out", metavar="FILE", help="every window's curve and status, as CSV")
    p.add_argument("--plot", metavar="OUT.png", help="draw the H/V: PNG, SVG or PDF by extension")
    return p


def _check_outputs(inputs: Sequence[str], outputs: Sequence[str]) -> None:
    """Refuse an output that cannot be written or is an input or another output, before
    anything is written."""
    seen: list[str] = []
    for output in outputs:
        if os.path.isdir(output):
            raise UsageError(f"{output}: is a directory")
        directory = os.path.dirname(output) or "."
        if not os.path.isdir(directory):
            raise UsageError(f"{output}: no such directory: {directory}")
        for other in list(inputs) + seen:
            if _same_file(output, other):
                what = "another output" if other in seen else "an input"
                raise UsageError(f"{output}: the output names {what}")
        seen.append(output)


def _same_file(first: str, second: str) -> bool:
    if os.path.realpath(first) == os.path.realpath(second):
        return True
    try:
        return os.path.samefile(first, second)
    except OSError:
        return False


def _plot_format(path: str) -> str:
    extension = os.path.splitext(path)[1].lower()
    if extension not in PLOT_FORMATS:
        raise UsageError(f"{path}: the plot's format follows its extension, one of " + ", ".join(PLOT_FORMATS))
    return PLOT_FORMATS[extension]


def main(argv: list[str] | None = None) -> int:
    p = parser()
    a = p.parse_args(argv)
    outputs = [a.output]
    try:
        if a.azimuths_out is not None and a.azimuths is None:
            raise UsageError("--azimuths-out needs --azimuths STEP")
        for extra in (a.windows_out, a.azimuths_out):
            if extra is not None:
                outputs.append(extra)
        plot_format = None
        if a.plot is not None:
            plot_format = _plot_format(a.plot)
            outputs.append(a.plot)
        _check_outputs(a.recording, outputs)
    except UsageError as error:
        p.error(str(error))

    try:
        from aratio_tools import engine
        from aratio_tools.hv_ratio import hv
    except ImportError as missing:
        # Without the compiled module, "from aratio_tools import _engine" fails as an
        # ImportError naming the package; anything else missing is the launcher's to report.
        if missing.name not in ("aratio_tools", "aratio_tools._engine") or "_engine" not in str(missing):
            raise
        print(f"{PROGRAM}: the compiled engine aratio_tools._engine is not built beside this package; build it "
              "(apt-get install pybind11-dev python3-dev, then cmake --build) and run the command it stages "
              "(build/tools/python/aratio-hv) or the installed one", file=sys.stderr)
        return 2
    try:
        recording, cut = read_recordings(a.recording, format_=a.format, channels=a.channels,
                                         components=a.components, start=a.start, duration=a.duration)
    except (engine.ConversionError, engine.RunError, OSError) as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 2
    try:
        result = hv(recording, length=a.length, window=a.window, overlap=a.overlap,
                    start=None if cut else a.start, duration=None if cut else a.duration, taper=a.taper,
                    bandwidth=a.bandwidth, fmin=a.fmin, fmax=a.fmax,
                    points=a.points, horizontal=a.horizontal, sta_lta=a.sta_lta, reject_peaks=a.reject_peaks,
                    azimuths=a.azimuths)
    except HvError as error:
        print(f"{PROGRAM}: {a.recording[0]}: {error}", file=sys.stderr)
        return 2

    # Everything is made before anything is written: a failure to draw leaves no curve
    # behind without its picture.
    files: list[tuple[str, str | bytes]] = [(a.output, result.csv_text())]
    if a.windows_out is not None:
        files.append((a.windows_out, result.windows_csv_text()))
    if a.azimuths_out is not None:
        files.append((a.azimuths_out, result.azimuths_csv_text()))
    if a.plot is not None and plot_format is not None:
        try:
            from aratio_tools import hv_plot

            files.append((a.plot, hv_plot.render(result.figure(), plot_format)))
        except ImportError as missing:
            print(f"{PROGRAM}: the plot needs {missing.name}; on Debian: apt-get install python3-matplotlib",
                  file=sys.stderr)
            return 2
    try:
        for path, data in files:
            write_output(path, data)
    except OSError as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 2
    sys.stdout.write(result.report())
    return 0
