"""aratio-stack: a site's amplification from many pairs.

    aratio-stack FILE... -o OUT.csv [--smooth B] [--grid FMIN,FMAX,N]
                 [--fmin F] [--fmax F] [--plot FILE]

Each FILE is a pair's amplification.csv (written by aratio-batch: both records' smoothed
spectra and their ratio) or an ARatio.csv table. Of an amplification file the ratio columns
are stacked at the file's own frequencies, which every file of the stack shares. A ratio
table is smoothed with the engine's Konno-Ohmachi of bandwidth B at a common logarithmic
grid; that is a smoothed ratio of raw spectra, biased upward for records that are not
coherent, and the command says so on standard error. At every frequency the values are
taken as lognormal: their median is the geometric mean, their spread the standard
deviation of the natural logarithms. The peak of the median (the engine's one definition of
a peak, within [FMIN, FMAX]) gives the site's resonance f0 and its amplification a0; the
peaks of the single files give the spread of f0.

The files are read one at a time, each from its first line (a file of neither kind is
refused there) and added to running sums: the memory does not grow with their number.
"""

from __future__ import annotations

import argparse
import dataclasses
import io
import math
import os
import sys
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np

from aratio_tools import option_values
from aratio_tools.amplification_file import (
    MAX_LINE,
    AmplificationError,
    AmplificationTable,
    is_header,
    read_amplification_stream,
)
from aratio_tools.arrays import Floats, Mask
from aratio_tools.atomic_files import write_output
from aratio_tools.ratio_csv import HEADER as TABLE_HEADER
from aratio_tools.ratio_csv import RECORD_WIDTH, RatioTable, TableError, parse_table

if TYPE_CHECKING:
    import numpy.typing as npt

TABLE_COMPONENTS = ("comp1", "comp2", "comp3")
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
# The single curves a plot draws behind the median: enough to show the spread, and a plot of
# ten thousand files holds no more than these.
PLOTTED_CURVES = 100
# The longest ARatio.csv aratio writes: 16385 records after the header.
_MAX_TABLE_BYTES = len(TABLE_HEADER) + 2 + 16385 * RECORD_WIDTH
BIAS_WARNING = (
    "aratio-stack: warning: {count} ARatio.csv table(s) stacked: their smoothed ratios of raw spectra "
    "are biased upward where the two records are not coherent (ambient noise, two stations, two "
    "windows); stack the pairs' amplification.csv files (the ratio of smoothed spectra) instead"
)


class UsageError(ValueError):
    """A command line that asks for something impossible."""


class InputError(ValueError):
    """An input that cannot be stacked; the message names the file."""


def log_grid(fmin: float, fmax: float, count: int) -> Floats:
    """count frequencies spaced evenly in logarithm, fmin and fmax exact."""
    if not (0 < fmin < fmax and math.isfinite(fmax)) or count < 2:
        raise ValueError("the grid needs 0 < FMIN < FMAX and N >= 2")
    grid = np.geomspace(fmin, fmax, count)
    grid[0], grid[-1] = fmin, fmax
    return grid


def read_input(path: str) -> RatioTable | AmplificationTable:
    """A ratio table or an amplification file, told apart by the first line, which is read
    first and bounded: anything else is refused before more of it is read."""
    try:
        with open(path, "rb") as stream:
            first = stream.readline(MAX_LINE + 1)
            if is_header(first.rstrip(b"\r\n")):
                if not first.endswith(b"\n"):
                    raise InputError(f"{path}: line 1: longer than {MAX_LINE} characters or cut short")
                return read_amplification_stream(stream, first[:-1].rstrip(b"\r"))
            if first.rstrip(b"\r\n") == TABLE_HEADER:
                rest = stream.read(_MAX_TABLE_BYTES - len(first) + 1)
                if len(first) + len(rest) > _MAX_TABLE_BYTES:
                    raise InputError(
                        f"{path}: incomplete table: more than the 16385 data rows of the longest table aratio writes"
                    )
                return parse_table(first + rest)
    except (AmplificationError, TableError) as error:
        raise InputError(f"{path}: {error}") from None
    raise InputError(
        f"{path}: neither an amplification file (first line frequency(Hz),spectrum1_...) nor an "
        "ARatio.csv table (first line ' frequency(Hz),comp1, comp2, comp3')"
    )


