"""aratio-plot: draw a pair's amplification, or the three spectral ratios of an ARatio.csv table.

    aratio-plot [FILE] [-o ratio.png] [--smooth 40] [--csv smoothed.csv] [--spectra]
                [--raw | --no-raw] [--names NS,EW,UD] [--fmin F] [--fmax F] [--ymin Y] [--ymax Y]
                [--linear] [--title TEXT] [--size 1200x800]

FILE is an amplification.csv (aratio-batch writes one per pair: the ratio of the two records'
smoothed spectra, drawn as it is, with --spectra the two smoothed spectra beneath it) or an
ARatio.csv table (its raw ratios, and with --smooth B the engine's Konno-Ohmachi smoothing of
them at log-spaced frequencies, drawn over the raw ones). Each smoothed curve's peak, as the
engine defines one, is marked and given in the legend, or the legend says "no peak".
The frequency axis spans the band the record resolves, from ten cycles in it (10/T) up to
the Nyquist frequency; the ratio axis follows the smoothed curves, not the raw spikes."""

from __future__ import annotations

import argparse
import io
import math
import os
import sys
from typing import Any

import numpy as np

from aratio_tools import option_values
from aratio_tools.arrays import Floats, Mask
from aratio_tools.atomic_files import write_output
from aratio_tools.figure_style import (
    LABEL,
    TEXT,
    TITLE,
    legend_outside,
    new_figure,
    peak_label,
    plain_log_ticks,
    style_axes,
    y_limits,
)
from aratio_tools.amplification_file import AmplificationTable
from aratio_tools.ratio_csv import RatioTable

FORMATS = {".png": "png", ".svg": "svg", ".pdf": "pdf"}
COMPONENTS = ("comp1", "comp2", "comp3")
# Curves that coincide (the two horizontal components of a symmetric site often do) must stay
# apart to the eye: each component has its colour, its dash pattern and its marker, and the
# markers of the three are staggered along the curve so that none hides another.
STYLES: tuple[dict[str, Any], ...] = (
    {"color": "tab:blue", "linestyle": "-", "marker": "o"},
    {"color": "tab:orange", "linestyle": (0, (5, 3)), "marker": "s"},
    {"color": "tab:green", "linestyle": (0, (6, 2, 1.5, 2)), "marker": "^"},
)
MARKERS_PER_CURVE = 12
# Drawing holds several bytes per pixel (the raster and its copies, some 8 to 11 bytes in all
# as measured): beyond this many pixels a picture would need more than about 1 GB.
MAX_PIXELS = 100_000_000
# A table's ratios are smoothed at this many log-spaced frequencies: a smooth curve at any
# bandwidth the command takes, whatever the table's length.
SMOOTHED_POINTS = 400


def smoothing_centres(frequency: Floats) -> Floats:
    """Log-spaced frequencies from a table's first row above 0 Hz to its last."""
    usable = frequency[np.isfinite(frequency) & (frequency > 0)]
    if len(usable) < 2:
        return usable.copy()
    centres: Floats = np.geomspace(float(usable[0]), float(usable[-1]), SMOOTHED_POINTS)
    return centres


def smooth_table(table: RatioTable, bandwidth: float) -> tuple[Floats, Floats]:
    """(centres, smoothed ratios centres x 3): the engine's Konno-Ohmachi smoothing of the table."""
    from aratio_tools.engine import konno_ohmachi

    centres = smoothing_centres(table.frequency)
    return centres, konno_ohmachi(table.frequency, table.ratios, centres, bandwidth)


def output_format(path: str) -> str:
    extension = os.path.splitext(path)[1].lower()
    if extension not in FORMATS:
        raise ValueError(f"{path}: the output format follows the extension, one of {', '.join(FORMATS)}")
    return FORMATS[extension]


def draw(table: RatioTable, output: str, **options: Any) -> None:
    """Write the figure to output; its format follows the extension."""
    write_output(output, render(table, output_format(output), **options))


def render(table: RatioTable, file_format: str, **options: Any) -> bytes:
    """The figure as the bytes of a file of the given format."""
    buffer = io.BytesIO()
    figure(table, **options).savefig(buffer, format=file_format)
    return buffer.getvalue()


