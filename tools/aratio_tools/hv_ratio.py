"""Single-station H/V: the horizontal-to-vertical spectral ratio of ambient noise.

    >>> result = hv(recording, window=60, horizontal="quadratic", reject_peaks=2)
    >>> result.f0, result.a0, result.criteria.reliable, result.criteria.clear

The recording is cut into windows; each window has its mean removed and is tapered (Tukey);
the amplitude spectra of its components come from the core's transform, padded as the core
pads; each is smoothed (Konno-Ohmachi) at log-spaced centre frequencies; the two horizontals
combine into H; H / UD is the window's curve. Across the windows kept, lognormal statistics
at each centre give the median curve and sigma_ln; its peak gives f0 and A0, each window's own
peak the spread of f0. Windows may be rejected before (anti-triggering on STA/LTA) and after
(by the spread of their peak frequencies, iterated). The reliability and clarity criteria
are evaluated on the median curve (aratio_tools.hv_criteria).

Every step runs in the spectral engine (aratio_tools.engine): the transform, the one
Konno-Ohmachi smoothing (every window's spectra at once), the one definition of a peak and
the lognormal statistics.
"""

from __future__ import annotations

import dataclasses
import datetime
import math
from typing import Any

import numpy as np

from aratio_tools import engine, hv_criteria
from aratio_tools.hv_settings import (
    BY_PEAK_SPREAD,
    BY_STA_LTA,
    DEFAULT_BANDWIDTH,
    DEFAULT_FMAX,
    DEFAULT_FMIN,
    DEFAULT_HORIZONTAL,
    DEFAULT_POINTS,
    DEFAULT_TAPER,
    DEFAULT_WINDOW,
    KEPT,
    LONGEST_WINDOW,
    MOST_ROUNDS,
    HvError,
    StaLta,
    parse_horizontal,
)
from aratio_tools.arrays import Floats, Mask
from aratio_tools.engine import Recording


CURVE_HEADER = "frequency(Hz),median,sigma_ln,minus1,plus1"


@dataclasses.dataclass(frozen=True)
class Azimuths:
    """H/V with the horizontals rotated to each azimuth (degrees clockwise from north)."""

    angles: Floats
    median: Floats  # angles x centres
    sigma_ln: Floats
    f0: Floats  # per angle, NaN where the median has no peak
    a0: Floats


@dataclasses.dataclass(frozen=True)
class Settings:
    length: int  # samples a window
    interval: float  # s
    overlap: float  # percent
    first: int  # the first sample in use, from the recording's first
    samples: int  # samples in use
    taper: float
    bandwidth: float
    fmin: float
    fmax: float
    points: int
    horizontal: str
    sta_lta: StaLta | None
    reject_peaks: float | None

    @property
    def window_seconds(self) -> float:
        return self.length * self.interval