def contributing(values: Floats) -> Mask:
    """Where a curve takes part: a finite, positive value."""
    with np.errstate(invalid="ignore"):
        return np.isfinite(values) & (values > 0)


@dataclasses.dataclass(frozen=True)
class Statistics:
    """Lognormal statistics over the curves, each (frequencies, components).

    count:    the curves taking part;
    median:   exp of the mean of ln S (NaN when count is 0);
    sigma_ln: sample standard deviation of ln S (NaN when count < 2);
    minus1, plus1: median exp(-sigma_ln), median exp(+sigma_ln).
    """

    count: npt.NDArray[np.int64]
    median: Floats
    sigma_ln: Floats
    minus1: Floats
    plus1: Floats


@dataclasses.dataclass(frozen=True)
class Peak:
    """The resonance of one component (NaN where there is none).

    f0, a0: the peak of the median; f0_median, f0_sigma_ln: the lognormal median and sigma of
    the single curves' own peaks; count: the curves that have a peak.
    """

    component: str
    f0: float
    a0: float
    f0_median: float
    f0_sigma_ln: float
    count: int


class Stacker:
    """Curves added one at a time into the engine's running sums, with each one's peaks."""

    def __init__(self, frequency: Floats, components: tuple[str, str, str], fmin: float, fmax: float) -> None:
        from aratio_tools.engine import LognormalStack

        self.frequency = frequency
        self.components = components
        self.fmin, self.fmax = fmin, fmax
        self.stack = LognormalStack((len(frequency), len(components)))
        self.peak_stack = LognormalStack((len(components),))
        self.kept: list[Floats] = []  # the first curves, for a plot

    def add(self, curve: Floats) -> bool:
        """Adds a curve (frequencies x components); False where it takes part nowhere."""
        from aratio_tools.engine import find_peak

        self.stack.add(curve)
        peaks = [find_peak(self.frequency, curve[:, column], self.fmin, self.fmax) for column in range(curve.shape[1])]
        self.peak_stack.add(np.array([math.nan if p is None else p[0] for p in peaks]))
        if len(self.kept) < PLOTTED_CURVES:
            self.kept.append(curve)
        return bool(contributing(curve).any())

    def statistics(self) -> Statistics:
        median = self.stack.median()
        sigma = self.stack.sigma_ln()
        return Statistics(self.stack.counts(), median, sigma, median * np.exp(-sigma), median * np.exp(sigma))

    def peaks(self, statistics: Statistics) -> list[Peak]:
        from aratio_tools.engine import find_peak

        spread_median = self.peak_stack.median()
        spread_sigma = self.peak_stack.sigma_ln()
        counts = self.peak_stack.counts()
        result = []
        for column, name in enumerate(self.components):
            peak = find_peak(self.frequency, statistics.median[:, column], self.fmin, self.fmax)
            f0, a0 = (math.nan, math.nan) if peak is None else peak
            result.append(Peak(name, f0, a0, float(spread_median[column]), float(spread_sigma[column]), int(counts[column])))
        return result


