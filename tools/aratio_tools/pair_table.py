"""What the batch takes from a pair's table: the peaks of its smoothed ratios, and its picture."""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

from aratio_tools.pair_directory import PLOT, TABLE, PairDirectory
from aratio_tools.ratio_table import RatioTable, TableError, fresh_table_values, parse_table
from aratio_tools.smoothing import konno_ohmachi, konno_ohmachi_for_peaks
from aratio_tools.transcript import ERROR, NO_PLOT, Result


def smoothed_peaks(frequency: npt.NDArray[np.float64], smoothed: npt.NDArray[np.float64]) -> list[float | None]:
    """The frequency of the largest smoothed ratio of each component above 0 Hz (None: no such ratio)."""
    usable = np.isfinite(frequency) & (frequency > 0)
    peaks: list[float | None] = []
    for column in range(smoothed.shape[1]):
        values = np.where(usable & np.isfinite(smoothed[:, column]), smoothed[:, column], -np.inf)
        row = int(np.argmax(values))
        peaks.append(float(frequency[row]) if np.isfinite(values[row]) else None)
    return peaks


def add_table_facts(result: Result, directory: PairDirectory, bandwidth: float, plot: bool) -> None:
    """Give result the peaks of the pair's table (an error when it cannot be read), and draw it with plot."""
    table: RatioTable | None = None
    try:
        data = directory.read(TABLE)
        values = None if plot else fresh_table_values(data)
        if values is None:
            table = parse_table(data)
            values = (table.frequency, table.ratios)
    except TableError as error:
        result.outcome = ERROR
        result.error = f"{directory.where(TABLE)}: {error}"
        return
    except OSError as error:
        result.outcome = ERROR
        result.error = f"cannot read {directory.where(TABLE)}: {error.strerror}"
        return
    frequency, ratios = values
    peaks = smoothed_peaks(frequency, konno_ohmachi_for_peaks(frequency, ratios, bandwidth))
    shown = ["" if peak is None else f"{peak:.10g}" for peak in peaks]
    result.peaks = (shown[0], shown[1], shown[2])
    if plot and table is not None:
        from aratio_tools.plotting import figure

        try:
            # The picture gets the finer smoothing; the peaks are the same with or without it.
            smoothed = konno_ohmachi(table.frequency, table.ratios, bandwidth)
            drawing = figure(table, smoothed=smoothed, bandwidth=bandwidth, title=result.name)
            with directory.replace(PLOT) as stream:
                drawing.savefig(stream, format="png")
        except ValueError as error:
            # The table stands; only the picture is missing, and the summary says why.
            result.error = f"{NO_PLOT}{error}"
        directory.note_made(PLOT)