@dataclasses.dataclass(frozen=True)
class HV:
    """The H/V of a recording.

    frequency: the centre frequencies; median, sigma_ln, minus1, plus1: the lognormal
    statistics over the kept windows (minus1/plus1 = median exp(-+sigma_ln)), NaN where
    undefined; curves: every window's H/V (windows x centres, NaN where its vertical spectrum
    is zero); status: per window, "kept", "sta-lta" or "peak-spread"; starts: each window's
    first sample in seconds from the first sample in use; window_f0: each window's own peak (NaN
    where none); f0, a0: the peak of the median (None where it has none); f0_windows and
    f0_sigma_ln: the lognormal median and sigma_ln of the kept windows' peaks; sigma_f: their
    standard deviation in Hz (None with fewer than two); missing: the window values left out
    for a zero vertical spectrum.
    """

    settings: Settings
    frequency: Floats
    median: Floats
    sigma_ln: Floats
    minus1: Floats
    plus1: Floats
    curves: Floats
    status: list[str]
    starts: Floats
    window_f0: Floats
    f0: float | None
    a0: float | None
    f0_windows: float | None
    f0_sigma_ln: float | None
    sigma_f: float | None
    missing: int
    rounds: int  # rounds of the frequency-domain rejection that rejected windows
    criteria: hv_criteria.Criteria
    azimuths: Azimuths | None = None

    @property
    def kept(self) -> Mask:
        return np.array([s == KEPT for s in self.status], dtype=bool)

    @property
    def used(self) -> int:
        return self.status.count(KEPT)

    def rejected(self, reason: str | None = None) -> int:
        if reason is None:
            return len(self.status) - self.used
        return self.status.count(reason)

    def csv_text(self) -> str:
        """frequency(Hz),median,sigma_ln,minus1,plus1: a row per centre, %.6g, LF line ends,
        empty fields where a value is undefined."""
        columns = (self.frequency, self.median, self.sigma_ln, self.minus1, self.plus1)
        return _csv(CURVE_HEADER, np.column_stack(columns))

    def windows_csv_text(self) -> str:
        """A row per window: window (from 1), start(s) (from the first sample in use),
        status (kept, sta-lta or peak-spread), f0(Hz) (its own peak, empty where none), then
        its H/V at each centre frequency, the header naming the frequencies."""
        header = "window,start(s),status,f0(Hz)," + ",".join(_number(float(f)) for f in self.frequency)
        lines = [header]
        for index, (start, status, f0, curve) in enumerate(zip(self.starts, self.status, self.window_f0, self.curves)):
            fields = [str(index + 1), _number(float(start)), status, _number(float(f0))]
            lines.append(",".join(fields + [_number(float(v)) for v in curve]))
        return "\n".join(lines) + "\n"

    def azimuths_csv_text(self) -> str:
        """azimuth(deg),frequency(Hz),median,sigma_ln,minus1,plus1: a row per azimuth and
        centre frequency (empty without azimuths)."""
        header = "azimuth(deg),frequency(Hz),median,sigma_ln,minus1,plus1"
        if self.azimuths is None:
            return header + "\n"
        blocks = []
        for angle, median, sigma in zip(self.azimuths.angles, self.azimuths.median, self.azimuths.sigma_ln):
            blocks.append(np.column_stack([np.full(len(self.frequency), angle), self.frequency, median, sigma,
                                           median * np.exp(-sigma), median * np.exp(sigma)]))
        return _csv(header, np.vstack(blocks))

    def report(self) -> str:
        """The text the command prints: settings, f0 and A0, the windows, every criterion with
        its value, threshold and outcome, and the verdicts."""
        return hv_report(self)

    def figure(self) -> Any:
        """The matplotlib Figure of the windows' curves, the median with its spread and f0."""
        from aratio_tools import hv_plot

        return hv_plot.figure(self)


def log_centres(fmin: float, fmax: float, points: int) -> Floats:
    """points frequencies spaced evenly in logarithm, fmin and fmax exact."""
    if not (0 < fmin < fmax and math.isfinite(fmax)):
        raise HvError(f"the centre frequencies need 0 < FMIN < FMAX, not {fmin:g} and {fmax:g} Hz")
    if points < 2:
        raise HvError(f"the centre frequencies need at least 2 points, not {points}")
    centres = np.geomspace(fmin, fmax, points)
    centres[0], centres[-1] = fmin, fmax
    return centres


def combine(ns: Floats, ew: Floats, how: str) -> Floats:
    """The horizontal H from the smoothed NS and EW spectra."""
    h: Floats
    if how == "geometric":
        h = np.sqrt(ns * ew)
    elif how == "quadratic":
        h = np.sqrt((ns * ns + ew * ew) / 2.0)
    elif how == "arithmetic":
        h = (ns + ew) / 2.0
    elif how == "total":
        h = np.sqrt(ns * ns + ew * ew)
    else:
        raise HvError(f"{how!r} is not a way to combine the horizontals")
    return h


def rotate(values: Floats, degrees: float) -> Floats:
    """NS cos(theta) + EW sin(theta): the horizontal motion towards the azimuth theta."""
    theta = math.radians(degrees)
    rotated: Floats = values[:, 0] * math.cos(theta) + values[:, 1] * math.sin(theta)
    return rotated


