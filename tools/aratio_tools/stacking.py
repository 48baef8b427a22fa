"""aratio-stack: a site's amplification from many ratio tables.

    aratio-stack TABLE... -o OUT.csv [--smooth B] [--grid FMIN,FMAX,N]
                 [--plot FILE]

Each table (an ARatio.csv, one per event or per window of a noise record)
is smoothed with Konno-Ohmachi of bandwidth B at the frequencies of a
common logarithmic grid; at every grid frequency the smoothed values of the
tables are taken as lognormal: their median is the geometric mean, their
spread the standard deviation of the natural logarithms. The peak of the
median gives the site's resonance f0 and its amplification a0; the peaks of
the single tables give the spread of f0.
"""

from __future__ import annotations

import argparse
import dataclasses
import io
import math
import os
import sys
from collections.abc import Sequence
from typing import Any

import numpy as np

from aratio_tools.atomic_files import write_atomically
from aratio_tools.ratio_table import RatioTable, TableError, read_table

COMPONENTS = ("comp1", "comp2", "comp3")
COLOURS = ("tab:blue", "tab:orange", "tab:green")
DEFAULT_BANDWIDTH = 40.0
DEFAULT_GRID = (0.1, 50.0, 200)
PLOT_FORMATS = {".png": "png", ".svg": "svg", ".pdf": "pdf"}
# Every number of the outputs: six significant digits, as C's %g writes
# them. Far more than the four digits of the tables, and the same text for
# the same values on any machine, which a shortest round-trip form of the
# last bits of a sum would not promise.
NUMBER_FORMAT = "%.6g"
SUMMARY_HEADER = "component,f0_hz,a0,f0_median_hz,f0_sigma_ln,n"

# Weights are computed for a few grid frequencies at a time, about this many
# values each, so that the arrays stay in the processor's cache.
_WEIGHTS_PER_BLOCK = 1 << 16


class UsageError(ValueError):
    """A command line that asks for something impossible."""


def log_grid(fmin: float, fmax: float, count: int) -> np.ndarray:
    """count frequencies spaced evenly in logarithm, fmin and fmax exact."""
    if not (0 < fmin < fmax and math.isfinite(fmax)) or count < 2:
        raise ValueError("the grid needs 0 < FMIN < FMAX and N >= 2")
    grid = np.geomspace(fmin, fmax, count)
    grid[0], grid[-1] = fmin, fmax
    return grid


def smooth_on_grid(
    frequency: np.ndarray,
    ratios: np.ndarray,
    grid: np.ndarray,
    bandwidth: float,
) -> np.ndarray:
    """Konno-Ohmachi smoothing of each column of ratios at the grid.

    The value at fc is sum(W R) / sum(W) over the rows with f > 0 and a
    finite R, where W = [sin(b log10(f/fc)) / (b log10(f/fc))]^4 and
    W(fc, fc) = 1. It is NaN where fc lies outside the table's rows (its
    first frequency above 0 Hz to its last) or no row has a finite R.
    Returns shape (len(grid), columns).
    """
    return _smooth_alike(
        np.asarray(frequency, dtype=np.float64),
        [np.asarray(ratios, dtype=np.float64).reshape(len(frequency), -1)],
        np.asarray(grid, dtype=np.float64),
        bandwidth,
    )[0]


def smooth_tables(
    tables: Sequence[RatioTable], grid: np.ndarray, bandwidth: float
) -> np.ndarray:
    """Every table smoothed at the grid: shape (tables, grid, components).

    The tables of a stack mostly share their rows (the same sampling and
    length); those that do are smoothed together, with one evaluation of
    the window for all of them.
    """
    grid = np.asarray(grid, dtype=np.float64)
    result = np.full((len(tables), len(grid), len(COMPONENTS)), np.nan)
    alike: dict[bytes, list[int]] = {}
    for index, table in enumerate(tables):
        alike.setdefault(table.frequency.tobytes(), []).append(index)
    for indices in alike.values():
        smoothed = _smooth_alike(
            tables[indices[0]].frequency,
            [tables[index].ratios for index in indices],
            grid,
            bandwidth,
        )
        for index, values in zip(indices, smoothed):
            result[index] = values
    return result


