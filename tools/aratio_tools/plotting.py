"""aratio-plot: draw the three spectral ratios of an ARatio.csv table.

    aratio-plot [ARatio.csv] [-o ratio.png] [--smooth 40] [--csv smoothed.csv]
                [--linear] [--title TEXT] [--size 1200x800]
"""

from __future__ import annotations

import argparse
import os
import sys

import numpy as np

from aratio_tools.ratio_table import RatioTable, TableError, read_table
from aratio_tools.smoothing import konno_ohmachi

FORMATS = {".png": "png", ".svg": "svg", ".pdf": "pdf"}
COMPONENTS = ("comp1", "comp2", "comp3")
COLOURS = ("tab:blue", "tab:orange", "tab:green")
DPI = 100


def output_format(path: str) -> str:
    extension = os.path.splitext(path)[1].lower()
    if extension not in FORMATS:
        raise ValueError(f"{path}: the output format follows the extension, one of {', '.join(FORMATS)}")
    return FORMATS[extension]


def draw(table: RatioTable, output: str, **options) -> None:
    """Write the figure to output; its format follows the extension."""
    file_format = output_format(output)
    figure(table, **options).savefig(output, format=file_format)


def figure(
    table: RatioTable,
    *,
    smoothed: np.ndarray | None = None,
    bandwidth: float | None = None,
    logarithmic: bool = True,
    title: str | None = None,
    size: tuple[int, int] = (1000, 600),
):
    """The matplotlib Figure of the ratios, with the raw curves and, if given, the smoothed ones."""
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
    x = frequency[shown]
    for column, (name, colour) in enumerate(zip(COMPONENTS, COLOURS)):
        raw = _gaps(table.ratios[shown, column], logarithmic)
        if smoothed is None:
            axes.plot(x, raw, color=colour, linewidth=0.9, label=name)
        else:
            axes.plot(x, raw, color=colour, linewidth=0.6, alpha=0.35, label=name)
            axes.plot(
                x,
                _gaps(smoothed[shown, column], logarithmic),
                color=colour,
                linewidth=1.8,
                label=f"{name}, Konno-Ohmachi b={bandwidth:g}",
            )
    if logarithmic:
        drawable = any(np.isfinite(line.get_ydata()).any() for line in axes.get_lines()) and len(x) > 0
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
    axes.set_xlabel("Frequency (Hz)")
    axes.set_ylabel("Spectral ratio |file No.2 / file No.1|")
    if title:
        axes.set_title(title)
    axes.grid(True, which="both", linewidth=0.4, alpha=0.5)
    axes.legend(loc="best", fontsize="small")
    result.tight_layout()
    return result


def _gaps(values: np.ndarray, logarithmic: bool) -> np.ndarray:
    """Undefined ratios (NaN, infinite, and zero on a log axis) become breaks in the line."""
    values = np.where(np.isfinite(values), values, np.nan)
    if logarithmic:
        values = np.where(values > 0, values, np.nan)
    return values


def write_smoothed(path: str, frequency: np.ndarray, smoothed: np.ndarray) -> None:
    """A plain CSV (LF line ends, no trailing comma) that general readers load as it is."""
    with open(path, "w", encoding="ascii", newline="\n") as stream:
        stream.write("frequency(Hz),comp1,comp2,comp3\n")
        np.savetxt(stream, np.column_stack([frequency, smoothed]), fmt="%.10g", delimiter=",")


def _size(text: str) -> tuple[int, int]:
    try:
        width, height = (int(part) for part in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not WIDTHxHEIGHT in pixels") from None
    if not (50 <= width <= 20000 and 50 <= height <= 20000):
        raise argparse.ArgumentTypeError(f"{text!r}: width and height must lie between 50 and 20000 pixels")
    return width, height


def _bandwidth(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = float("nan")
    if not (value > 0 and np.isfinite(value)):
        raise argparse.ArgumentTypeError(f"{text!r} is not a positive bandwidth (40 is common)")
    return value


def parser() -> argparse.ArgumentParser:
    result = argparse.ArgumentParser(
        prog="aratio-plot",
        description="Draw the three spectral ratios of an ARatio.csv table written by aratio.",
    )
    result.add_argument("table", nargs="?", default="ARatio.csv", help="the table (default: ARatio.csv)")
    result.add_argument(
        "-o", "--output", metavar="FILE", help="PNG, SVG or PDF file, by its extension (default: ARatio.png next to the table)"
    )
    result.add_argument("--smooth", type=_bandwidth, metavar="B", help="Konno-Ohmachi smoothing with bandwidth B, drawn over the raw curves")
    result.add_argument("--csv", metavar="FILE", help="write the smoothed values to FILE (needs --smooth)")
    result.add_argument("--linear", action="store_true", help="linear axes instead of log-log")
    result.add_argument("--title", help="a title above the plot")
    result.add_argument("--size", type=_size, default=(1000, 600), metavar="WxH", help="picture size in pixels (default 1000x600)")
    return result


def main(argv: list[str] | None = None) -> int:
    arguments = parser().parse_args(argv)
    if arguments.csv and arguments.smooth is None:
        parser().error("--csv writes the smoothed values: give --smooth B as well")
    output = arguments.output or os.path.join(os.path.dirname(arguments.table), "ARatio.png")
    try:
        output_format(output)
    except ValueError as error:
        parser().error(str(error))
    try:
        table = read_table(arguments.table)
    except (OSError, TableError) as error:
        print(f"aratio-plot: {error}", file=sys.stderr)
        return 2
    smoothed = None
    if arguments.smooth is not None:
        smoothed = konno_ohmachi(table.frequency, table.ratios, arguments.smooth)
    try:
        if arguments.csv:
            write_smoothed(arguments.csv, table.frequency, smoothed)
        draw(
            table,
            output,
            smoothed=smoothed,
            bandwidth=arguments.smooth,
            logarithmic=not arguments.linear,
            title=arguments.title,
            size=arguments.size,
        )
    except OSError as error:
        print(f"aratio-plot: {error}", file=sys.stderr)
        return 2
    return 0
