"""What the batch takes from a pair whose table was written: its amplification (the ratio of the
two records' smoothed spectra, written to amplification.csv), the peaks of that, and its picture.

The summary's peaks come from the amplification, not from the table: for records that are not
coherent a smoothed ratio of raw spectra is biased upward and shows peaks that are not there.
"""

from __future__ import annotations

import dataclasses
import io
import math
import os

from aratio_tools.amplification_file import AmplificationError, AmplificationTable, amplification_text, read_amplification_stream
from aratio_tools.pair_directory import AMPLIFICATION, CONVERTED, LINKS, PLOT, PairDirectory
from aratio_tools.transcript import ERROR, NO_PLOT, Result

# Ten cycles of a record of T seconds: the lowest frequency whose peak the batch believes.
CYCLES = 10.0


@dataclasses.dataclass(frozen=True)
class PeakBand:
    """--fmin and --fmax as given (None: from the records, 10/T and the Nyquist frequency)."""

    fmin: float | None = None
    fmax: float | None = None


def record_paths(directory: PairDirectory) -> list[str]:
    """The two waveform files aratio read: the converted ones, else the links to the given ones."""
    return [
        os.path.join(directory.path, converted if directory.exists(converted) else link)
        for link, converted in zip(LINKS, CONVERTED)
    ]


def peaks_of(table: AmplificationTable, fmin: float, fmax: float) -> tuple[str, str, str]:
    """Each component's peak frequency in the summary's form, "" where it has none."""
    from aratio_tools.engine import find_peak

    shown = []
    for column in range(3):
        peak = find_peak(table.frequency, table.ratio[:, column], fmin, fmax)
        shown.append("" if peak is None else f"{peak[0]:.10g}")
    return (shown[0], shown[1], shown[2])


def add_table_facts(result: Result, directory: PairDirectory, bandwidth: float, plot: bool, band: PeakBand,
                    resume: bool = False) -> None:
    """Write the pair's amplification.csv and give result its peaks (an error when the records
    cannot be read); draw it with plot. With resume the amplification is read back instead."""
    from aratio_tools.engine import Recording, RunError, amplification, default_centres, read_waveform

    try:
        records: list[Recording] = [read_waveform(path) for path in record_paths(directory)]
    except (OSError, RunError, ValueError) as error:
        result.outcome = ERROR
        result.error = f"cannot read the pair's records back: {getattr(error, 'strerror', None) or error}"
        return
    duration = min(len(r) * r.interval for r in records)
    nyquist = min(0.5 / r.interval for r in records)
    fmin = CYCLES / duration if band.fmin is None else band.fmin
    fmax = nyquist if band.fmax is None else band.fmax
    if resume:
        try:
            table = read_amplification_stream(io.BytesIO(directory.read(AMPLIFICATION)))
        except (OSError, AmplificationError) as error:
            result.outcome = ERROR
            result.error = f"{directory.where(AMPLIFICATION)}: {getattr(error, 'strerror', None) or error}"
            return
    else:
        try:
            computed = amplification(records[0], records[1], centres=default_centres(), bandwidth=bandwidth)
        except (RunError, ValueError) as error:
            result.outcome = ERROR
            result.error = f"no amplification for the pair's records: {error}"
            return
        text = amplification_text(computed.frequency, computed.spectrum1, computed.spectrum2, computed.ratio)
        try:
            with directory.replace(AMPLIFICATION) as stream:
                stream.write(text)
        finally:
            directory.note_made(AMPLIFICATION)
        # The peaks of what the file says, so that a resumed batch finds the same ones.
        table = read_amplification_stream(io.BytesIO(text))
    result.peaks = peaks_of(table, fmin, fmax) if math.isfinite(fmin) and fmin < fmax else ("", "", "")
    if plot:
        from aratio_tools.plotting import amplification_figure

        try:
            # The band of the summary's peaks, so that the figure marks the same ones.
            drawn = (fmin, fmax) if math.isfinite(fmin) and fmin < fmax else None
            drawing = amplification_figure(table, spectra=True, title=result.name, band=drawn)
            with directory.replace(PLOT) as stream:
                drawing.savefig(stream, format="png")
        except ValueError as error:
            # The table stands; only the picture is missing, and the summary says why.
            result.error = f"{NO_PLOT}{error}"
        directory.note_made(PLOT)