def resolved_band(frequency: Floats) -> tuple[float, float] | None:
    """The band a table's record resolves: from ten cycles in the record (10/T, T = 1/step for a
    table whose rows step from 0 Hz) up to the Nyquist frequency, its last row; None for a table
    without two frequencies above 0 Hz."""
    from aratio_tools.pair_table import CYCLES

    usable = frequency[np.isfinite(frequency) & (frequency > 0)]
    if len(usable) < 2:
        return None
    step, nyquist = float(usable[0]), float(usable[-1])
    low = CYCLES * step
    # A table of fewer than ten steps resolves no ten cycles: its first row above 0 Hz then.
    return (low if low < nyquist else step), nyquist


def _band(
    default: tuple[float, float] | None, fmin: float | None, fmax: float | None
) -> tuple[float, float] | None:
    """The x-range drawn and where the peaks are looked for: fmin and fmax where given."""
    low = fmin if fmin is not None else (default[0] if default else None)
    high = fmax if fmax is not None else (default[1] if default else None)
    if low is None or high is None or not low < high:
        return None
    return low, high


def _peak(frequency: Floats, values: Floats, band: tuple[float, float] | None) -> tuple[float, float] | None:
    from aratio_tools.engine import find_peak

    return None if band is None else find_peak(frequency, values, band[0], band[1])


def _mark_peak(axes: Any, peak: tuple[float, float] | None, colour: str) -> None:
    """A ring at (f0, A0) in the curve's colour; nothing where there is no peak."""
    if peak is not None:
        axes.scatter([peak[0]], [peak[1]], s=110, facecolors="none", edgecolors=colour, linewidths=2.0, zorder=6,
                     label="_nolegend_")


def _limit_axes(
    axes: Any,
    band: tuple[float, float] | None,
    followed: list[tuple[Floats, Floats]],
    logarithmic: bool,
    ymin: float | None = None,
    ymax: float | None = None,
) -> None:
    """x from the band, y from the followed curves within it (or ymin, ymax where given)."""
    if band is not None and (band[0] > 0 or not logarithmic):
        axes.set_xlim(*band)
    low, high = axes.get_xlim()
    limits = y_limits(followed, low, high, logarithmic)
    bottom = ymin if ymin is not None else (limits[0] if limits else None)
    top = ymax if ymax is not None else (limits[1] if limits else None)
    if bottom is not None and top is not None and bottom < top:
        axes.set_ylim(bottom, top)
    elif bottom is not None or top is not None:
        axes.set_ylim(bottom=bottom, top=top)