def sta_lta_rejected(values: Floats, interval: float, firsts: list[int], length: int, rule: StaLta) -> Mask:
    """The windows (their first samples in values) where some component's STA/LTA leaves
    [low, high] at a sample judged: STA and LTA are the mean absolute values of the signal, its
    mean over values removed, over the STA and the LTA seconds ending at the sample; the
    samples before the first LTA seconds are not judged, nor a sample whose LTA is 0."""
    n = len(values)
    short = max(1, int(round(rule.sta / interval)))
    long_ = max(short + 1, int(round(rule.lta / interval)))
    outside = np.zeros(n, dtype=bool)
    if n >= long_:
        signal = np.abs(values - values.mean(axis=0))
        running = np.vstack([np.zeros((1, 3)), np.cumsum(signal, axis=0)])
        ends = np.arange(long_, n + 1)  # the sample judged is ends - 1
        sta = (running[ends] - running[ends - short]) / short
        lta = (running[ends] - running[ends - long_]) / long_
        with np.errstate(invalid="ignore", divide="ignore"):
            ratio = sta / lta
        judged = lta > 0
        bad = (judged & ((ratio < rule.low) | (ratio > rule.high))).any(axis=1)
        outside[long_ - 1:] = bad
    count = np.concatenate([[0], np.cumsum(outside)])
    starts = np.asarray(firsts, dtype=np.int64)
    rejected: Mask = (count[starts + length] - count[starts]) > 0
    return rejected


def _seconds_from_first(start: float | str, recording: Recording) -> float:
    """An offset in seconds, or a UTC time in ISO 8601 turned into one."""
    if isinstance(start, str):
        try:
            return float(start)
        except ValueError:
            pass
        if recording.start is None:
            raise HvError(f"--start {start}: the recording has no start time; give seconds from its first sample")
        try:
            moment = datetime.datetime.fromisoformat(start.replace("Z", "+00:00"))
        except ValueError:
            raise HvError(f"--start {start!r} is neither seconds nor a UTC time in ISO 8601") from None
        if moment.tzinfo is None:
            moment = moment.replace(tzinfo=datetime.timezone.utc)
        return moment.timestamp() - recording.start
    return float(start)


def _part_in_use(recording: Recording, start: float | str | None, duration: float | None) -> tuple[int, int]:
    dt = recording.interval
    first = 0
    if start is not None:
        offset = _seconds_from_first(start, recording)
        first = int(round(offset / dt))
        if abs(offset - first * dt) > 0.01 * dt:
            raise HvError(f"the start {offset:g} s after the first sample does not fall on a sample (every {dt:g} s)")
        if not 0 <= first < len(recording):
            raise HvError(f"the start {offset:g} s lies outside the recording (0 to {(len(recording) - 1) * dt:g} s)")
    samples = len(recording) - first
    if duration is not None:
        if not (duration > 0 and math.isfinite(duration)):
            raise HvError(f"the duration must be a positive number of seconds, not {duration:g}")
        wanted = int(round(duration / dt))
        if wanted > samples:
            raise HvError(f"the duration {duration:g} s runs past the recording's end "
                          f"({samples * dt:g} s from the start in use)")
        samples = wanted
    return first, samples


def _window_length(recording: Recording, length: int | None, window: float | None) -> int:
    if length is None:
        seconds = DEFAULT_WINDOW if window is None else window
        if not (seconds > 0 and math.isfinite(seconds)):
            raise HvError(f"the window must be a positive number of seconds, not {seconds:g}")
        length = int(round(seconds / recording.interval))
    if length > LONGEST_WINDOW:
        raise HvError(f"a window of {length} samples ({length * recording.interval:g} s) is longer than the "
                      f"{LONGEST_WINDOW} samples a transform takes: choose a shorter window")
    if length < 4:
        raise HvError(f"a window of {length} samples is too short for a spectrum")
    return length


def _spectra(windows: list[Floats], interval: float, taper: float) -> tuple[Floats, Floats]:
    """(frequency, moduli windows x rows x 3) of demeaned, tapered windows of three columns."""
    frequency: Floats | None = None
    moduli = []
    for values in windows:
        centred = values - values.mean(axis=0)
        # A component that holds one value throughout (a dead channel) has no spectrum, not
        # the rounding of its mean.
        centred[:, values.min(axis=0) == values.max(axis=0)] = 0.0
        f, m = engine.amplitude_spectra(Recording(centred, interval), taper)
        frequency = f
        moduli.append(m)
    assert frequency is not None
    return frequency, np.stack(moduli)


