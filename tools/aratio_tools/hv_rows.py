"""An H/V row of a batch: the single-station H/V of file1's recording, in OUTDIR/NAME.

A row whose method is hv is computed by aratio_tools.hv with aratio-hv's defaults, or the
row's window (s), overlap (percent), taper and horizontal. Its directory gets hv.csv (the
curve, as aratio-hv's OUT.csv), hv-windows.csv (every window's curve and status, as
aratio-hv's --windows-out, from which --stack-by pools a station's windows) and with --plot
hv.png. A recording from which no H/V can be made is the outcome "hv refused", with the
reason. Completion and --resume work as for a pair (see runner).
"""

from __future__ import annotations

import dataclasses
import json
import math

from aratio_tools.manifest import HV_HORIZONTAL, HV_OVERLAP, HV_WINDOW, TAPER, Pair
from aratio_tools.pair_directory import (
    ERROR_REPORT,
    HV_CURVE,
    HV_PLOT,
    HV_WINDOWS,
    PairDirectory,
)
from aratio_tools.records import Record, resolve
from aratio_tools.runner import (
    Deadline,
    RecordUnread,
    RunSettings,
    file_facts,
    interval_text,
    read_record,
    refuse_options_on_text,
    run_in_directory,
    write_file,
    write_report,
)
from aratio_tools.transcript import HV_REFUSED, HV_WRITTEN, NO_PLOT, Result

HV_FILES = (ERROR_REPORT, HV_CURVE, HV_WINDOWS, HV_PLOT)


@dataclasses.dataclass(frozen=True)
class HvOptions:
    """aratio-hv's options that an H/V row may set; None: aratio-hv's default."""

    window: float | None
    overlap: float
    taper: float
    horizontal: str


def hv_options(pair: Pair) -> HvOptions:
    """The row's H/V options (checked with the manifest), aratio-hv's defaults where empty."""
    from aratio_tools.hv_settings import DEFAULT_HORIZONTAL, DEFAULT_TAPER

    window, overlap, taper = (pair.cell(column) or "" for column in (HV_WINDOW, HV_OVERLAP, TAPER))
    return HvOptions(
        float(window) if window else None,
        float(overlap) if overlap else 0.0,
        float(taper) if taper else DEFAULT_TAPER,
        pair.cell(HV_HORIZONTAL) or DEFAULT_HORIZONTAL,
    )


def window_seconds(pair: Pair) -> float:
    """The window an H/V row asks for, seconds."""
    from aratio_tools.hv_settings import DEFAULT_WINDOW

    options = hv_options(pair)
    return DEFAULT_WINDOW if options.window is None else options.window


def hv_facts(pair: Pair, record: Record, settings: RunSettings) -> dict[str, object]:
    """What an H/V row's results are made from: its recording as it is now, its options, the engine."""
    options: dict[str, object] = {"method": "hv", "plot": settings.plot, **dataclasses.asdict(hv_options(pair))}
    if not record.text:
        options["conversion"] = dataclasses.asdict(pair.conversion)
        options["scale"] = pair.scale_arguments(0)
    return {
        "inputs": [[file_facts(path) for path in record.files]],
        "options": options,
        "versions": dict(settings.versions),
    }


def run_hv_row(pair: Pair, settings: RunSettings) -> Result | None:
    """Compute an H/V row in OUTDIR/NAME and tell how it ended; None when the batch's stop halted it."""
    deadline = Deadline.after(settings.timeout)
    record = resolve(pair.given1, pair.base)
    # Through JSON and back, as the completion record holds them.
    facts = json.loads(json.dumps(hv_facts(pair, record, settings)))
    return run_in_directory(
        pair.name, facts, settings, lambda directory, result: _compute(directory, pair, record, settings, result, deadline)
    )


def _number(value: float | None) -> str:
    return "" if value is None or not math.isfinite(value) else f"{value:.6g}"


def _compute(
    directory: PairDirectory, pair: Pair, record: Record, settings: RunSettings, result: Result, deadline: Deadline
) -> bool:
    """The H/V into the row's directory, telling result how it ended; whether that is complete."""
    from aratio_tools.hv_ratio import hv
    from aratio_tools.hv_settings import HvError

    directory.note_pending(*HV_FILES)
    if record.missing:
        result.error = record.missing
        write_report(directory, result.error)
        return False
    if record.text and pair.conversion.given():
        refuse_options_on_text(directory, pair, record, result)
        return True
    deadline.check()
    try:
        recording, _ = read_record(directory, pair, record, 0, result)
    except RecordUnread as unread:
        return unread.final
    result.status = 0
    result.nt1, result.dt1 = str(len(recording)), interval_text(recording.interval)
    deadline.check()
    options = hv_options(pair)
    try:
        made = hv(recording, window=options.window, overlap=options.overlap, taper=options.taper,
                  horizontal=options.horizontal)
    except HvError as error:
        result.outcome = HV_REFUSED
        result.error = f"{record.given}: {error}"
        write_report(directory, result.error)
        return True
    write_file(directory, HV_CURVE, made.csv_text().encode("ascii"))
    write_file(directory, HV_WINDOWS, made.windows_csv_text().encode("ascii"))
    result.outcome = HV_WRITTEN
    criteria = made.criteria
    result.hv = (_number(made.f0), _number(made.a0), _number(made.sigma_f), criteria.reliable, criteria.clear)
    if settings.plot:
        deadline.check()
        try:
            from aratio_tools import hv_plot

            write_file(directory, HV_PLOT, hv_plot.render(made.figure(), "png"))
        except (ImportError, ValueError) as error:
            # The curve stands; only the picture is missing, and the summary says why. The row
            # runs again.
            result.error = f"{NO_PLOT}{error}"
            return False
    return True
