"""The settings of single-station H/V that the command line reads: defaults, the names of the
horizontal combinations, the anti-triggering rule and the error of impossible settings. Apart
from the computation (aratio_tools.hv_ratio) so that reading a command line, --help among it,
needs neither numpy nor the compiled engine.
"""

from __future__ import annotations

import dataclasses
import math
import re

DEFAULT_WINDOW = 60.0  # s
DEFAULT_TAPER = 0.1
DEFAULT_BANDWIDTH = 40.0
DEFAULT_FMIN = 0.2
DEFAULT_FMAX = 50.0
DEFAULT_POINTS = 200
DEFAULT_HORIZONTAL = "geometric"
HORIZONTALS = ("quadratic", "geometric", "arithmetic", "total")
LONGEST_WINDOW = 32768  # samples: the longest transform
# The frequency-domain rejection stops when a round rejects nothing, or after this many.
MOST_ROUNDS = 50

KEPT = "kept"
BY_STA_LTA = "sta-lta"
BY_PEAK_SPREAD = "peak-spread"


class HvError(ValueError):
    """A recording or settings from which no H/V can be computed, with the reason."""


@dataclasses.dataclass(frozen=True)
class StaLta:
    """Anti-triggering: the STA and LTA lengths (s) and the range [low, high] of STA/LTA that
    a window must keep to everywhere, on every component."""

    sta: float
    lta: float
    low: float
    high: float

    def __post_init__(self) -> None:
        if not (0 < self.sta < self.lta and math.isfinite(self.lta)):
            raise HvError("STA/LTA needs 0 < STA < LTA seconds")
        if not (0 <= self.low < self.high and math.isfinite(self.high)):
            raise HvError("STA/LTA needs 0 <= MIN < MAX")


def parse_horizontal(text: str) -> str | float:
    """'quadratic', 'geometric', 'arithmetic', 'total', or 'azimuth:DEG' as the angle (deg)."""
    if text in HORIZONTALS:
        return text
    match = re.fullmatch(r"azimuth:(.+)", text)
    if match:
        try:
            angle = float(match.group(1))
        except ValueError:
            angle = math.nan
        if math.isfinite(angle):
            return angle
    raise HvError(f"{text!r} is not one of {', '.join(HORIZONTALS)} or azimuth:DEG")