def _smooth(frequency: Floats, moduli: Floats, centres: Floats, bandwidth: float) -> Floats:
    """Every window's every column smoothed at once: windows x centres x columns."""
    windows, rows, columns = moduli.shape
    table = np.ascontiguousarray(moduli.transpose(1, 0, 2).reshape(rows, windows * columns))
    smoothed = engine.konno_ohmachi(frequency, table, centres, bandwidth)
    result: Floats = smoothed.reshape(len(centres), windows, columns).transpose(1, 0, 2)
    return result


def _ratio(h: Floats, v: Floats) -> Floats:
    """H / V, NaN where V is not a positive number (no H/V there)."""
    with np.errstate(invalid="ignore", divide="ignore"):
        ratio: Floats = np.where(v > 0, h / np.where(v > 0, v, 1.0), np.nan)
    return ratio


def _statistics(curves: Floats) -> tuple[Floats, Floats]:
    median, sigma_ln, _ = engine.lognormal_stack(curves)
    return median, sigma_ln


def _peak(frequency: Floats, curve: Floats, fmin: float, fmax: float) -> tuple[float | None, float | None]:
    f0, a0 = engine.curve_peaks(frequency, curve[None, :], fmin, fmax)
    if not math.isfinite(f0[0]):
        return None, None
    return float(f0[0]), float(a0[0])


