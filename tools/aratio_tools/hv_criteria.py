"""The reliability and clarity criteria of an H/V curve, on the median curve.

Each criterion is reported with its value, its threshold and its outcome: "pass", "fail" or
"not evaluated" (a criterion that needs a spread, with fewer than two windows; every criterion,
where the median curve has no peak). The verdicts:

- reliable curve: all three criteria pass;
- clear peak: at least five of the six pass.

A verdict is "yes" or "no" where the outcomes decide it, and "not evaluated" where the criteria
left out could turn it (with fewer than two windows, three of the clarity criteria are left
out: the three others cannot make five).

    evaluate(CurveFigures(frequency, median, sigma_ln, f0=2.5, a0=4.0, window_seconds=60,
                          windows=30, sigma_f=0.1))
    -> Criteria(reliability=[...3], clarity=[...6], reliable="yes", clear="yes", ...)

The edge cases: the thresholds' frequency bands include their lower bound (f0 = 0.5 Hz is in
0.5-1.0 Hz); where [f0/4, f0] or [f0, 4 f0] reaches past the curve, the part that exists is
searched; "within f0 +- 5 %" is [0.95 f0, 1.05 f0] on the centre frequencies.
"""

from __future__ import annotations

import dataclasses
import math

import numpy as np

from aratio_tools import engine
from aratio_tools.arrays import Floats

PASS = "pass"
FAIL = "fail"
NOT_EVALUATED = "not evaluated"

# The bands of f0 (Hz) by their lower bounds, and the thresholds in each.
_BANDS = (0.0, 0.2, 0.5, 1.0, 2.0)
_EPSILON = (0.25, 0.20, 0.15, 0.10, 0.05)  # times f0
_THETA = (3.0, 2.5, 2.0, 1.78, 1.58)


def _band(f0: float) -> int:
    return int(np.searchsorted(_BANDS, f0, side="right")) - 1


def epsilon(f0: float) -> float:
    """The limit of sigma_f (Hz) for a peak at f0."""
    return _EPSILON[_band(f0)] * f0


def theta(f0: float) -> float:
    """The limit of sigma_A(f0) for a peak at f0."""
    return _THETA[_band(f0)]


@dataclasses.dataclass(frozen=True)
class Criterion:
    name: str  # what is tested, as the guidelines write it
    value: str
    threshold: str
    outcome: str  # PASS, FAIL or NOT_EVALUATED


@dataclasses.dataclass(frozen=True)
class CurveFigures:
    """What the criteria look at: the median curve and its sigma_ln at the centre
    frequencies, its peak, the windows and their spread of peak frequencies.

    sigma_ln is NaN and sigma_f None with fewer than two windows; f0 and a0 are None where the
    median has no peak."""

    frequency: Floats
    median: Floats
    sigma_ln: Floats
    f0: float | None
    a0: float | None
    window_seconds: float
    windows: int
    sigma_f: float | None


@dataclasses.dataclass(frozen=True)
class Criteria:
    reliability: list[Criterion]
    clarity: list[Criterion]
    reliable: str  # "yes", "no" or "not evaluated"
    clear: str
    reliable_note: str  # how the verdict was reached, e.g. "3 of 3 pass"
    clear_note: str


def _g(value: float) -> str:
    return f"{value:.4g}"


def _verdict(outcomes: list[str], needed: int) -> tuple[str, str]:
    passed = outcomes.count(PASS)
    open_ = outcomes.count(NOT_EVALUATED)
    note = f"{passed} of {len(outcomes)} pass"
    if open_:
        note += f", {open_} not evaluated"
    if passed >= needed:
        return "yes", note
    if passed + open_ >= needed:
        return NOT_EVALUATED, note
    return "no", note


def _outcome(ok: bool) -> str:
    return PASS if ok else FAIL


