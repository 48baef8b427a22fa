"""A manifest row's windows: NAME/w000, NAME/w001, ... cut at the same times in both recordings.

A row with a `windows` cell (a number of windows, or `all`) cuts its two long recordings into
consecutive windows of `length` samples, overlapping by `overlap` percent (default 0; see
windows for the arithmetic). A site and its reference are compared over the same time: the
windows start at the same UTC times in both recordings, over the span the two share (from
`start` seconds after its first sample, when the row gives it). Recordings without a start
time (PEER) are taken to start together.

Before any pair runs, the planning reads each recording's common span (aratio-convert's
--info, without decoding a sample) and refuses, naming the row's line, a row whose
recordings cannot be read, differ in their sample interval, share too little time for the
windows asked, or name a waveform text file (aratio's own input, which runs whole). The row
then runs as one unit (see window_rows): its recordings read once, a block of windows at a
time, every window's amplification computed in memory. The windows of a row are stacked into
OUTDIR/stacks/NAME.csv.
"""

from __future__ import annotations

import dataclasses
import decimal
import re

from aratio_tools.batch_stacks import Stack
from aratio_tools.manifest import WINDOWS, ManifestError, Pair
from aratio_tools.records import Record, resolve
from aratio_tools.windows import WindowError, parse_request, window_names, window_starts

OVERLAP = "overlap"

_SECONDS = re.compile(r"[0-9]+(\.[0-9]*)?|\.[0-9]+")


@dataclasses.dataclass(frozen=True)
class Span:
    samples: int  # common to the three components
    interval: float  # seconds
    start_ns: int | None  # the first common sample, nanoseconds since 1970 UTC; None where unknown


@dataclasses.dataclass(frozen=True)
class WindowPlan:
    """Where a row's windows lie: sample starts from the pair's first common sample, and that
    sample's index in each recording."""

    length: int
    starts: tuple[int, ...]
    offsets: tuple[int, int]
    interval: float
    names: tuple[str, ...]  # ROW/w000, ...


def record_span(record: Record, components: str) -> Span:
    """The common span of a recording's components, as aratio-convert --info tells it; WindowError with its message."""
    from aratio_tools import _engine
    from aratio_tools.engine import ConversionError

    arguments = [*(["--components", components] if components else []), "--", *record.files]
    try:
        span = _engine.recording_span(arguments)
    except ConversionError as error:
        raise WindowError(str(error)) from None
    return Span(int(span["samples"]), float(span["interval"]), span["start_ns"])


def seconds_text(value: decimal.Decimal) -> str:
    """Plain decimal digits (never an exponent), as --start reads them."""
    text = format(value.normalize(), "f")
    return text if "." not in text else text.rstrip("0").rstrip(".")


def plan_row(pair: Pair) -> WindowPlan:
    """The row's windows; WindowError says why they cannot be cut."""
    conversion = pair.conversion
    request = parse_request(pair.cell(WINDOWS) or "", conversion.length, pair.cell(OVERLAP) or "")
    if conversion.duration:
        raise WindowError("windows are cut by length (in samples), not by duration")
    records = (resolve(pair.given1, pair.base), resolve(pair.given2, pair.base))
    for record in records:
        if record.missing:
            raise WindowError(record.missing)
        if record.text:
            raise WindowError(
                f"{record.given} is a waveform text file, which runs whole; windows cut recordings that aratio-convert "
                "reads (SESAME ASCII, SAC, miniSEED, K-NET, PEER)"
            )
    spans = [record_span(record, conversion.components) for record in records]
    interval = spans[0].interval
    if spans[1].interval != interval:
        raise WindowError(
            f"the recordings' sample intervals differ ({spans[0].interval!r} s and {spans[1].interval!r} s); "
            "windows are cut at the same times and of the same samples in both"
        )
    offsets = [0, 0]
    if spans[0].start_ns is not None and spans[1].start_ns is not None:
        first = max(span.start_ns for span in spans if span.start_ns is not None)
        step_ns = interval * 1e9
        for index, span in enumerate(spans):
            assert span.start_ns is not None
            offsets[index] = round((first - span.start_ns) / step_ns)
    shared = min(span.samples - offset for span, offset in zip(spans, offsets))
    if shared < request.length:
        raise WindowError(
            f"the recordings share {max(shared, 0)} samples of their times ({max(shared, 0) * interval:g} s), "
            f"fewer than one window of {request.length}"
        )

    skipped = 0
    if conversion.start:
        if not _SECONDS.fullmatch(conversion.start):
            raise WindowError(
                f"the windows begin at start {conversion.start!r}: give it in seconds after the first common sample"
            )
        samples = decimal.Decimal(conversion.start) / decimal.Decimal(repr(interval))
        if samples != samples.to_integral_value():
            raise WindowError(f"start {conversion.start} s does not fall on a sample of {interval!r} s")
        skipped = int(samples)
    starts = window_starts(max(shared - skipped, 0), request)
    return WindowPlan(
        request.length,
        tuple(skipped + first for first in starts),
        (offsets[0], offsets[1]),
        interval,
        tuple(f"{pair.name}/{window}" for window in window_names(len(starts))),
    )


def plan_windows(pairs: list[Pair], manifest: str) -> tuple[list[Pair], list[Stack]]:
    """Every windowed row given its plan, and the stacks of the rows' windows.

    ManifestError, naming the row's line, when a row's windows cannot be cut.
    """
    planned: list[Pair] = []
    stacks: list[Stack] = []
    for pair in pairs:
        if not pair.windowed:
            planned.append(pair)
            continue
        try:
            plan = plan_row(pair)
        except WindowError as error:
            raise ManifestError(f"{manifest}: line {pair.line}: {pair.name}: {error}") from None
        planned.append(dataclasses.replace(pair, plan=plan))
        stacks.append(Stack(pair.name, plan.names, pair.line))
    return planned, stacks


def summary_pairs(pairs: list[Pair]) -> list[Pair]:
    """The rows of the summary: each pair, and each window of a windowed row in its place, with
    its row's position in the manifest (the shards split by rows)."""
    rows: list[Pair] = []
    for pair in pairs:
        plan = pair.plan
        if isinstance(plan, WindowPlan):
            rows += [dataclasses.replace(pair, name=name, plan=None) for name in plan.names]
        else:
            rows.append(pair)
    return rows
