"""A windowed row run as one unit: its recordings read once, a block of windows at a time.

Each block is read from both recordings as aratio-convert reads a window (--start, --length),
so every record is decoded about once and memory holds one block, not the recording. Every
window's amplification is computed in memory, with one smoother for the row (the windows
share their frequencies, so the Konno-Ohmachi weights are computed once). Each window gets
OUTDIR/NAME/wNNN/ with its amplification.csv (and ARatio.csv with --window-tables) and a
summary row: its samples, interval, the outcome "amplification written" and its peaks.

The row is complete for --resume when every one of its windows is; otherwise it runs whole.
The row's `demean` removes each window's mean, as converting the window with --demean would.
"""

from __future__ import annotations

import dataclasses
import decimal
import json
import math
from typing import TYPE_CHECKING

import numpy as np

from aratio_tools.amplification_file import amplification_output
from aratio_tools.arrays import Floats
from aratio_tools.manifest import Pair
from aratio_tools.pair_directory import AMPLIFICATION, PLOT, TABLE, PairDirectory, PairRefused, PairWriteError
from aratio_tools.pair_table import CYCLES, draw_amplification, peaks_of
from aratio_tools.records import resolve
from aratio_tools.runner import (
    Deadline,
    Halted,
    RunSettings,
    completion_facts,
    halted_by_stop,
    interval_text,
    result_from_files,
    run_in_directory,
    write_file,
)
from aratio_tools.transcript import AMPLIFICATION_WRITTEN, CONVERSION_REFUSED, NO_PLOT, Result
from aratio_tools.window_pairs import WindowPlan, seconds_text

if TYPE_CHECKING:
    from aratio_tools._engine import SpectrumPlan
    from aratio_tools.engine import Amplification, Smoother

# The samples of one block of one recording: 2**18 samples of three components are 6 MB (the
# row also keeps its smoother's weights, 26 MB for 32768-sample windows).
BLOCK_SAMPLES = 1 << 18
# Windows smoothed in one call: the smoother streams its weights once for all their columns,
# which for a few columns costs more than the sums themselves.
SMOOTHED_TOGETHER = 8


class _Row:
    """What the windows of a row share: the plan, the settings, the smoother."""

    def __init__(self, pair: Pair, plan: WindowPlan, settings: RunSettings, facts: object) -> None:
        from aratio_tools.engine import default_centres

        self.pair, self.plan, self.settings, self.facts = pair, plan, settings, facts
        self.written_anew = dataclasses.replace(settings, resume=False)
        self.centres = default_centres()
        self.smoother: Smoother | None = None
        self.spectra: SpectrumPlan | None = None
        self.duration = plan.length * plan.interval
        self.fmin = CYCLES / self.duration if settings.fmin is None else settings.fmin
        self.fmax = 0.5 / plan.interval if settings.fmax is None else settings.fmax

    def windows(self, indices: list[int], values: list[tuple[Floats, Floats]]) -> list[Result]:
        """Compute these windows (their two records' values each) and give their summary rows."""
        from aratio_tools import _engine
        from aratio_tools.engine import Smoother, amplifications_side_by_side

        # Every record of the group through one plan of the transform: columns 6k to 6k+2
        # are window k's first record, 6k+3 to 6k+5 its second.
        if self.spectra is None:
            self.spectra = _engine.SpectrumPlan(self.plan.length, self.plan.interval, self.pair.taper())
        frequency, moduli = self.spectra.spectra(np.stack([record for pair in values for record in pair]))
        if self.smoother is None:
            self.smoother = Smoother(frequency, self.centres, self.settings.bandwidth, keep_weights=True)
        made = amplifications_side_by_side(self.smoother, moduli)
        return [
            self._window(index, values1, values2, amplification)
            for index, (values1, values2), amplification in zip(indices, values, made)
        ]

    def _window(self, index: int, values1: Floats, values2: Floats, amplification: Amplification) -> Result:
        """Write one window into OUTDIR/ROW/wNNN and give its summary row."""
        from aratio_tools.engine import Recording, RunError, ratio_table

        name = self.plan.names[index]
        result = Result(name=name, nt1=str(self.plan.length), nt2=str(self.plan.length))
        result.dt1 = result.dt2 = interval_text(self.plan.interval)
        result.nf = str(1 << (self.plan.length - 1).bit_length())
        # The peaks and the figure come from what the file says, as its reader would find them.
        text, table = amplification_output(
            amplification.frequency, amplification.spectrum1, amplification.spectrum2, amplification.ratio)

        def write(directory: PairDirectory, result: Result) -> bool:
            directory.note_pending(AMPLIFICATION, TABLE, PLOT)
            write_file(directory, AMPLIFICATION, text)
            if self.settings.window_tables:
                try:
                    rec1, rec2 = (Recording(values, self.plan.interval) for values in (values1, values2))
                    write_file(directory, TABLE, ratio_table(rec1, rec2).text)
                except RunError as error:
                    result.error = f"no ARatio.csv: {error}"
            if math.isfinite(self.fmin) and self.fmin < self.fmax:
                result.peaks = peaks_of(table, self.fmin, self.fmax)
            if self.settings.plot:
                band = (self.fmin, self.fmax) if math.isfinite(self.fmin) and self.fmin < self.fmax else None
                draw_amplification(result, directory, table, band)
            result.outcome = AMPLIFICATION_WRITTEN
            return not result.error.startswith(NO_PLOT)

        # Whether the row is complete was decided for the whole row: each window is written anew.
        written = run_in_directory(name, self.facts, self.written_anew, write, result)
        assert written is not None  # writing a window checks for no stop
        return written