def _smooth_alike(
    frequency: np.ndarray,
    tables: Sequence[np.ndarray],
    grid: np.ndarray,
    bandwidth: float,
) -> list[np.ndarray]:
    """smooth_on_grid of several tables of ratios at the same frequencies."""
    if not (bandwidth > 0 and math.isfinite(bandwidth)):
        raise ValueError("the bandwidth must be a positive number")
    width = tables[0].shape[1]
    results = [np.full((len(grid), width), np.nan) for _ in tables]
    rows = np.isfinite(frequency) & (frequency > 0)
    if not rows.any():
        return results
    # The sums do not depend on the order of the rows; sorted, the rows at
    # exactly a centre frequency are found by bisection.
    order = np.argsort(frequency[rows], kind="stable")
    f = frequency[rows][order]
    covered = np.flatnonzero((grid >= f[0]) & (grid <= f[-1]))
    if len(covered) == 0:
        return results

    # One product per block of centres gives every numerator and every
    # denominator of every table: the ratios (undefined ones as 0), then
    # the distinct patterns of defined ratios (usually one: all rows).
    numerators: list[np.ndarray] = []
    patterns: dict[bytes, int] = {}
    pattern_columns: list[np.ndarray] = []
    denominator_of: list[int] = []
    for values in tables:
        values = values[rows][order]
        finite = np.isfinite(values)
        numerators.append(np.where(finite, values, 0.0))
        for column in finite.T:
            key = np.packbits(column).tobytes()
            if key not in patterns:
                patterns[key] = len(pattern_columns)
                pattern_columns.append(column.astype(np.float64))
            denominator_of.append(patterns[key])
    terms = np.column_stack(numerators + pattern_columns)
    numerator_count = width * len(tables)
    denominators = numerator_count + np.array(denominator_of)

    # x = b log10(f) - b log10(fc): the window's argument. A row exactly at
    # fc gives x = 0 exactly (and there only), where W is 1.
    position = bandwidth * np.log10(f)
    centres = bandwidth * np.log10(grid[covered])
    at_centre_from = np.searchsorted(position, centres, side="left")
    at_centre_to = np.searchsorted(position, centres, side="right")
    block = max(1, _WEIGHTS_PER_BLOCK // len(f))
    sums = np.empty((len(covered), terms.shape[1]))
    for start in range(0, len(covered), block):
        stop = min(start + block, len(covered))
        x = position[None, :] - centres[start:stop, None]
        weights = np.sin(x)
        with np.errstate(invalid="ignore", divide="ignore"):
            np.divide(weights, x, out=weights)
        np.square(weights, out=weights)
        np.square(weights, out=weights)
        for line, centre in enumerate(range(start, stop)):
            weights[line, at_centre_from[centre]:at_centre_to[centre]] = 1.0
        sums[start:stop] = weights @ terms
    with np.errstate(invalid="ignore", divide="ignore"):
        smoothed = np.where(
            sums[:, denominators] > 0,
            sums[:, :numerator_count] / sums[:, denominators],
            np.nan,
        )
    for index, result in enumerate(results):
        result[covered] = smoothed[:, index * width:(index + 1) * width]
    return results


def contributing(smoothed: np.ndarray) -> np.ndarray:
    """Where a table takes part: a finite, positive smoothed value."""
    with np.errstate(invalid="ignore"):
        return np.isfinite(smoothed) & (smoothed > 0)


@dataclasses.dataclass(frozen=True)
class Statistics:
    """Lognormal statistics over the tables, each (grid, components).

    count:    the tables taking part;
    median:   exp of the mean of ln S (NaN when count is 0);
    sigma_ln: sample standard deviation of ln S (NaN when count < 2);
    minus1, plus1: median exp(-sigma_ln), median exp(+sigma_ln).
    """

    count: np.ndarray
    median: np.ndarray
    sigma_ln: np.ndarray
    minus1: np.ndarray
    plus1: np.ndarray


def lognormal_statistics(smoothed: np.ndarray) -> Statistics:
    """The statistics over axis 0 (the tables) of smoothed values."""
    taking_part = contributing(smoothed)
    count = taking_part.sum(axis=0)
    logarithm = np.log(np.where(taking_part, smoothed, 1.0))
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = np.where(taking_part, logarithm, 0.0).sum(axis=0) / count
        deviation = np.where(taking_part, logarithm - mean, 0.0)
        variance = (deviation**2).sum(axis=0) / (count - 1)
    mean = np.where(count > 0, mean, np.nan)
    sigma = np.where(count > 1, np.sqrt(variance), np.nan)
    return Statistics(
        count=count,
        median=np.exp(mean),
        sigma_ln=sigma,
        minus1=np.exp(mean - sigma),
        plus1=np.exp(mean + sigma),
    )


@dataclasses.dataclass(frozen=True)
class Peak:
    """The resonance of one component (NaN where undefined).

    f0, a0: the grid frequency and the value of the largest median;
    f0_median, f0_sigma_ln: the lognormal median and sigma of the tables'
    own peak frequencies; count: the tables that have a peak.
    """

    component: str
    f0: float
    a0: float
    f0_median: float
    f0_sigma_ln: float
    count: int


def table_peaks(grid: np.ndarray, smoothed: np.ndarray) -> np.ndarray:
    """Each table's peak frequency per component: (tables, components).

    The grid frequency of the table's largest smoothed value among those
    taking part (the lowest one on a tie); NaN where none takes part.
    """
    taking_part = contributing(smoothed)
    ranked = np.where(taking_part, smoothed, -np.inf)
    best = np.argmax(ranked, axis=1)
    return np.where(taking_part.any(axis=1), grid[best], np.nan)


def peak_summary(
    grid: np.ndarray, smoothed: np.ndarray, statistics: Statistics
) -> list[Peak]:
    peaks = table_peaks(grid, smoothed)
    spread = lognormal_statistics(peaks[:, None, :])
    result = []
    for column, name in enumerate(COMPONENTS):
        median = statistics.median[:, column]
        if np.isfinite(median).any():
            best = int(np.nanargmax(median))
            f0, a0 = float(grid[best]), float(median[best])
        else:
            f0 = a0 = math.nan
        result.append(
            Peak(
                component=name,
                f0=f0,
                a0=a0,
                f0_median=float(spread.median[0, column]),
                f0_sigma_ln=float(spread.sigma_ln[0, column]),
                count=int(spread.count[0, column]),
            )
        )
    return result


def _number(value: float) -> str:
    return NUMBER_FORMAT % value if math.isfinite(value) else ""


def stack_csv(grid: np.ndarray, statistics: Statistics) -> str:
    """The stack as CSV text: LF line ends, empty fields where undefined."""
    header = ["frequency(Hz)"]
    for name in COMPONENTS:
        header += [
            f"{name}_n",
            f"{name}_median",
            f"{name}_sigma_ln",
            f"{name}_minus1",
            f"{name}_plus1",
        ]
    lines = [",".join(header)]
    for row, frequency in enumerate(grid):
        fields = [_number(float(frequency))]
        for column in range(len(COMPONENTS)):
            fields.append(str(int(statistics.count[row, column])))
            fields += [
                _number(float(values[row, column]))
                for values in (
                    statistics.median,
                    statistics.sigma_ln,
                    statistics.minus1,
                    statistics.plus1,
                )
            ]
        lines.append(",".join(fields))
    return "\n".join(lines) + "\n"


def summary_csv(peaks: Sequence[Peak]) -> str:
    lines = [SUMMARY_HEADER]
    for peak in peaks:
        numbers = (peak.f0, peak.a0, peak.f0_median, peak.f0_sigma_ln)
        lines.append(
            ",".join([peak.component, *map(_number, numbers), str(peak.count)])
        )
    return "\n".join(lines) + "\n"


def figure(
    grid: np.ndarray,
    smoothed: np.ndarray,
    statistics: Statistics,
    peaks: Sequence[Peak],
    bandwidth: float,
    size: tuple[int, int] = (1350, 480),
) -> Any:
    """The matplotlib Figure: one panel per component, log-log."""
    # Without pyplot: no global state and no display needed.
    # matplotlib has no type hints: these names are typed Any.
    from matplotlib.backends.backend_agg import (  # type: ignore[import]
        FigureCanvasAgg,
    )
    from matplotlib.figure import Figure  # type: ignore[import]
    from matplotlib.ticker import (  # type: ignore[import]
        FuncFormatter,
        LogLocator,
        NullFormatter,
    )

    dpi = 100
    result = Figure(figsize=(size[0] / dpi, size[1] / dpi), dpi=dpi)
    FigureCanvasAgg(result)
    panels = result.subplots(1, len(COMPONENTS), sharex=True, sharey=True)
    taking_part = contributing(smoothed)
    tables = len(smoothed)
    plain = FuncFormatter(lambda value, _: f"{value:g}")
    anything = bool(taking_part.any())
    for column, (axes, name, colour, peak) in enumerate(
        zip(panels, COMPONENTS, COLOURS, peaks)
    ):
        for index in range(tables):
            axes.plot(
                grid,
                np.where(taking_part[index, :, column],
                         smoothed[index, :, column], np.nan),
                color="0.55", linewidth=0.6, alpha=0.6, zorder=1,
                label="single tables, smoothed" if index == 0 else None,
            )
        band = np.isfinite(statistics.plus1[:, column])
        axes.fill_between(
            grid, statistics.minus1[:, column], statistics.plus1[:, column],
            where=band, color=colour, alpha=0.25, linewidth=0, zorder=2,
            label="median \u00b11 \u03c3 (lognormal)",
        )
        axes.plot(
            grid, statistics.median[:, column], color=colour, linewidth=2.0,
            zorder=3, label="median (geometric mean)",
        )
        if math.isfinite(peak.f0):
            axes.axvline(peak.f0, color="black", linestyle="--",
                         linewidth=0.9, zorder=4)
            axes.plot(
                [peak.f0], [peak.a0], marker="o", color="black",
                markersize=5, linestyle="none", zorder=5,
                label=f"f0 = {peak.f0:.3g} Hz, a0 = {peak.a0:.3g}",
            )
        axes.set_title(f"{name}: {int(statistics.count[:, column].max())}"
                       f" of {tables} tables take part")
        axes.set_xlabel("Frequency (Hz)")
        axes.grid(True, which="both", linewidth=0.4, alpha=0.5)
        if anything:
            axes.set_xscale("log")
            axes.set_yscale("log")
            for axis in (axes.xaxis, axes.yaxis):
                axis.set_major_formatter(plain)
                axis.set_minor_locator(LogLocator(subs=(2.0, 5.0)))
                axis.set_minor_formatter(plain)
        else:
            axes.set_xscale("log")
            axes.xaxis.set_major_formatter(plain)
            axes.xaxis.set_minor_formatter(NullFormatter())
            axes.text(0.5, 0.5, "no table takes part", ha="center",
                      va="center", transform=axes.transAxes)
        if anything:
            axes.legend(loc="upper left", fontsize="small")
    panels[0].set_ylabel("Amplification (spectral ratio)")
    panels[0].set_xlim(grid[0], grid[-1])
    result.suptitle(
        f"Stack of {tables} tables, Konno-Ohmachi smoothing b = {bandwidth:g}"
    )
    result.tight_layout()
    return result


def render(figure_: Any, path: str) -> bytes:
    stream = io.BytesIO()
    figure_.savefig(stream, format=plot_format(path))
    return stream.getvalue()


def plot_format(path: str) -> str:
    extension = os.path.splitext(path)[1].lower()
    if extension not in PLOT_FORMATS:
        raise UsageError(
            f"{path}: the plot's format follows its extension, one of "
            + ", ".join(PLOT_FORMATS)
        )
    return PLOT_FORMATS[extension]


def _bandwidth(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (value > 0 and math.isfinite(value)):
        raise argparse.ArgumentTypeError(
            f"{text!r} is not a positive bandwidth (40 is common)"
        )
    return value


def _grid(text: str) -> tuple[float, float, int]:
    parts = text.split(",")
    try:
        if len(parts) != 3:
            raise ValueError
        fmin, fmax, count = float(parts[0]), float(parts[1]), int(parts[2])
        log_grid(fmin, fmax, count)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"{text!r} is not FMIN,FMAX,N with 0 < FMIN < FMAX (Hz) and "
            "a whole N >= 2"
        ) from None
    return fmin, fmax, count


def parser() -> argparse.ArgumentParser:
    result = argparse.ArgumentParser(
        prog="aratio-stack",
        description=(
            "Stack ARatio.csv tables (events, or windows of a noise "
            "record): smooth each one at a common frequency grid and "
            "write the lognormal median and spread of every component; "
            "print the peak summary on standard output."
        ),
    )
    result.add_argument("tables", nargs="+", metavar="TABLE",
                        help="ARatio.csv tables written by aratio")
    result.add_argument("-o", "--output", required=True, metavar="OUT.csv",
                        help="the stack, as CSV")
    result.add_argument(
        "--smooth", type=_bandwidth, default=DEFAULT_BANDWIDTH, metavar="B",
        help="Konno-Ohmachi bandwidth (default %(default)g)",
    )
    result.add_argument(
        "--grid", type=_grid, default=DEFAULT_GRID, metavar="FMIN,FMAX,N",
        help="N log-spaced frequencies from FMIN to FMAX Hz "
        "(default 0.1,50,200)",
    )
    result.add_argument("--plot", metavar="FILE",
                        help="draw the stack: PNG, SVG or PDF by extension")
    return result


def _check_outputs(tables: Sequence[str], outputs: Sequence[str]) -> None:
    """Refuse an output that cannot be written or is one of the inputs or
    the other output, before anything is written."""
    seen: list[str] = []
    for output in outputs:
        if os.path.isdir(output):
            raise UsageError(f"{output}: is a directory")
        directory = os.path.dirname(output) or "."
        if not os.path.isdir(directory):
            raise UsageError(f"{output}: no such directory: {directory}")
        for other in list(tables) + seen:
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


def main(argv: list[str] | None = None) -> int:
    arguments = parser().parse_args(argv)
    outputs = [arguments.output]
    try:
        if arguments.plot is not None:
            plot_format(arguments.plot)
            outputs.append(arguments.plot)
        _check_outputs(arguments.tables, outputs)
    except UsageError as error:
        parser().error(str(error))
    try:
        tables = [read_table(path) for path in arguments.tables]
    except (OSError, TableError) as error:
        print(f"aratio-stack: {error}", file=sys.stderr)
        return 2

    grid = log_grid(*arguments.grid)
    smoothed = smooth_tables(tables, grid, arguments.smooth)
    statistics = lognormal_statistics(smoothed)
    peaks = peak_summary(grid, smoothed, statistics)
    for path, values in zip(arguments.tables, smoothed):
        if not contributing(values).any():
            print(f"aratio-stack: {path}: takes part nowhere on the grid "
                  "(no positive smoothed ratio within its frequencies)",
                  file=sys.stderr)

    # Everything is made before anything is written: a failure to draw
    # leaves no table behind without its plot.
    picture = None
    if arguments.plot is not None:
        try:
            drawn = figure(grid, smoothed, statistics, peaks, arguments.smooth)
        except ImportError as missing:
            print(f"aratio-stack: the plot needs {missing.name}; on Debian: "
                  "apt-get install python3-matplotlib", file=sys.stderr)
            return 2
        picture = render(drawn, arguments.plot)
    try:
        write_atomically(arguments.output, stack_csv(grid, statistics))
        if picture is not None:
            write_atomically(arguments.plot, picture)
    except OSError as error:
        print(f"aratio-stack: {error}", file=sys.stderr)
        return 2
    sys.stdout.write(summary_csv(peaks))
    return 0