def figure(
    table: RatioTable,
    *,
    smoothed: tuple[Floats, Floats] | None = None,
    bandwidth: float | None = None,
    logarithmic: bool = True,
    title: str | None = None,
    size: tuple[int, int] = (1000, 600),
    names: tuple[str, str, str] = COMPONENTS,
    fmin: float | None = None,
    fmax: float | None = None,
    raw: bool = True,
    ymin: float | None = None,
    ymax: float | None = None,
) -> Any:
    """The matplotlib Figure of the ratios, with the raw curves and, if given, the smoothed ones
    (centres and values, as smooth_table gives them) with their peaks.

    The frequency axis spans the band the record resolves (resolved_band) or fmin to fmax (Hz),
    which also limit the rows drawn; the ratio axis follows the smoothed curves where there are
    some (a raw spike runs off it), else the raw ones, or spans ymin to ymax. raw False leaves the
    raw curves out where smoothed ones are drawn.
    """
    result = new_figure(size)
    axes = result.add_subplot()

    frequency = table.frequency
    shown = _within(frequency, logarithmic, fmin, fmax)
    x = frequency[shown]
    band = _band(resolved_band(frequency), fmin, fmax)
    followed: list[tuple[Floats, Floats]] = []
    for column, (name, style) in enumerate(zip(names, STYLES)):
        raw_values = _gaps(table.ratios[shown, column], logarithmic)
        if smoothed is None:
            markers = _marker_rows(x, logarithmic, column)
            axes.plot(x, raw_values, linewidth=1.0, markersize=5, markevery=markers, label=name, **style)
            followed.append((x, raw_values))
            continue
        if raw:
            axes.plot(x, raw_values, color=style["color"], linewidth=0.7, alpha=0.35, label=f"{name}, raw", zorder=1)
        centres = smoothed[0]
        on = _within(centres, logarithmic, fmin, fmax)
        values = _gaps(smoothed[1][on, column], logarithmic)
        peak = _peak(centres[on], values, band)
        axes.plot(centres[on], values, linewidth=2.2, markersize=6, markevery=_marker_rows(centres[on], logarithmic, column),
                  label=peak_label(name, peak), zorder=3, **style)
        _mark_peak(axes, peak, style["color"])
        followed.append((centres[on], values))
    drawable = len(x) > 0 and any(np.isfinite(line.get_ydata()).any() for line in axes.get_lines())
    if logarithmic:
        if drawable:
            axes.set_xscale("log")
            axes.set_yscale("log")
        else:
            # A log axis needs a positive value to scale to; say why the plot is empty
            # instead of failing (a sample interval of 0 gives only NaN and infinite rows).
            axes.text(
                0.5, 0.5, "no positive ratio at a finite frequency above 0 Hz",
                transform=axes.transAxes, ha="center", va="center", fontsize=TEXT,
            )  # fmt: skip
    if drawable:
        _limit_axes(axes, band, followed, logarithmic, ymin, ymax)
    if logarithmic and drawable:
        plain_log_ticks(axes.xaxis, *axes.get_xlim())
        plain_log_ticks(axes.yaxis, *axes.get_ylim())
    axes.set_xlabel("Frequency (Hz)", fontsize=LABEL)
    axes.set_ylabel("Spectral ratio No.2/No.1 (dimensionless)", fontsize=LABEL)
    if title:
        axes.set_title(title, fontsize=TITLE)
    style_axes(axes)
    legend_outside(axes, None if smoothed is None else f"Konno-Ohmachi b = {bandwidth:g}")
    result.tight_layout()
    return result


def _within(frequency: Floats, logarithmic: bool, fmin: float | None, fmax: float | None) -> Mask:
    shown = np.isfinite(frequency)
    if logarithmic:
        shown &= frequency > 0
    if fmin is not None:
        shown &= frequency >= fmin
    if fmax is not None:
        shown &= frequency <= fmax
    return shown


def defined_band(frequency: Floats, values: Floats) -> tuple[float, float] | None:
    """From the first to the last frequency where any column holds a positive finite value."""
    with np.errstate(invalid="ignore"):
        rows = np.flatnonzero((np.isfinite(values) & (values > 0)).any(axis=1) & np.isfinite(frequency))
    if len(rows) < 2:
        return None
    return float(frequency[rows[0]]), float(frequency[rows[-1]])