def run_row(pair: Pair, plan: WindowPlan, settings: RunSettings) -> list[Result] | None:
    """The row's windows' results, in order; None when the batch's stop halted it before any
    window was done (the windows done before a stop are finished)."""
    from aratio_tools import _engine
    from aratio_tools.engine import ConversionError, ConversionIOError, Recording

    deadline = Deadline.after(settings.timeout)
    records = (resolve(pair.given1, pair.base), resolve(pair.given2, pair.base))
    facts: dict[str, object] = completion_facts(pair, records, settings)
    facts["windows"] = {
        "length": plan.length, "starts": list(plan.starts), "offsets": list(plan.offsets),
        "tables": settings.window_tables,
    }  # fmt: skip
    facts = json.loads(json.dumps(facts))
    if settings.resume:
        done = _complete_windows(plan, settings, facts)
        if done is not None:
            return done

    row = _Row(pair, plan, settings, facts)
    results: list[Result] = []
    count = len(plan.starts)
    step = plan.starts[1] - plan.starts[0] if count > 1 else plan.length
    per_block = max(1, (BLOCK_SAMPLES - plan.length) // max(step, 1) + 1)
    interval = decimal.Decimal(repr(plan.interval))
    components = pair.conversion.components
    options = ["--components", components] if components else []
    try:
        # Each recording opened and its records indexed once for the row.
        opened = []
        for index, record in enumerate(records):
            deadline.check()
            opened.append(_engine.OpenedRecording([*options, *pair.scale_arguments(index)], list(record.files)))
        for first_window in range(0, count, per_block):
            windows = range(first_window, min(first_window + per_block, count))
            first = plan.starts[windows[0]]
            length = plan.starts[windows[-1]] + plan.length - first
            blocks = []
            for index, recording in enumerate(opened):
                deadline.check()
                start = seconds_text((plan.offsets[index] + first) * interval)
                # Checked once a block (finite samples); its windows are views of it.
                blocks.append(Recording(recording.window(start, length)["values"], plan.interval))
            for group in range(windows.start, windows.stop, SMOOTHED_TOGETHER):
                deadline.check()
                indices = list(range(group, min(group + SMOOTHED_TOGETHER, windows.stop)))
                values = []
                for window in indices:
                    at = plan.starts[window] - first
                    # Views of the blocks, whose samples were checked once.
                    pair_values = [block.values[at:at + plan.length] for block in blocks]
                    if pair.conversion.demean:
                        pair_values = [v - v.mean(axis=0) for v in pair_values]
                    values.append((pair_values[0], pair_values[1]))
                results += row.windows(indices, values)
    except ConversionIOError as error:
        # Unreadable now: nothing is said of the recording, the row runs again.
        return _failed(results, plan, f"aratio-convert: {error}", "")
    except ConversionError as error:
        return _failed(results, plan, f"aratio-convert: {error}", CONVERSION_REFUSED)
    except Halted as halt:
        if halted_by_stop():
            return results or None
        return _failed(results, plan, str(halt), "")
    return results


def _failed(results: list[Result], plan: WindowPlan, error: str, outcome: str) -> list[Result]:
    """The windows done, and each window not done with the error (never complete: the row runs again)."""
    failed = [Result(name=name, error=error) for name in plan.names[len(results):]]
    for result in failed:
        if outcome:
            result.outcome = outcome
    return results + failed


def _complete_windows(plan: WindowPlan, settings: RunSettings, facts: object) -> list[Result] | None:
    """Every window's result when all are complete for these facts; None: the row runs."""
    done = []
    for name in plan.names:
        try:
            directory = PairDirectory(settings.outdir, name)
        except (PairRefused, PairWriteError):
            return None
        with directory:
            result = result_from_files(directory, name, facts)
        if result is None:
            return None
        done.append(result)
    return done
