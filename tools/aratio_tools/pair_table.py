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
from collections.abc import Generator
from typing import TYPE_CHECKING, TypeVar

from aratio_tools.amplification_file import AmplificationTable, amplification_output, read_amplification_stream
from aratio_tools.pair_directory import AMPLIFICATION, PLOT, PairDirectory
from aratio_tools.transcript import ERROR, NO_PLOT, Result

if TYPE_CHECKING:
    from aratio_tools import _engine
    from aratio_tools.engine import Recording

    # Each component's peak frequency, None where it has none.
    Peaks = tuple[float | None, float | None, float | None]
    # A pair's amplification file, as its text, and its peaks.
    Amplified = tuple[bytes, Peaks]

_T = TypeVar("_T")


def smooths_spectra(smoothers: Smoothers | None, bandwidth: float, taper: float) -> bool:
    """Whether a pair's amplification may come from the spectra of its run: untapered, with the
    batch's smoothers."""
    return smoothers is not None and taper == 0 and smoothers.bandwidth == bandwidth


# Ten cycles of a record of T seconds: the lowest frequency whose peak the batch believes.
CYCLES = 10.0


@dataclasses.dataclass(frozen=True)
class PeakBand:
    """--fmin and --fmax as given (None: from the records, 10/T and the Nyquist frequency)."""

    fmin: float | None = None
    fmax: float | None = None


def peaks_of(table: AmplificationTable, fmin: float, fmax: float) -> tuple[str, str, str]:
    """Each component's peak frequency in the summary's form, "" where it has none."""
    return shown_peaks(peak_frequencies(table, fmin, fmax))


def peak_frequencies(table: AmplificationTable, fmin: float, fmax: float) -> Peaks:
    """Each component's peak frequency within [fmin, fmax], None where it has none."""
    from aratio_tools.engine import find_peak

    found = [find_peak(table.frequency, table.ratio[:, column], fmin, fmax) for column in range(3)]
    f0 = [None if peak is None else peak[0] for peak in found]
    return (f0[0], f0[1], f0[2])


def shown_peaks(frequencies: Peaks) -> tuple[str, str, str]:
    """Peak frequencies in the summary's form, "" where there is none."""
    shown = ["" if frequency is None else f"{frequency:.10g}" for frequency in frequencies]
    return (shown[0], shown[1], shown[2])


# matplotlib's figures are not to be drawn by several threads at once.
_DRAWING = threading.Lock()


class Smoothers:
    """The smoothers of a batch's pairs: pairs of one length and interval share their
    frequencies, so a survey's pairs mostly share one smoother that keeps its weights, evaluated
    once (26 MB for pairs of 32768 rows). The first KEPT sets of frequencies get one each and
    keep it to the end; pairs of any other frequencies are smoothed without kept weights, with
    the same bits, so that a manifest of many lengths neither grows the memory nor evaluates the
    weights of a length again and again. Threads may share it."""

    KEPT = 3

    def __init__(self, bandwidth: float) -> None:
        self.bandwidth = bandwidth
        self._lock = threading.Lock()
        self._kept: dict[tuple[int, float, float], _engine.Smoother] = {}
        self._making: dict[tuple[int, float, float], threading.Lock] = {}

    def of(self, spectra: _engine.RunSpectra) -> _engine.Smoother:
        from aratio_tools import _engine

        # Frequencies are the same when their count, step and last are: a transform's rows are
        # row times the step. The whole arrays are compared where one is found.
        key = (spectra.rows, spectra.step, spectra.last)
        with self._lock:
            found = self._kept.get(key)
            making = self._making.get(key)
            if found is None and making is None and len(self._making) < self.KEPT:
                making = self._making[key] = threading.Lock()
        # One thread makes the smoother that keeps the weights (a tenth of a second, most of it
        # the kernel giving the process fresh memory). Another that needs one meanwhile does not
        # wait for it: it smooths with weights evaluated as it goes, the same bits.
        if found is None and making is not None and making.acquire(blocking=False):
            try:
                with self._lock:
                    found = self._kept.get(key)
                if found is None:
                    found = _engine.Smoother.for_spectra(spectra, self.bandwidth, keep_weights=True)
                    with self._lock:
                        self._kept[key] = found
            finally:
                making.release()
        if found is not None and found.same_frequency(spectra):
            return found
        return _engine.Smoother.for_spectra(spectra, self.bandwidth)


@dataclasses.dataclass(frozen=True)
class Spectra:
    """Both records' amplitude spectra at their shared frequencies, untapered, as the run kept
    them, and each record's samples and sample interval (s)."""

    run: _engine.RunSpectra
    samples: tuple[int, int]
    intervals: tuple[float, float]


@dataclasses.dataclass(frozen=True)
class ToSmooth:
    """A pair's spectra, handed out at its smoothing step to be smoothed with others of the
    same frequencies (see runner.finish_together), with the band of its peaks; the pair goes on
    with their amplification file and its peaks."""

    smoother: _engine.Smoother
    spectra: _engine.RunSpectra
    fmin: float
    fmax: float


if TYPE_CHECKING:
    # The steps of a pair's work: it hands out its spectra to smooth, is given their
    # amplification, and ends with its value.
    Steps = Generator[ToSmooth, Amplified, _T]


def add_amplification(result: Result, directory: PairDirectory, records: tuple[Recording, Recording] | Spectra,
                      bandwidth: float, plot: bool, band: PeakBand, taper: float = 0.0,
                      smoothers: Smoothers | None = None) -> Steps[None]:
    """Write the pair's amplification.csv and give result its peaks; draw it with plot. From the
    records in memory, or from their untapered spectra with the batch's smoothers: those are
    handed out as a ToSmooth step."""
    from aratio_tools import _engine

    spans = list(zip(records.samples, records.intervals)) if isinstance(records, Spectra) else [
        (len(r), r.interval) for r in records]
    duration = min(n * dt for n, dt in spans)
    nyquist = min(0.5 / dt for _, dt in spans)
    fmin = CYCLES / duration if band.fmin is None else band.fmin
    fmax = nyquist if band.fmax is None else band.fmax
    has_band = math.isfinite(fmin) and fmin < fmax
    table: AmplificationTable | None = None
    try:
        if isinstance(records, Spectra):
            # The file's text and its peaks, found in the values as the text shows them.
            assert smoothers is not None and smooths_spectra(smoothers, bandwidth, taper)
            text, peaks = yield ToSmooth(smoothers.of(records.run), records.run, fmin, fmax)
        else:
            from aratio_tools.engine import amplification, default_centres

            computed = amplification(*records, centres=default_centres(), bandwidth=bandwidth, taper=taper)
            # The peaks come from what the file says, so that its reader finds the same ones.
            text, table = amplification_output(
                computed.frequency, computed.spectrum1, computed.spectrum2, computed.ratio
            )
            peaks = peak_frequencies(table, fmin, fmax)
    except (_engine.RunError, ValueError) as error:
        result.outcome = ERROR
        result.error = f"no amplification for the pair's records: {error}"
        return
    try:
        with directory.replace(AMPLIFICATION) as stream:
            stream.write(text)
    finally:
        directory.note_made(AMPLIFICATION, write=False)
    result.peaks = shown_peaks(peaks) if has_band else ("", "", "")
    if plot:
        # The band of the summary's peaks, so that the figure marks the same ones.
        shown = read_amplification_stream(io.BytesIO(text)) if table is None else table
        draw_amplification(result, directory, shown, (fmin, fmax) if has_band else None)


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
