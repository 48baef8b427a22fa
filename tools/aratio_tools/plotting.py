"""aratio-plot: draw a pair's amplification, or the three spectral ratios of an ARatio.csv table.

    aratio-plot [FILE] [-o ratio.png] [--smooth 40] [--csv smoothed.csv] [--spectra]
                [--names NS,EW,UD] [--fmin F] [--fmax F] [--linear] [--title TEXT]
                [--size 1200x800]

FILE is an amplification.csv (aratio-batch writes one per pair: the ratio of the two records'
smoothed spectra, drawn as it is, with --spectra the two smoothed spectra beneath it) or an
ARatio.csv table (its raw ratios, and with --smooth B the engine's Konno-Ohmachi smoothing of
them at log-spaced frequencies).
"""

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
from aratio_tools.amplification_file import AmplificationTable
from aratio_tools.ratio_table import RatioTable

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
DPI = 100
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
) -> Any:
    """The matplotlib Figure of the ratios, with the raw curves and, if given, the smoothed ones
    (centres and values, as smooth_table gives them).

    fmin and fmax (Hz) limit the rows drawn and the frequency axis.
    """
    # Built without pyplot: no global state, no display needed, and nothing stays registered
    # once the caller drops the figure (the batch draws hundreds).
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    result = Figure(figsize=(size[0] / DPI, size[1] / DPI), dpi=DPI)
    FigureCanvasAgg(result)
    axes = result.add_subplot()

    frequency = table.frequency
    shown = np.isfinite(frequency)
    if logarithmic:
        shown &= frequency > 0  # 0 Hz has no place on a logarithmic axis
    if fmin is not None:
        shown &= frequency >= fmin
    if fmax is not None:
        shown &= frequency <= fmax
    x = frequency[shown]
    for column, (name, style) in enumerate(zip(names, STYLES)):
        raw = _gaps(table.ratios[shown, column], logarithmic)
        markers = _marker_rows(x, logarithmic, column)
        if smoothed is None:
            axes.plot(x, raw, linewidth=1.2, markersize=4, markevery=markers, label=name, **style)
        else:
            axes.plot(x, raw, color=style["color"], linewidth=0.6, alpha=0.35, label=f"{name}, raw")
            centres = smoothed[0]
            on = _within(centres, logarithmic, fmin, fmax)
            axes.plot(
                centres[on],
                _gaps(smoothed[1][on, column], logarithmic),
                linewidth=1.8,
                markersize=5,
                markevery=_marker_rows(centres[on], logarithmic, column),
                label=f"{name}, Konno-Ohmachi b={bandwidth:g}",
                **style,
            )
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
                transform=axes.transAxes, ha="center", va="center",
            )  # fmt: skip
    if drawable and (fmin is not None or fmax is not None):
        low, high = axes.get_xlim()
        axes.set_xlim(fmin if fmin is not None and (fmin > 0 or not logarithmic) else low, high if fmax is None else fmax)
    if logarithmic and drawable:
        _plain_log_ticks(axes.xaxis, *axes.get_xlim())
        _plain_log_ticks(axes.yaxis, *axes.get_ylim())
    axes.set_xlabel("Frequency (Hz)")
    axes.set_ylabel("Spectral ratio |file No.2 / file No.1|")
    if title:
        axes.set_title(title)
    axes.grid(True, which="major", linewidth=0.6, alpha=0.6)
    axes.grid(True, which="minor", linewidth=0.4, alpha=0.3)
    axes.legend(loc="best", fontsize="small")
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