def amplification_figure(
    table: AmplificationTable,
    *,
    spectra: bool = False,
    logarithmic: bool = True,
    title: str | None = None,
    size: tuple[int, int] | None = None,
    names: tuple[str, str, str] | None = None,
    fmin: float | None = None,
    fmax: float | None = None,
    ymin: float | None = None,
    ymax: float | None = None,
    band: tuple[float, float] | None = None,
) -> Any:
    """The matplotlib Figure of a pair's amplification (the ratio of smoothed spectra) with each
    component's peak, and with spectra the two records' smoothed spectra in a panel beneath.

    The frequency axis and the peaks' band: fmin and fmax where given, else band (the batch
    gives 10/T and the Nyquist frequency of the pair's records), else where the ratio is defined.
    ymin and ymax bound the ratio's axis, which by default follows the ratio within the band.
    """
    if size is None:
        size = (1000, 820) if spectra else (1000, 600)
    result = new_figure(size)
    panels = result.subplots(2, 1, sharex=True) if spectra else [result.add_subplot()]
    shown = _within(table.frequency, logarithmic, fmin, fmax)
    x = table.frequency[shown]
    drawn = _band(band or defined_band(table.frequency, table.ratio), fmin, fmax)
    labels = names or table.components
    followed: list[list[tuple[Floats, Floats]]] = [[], []]
    for column, (name, style) in enumerate(zip(labels, STYLES)):
        markers = _marker_rows(x, logarithmic, column)
        ratio = _gaps(table.ratio[shown, column], logarithmic)
        peak = _peak(x, ratio, drawn)
        panels[0].plot(x, ratio, linewidth=2.0, markersize=6, markevery=markers, label=peak_label(name, peak), **style)
        _mark_peak(panels[0], peak, style["color"])
        followed[0].append((x, ratio))
        if spectra:
            for record, (spectrum, dashes) in enumerate(((table.spectrum1, ":"), (table.spectrum2, "-")), start=1):
                values = _gaps(spectrum[shown, column], logarithmic)
                panels[1].plot(x, values, color=style["color"], linestyle=dashes, linewidth=1.6,
                               label=f"{name}, record {record}")
                followed[1].append((x, values))
    panels[0].set_ylabel("Amplification (dimensionless)", fontsize=LABEL)
    if spectra:
        panels[1].set_ylabel("Smoothed Fourier amplitude\n(units of the records)", fontsize=LABEL)
    for index, axes in enumerate(panels):
        drawable = len(x) > 0 and any(np.isfinite(line.get_ydata()).any() for line in axes.get_lines())
        if logarithmic and drawable:
            axes.set_xscale("log")
            axes.set_yscale("log")
        if drawable:
            bounds = (ymin, ymax) if index == 0 else (None, None)
            _limit_axes(axes, drawn, followed[index], logarithmic, *bounds)
        if logarithmic and drawable:
            plain_log_ticks(axes.xaxis, *axes.get_xlim())
            plain_log_ticks(axes.yaxis, *axes.get_ylim())
        elif not drawable:
            axes.text(0.5, 0.5, "no positive value at these frequencies", transform=axes.transAxes,
                      ha="center", va="center", fontsize=TEXT)
        style_axes(axes)
        if drawable:
            legend_outside(axes, "ratio of smoothed spectra" if index == 0 else "smoothed spectra")
    panels[-1].set_xlabel("Frequency (Hz)", fontsize=LABEL)
    if title:
        panels[0].set_title(title, fontsize=TITLE)
    result.tight_layout()
    return result


def _marker_rows(x: Floats, logarithmic: bool, column: int) -> list[int]:
    """Rows for a component's markers: evenly spaced along the frequency axis as drawn, and
    shifted by a third of a spacing from one component to the next."""
    if len(x) == 0:
        return []
    axis = np.log10(x) if logarithmic else x
    low, high = float(axis[0]), float(axis[-1])
    spacing = (high - low) / MARKERS_PER_CURVE
    if not spacing > 0:
        return [0]
    targets = low + spacing * (np.arange(MARKERS_PER_CURVE) + (column + 0.5) / 3)
    return sorted(set(np.searchsorted(axis, targets).clip(0, len(x) - 1).tolist()))


def _gaps(values: Floats, logarithmic: bool) -> Floats:
    """Undefined ratios (NaN, infinite, and zero on a log axis) become breaks in the line."""
    values = np.where(np.isfinite(values), values, np.nan)
    if logarithmic:
        values = np.where(values > 0, values, np.nan)
    return values


def write_smoothed(path: str, frequency: Floats, smoothed: Floats, names: tuple[str, str, str] = COMPONENTS) -> None:
    """A plain CSV (LF line ends, no trailing comma) that general readers load as it is."""
    text = io.StringIO()
    text.write(",".join(("frequency(Hz)",) + tuple(names)) + "\n")
    np.savetxt(text, np.column_stack([frequency, smoothed]), fmt="%.10g", delimiter=",")
    write_output(path, text.getvalue().encode("utf-8"))