def hv(
    recording: Recording,
    *,
    length: int | None = None,
    window: float | None = None,
    overlap: float = 0.0,
    start: float | str | None = None,
    duration: float | None = None,
    taper: float = DEFAULT_TAPER,
    bandwidth: float = DEFAULT_BANDWIDTH,
    fmin: float = DEFAULT_FMIN,
    fmax: float = DEFAULT_FMAX,
    points: int = DEFAULT_POINTS,
    horizontal: str = DEFAULT_HORIZONTAL,
    sta_lta: StaLta | tuple[float, float, float, float] | None = None,
    reject_peaks: float | None = None,
    azimuths: float | None = None,
) -> HV:
    """The H/V of a three-component recording (NS, EW, UD).

    Windows of `length` samples or `window` seconds (default 60 s), `overlap` percent over
    each other, from the part of the recording that `start` (seconds after the first sample,
    or a UTC time in ISO 8601) and `duration` (s) select; a Tukey taper of the fraction
    `taper`; Konno-Ohmachi smoothing of bandwidth `bandwidth` at `points` centres from `fmin`
    to `fmax` Hz; `horizontal` one of quadratic, geometric, arithmetic, total or azimuth:DEG;
    `sta_lta` (STA s, LTA s, MIN, MAX) rejects windows holding transients, `reject_peaks`
    (n, 2 is usual) windows whose peak lies beyond n sigma of the others'; `azimuths` (a
    step in degrees) adds the curves for the horizontals rotated every step from 0 to 180
    degrees (180 excluded: it gives the curve of 0). Raises HvError where no H/V can be made.
    """
    how = parse_horizontal(horizontal)
    if not 0 <= overlap < 100:
        raise HvError(f"the overlap is a percentage from 0 up to 100 (excluded), not {overlap:g}")
    if not 0 <= taper <= 1:
        raise HvError(f"the taper is the tapered fraction of a window, from 0 to 1, not {taper:g}")
    if not (bandwidth > 0 and math.isfinite(bandwidth)):
        raise HvError(f"the Konno-Ohmachi bandwidth must be a positive number, not {bandwidth:g}")
    if reject_peaks is not None and not (reject_peaks > 0 and math.isfinite(reject_peaks)):
        raise HvError(f"the peak rejection's n must be a positive number of sigmas, not {reject_peaks:g}")
    if azimuths is not None and not (0 < azimuths <= 180):
        raise HvError(f"the azimuth step must be from above 0 to 180 degrees, not {azimuths:g}")
    rule = StaLta(*sta_lta) if isinstance(sta_lta, tuple) else sta_lta
    centres = log_centres(fmin, fmax, points)
    nyquist = 0.5 / recording.interval
    if fmax > nyquist * (1 + 1e-9):
        raise HvError(f"the highest centre frequency {fmax:g} Hz lies above the recording's Nyquist frequency "
                      f"{nyquist:g} Hz")

    first, samples = _part_in_use(recording, start, duration)
    size = _window_length(recording, length, window)
    dt = recording.interval
    if samples < size:
        raise HvError(f"the recording in use holds {samples} samples ({samples * dt:g} s), fewer than one window "
                      f"of {size} samples ({size * dt:g} s)")
    values = recording.values[first:first + samples]
    step = max(1, int(round(size * (1 - overlap / 100))))
    firsts = list(range(0, samples - size + 1, step))
    settings = Settings(size, dt, overlap, first, samples, taper, bandwidth, fmin, fmax, points,
                        horizontal, rule, reject_peaks)

    windows = [values[i:i + size] for i in firsts]
    if isinstance(how, float):
        # The horizontal turned to the azimuth in the time domain, in place of NS.
        windows = [np.column_stack([rotate(w, how), w[:, 1], w[:, 2]]) for w in windows]
    frequency, moduli = _spectra(windows, dt, taper)
    # The highest centre may exceed the last row only by the rounding of the Nyquist frequency.
    centres[-1] = min(centres[-1], float(frequency[-1]))
    smoothed = _smooth(frequency, moduli, centres, bandwidth)
    h = smoothed[:, :, 0] if isinstance(how, float) else combine(smoothed[:, :, 0], smoothed[:, :, 1], how)
    vertical = smoothed[:, :, 2]
    if not (vertical > 0).any():
        raise HvError("the vertical component's spectrum is zero in every window: there is no H/V "
                      "(a vertical channel that recorded nothing?)")
    curves = _ratio(h, vertical)
    missing = int((~(vertical > 0)).sum())

    status = [KEPT] * len(firsts)
    if rule is not None:
        for index in np.flatnonzero(sta_lta_rejected(values, dt, firsts, size, rule)):
            status[index] = BY_STA_LTA
    window_f0, _ = engine.curve_peaks(centres, curves, fmin, centres[-1])
    rounds = 0
    if reject_peaks is not None:
        rounds = _reject_by_peaks(window_f0, status, reject_peaks)
    kept = np.array([s == KEPT for s in status], dtype=bool)
    if not kept.any():
        raise HvError(f"every one of the {len(status)} windows was rejected "
                      f"({status.count(BY_STA_LTA)} by STA/LTA, {status.count(BY_PEAK_SPREAD)} by the spread of "
                      "the peaks): there is no H/V to give")

    median, sigma_ln, f0, a0, f0_windows, f0_sigma, sigma_f, criteria = _figures(
        centres, curves[kept], window_f0[kept], fmin, settings.window_seconds)

    turns = None
    if azimuths is not None:
        turns = _azimuths(values, firsts, size, kept, azimuths, dt, taper, frequency, centres, bandwidth, fmin)

    return HV(
        settings=settings,
        frequency=centres,
        median=median,
        sigma_ln=sigma_ln,
        minus1=median * np.exp(-sigma_ln),
        plus1=median * np.exp(sigma_ln),
        curves=curves,
        status=status,
        starts=np.asarray(firsts, dtype=np.float64) * dt,
        window_f0=window_f0,
        f0=f0,
        a0=a0,
        f0_windows=f0_windows,
        f0_sigma_ln=f0_sigma,
        sigma_f=sigma_f,
        missing=missing,
        rounds=rounds,
        criteria=criteria,
        azimuths=turns,
    )


def _figures(centres: Floats, curves: Floats, window_f0: Floats, fmin: float, window_seconds: float) -> tuple[
        Floats, Floats, float | None, float | None, float | None, float | None, float | None, hv_criteria.Criteria]:
    """From the kept windows' curves and peaks: the median and sigma_ln, f0 and A0 of the
    median, the windows' peaks' lognormal median and sigma_ln and their deviation in Hz, and
    the criteria."""
    median, sigma_ln = _statistics(curves)
    f0, a0 = _peak(centres, median, fmin, float(centres[-1]))
    peaks = window_f0[np.isfinite(window_f0)]
    f0_windows = f0_sigma = sigma_f = None
    if len(peaks) >= 1:
        spread_median, spread_sigma = _statistics(peaks[:, None])
        f0_windows = float(spread_median[0])
        if len(peaks) >= 2:
            f0_sigma = float(spread_sigma[0])
            sigma_f = float(np.std(peaks, ddof=1))
    criteria = hv_criteria.evaluate(hv_criteria.CurveFigures(
        centres, median, sigma_ln, f0, a0, window_seconds, len(curves), sigma_f))
    return median, sigma_ln, f0, a0, f0_windows, f0_sigma, sigma_f, criteria