def amplification_figure(
    table: AmplificationTable,
    *,
    spectra: bool = False,
    logarithmic: bool = True,
    title: str | None = None,
    size: tuple[int, int] = (1000, 600),
    names: tuple[str, str, str] | None = None,
    fmin: float | None = None,
    fmax: float | None = None,
) -> Any:
    """The matplotlib Figure of a pair's amplification (the ratio of smoothed spectra), and
    with spectra the two records' smoothed spectra in a panel beneath."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    result = Figure(figsize=(size[0] / DPI, size[1] / DPI), dpi=DPI)
    FigureCanvasAgg(result)
    panels = result.subplots(2, 1, sharex=True) if spectra else [result.add_subplot()]
    shown = _within(table.frequency, logarithmic, fmin, fmax)
    x = table.frequency[shown]
    labels = names or table.components
    for column, (name, style) in enumerate(zip(labels, STYLES)):
        markers = _marker_rows(x, logarithmic, column)
        panels[0].plot(x, _gaps(table.ratio[shown, column], logarithmic), linewidth=1.5, markersize=4,
                       markevery=markers, label=name, **style)
        if spectra:
            panels[1].plot(x, _gaps(table.spectrum1[shown, column], logarithmic), color=style["color"],
                           linestyle=":", linewidth=1.2, label=f"{name}, record 1")
            panels[1].plot(x, _gaps(table.spectrum2[shown, column], logarithmic), color=style["color"],
                           linestyle="-", linewidth=1.2, label=f"{name}, record 2")
    panels[0].set_ylabel("Amplification (smoothed spectrum 2 / smoothed spectrum 1)")
    if spectra:
        panels[1].set_ylabel("Smoothed amplitude spectrum")
    for axes in panels:
        drawable = len(x) > 0 and any(np.isfinite(line.get_ydata()).any() for line in axes.get_lines())
        if logarithmic and drawable:
            axes.set_xscale("log")
            axes.set_yscale("log")
            _plain_log_ticks(axes.xaxis, *axes.get_xlim())
            _plain_log_ticks(axes.yaxis, *axes.get_ylim())
        elif not drawable:
            axes.text(0.5, 0.5, "no positive value at these frequencies", transform=axes.transAxes,
                      ha="center", va="center")
        axes.grid(True, which="major", linewidth=0.6, alpha=0.6)
        axes.grid(True, which="minor", linewidth=0.4, alpha=0.3)
        if drawable:
            axes.legend(loc="best", fontsize="small")
    panels[-1].set_xlabel("Frequency (Hz)")
    if title:
        panels[0].set_title(title)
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


def _plain_log_ticks(axis: Any, low: float, high: float) -> None:
    """Label a log axis with plain numbers (0.5, 1, 2, 5, 10), as many as its span allows."""
    from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter

    decades = math.log10(high / low) if low > 0 and high > low else 0.0
    if decades < 1.5:
        subs: tuple[float, ...] = (1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0)
    elif decades < 4.5:
        subs = (1.0, 2.0, 5.0)
    else:
        subs = (1.0,)
    axis.set_major_locator(LogLocator(base=10.0, subs=subs, numticks=40))
    axis.set_major_formatter(FuncFormatter(lambda value, _position: f"{value:g}"))
    axis.set_minor_locator(LogLocator(base=10.0, subs=tuple(float(sub) for sub in range(1, 10)), numticks=40))
    axis.set_minor_formatter(NullFormatter())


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


def _names(text: str) -> tuple[str, str, str]:
    names = tuple(name.strip() for name in text.split(","))
    if len(names) != 3 or not all(names) or not all(name.isprintable() for name in names):
        raise argparse.ArgumentTypeError(f"{text!r} is not three names separated by commas (such as NS,EW,UD)")
    return names  # type: ignore[return-value]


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
        "--names", type=_names, default=COMPONENTS, metavar="A,B,C",
        help="the components' names in the legend and the CSV header (default: comp1,comp2,comp3; NS,EW,UD for the usual order)",
    )  # fmt: skip
    result.add_argument("--fmin", type=option_values.frequency, metavar="F", help="draw only from F Hz up")
    result.add_argument("--fmax", type=option_values.frequency, metavar="F", help="draw only up to F Hz")
    result.add_argument("--linear", action="store_true", help="linear axes instead of log-log")
    result.add_argument("--title", help="a title above the plot")
    result.add_argument(
        "--size", type=_size, default=(1000, 600), metavar="WxH",
        help=f"picture size in pixels (default 1000x600; at most {MAX_PIXELS // 1_000_000} million pixels)",
    )  # fmt: skip
    return result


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
            size=arguments.size, names=arguments.names if arguments.names != COMPONENTS else None,
            fmin=arguments.fmin, fmax=arguments.fmax,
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
        size=arguments.size,
        names=arguments.names,
        fmin=arguments.fmin,
        fmax=arguments.fmax,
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
                write_smoothed(path, smoothed[0], smoothed[1], arguments.names)
        except OSError as error:
            print(f"aratio-plot: cannot write {path}: {error.strerror or error}", file=sys.stderr)
            if written:
                print(f"aratio-plot: {', '.join(written)} was written nonetheless", file=sys.stderr)
            return 2
        written.append(path)
    return 0