def _size(text: str) -> tuple[int, int]:
    try:
        width, height = (int(part) for part in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not WIDTHxHEIGHT in pixels") from None
    if not (50 <= width <= 20000 and 50 <= height <= 20000):
        raise argparse.ArgumentTypeError(f"{text!r}: width and height must lie between 50 and 20000 pixels")
    if width * height > MAX_PIXELS:
        raise argparse.ArgumentTypeError(
            f"{text!r}: {width * height} pixels would need more than about 1 GB of memory; "
            f"at most {MAX_PIXELS // 1_000_000} million (10000x10000)"
        )
    return width, height


def parser() -> argparse.ArgumentParser:
    result = argparse.ArgumentParser(
        prog="aratio-plot",
        description=(
            "Draw a pair's amplification.csv (the ratio of the records' smoothed spectra, as "
            "aratio-batch writes it) or the three spectral ratios of an ARatio.csv table written by aratio."
        ),
    )
    result.add_argument(
        "table", nargs="?", default="ARatio.csv", metavar="FILE",
        help="an amplification.csv or an ARatio.csv table (default: ARatio.csv)",
    )  # fmt: skip
    result.add_argument(
        "-o", "--output", metavar="FILE", help="PNG, SVG or PDF file, by its extension (default: ARatio.png next to the table)"
    )
    result.add_argument(
        "--smooth", type=option_values.bandwidth, metavar="B",
        help="of an ARatio.csv table: the engine's Konno-Ohmachi smoothing with bandwidth B at "
        f"{SMOOTHED_POINTS} log-spaced frequencies, drawn over the raw curves",
    )
    result.add_argument("--csv", metavar="FILE", help="write the smoothed values to FILE (needs --smooth)")
    result.add_argument(
        "--spectra", action="store_true",
        help="of an amplification.csv: draw the two records' smoothed spectra beneath the ratio",
    )  # fmt: skip
    result.add_argument(
        "--raw", action=argparse.BooleanOptionalAction, default=True,
        help="of an ARatio.csv table with --smooth: draw the raw ratios faint behind the smoothed ones, "
        "or (--no-raw) not at all (default: --raw)",
    )  # fmt: skip
    result.add_argument(
        "--names", type=option_values.names, default=None, metavar="A,B,C",
        help="the components' names in the legend and the CSV header (default: an amplification file's own, "
        "comp1,comp2,comp3 for an ARatio.csv table; NS,EW,UD for the usual order)",
    )  # fmt: skip
    result.add_argument(
        "--fmin", type=option_values.frequency, metavar="F",
        help="draw and look for peaks only from F Hz up (default: 10/T, ten cycles of a record of T seconds; "
        "of an amplification file, its first defined frequency)",
    )  # fmt: skip
    result.add_argument(
        "--fmax", type=option_values.frequency, metavar="F",
        help="draw and look for peaks only up to F Hz (default: the Nyquist frequency, the last row)",
    )  # fmt: skip
    result.add_argument("--ymin", type=float, metavar="Y",
                        help="the ratio axis from Y (default: below the smoothed curves' least value)")
    result.add_argument("--ymax", type=float, metavar="Y",
                        help="the ratio axis up to Y (default: above the smoothed curves' greatest value)")
    result.add_argument("--linear", action="store_true", help="linear axes instead of log-log")
    result.add_argument("--title", help="a title above the plot")
    result.add_argument(
        "--size", type=_size, default=None, metavar="WxH",
        help=f"picture size in pixels (default 1000x600, 1000x820 with --spectra; at most {MAX_PIXELS // 1_000_000} "
        "million pixels)",
    )  # fmt: skip
    return result


def _is_amplification(path: str) -> bool:
    """Whether the file begins as an amplification file does (its first line only is read)."""
    from aratio_tools.amplification_file import MAX_LINE, is_header

    try:
        with open(path, "rb") as stream:
            return is_header(stream.readline(MAX_LINE + 1).rstrip(b"\r\n"))
    except OSError:
        return False  # reported when it is read


def _same_file(first: str, second: str) -> bool:
    """Whether the two names lead to one file: through links, hard links and any spelling."""
    try:
        return os.path.samefile(first, second)
    except OSError:  # one of them does not exist (yet)
        return os.path.realpath(first) == os.path.realpath(second)


def main(argv: list[str] | None = None) -> int:
    arguments = parser().parse_args(argv)
    if arguments.csv and arguments.smooth is None:
        parser().error("--csv writes the smoothed values: give --smooth B as well")
    if arguments.fmin is not None and arguments.fmax is not None and not arguments.fmin < arguments.fmax:
        parser().error(f"--fmin {arguments.fmin:g} must lie below --fmax {arguments.fmax:g}")
    for option in ("ymin", "ymax"):
        value = getattr(arguments, option)
        if value is not None and (not math.isfinite(value) or (value <= 0 and not arguments.linear)):
            parser().error(f"--{option} {value:g}: a ratio axis limit is a finite number, above 0 on log axes (or give --linear)")
    if arguments.ymin is not None and arguments.ymax is not None and not arguments.ymin < arguments.ymax:
        parser().error(f"--ymin {arguments.ymin:g} must lie below --ymax {arguments.ymax:g}")
    if not arguments.raw and arguments.smooth is None and not _is_amplification(arguments.table):
        parser().error("--no-raw leaves the raw ratios out: give --smooth B for curves to draw")
    output = arguments.output or os.path.join(os.path.dirname(arguments.table), "ARatio.png")
    try:
        output_format(output)
    except ValueError as error:
        parser().error(str(error))
    # Every file written is checked before any is: none may be the table being read, and the
    # picture and the smoothed values may not share one file.
    for option, path in (("-o", output), ("--csv", arguments.csv)):
        if path and _same_file(path, arguments.table):
            parser().error(f"{option} {path}: that is the table being read; name another file")
    if arguments.csv and _same_file(arguments.csv, output):
        parser().error(f"--csv {arguments.csv}: the picture goes to that file too; name another file")
    try:
        return _plot(arguments, output)
    except MemoryError:
        print("aratio-plot: not enough memory for this table and picture size", file=sys.stderr)
        return 2


def _plot(arguments: argparse.Namespace, output: str) -> int:
    from aratio_tools.stacking import InputError, read_input

    try:
        table = read_input(arguments.table)
    except InputError as error:
        print(f"aratio-plot: {error}", file=sys.stderr)
        return 2
    except OSError as error:
        print(f"aratio-plot: cannot read {arguments.table}: {error.strerror or error}", file=sys.stderr)
        return 2
    if isinstance(table, AmplificationTable):
        if arguments.smooth is not None or arguments.csv:
            print(f"aratio-plot: {arguments.table}: an amplification file is smoothed already; "
                  "--smooth and --csv are for ARatio.csv tables", file=sys.stderr)
            return 2
        drawing = amplification_figure(
            table, spectra=arguments.spectra, logarithmic=not arguments.linear, title=arguments.title,
            size=arguments.size, names=arguments.names, fmin=arguments.fmin, fmax=arguments.fmax,
            ymin=arguments.ymin, ymax=arguments.ymax,
        )  # fmt: skip
        buffer = io.BytesIO()
        drawing.savefig(buffer, format=output_format(output))
        try:
            write_output(output, buffer.getvalue())
        except OSError as error:
            print(f"aratio-plot: cannot write {output}: {error.strerror or error}", file=sys.stderr)
            return 2
        return 0
    if arguments.spectra:
        print(f"aratio-plot: {arguments.table}: an ARatio.csv table holds no spectra; --spectra is for "
              "amplification files", file=sys.stderr)
        return 2
    names = arguments.names or COMPONENTS
    smoothed = None
    if arguments.smooth is not None:
        smoothed = smooth_table(table, arguments.smooth)
    picture = render(
        table,
        output_format(output),
        smoothed=smoothed,
        bandwidth=arguments.smooth,
        logarithmic=not arguments.linear,
        title=arguments.title,
        size=arguments.size or (1000, 600),
        names=names,
        fmin=arguments.fmin,
        fmax=arguments.fmax,
        raw=arguments.raw,
        ymin=arguments.ymin,
        ymax=arguments.ymax,
    )
    written: list[str] = []
    for path in (arguments.csv, output):
        if not path:
            continue
        try:
            if path == output:
                write_output(path, picture)
            else:
                assert smoothed is not None  # --csv comes with --smooth
                write_smoothed(path, smoothed[0], smoothed[1], names)
        except OSError as error:
            print(f"aratio-plot: cannot write {path}: {error.strerror or error}", file=sys.stderr)
            if written:
                print(f"aratio-plot: {', '.join(written)} was written nonetheless", file=sys.stderr)
            return 2
        written.append(path)
    return 0