class StackInputs:
    """What the command stacks: amplification files at their own frequencies, or ratio tables
    smoothed at the grid (one kind in one stack)."""

    def __init__(
        self, grid: Floats, bandwidth: float, fmin: float | None, fmax: float | None,
        names: tuple[str, str, str] | None = None,
    ) -> None:
        self.grid = grid
        self.names = names  # of an ARatio.csv table's components (comp1 to comp3 where None)
        self.bandwidth = bandwidth
        self.fmin, self.fmax = fmin, fmax
        self.stacker: Stacker | None = None
        self.kind: type | None = None
        self.ratio_tables = 0
        self.nowhere: list[int] = []
        self._smoother: Any = None
        self._first = ""

    def add(self, index: int, path: str, item: RatioTable | AmplificationTable) -> None:
        if self.kind is not None and type(item) is not self.kind:
            raise InputError(
                f"{path}: an {'amplification file' if isinstance(item, AmplificationTable) else 'ARatio.csv table'} "
                f"in a stack of {'amplification files' if self.kind is AmplificationTable else 'ARatio.csv tables'} "
                f"(from {self._first}); stack one kind at a time"
            )
        if isinstance(item, AmplificationTable):
            frequency, curve, components = item.frequency, item.ratio, item.components
        else:
            self.ratio_tables += 1
            curve = self._smooth(item)
            frequency, components = self.grid, self.names or TABLE_COMPONENTS
        if self.stacker is None:
            self.kind, self._first = type(item), path
            low = float(frequency[0]) if self.fmin is None else self.fmin
            high = float(frequency[-1]) if self.fmax is None else self.fmax
            self.stacker = Stacker(frequency, components, low, high)
        elif not np.array_equal(frequency, self.stacker.frequency):
            raise InputError(f"{path}: its frequencies differ from those of {self._first}; the files of a stack share them")
        elif components != self.stacker.components:
            raise InputError(f"{path}: its components {','.join(components)} differ from those of {self._first}")
        if not self.stacker.add(curve):
            self.nowhere.append(index)

    def _smooth(self, table: RatioTable) -> Floats:
        from aratio_tools.engine import Smoother

        # Tables of one survey share their frequencies: the smoother's weights serve them all.
        if self._smoother is None or not np.array_equal(self._smoother.frequency, table.frequency):
            self._smoother = Smoother(table.frequency, self.grid, self.bandwidth)
        smoothed: Floats = self._smoother.smooth(table.ratios)
        return smoothed


def stack_paths(paths: Sequence[str], inputs: StackInputs) -> None:
    """Reads and stacks every file in turn; InputError (naming the file) for one that cannot be."""
    for index, path in enumerate(paths):
        try:
            item = read_input(path)
        except OSError as error:
            raise InputError(f"{path}: {error.strerror or error}") from None
        inputs.add(index, path, item)


def _number(value: float) -> str:
    return NUMBER_FORMAT % value if math.isfinite(value) else ""


def stack_csv(grid: Floats, statistics: Statistics, components: Sequence[str] = TABLE_COMPONENTS) -> str:
    """The stack as CSV text: LF line ends, empty fields where undefined."""
    header = ["frequency(Hz)"]
    for name in components:
        header += [f"{name}_n", f"{name}_median", f"{name}_sigma_ln", f"{name}_minus1", f"{name}_plus1"]
    lines = [",".join(header)]
    for row, frequency in enumerate(grid):
        fields = [_number(float(frequency))]
        for column in range(len(components)):
            fields.append(str(int(statistics.count[row, column])))
            fields += [
                _number(float(values[row, column]))
                for values in (statistics.median, statistics.sigma_ln, statistics.minus1, statistics.plus1)
            ]
        lines.append(",".join(fields))
    return "\n".join(lines) + "\n"


def summary_csv(peaks: Sequence[Peak]) -> str:
    lines = [SUMMARY_HEADER]
    for peak in peaks:
        numbers = (peak.f0, peak.a0, peak.f0_median, peak.f0_sigma_ln)
        lines.append(",".join([peak.component, *map(_number, numbers), str(peak.count)]))
    return "\n".join(lines) + "\n"


