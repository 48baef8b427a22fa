"""Windows of a long recording: where each one starts, in samples from the first common sample.

The ambient-noise practice: a long record of both stations is cut into consecutive windows of
the same length, each window run as a pair of its own, and their ratios stacked. Windows start
at 0 and follow each other by a step of length x (1 - overlap/100) samples, rounded to a whole
sample, so that with no overlap each window begins at the sample after the previous one ends,
and with an overlap they share that part. The record's tail shorter than a step holds no
window of its own: every window lies wholly within the record.
"""

from __future__ import annotations

import dataclasses
import math
import re

ALL = "all"


class WindowError(ValueError):
    """The windows asked for cannot be cut; the message says why."""


@dataclasses.dataclass(frozen=True)
class WindowRequest:
    """A manifest row's windows: how many (None: all that fit), of how many samples, overlapping by how much."""

    count: int | None
    length: int
    overlap: float = 0.0  # percent of a window shared with the next one, 0 <= overlap < 100


def step(length: int, overlap: float) -> int:
    """Samples from one window's start to the next one's."""
    if length < 1:
        raise WindowError("a window holds at least one sample")
    if not 0 <= overlap < 100:
        raise WindowError(f"the overlap {overlap:g} % is not from 0 up to (not including) 100")
    # Half a sample rounds up, the same on every machine; a step is at least one sample.
    return max(1, math.floor(length * (100 - overlap) / 100 + 0.5))


def window_starts(total: int, request: WindowRequest) -> list[int]:
    """The first sample of each window of a record of total samples, in order.

    WindowError when not even one window fits, or fewer than the count asked for.
    """
    stride = step(request.length, request.overlap)
    fitting = 0 if total < request.length else (total - request.length) // stride + 1
    if fitting == 0:
        raise WindowError(f"the records hold {total} common samples, fewer than one window of {request.length}")
    count = fitting if request.count is None else request.count
    if count > fitting:
        raise WindowError(
            f"the records hold {fitting} windows of {request.length} samples "
            f"(a step of {stride}), fewer than the {count} asked for"
        )
    return [index * stride for index in range(count)]


def window_names(count: int) -> list[str]:
    """w000, w001, ...: as many digits as the last one needs, at least three, so that they sort in order."""
    digits = max(3, len(str(count - 1)))
    return [f"w{index:0{digits}d}" for index in range(count)]


def parse_request(windows: str, length: str, overlap: str) -> WindowRequest:
    """The request of a manifest row's cells windows, length and overlap; WindowError says what is wrong."""
    windows = windows.strip().lower()
    if windows == ALL:
        count = None
    elif re.fullmatch(r"[0-9]+", windows) and int(windows) > 0:
        count = int(windows)
    else:
        raise WindowError(f"windows {windows!r} is not a positive whole number or {ALL!r}")
    if not length:
        raise WindowError("windows needs the window's length in samples in the column length")
    if not (re.fullmatch(r"[0-9]+", length) and int(length) > 0):
        raise WindowError(f"length {length!r} is not a positive whole number of samples")
    percent = 0.0
    if overlap.strip():
        text = overlap.strip().removesuffix("%").strip()
        try:
            percent = float(text) if text.isascii() else math.nan
        except ValueError:
            percent = math.nan
        if not 0 <= percent < 100:
            raise WindowError(f"overlap {overlap!r} is not a percentage from 0 up to (not including) 100")
    return WindowRequest(count, int(length), percent)