def evaluate(c: CurveFigures) -> Criteria:
    """Every criterion on the figures of a curve, and the two verdicts."""
    names_r = (
        "f0 > 10 / lw",
        "nc = lw nw f0 > 200",
        "sigma_A(f) < 2 (3 if f0 < 0.5 Hz) for f in [0.5 f0, 2 f0]",
    )
    names_c = (
        "A(f-) < A0 / 2 for some f- in [f0/4, f0]",
        "A(f+) < A0 / 2 for some f+ in [f0, 4 f0]",
        "A0 > 2",
        "peaks of A sigma_A and A / sigma_A within f0 +- 5 %",
        "sigma_f < epsilon(f0)",
        "sigma_A(f0) < theta(f0)",
    )
    if c.f0 is None or c.a0 is None:
        reliability = [Criterion(n, "no peak", "", NOT_EVALUATED) for n in names_r]
        clarity = [Criterion(n, "no peak", "", NOT_EVALUATED) for n in names_c]
        return Criteria(reliability, clarity, NOT_EVALUATED, NOT_EVALUATED,
                        "the median H/V has no peak", "the median H/V has no peak")
    f0, a0 = c.f0, c.a0
    frequency = np.asarray(c.frequency, dtype=np.float64)
    median = np.asarray(c.median, dtype=np.float64)
    sigma_a = np.exp(np.asarray(c.sigma_ln, dtype=np.float64))
    spread = bool(c.windows >= 2 and np.isfinite(sigma_a).any())
    lw = c.window_seconds

    reliability = [
        Criterion(names_r[0], _g(f0), _g(10.0 / lw), _outcome(f0 > 10.0 / lw)),
        Criterion(names_r[1], _g(lw * c.windows * f0), "200", _outcome(lw * c.windows * f0 > 200.0)),
    ]
    limit = 2.0 if f0 >= 0.5 else 3.0
    around = (frequency >= 0.5 * f0) & (frequency <= 2.0 * f0)
    spread_around = sigma_a[around & np.isfinite(sigma_a)]
    if spread and len(spread_around):
        worst = float(spread_around.max())
        reliability.append(Criterion(names_r[2], f"max {_g(worst)}", _g(limit), _outcome(worst < limit)))
    else:
        reliability.append(Criterion(names_r[2], "fewer than two windows", _g(limit), NOT_EVALUATED))

    clarity = [_drop(names_c[0], frequency, median, f0 / 4.0, f0, a0),
               _drop(names_c[1], frequency, median, f0, 4.0 * f0, a0),
               Criterion(names_c[2], _g(a0), "2", _outcome(a0 > 2.0))]
    if spread:
        clarity.append(_peaks_of_the_spread(names_c[3], frequency, median, sigma_a, f0))
    else:
        clarity.append(Criterion(names_c[3], "fewer than two windows", "", NOT_EVALUATED))
    if c.sigma_f is not None and math.isfinite(c.sigma_f):
        clarity.append(Criterion(names_c[4], _g(c.sigma_f) + " Hz", _g(epsilon(f0)) + " Hz",
                                 _outcome(c.sigma_f < epsilon(f0))))
    else:
        clarity.append(Criterion(names_c[4], "fewer than two window peaks", _g(epsilon(f0)) + " Hz",
                                 NOT_EVALUATED))
    at_f0 = int(np.argmin(np.abs(frequency - f0)))
    if spread and math.isfinite(sigma_a[at_f0]):
        value = float(sigma_a[at_f0])
        clarity.append(Criterion(names_c[5], _g(value), _g(theta(f0)), _outcome(value < theta(f0))))
    else:
        clarity.append(Criterion(names_c[5], "fewer than two windows", _g(theta(f0)), NOT_EVALUATED))

    reliable, reliable_note = _verdict([r.outcome for r in reliability], 3)
    clear, clear_note = _verdict([r.outcome for r in clarity], 5)
    return Criteria(reliability, clarity, reliable, clear, reliable_note, clear_note)


def _drop(name: str, frequency: Floats, median: Floats, low: float, high: float, a0: float) -> Criterion:
    """Some point of the curve within [low, high] below A0/2: the part of the range the curve
    covers is searched, and no point there is a failure."""
    inside = (frequency >= low) & (frequency <= high) & np.isfinite(median)
    threshold = _g(a0 / 2.0)
    if not inside.any():
        return Criterion(name, "no point in the range", threshold, FAIL)
    lowest = int(np.flatnonzero(inside)[np.argmin(median[inside])])
    value = f"min {_g(float(median[lowest]))} at {_g(float(frequency[lowest]))} Hz"
    return Criterion(name, value, threshold, _outcome(float(median[lowest]) < a0 / 2.0))


def _peaks_of_the_spread(name: str, frequency: Floats, median: Floats, sigma_a: Floats, f0: float) -> Criterion:
    curves = np.vstack([median * sigma_a, median / sigma_a])
    peaks, _ = engine.curve_peaks(frequency, curves, float(frequency[0]), float(frequency[-1]))
    low, high = 0.95 * f0, 1.05 * f0
    threshold = f"[{_g(low)}, {_g(high)}] Hz"
    if not np.isfinite(peaks).all():
        shown = ", ".join("no peak" if not math.isfinite(p) else _g(float(p)) + " Hz" for p in peaks)
        return Criterion(name, shown, threshold, FAIL)
    shown = f"{_g(float(peaks[0]))} Hz, {_g(float(peaks[1]))} Hz"
    return Criterion(name, shown, threshold, _outcome(bool(((peaks >= low) & (peaks <= high)).all())))