def figure(
    grid: Floats,
    curves: Sequence[Floats],
    statistics: Statistics,
    peaks: Sequence[Peak],
    title: str,
    tables: int,
    size: tuple[int, int] = (1350, 560),
    ylabel: str = "Amplification (dimensionless)",
) -> Any:
    """The matplotlib Figure: one panel per component, log-log, with the first curves drawn
    behind the median (at most PLOTTED_CURVES of the `tables` stacked), the median's peak in the
    panel's title ("no peak" where the engine finds none) and one legend beneath the panels.

    The amplification axis follows the median and its +-1 sigma band: a single curve's spike runs
    off it rather than squeezing the median into a corner.
    """
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    from aratio_tools.figure_style import (
        LABEL,
        LEGEND,
        TEXT,
        TITLE,
        new_figure,
        peak_label,
        plain_log_ticks,
        style_axes,
        y_limits,
    )

    result = new_figure(size)
    components = [peak.component for peak in peaks]
    panels = result.subplots(1, len(components), sharex=True, sharey=True)
    smoothed = np.array(curves) if len(curves) else np.full((0, len(grid), len(components)), np.nan)
    taking_part = contributing(smoothed)
    anything = bool(contributing(statistics.median).any())
    followed = []
    for column, (axes, name, colour, peak) in enumerate(zip(panels, components, COLOURS, peaks)):
        for index in range(len(smoothed)):
            axes.plot(grid, np.where(taking_part[index, :, column], smoothed[index, :, column], np.nan),
                      color="0.6", linewidth=0.6, alpha=0.6, zorder=1)
        band = np.isfinite(statistics.plus1[:, column])
        axes.fill_between(grid, statistics.minus1[:, column], statistics.plus1[:, column], where=band,
                          color=colour, alpha=0.25, linewidth=0, zorder=2)
        axes.plot(grid, statistics.median[:, column], color=colour, linewidth=2.2, zorder=3)
        if math.isfinite(peak.f0):
            axes.axvline(peak.f0, color="black", linestyle="--", linewidth=1.0, zorder=4)
            axes.plot([peak.f0], [peak.a0], marker="o", color="black", markersize=6, linestyle="none", zorder=5)
        found = (peak.f0, peak.a0) if math.isfinite(peak.f0) else None
        axes.set_title(f"{peak_label(name, found)}\n{int(statistics.count[:, column].max())} of {tables} curves take part",
                       fontsize=TITLE)
        axes.set_xlabel("Frequency (Hz)", fontsize=LABEL)
        for values in (statistics.minus1, statistics.plus1, statistics.median):
            followed.append((grid, values[:, column]))
        axes.set_xscale("log")
        if anything:
            axes.set_yscale("log")
        else:
            axes.text(0.5, 0.5, "no curve takes part", ha="center", va="center", transform=axes.transAxes,
                      fontsize=TEXT)
        style_axes(axes)
    panels[0].set_xlim(grid[0], grid[-1])
    plain_log_ticks(panels[0].xaxis, float(grid[0]), float(grid[-1]))
    limits = y_limits(followed, float(grid[0]), float(grid[-1]), True) if anything else None
    if limits is not None:
        panels[0].set_ylim(*limits)
        plain_log_ticks(panels[0].yaxis, *limits)
    panels[0].set_ylabel(ylabel, fontsize=LABEL)
    # One legend for the three panels, beneath them: in neutral colours, each panel's in its own.
    handles = [
        Line2D([], [], color="0.6", linewidth=1.0, label="single curves"),
        Line2D([], [], color="0.2", linewidth=2.2, label="median (geometric mean)"),
        Patch(color="0.2", alpha=0.25, linewidth=0, label="median \u00b11 \u03c3 (lognormal)"),
        Line2D([], [], color="black", linestyle="--", marker="o", markersize=6, linewidth=1.0,
               label="f0, A0: the median's peak"),
    ]
    result.legend(handles=handles, loc="lower center", ncol=len(handles), fontsize=LEGEND, frameon=False)
    result.suptitle(title, fontsize=TITLE)
    result.tight_layout(rect=(0.0, 0.07, 1.0, 1.0))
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
            "Stack pairs' amplification.csv files (the ratio of smoothed spectra, as aratio-batch "
            "writes them beside each ARatio.csv) or ARatio.csv tables (smoothed at a common grid; "
            "biased upward for records that are not coherent: a warning says so) and write the "
            "lognormal median and spread of every component; print the peak summary on standard "
            "output. The files are read one at a time: memory does not grow with their number."
        ),
    )
    result.add_argument("tables", nargs="+", metavar="FILE",
                        help="amplification.csv files, or ARatio.csv tables written by aratio")
    result.add_argument("-o", "--output", required=True, metavar="OUT.csv",
                        help="the stack, as CSV")
    result.add_argument(
        "--smooth", type=option_values.bandwidth, default=DEFAULT_BANDWIDTH, metavar="B",
        help="Konno-Ohmachi bandwidth for ARatio.csv tables (default %(default)g)",
    )
    result.add_argument(
        "--grid", type=_grid, default=None, metavar="FMIN,FMAX,N",
        help="N log-spaced frequencies from FMIN to FMAX Hz at which ARatio.csv tables are "
        "smoothed (default 0.1,50,200); amplification files keep their own frequencies",
    )
    result.add_argument("--fmin", type=option_values.frequency, metavar="F",
                        help="the peaks are looked for from F Hz (default: the lowest frequency)")
    result.add_argument("--fmax", type=option_values.frequency, metavar="F",
                        help="the peaks are looked for up to F Hz (default: the highest frequency)")
    result.add_argument("--plot", metavar="FILE",
                        help="draw the stack: PNG, SVG or PDF by extension")
    result.add_argument(
        "--names", type=option_values.names, metavar="A,B,C",
        help="what the components of ARatio.csv tables are (such as NS,EW,UD), for the headers, the summary "
        "and the plot (default: comp1,comp2,comp3); amplification files name their own",
    )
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
        if arguments.fmin is not None and arguments.fmax is not None and not arguments.fmin < arguments.fmax:
            raise UsageError("--fmin must be below --fmax")
    except UsageError as error:
        parser().error(str(error))
    inputs = StackInputs(log_grid(*(arguments.grid or DEFAULT_GRID)), arguments.smooth, arguments.fmin, arguments.fmax,
                         arguments.names)
    try:
        stack_paths(arguments.tables, inputs)
        if inputs.kind is AmplificationTable and arguments.grid is not None:
            raise InputError(
                f"{arguments.tables[0]}: amplification files are stacked at their own frequencies; "
                "--grid is for ARatio.csv tables"
            )
        if inputs.kind is AmplificationTable and arguments.names is not None:
            raise InputError(
                f"{arguments.tables[0]}: amplification files name their components themselves; "
                "--names is for ARatio.csv tables"
            )
    except InputError as error:
        print(f"aratio-stack: {error}", file=sys.stderr)
        return 2
    stacker = inputs.stacker
    assert stacker is not None  # at least one file, each added or refused
    if inputs.ratio_tables:
        print(BIAS_WARNING.format(count=inputs.ratio_tables), file=sys.stderr)
    for index in inputs.nowhere:
        print(f"aratio-stack: {arguments.tables[index]}: takes part nowhere (no positive finite ratio "
              "at the stack's frequencies)", file=sys.stderr)
    if stacker.stack.skipped:
        print(f"aratio-stack: {stacker.stack.skipped} value(s) left out of the stack: a ratio that is not a positive "
              "finite number (NaN where a spectrum is zero) has no logarithm", file=sys.stderr)
    statistics = stacker.statistics()
    peaks = stacker.peaks(statistics)

    # Everything is made before anything is written: a failure to draw
    # leaves no table behind without its plot.
    picture = None
    if arguments.plot is not None:
        what = ("amplifications (ratios of smoothed spectra)" if inputs.kind is AmplificationTable
                else f"ARatio.csv tables, Konno-Ohmachi smoothing b = {arguments.smooth:g}")
        try:
            drawn = figure(stacker.frequency, stacker.kept, statistics, peaks,
                           f"Stack of {stacker.stack.curves} {what}", stacker.stack.curves,
                           ylabel=("Amplification (dimensionless)" if inputs.kind is AmplificationTable
                                   else "Smoothed spectral ratio (dimensionless)"))
        except ImportError as missing:
            print(f"aratio-stack: the plot needs {missing.name}; on Debian: "
                  "apt-get install python3-matplotlib", file=sys.stderr)
            return 2
        picture = render(drawn, arguments.plot)
    try:
        write_output(arguments.output, stack_csv(stacker.frequency, statistics, stacker.components))
        if picture is not None:
            write_output(arguments.plot, picture)
    except OSError as error:
        print(f"aratio-stack: {error}", file=sys.stderr)
        return 2
    sys.stdout.write(summary_csv(peaks))
    return 0