def pooled(frequency: Floats, curves: Floats, window_f0: Floats, window_seconds: float, horizontal: str) -> HV:
    """The H/V of kept windows pooled from several recordings at the same centre frequencies:
    their curves (windows x centres, NaN where undefined) and their own peaks (NaN where none),
    with the criteria judged for windows of window_seconds. The settings give the window's
    length in seconds only (as one sample of that interval) and the horizontal combination."""
    if len(curves) == 0:
        raise HvError("no window to pool")
    settings = Settings(1, window_seconds, 0.0, 0, 0, math.nan, math.nan, float(frequency[0]), float(frequency[-1]),
                        len(frequency), horizontal, None, None)
    median, sigma_ln, f0, a0, f0_windows, f0_sigma, sigma_f, criteria = _figures(
        frequency, curves, window_f0, float(frequency[0]), window_seconds)
    return HV(settings=settings, frequency=frequency, median=median, sigma_ln=sigma_ln,
              minus1=median * np.exp(-sigma_ln), plus1=median * np.exp(sigma_ln), curves=curves,
              status=[KEPT] * len(curves), starts=np.zeros(len(curves)), window_f0=window_f0, f0=f0, a0=a0,
              f0_windows=f0_windows, f0_sigma_ln=f0_sigma, sigma_f=sigma_f, missing=int(np.isnan(curves).sum()),
              rounds=0, criteria=criteria)


def _reject_by_peaks(window_f0: Floats, status: list[str], n: float) -> int:
    """Rejects, round after round, the kept windows whose peak lies outside
    [exp(mu - n sigma), exp(mu + n sigma)] of the kept windows' peaks (lognormal mean mu and
    sigma); windows without a peak of their own are not judged. Returns the rounds that
    rejected windows."""
    rounds = 0
    has_peak = np.isfinite(window_f0)
    for _ in range(MOST_ROUNDS):
        kept = np.array([s == KEPT for s in status], dtype=bool) & has_peak
        if kept.sum() < 2:
            break
        median, sigma = _statistics(window_f0[kept][:, None])
        low = float(median[0]) * math.exp(-n * float(sigma[0]))
        high = float(median[0]) * math.exp(n * float(sigma[0]))
        out = kept & ((window_f0 < low) | (window_f0 > high))
        if not out.any():
            break
        for index in np.flatnonzero(out):
            status[index] = BY_PEAK_SPREAD
        rounds += 1
    return rounds


