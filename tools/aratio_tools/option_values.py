"""Numbers given on the commands' lines, read as argparse types: a value or a usage error.

    bandwidth("40") -> 40.0         bandwidth("0"), bandwidth("inf") -> refused
    frequency("0") -> 0.0           frequency("-1"), frequency("nan") -> refused
    names("NS,EW,UD") -> ("NS", "EW", "UD")    names("NS,EW") -> refused
"""

from __future__ import annotations

import argparse
import math
from collections.abc import Callable


def _number(text: str, accepted: Callable[[float], bool], meaning: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and accepted(value)):
        raise argparse.ArgumentTypeError(f"{text!r} is not {meaning}")
    return value


def bandwidth(text: str) -> float:
    """The bandwidth of the Konno-Ohmachi smoothing: finite and above 0."""
    return _number(text, lambda value: value > 0, "a positive bandwidth (40 is common)")


def frequency(text: str) -> float:
    """A frequency in Hz: finite, 0 or more."""
    return _number(text, lambda value: value >= 0, "a frequency in Hz (0 or more)")


def names(text: str) -> tuple[str, str, str]:
    """The three components' names, separated by commas (such as NS,EW,UD)."""
    parts = tuple(name.strip() for name in text.split(","))
    if len(parts) != 3 or not all(parts) or not all(name.isprintable() for name in parts):
        raise argparse.ArgumentTypeError(f"{text!r} is not three names separated by commas (such as NS,EW,UD)")
    return parts[0], parts[1], parts[2]
