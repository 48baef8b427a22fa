"""The picture of an H/V: every kept window's curve in grey, rejected ones dashed, the lognormal
median and its +-1 sigma curves, f0 +- sigma of the windows' peaks as a band, and the
criteria's verdicts in the title. matplotlib is imported here only, through its
non-interactive backend (no display, no global state).
"""

from __future__ import annotations

import io
import math
from typing import TYPE_CHECKING, Any

import numpy as np

if TYPE_CHECKING:
    from aratio_tools.hv_ratio import HV

PLOT_FORMATS = {".png": "png", ".svg": "svg", ".pdf": "pdf"}


def figure(result: HV, size: tuple[int, int] = (1150, 620)) -> Any:
    from aratio_tools.figure_style import (
        LABEL,
        TITLE,
        legend_outside,
        new_figure,
        plain_log_ticks,
        style_axes,
        y_limits,
    )

    drawn = new_figure(size)
    axes = drawn.subplots()
    f = result.frequency
    kept = result.kept
    first_kept = first_rejected = True
    for curve, used in zip(result.curves, kept):
        if used:
            axes.plot(f, curve, color="0.6", linewidth=0.6, alpha=0.7, zorder=1,
                      label="windows kept" if first_kept else None)
            first_kept = False
        else:
            axes.plot(f, curve, color="0.45", linewidth=0.7, linestyle="--", alpha=0.8, zorder=1,
                      label="windows rejected" if first_rejected else None)
            first_rejected = False
    if result.f0_windows is not None and result.f0_sigma_ln is not None:
        low = result.f0_windows * math.exp(-result.f0_sigma_ln)
        high = result.f0_windows * math.exp(result.f0_sigma_ln)
        axes.axvspan(low, high, color="tab:orange", alpha=0.25, linewidth=0, zorder=0,
                     label=f"f0 of the windows \u00b1 \u03c3:\n{low:.3g} to {high:.3g} Hz")
    axes.plot(f, result.median, color="black", linewidth=2.4, zorder=3, label="median (lognormal)")
    axes.plot(f, result.minus1, color="black", linewidth=1.2, linestyle="--", zorder=3,
              label="median \u00b1 1 \u03c3")
    axes.plot(f, result.plus1, color="black", linewidth=1.2, linestyle="--", zorder=3)
    if result.f0 is not None and result.a0 is not None:
        axes.plot([result.f0], [result.a0], marker="o", color="tab:red", markersize=8, linestyle="none", zorder=4,
                  label=f"f0 = {result.f0:.3g} Hz, A0 = {result.a0:.3g}")
    else:
        # The median has no peak as the engine defines one: said, never drawn at the band's edge.
        axes.plot([], [], linestyle="none", label="f0: no peak")
    axes.set_xscale("log")
    finite = result.curves[np.isfinite(result.curves) & (result.curves > 0)]
    if len(finite):
        axes.set_yscale("log")
    axes.set_xlim(f[0], f[-1])
    plain_log_ticks(axes.xaxis, float(f[0]), float(f[-1]))
    if len(finite):
        # The axis follows the median and its +-1 sigma curves; a single window's spike runs off it.
        limits = y_limits([(f, result.minus1), (f, result.plus1), (f, result.median)], float(f[0]), float(f[-1]), True)
        if limits is not None:
            axes.set_ylim(*limits)
        plain_log_ticks(axes.yaxis, *axes.get_ylim())
    axes.set_xlabel("Frequency (Hz)", fontsize=LABEL)
    axes.set_ylabel("H/V spectral ratio (dimensionless)", fontsize=LABEL)
    style_axes(axes)
    legend_outside(axes)
    c = result.criteria
    s = result.settings
    axes.set_title(
        f"H/V of {result.used} windows of {s.window_seconds:g} s ({result.rejected()} rejected), "
        f"{s.horizontal} horizontals\nreliable curve: {c.reliable} ({c.reliable_note}); "
        f"clear peak: {c.clear} ({c.clear_note})",
        fontsize=TITLE - 1.5,
    )
    drawn.tight_layout()
    return drawn


def render(drawn: Any, format_: str) -> bytes:
    stream = io.BytesIO()
    drawn.savefig(stream, format=format_)
    return stream.getvalue()
