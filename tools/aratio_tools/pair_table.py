"""What the batch takes from a pair whose table was written: its amplification (the ratio of the
two records' smoothed spectra, written to amplification.csv), the peaks of that, and its picture.

The summary's peaks come from the amplification, not from the table: for records that are not
coherent a smoothed ratio of raw spectra is biased upward and shows peaks that are not there.
"""

from __future__ import annotations

import dataclasses
import io
import math
import threading
from typing import TYPE_CHECKING

from aratio_tools.amplification_file import AmplificationTable, amplification_text, read_amplification_stream
from aratio_tools.pair_directory import AMPLIFICATION, PLOT, PairDirectory
from aratio_tools.transcript import ERROR, NO_PLOT, Result

if TYPE_CHECKING:
    from aratio_tools.engine import Recording

# Ten cycles of a record of T seconds: the lowest frequency whose peak the batch believes.
CYCLES = 10.0


@dataclasses.dataclass(frozen=True)
class PeakBand:
    """--fmin and --fmax as given (None: from the records, 10/T and the Nyquist frequency)."""

    fmin: float | None = None
    fmax: float | None = None


def peaks_of(table: AmplificationTable, fmin: float, fmax: float) -> tuple[str, str, str]:
    """Each component's peak frequency in the summary's form, "" where it has none."""
    from aratio_tools.engine import find_peak

    shown = []
    for column in range(3):
        peak = find_peak(table.frequency, table.ratio[:, column], fmin, fmax)
        shown.append("" if peak is None else f"{peak[0]:.10g}")
    return (shown[0], shown[1], shown[2])


# matplotlib's figures are not to be drawn by several threads at once.
_DRAWING = threading.Lock()


def add_amplification(result: Result, directory: PairDirectory, rec1: Recording, rec2: Recording, bandwidth: float,
                      plot: bool, band: PeakBand, taper: float = 0.0) -> None:
    """Write the pair's amplification.csv from the records in memory and give result its peaks;
    draw it with plot."""
    from aratio_tools.engine import RunError, amplification, default_centres

    records = (rec1, rec2)
    duration = min(len(r) * r.interval for r in records)
    nyquist = min(0.5 / r.interval for r in records)
    fmin = CYCLES / duration if band.fmin is None else band.fmin
    fmax = nyquist if band.fmax is None else band.fmax
    try:
        computed = amplification(rec1, rec2, centres=default_centres(), bandwidth=bandwidth, taper=taper)
    except (RunError, ValueError) as error:
        result.outcome = ERROR
        result.error = f"no amplification for the pair's records: {error}"
        return
    text = amplification_text(computed.frequency, computed.spectrum1, computed.spectrum2, computed.ratio)
    try:
        with directory.replace(AMPLIFICATION) as stream:
            stream.write(text)
    finally:
        directory.note_made(AMPLIFICATION, write=False)
    # The peaks of what the file says, so that its reader finds the same ones.
    table = read_amplification_stream(io.BytesIO(text))
    result.peaks = peaks_of(table, fmin, fmax) if math.isfinite(fmin) and fmin < fmax else ("", "", "")
    if plot:
        # The band of the summary's peaks, so that the figure marks the same ones.
        draw_amplification(result, directory, table, (fmin, fmax) if math.isfinite(fmin) and fmin < fmax else None)


def draw_amplification(
    result: Result, directory: PairDirectory, table: AmplificationTable, band: tuple[float, float] | None = None
) -> None:
    """Draw the pair's amplification into ARatio.png, its peaks marked within band (the summary's);
    a picture that cannot be drawn is said in result's error."""
    from aratio_tools.plotting import amplification_figure

    try:
        with _DRAWING:
            drawing = amplification_figure(table, spectra=True, title=result.name, band=band)
            with directory.replace(PLOT) as stream:
                drawing.savefig(stream, format="png")
    except ValueError as error:
        # The table stands; only the picture is missing, and the summary says why.
        result.error = f"{NO_PLOT}{error}"
    directory.note_made(PLOT, write=False)