def _azimuths(values: Floats, firsts: list[int], size: int, kept: Mask, step: float, dt: float, taper: float,
              frequency: Floats, centres: Floats, bandwidth: float, fmin: float) -> Azimuths:
    angles = np.arange(0.0, 180.0, step)
    chosen = [firsts[i] for i in np.flatnonzero(kept)]
    # Each window's vertical and every rotated horizontal, three columns a transform.
    columns: list[list[Floats]] = []
    for i in chosen:
        window = values[i:i + size]
        columns.append([window[:, 2]] + [rotate(window, float(a)) for a in angles])
    width = 1 + len(angles)
    padded = width + (-width) % 3
    tables: list[Floats] = []
    for c in columns:
        c = c + [c[0]] * (padded - width)
        tables.extend(np.column_stack(c[j:j + 3]) for j in range(0, padded, 3))
    _, moduli = _spectra(tables, dt, taper)
    rows = moduli.shape[1]
    moduli = moduli.reshape(len(chosen), padded // 3, rows, 3).transpose(0, 2, 1, 3).reshape(len(chosen), rows, padded)
    smoothed = _smooth(frequency, moduli, centres, bandwidth)
    vertical = smoothed[:, :, 0]
    medians = []
    sigmas = []
    for a in range(len(angles)):
        median, sigma = _statistics(_ratio(smoothed[:, :, 1 + a], vertical))
        medians.append(median)
        sigmas.append(sigma)
    median_all = np.vstack(medians)
    f0, a0 = engine.curve_peaks(centres, median_all, fmin, centres[-1])
    return Azimuths(angles, median_all, np.vstack(sigmas), f0, a0)


def _number(value: float) -> str:
    return "%.6g" % value if math.isfinite(value) else ""


def _csv(header: str, table: Floats) -> str:
    lines = [header]
    for row in table:
        lines.append(",".join(_number(float(v)) for v in row))
    return "\n".join(lines) + "\n"


def _g(value: float | None) -> str:
    return "none" if value is None or not math.isfinite(value) else f"{value:.4g}"


def hv_report(result: HV) -> str:
    s = result.settings
    rejection = []
    if s.sta_lta is not None:
        r = s.sta_lta
        rejection.append(f"STA/LTA {r.sta:g} s / {r.lta:g} s within [{r.low:g}, {r.high:g}]")
    if s.reject_peaks is not None:
        rejection.append(f"peak spread n = {s.reject_peaks:g}")
    lines = [
        f"settings: windows of {s.window_seconds:g} s ({s.length} samples at {s.interval:g} s), "
        f"overlap {s.overlap:g} %, Tukey taper {s.taper:g}, Konno-Ohmachi b = {s.bandwidth:g} at {s.points} centres "
        f"from {s.fmin:g} to {s.fmax:g} Hz, horizontal {s.horizontal}, rejection: "
        + (", ".join(rejection) if rejection else "none"),
    ]
    if result.f0 is None:
        lines.append(f"f0: none (the median H/V has no peak between {s.fmin:g} and {s.fmax:g} Hz)")
    else:
        lines.append(f"f0 = {_g(result.f0)} Hz, A0 = {_g(result.a0)} (the peak of the median H/V)")
    if result.f0_windows is None:
        lines.append("f0 from the windows: none (no kept window has a peak of its own)")
    elif result.f0_sigma_ln is None:
        lines.append(f"f0 from the windows = {_g(result.f0_windows)} Hz (one window with a peak: no sigma)")
    else:
        low = result.f0_windows * math.exp(-result.f0_sigma_ln)
        high = result.f0_windows * math.exp(result.f0_sigma_ln)
        lines.append(f"f0 from the windows = {_g(result.f0_windows)} Hz, sigma_ln = {_g(result.f0_sigma_ln)} "
                     f"({_g(low)} to {_g(high)} Hz), sigma_f = {_g(result.sigma_f)} Hz")
    without = int((result.kept & ~np.isfinite(result.window_f0)).sum())
    windows = (f"windows: {len(result.status)}, {result.used} used, {result.rejected()} rejected "
               f"({result.rejected(BY_STA_LTA)} by STA/LTA, {result.rejected(BY_PEAK_SPREAD)} by the spread of the "
               f"peaks in {result.rounds} rounds)")
    if without:
        windows += f", {without} used without a peak of their own"
    lines.append(windows)
    if result.missing:
        lines.append(f"values without H/V (zero vertical spectrum), left out: {result.missing}")
    c = result.criteria
    for title, criteria in (("reliable curve (all 3)", c.reliability), ("clear peak (at least 5 of 6)", c.clarity)):
        lines.append(title + ":")
        for number, criterion in enumerate(criteria, 1):
            threshold = f"threshold {criterion.threshold}" if criterion.threshold else ""
            lines.append(f"  {number}. {criterion.name}: {criterion.value}; {threshold}; {criterion.outcome}"
                         .replace("; ;", ";"))
    lines.append(f"verdict: reliable curve: {c.reliable} ({c.reliable_note}); clear peak: {c.clear} ({c.clear_note})")
    if result.azimuths is not None:
        for angle, f0, a0 in zip(result.azimuths.angles, result.azimuths.f0, result.azimuths.a0):
            lines.append(f"azimuth {angle:g} deg: f0 = {_g(float(f0))} Hz, A0 = {_g(float(a0))}")
    return "\n".join(lines) + "\n"
