"""The core's own run from Python, with no numpy loaded until an array is asked for: a survey
of waveform text files runs pair after pair and smooths their spectra inside the engine, and
loading numpy would cost it more than a dozen of its pairs. aratio_tools.engine gives these
names too, for the notebooks."""

from __future__ import annotations

import dataclasses
import functools
import math
import os
from typing import TYPE_CHECKING

from aratio_tools import _engine

if TYPE_CHECKING:
    from aratio_tools.arrays import Floats


def check_interval(interval: float) -> None:
    """ValueError unless interval is a sample interval: a positive number of seconds."""
    if not (interval > 0 and math.isfinite(interval)):
        raise ValueError("the sample interval must be a positive number of seconds")


@dataclasses.dataclass(frozen=True)
class RunOutcome:
    """What the aratio run wrote and ended with: the exact bytes of its standard output and
    error, its exit status, whether the table was written, and the transcript's figures
    (nt1, dt1, nt2, dt2, if1, nf, dur, dom, nom, eom, highest_frequency, as far as written)."""

    status: int
    transcript: bytes
    error_report: bytes
    table_written: bool
    figures: dict[str, float]
    # With records=True, where the table was written: the rows the run read (n x 3 each, NS EW
    # UD), at the intervals it found; and the amplitude spectra of the run's own transforms at
    # the table's frequencies (rows x 3 each), as amplitude_spectra gives them untapered. With
    # spectra=True the spectra, and the rows only where one of their samples is not finite.
    values1: Floats | None = None
    values2: Floats | None = None
    # The spectra as the engine keeps them; frequency, moduli1 and moduli2 are their arrays.
    spectra: _engine.RunSpectra | None = None

    @functools.cached_property
    def _arrays(self) -> tuple[Floats, Floats, Floats] | None:
        return None if self.spectra is None else self.spectra.arrays()

    @property
    def frequency(self) -> Floats | None:
        return None if self._arrays is None else self._arrays[0]

    @property
    def moduli1(self) -> Floats | None:
        return None if self._arrays is None else self._arrays[1]

    @property
    def moduli2(self) -> Floats | None:
        return None if self._arrays is None else self._arrays[2]


def run_pair(
    file1: str | os.PathLike[str],
    file2: str | os.PathLike[str],
    directory: str | os.PathLike[str],
    *,
    records: bool = False,
    spectra: bool = False,
) -> RunOutcome:
    """Exactly the aratio run on FILE1 and FILE2 in DIRECTORY (names resolved there, as the
    command line would resolve them, its 90-character limit included). A refusal is an
    outcome, never an exception. With records=True the outcome also holds the rows the run
    read, where it wrote its table, so that they need not be read again, and the spectra of
    its transforms; with spectra=True those spectra without the rows."""
    r = _engine.run_pair(os.fspath(file1), os.fspath(file2), os.fspath(directory), records, spectra)
    kept = ("values1", "values2", "spectra")
    figures = {k: v for k, v in r.items() if k not in ("status", "transcript", "error_report", "table_written", *kept)}
    return RunOutcome(r["status"], r["transcript"], r["error_report"], r["table_written"], figures,
                      *(r.get(name) for name in kept))
