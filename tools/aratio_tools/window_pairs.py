"""A manifest row's windows as pairs of their own: NAME/w000, NAME/w001, ...

A row with a `windows` cell (a number of windows, or `all`) cuts its two long recordings into
consecutive windows of `length` samples, overlapping by `overlap` percent (default 0; see
windows for the arithmetic). Each window is a pair that aratio-convert cuts with --start
(seconds after the first common sample) and --length, and aratio runs like any other; the
windows of a row are stacked into OUTDIR/stacks/NAME.csv.

How long the recordings are, and their sample interval, aratio-convert --info tells before
any pair runs. The windows must fit both recordings of the row: a row whose recordings cannot
be read or hold fewer windows than asked refuses the manifest, naming its line, as any other
fault of the manifest does. A waveform text file is aratio's own input and runs whole: the
windows cut the recordings that aratio-convert reads (a long noise record in SESAME ASCII, SAC
or miniSEED).
"""

from __future__ import annotations

import dataclasses
import decimal
import re
import subprocess

from aratio_tools.batch_stacks import Stack
from aratio_tools.manifest import WINDOWS, ManifestError, Pair
from aratio_tools.records import Record, resolve
from aratio_tools.windows import WindowError, parse_request, window_names, window_starts

OVERLAP = "overlap"

# What aratio-convert --info says of the samples the components share, in one layout for every
# format: the span's ends (UTC times, or seconds where the recording has no start time), then the
# count ("1 sample" or "N samples") and the interval as a plain decimal, never with an exponent:
#   common span: 2017-05-04T05:31:00.000000Z to 2017-05-04T05:31:04.990000Z (500 samples at 0.01 s)
#   common span: 0 s to 59.98 s (3000 samples at 0.02 s)
_COMMON_SPAN = re.compile(r"^common span: .* \(([0-9]+) samples? at ([0-9]+(?:\.[0-9]+)?) s\)$", re.MULTILINE)
_SECONDS = re.compile(r"[0-9]+(\.[0-9]*)?|\.[0-9]+")


@dataclasses.dataclass(frozen=True)
class Span:
    samples: int  # common to the three components
    interval: decimal.Decimal  # seconds, as the converter writes it


def record_span(converter: str, record: Record, components: str, timeout: float) -> Span:
    """The common span of a recording, as aratio-convert --info finds it; WindowError with its message."""
    arguments = [converter, "--info", *(["--components", components] if components else []), "--", *record.files]
    try:
        process = subprocess.run(arguments, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise WindowError(f"aratio-convert --info gave no answer on {record.given} within {timeout:g} s") from None
    except OSError as error:
        raise WindowError(f"cannot run {converter}: {error.strerror or error}") from None
    if process.returncode != 0:
        message = process.stderr.decode("utf-8", errors="replace").strip().splitlines()
        raise WindowError(message[-1] if message else f"aratio-convert --info ended with status {process.returncode}")
    span = info_span(process.stdout.decode("utf-8", errors="replace"))
    if span is None:
        raise WindowError(f"aratio-convert --info did not tell the common span of {record.given}")
    return span


def info_span(text: str) -> Span | None:
    """The common span an aratio-convert --info text tells; None where it tells none (the components undecided)."""
    match = _COMMON_SPAN.search(text)
    return Span(int(match.group(1)), decimal.Decimal(match.group(2))) if match else None


def _seconds(value: decimal.Decimal) -> str:
    # Plain decimal digits (never an exponent), as --start reads them.
    text = format(value.normalize(), "f")
    return text if "." not in text else text.rstrip("0").rstrip(".")


def row_windows(pair: Pair, converter: str, timeout: float) -> list[Pair]:
    """The row's windows as pairs, named ROW/wNNN; WindowError says why they cannot be cut."""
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
    if not converter:
        raise WindowError("cannot find the aratio-convert program that cuts the windows")
    spans = [record_span(converter, record, conversion.components, timeout) for record in records]

    start = decimal.Decimal(0)
    if conversion.start:
        if not _SECONDS.fullmatch(conversion.start):
            raise WindowError(
                f"the windows begin at start {conversion.start!r}: give it in seconds after the first common sample"
            )
        start = decimal.Decimal(conversion.start)
    interval = spans[0].interval
    skipped = start / interval
    if skipped != skipped.to_integral_value():
        raise WindowError(f"start {conversion.start} s does not fall on a sample of {interval} s")
    total = min(span.samples for span in spans) - int(skipped)
    starts = window_starts(max(total, 0), request)
    return [
        dataclasses.replace(
            pair,
            name=f"{pair.name}/{window}",
            conversion=dataclasses.replace(conversion, start=_seconds(start + first * interval), length=str(request.length)),
        )
        for window, first in zip(window_names(len(starts)), starts)
    ]


def expand_windows(pairs: list[Pair], manifest: str, converter: str, timeout: float) -> tuple[list[Pair], list[Stack]]:
    """Every windowed row replaced by its windows, the pairs numbered anew in order; and the stacks of the windows.

    ManifestError, naming the row's line, when a row's windows cannot be cut.
    """
    expanded: list[Pair] = []
    stacks: list[Stack] = []
    for pair in pairs:
        if not pair.windowed:
            expanded.append(pair)
            continue
        try:
            windows = row_windows(pair, converter, timeout)
        except WindowError as error:
            raise ManifestError(f"{manifest}: line {pair.line}: {pair.name}: {error}") from None
        expanded += windows
        stacks.append(Stack(pair.name, tuple(window.name for window in windows), pair.line))
    return [dataclasses.replace(pair, position=position) for position, pair in enumerate(expanded)], stacks
