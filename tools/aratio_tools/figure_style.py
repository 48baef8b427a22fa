"""What every figure of the suite shares: type sizes and line widths readable at 100 % on a laptop
screen and in print, legends outside the curves, plain numbers on log axes, y-limits that follow
the curves a reader looks at, and the wording of a peak.

The figures are drawn at 100 dots per inch: a 1000x600 picture is 10x6 inches, so that the
point sizes below are those of a printed page and of the screen at 100 %.
"""

from __future__ import annotations

import math
from collections.abc import Iterable
from typing import Any

import numpy as np

from aratio_tools.arrays import Floats

DPI = 100
TEXT = 11.0  # tick labels and notes
LABEL = 12.0  # axis labels
TITLE = 12.5
LEGEND = 10.0
# Room around the curves' extremes on a log axis (a factor) and on a linear one (a fraction).
LOG_MARGIN = 1.3
LINEAR_MARGIN = 0.08


def new_figure(size: tuple[int, int]) -> Any:
    """A matplotlib Figure of size pixels, without pyplot: no global state, no display needed,
    and nothing stays registered once the caller drops it (the batch draws hundreds)."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    result = Figure(figsize=(size[0] / DPI, size[1] / DPI), dpi=DPI)
    FigureCanvasAgg(result)
    return result


def style_axes(axes: Any) -> None:
    """Tick labels at the text size and a grid light enough to read the curves through."""
    axes.tick_params(which="both", labelsize=TEXT)
    axes.grid(True, which="major", linewidth=0.6, alpha=0.6)
    axes.grid(True, which="minor", linewidth=0.4, alpha=0.3)


def legend_outside(axes: Any, title: str | None = None) -> Any:
    """The axes' legend to the right of them, where it hides no curve."""
    legend = axes.legend(
        loc="upper left", bbox_to_anchor=(1.01, 1.0), borderaxespad=0.0, fontsize=LEGEND,
        title=title, title_fontsize=LEGEND, frameon=False,
    )  # fmt: skip
    return legend


def peak_label(name: str, peak: tuple[float, float] | None) -> str:
    """A component's peak as a legend says it, "no peak" where the engine finds none."""
    if peak is None:
        return f"{name}: no peak"
    return f"{name}: f0 = {peak[0]:.3g} Hz, A0 = {peak[1]:.3g}"


def plain_log_ticks(axis: Any, low: float, high: float) -> None:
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


def y_limits(
    curves: Iterable[tuple[Floats, Floats]], low: float, high: float, logarithmic: bool
) -> tuple[float, float] | None:
    """Limits that hold every value of the (frequency, values) curves between low and high Hz
    with some room, or None where there is none to hold (a log axis holds positive values only)."""
    held: list[Floats] = []
    for frequency, values in curves:
        with np.errstate(invalid="ignore"):
            inside = np.isfinite(frequency) & (frequency >= low) & (frequency <= high) & np.isfinite(values)
            if logarithmic:
                inside &= values > 0
        held.append(values[inside])
    every = np.concatenate(held) if held else np.empty(0)
    if not len(every):
        return None
    bottom, top = float(every.min()), float(every.max())
    if logarithmic:
        if top == bottom:
            return bottom / 2.0, top * 2.0
        return bottom / LOG_MARGIN, top * LOG_MARGIN
    room = (top - bottom) * LINEAR_MARGIN or max(abs(top), 1.0) * LINEAR_MARGIN
    return (0.0 if bottom >= 0 and bottom - room < 0 else bottom - room), top + room
