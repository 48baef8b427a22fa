"""aratio-hv and aratio_tools.hv: single-station H/V, its rejection of windows and its criteria.

Run against the package staged beside its compiled engine (ctest's tools.hv puts it first on
the path and names the directory in ARATIO_STAGED_TOOLS, where the command's launcher is
staged too); skipped where the engine was not built.
"""

import math
import os
import re
import subprocess
import sys

import numpy as np
import pytest

from conftest import write_waveform

engine = pytest.importorskip("aratio_tools.engine", reason="the compiled engine is not built here")

import aratio_tools  # noqa: E402
from aratio_tools import hv_criteria, hv_ratio  # noqa: E402
from aratio_tools.engine import Recording  # noqa: E402

DT = 0.01


def noise(rows, seed, columns=3):
    return np.random.default_rng(seed).standard_normal((rows, columns))


def resonant(x, f0, gain, width=0.12):
    """x through a peak of `gain` at f0 (Hz), a Gaussian in ln f of the given width."""
    spectrum = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), DT)
    with np.errstate(divide="ignore"):
        shape = np.exp(-0.5 * (np.log(np.where(f > 0, f, 1e-9) / f0) / width) ** 2)
    return np.fft.irfft(spectrum * (1 + (gain - 1) * shape), n=len(x))


def peaked_windows(peaks, size, seed, gain=6.0):
    """One window of `size` samples per f0 in peaks: horizontals with a peak there, a flat vertical."""
    rng = np.random.default_rng(seed)
    parts = []
    for f0 in peaks:
        x = rng.standard_normal((size, 3))
        parts.append(np.column_stack([resonant(x[:, 0], f0, gain), resonant(x[:, 1], f0, gain), x[:, 2]]))
    return np.vstack(parts)


# --- the engine's pieces --------------------------------------------------------------------


def test_the_package_exports_hv_as_a_function():
    assert aratio_tools.hv is hv_ratio.hv
    assert callable(aratio_tools.hv)


def test_curve_peaks_and_lognormal_stack_of_the_engine():
    f = np.arange(1.0, 9.0)
    curves = np.array([[1, 1, 2, 5, 2, 1, 1, 1], [1] * 8, [1, 1, 1, 1, 1, 1, 2, 9]], dtype=float)
    f0, a0 = engine.curve_peaks(f, curves, 1.0, 8.0)
    assert f0[0] == 4.0 and a0[0] == 5.0
    assert np.isnan(f0[1:]).all(), "flat, and rising to the band's edge: no peak"
    values = np.array([[np.e, np.e, 0.0], [np.e**2, np.e, np.nan], [np.e**3, np.e, 4.0]])
    median, sigma, counts = engine.lognormal_stack(values)
    np.testing.assert_allclose(median[:2], [np.e**2, np.e], rtol=1e-15)
    np.testing.assert_allclose(sigma[:2], [np.std([1, 2, 3], ddof=1), 0.0], atol=1e-15)
    assert counts.tolist() == [3, 3, 1] and np.isnan(sigma[2]), "0 and NaN take no part"


# --- the method, against a computation of its own --------------------------------------------


def independent_hv(values, size, centres, bandwidth=40.0, taper=0.1):
    """The method written out with numpy alone: windows without overlap, mean removed, Tukey,
    |FFT| padded to the next power of two, Konno-Ohmachi exact sums over f > 0, quadratic
    mean of the horizontals over the vertical, lognormal median."""
    n = 1 << int(math.ceil(math.log2(size)))
    f = np.fft.rfftfreq(n, DT)[1:]
    t = np.arange(size, dtype=float)
    span = size - 1
    edge = taper * span / 2
    nearest = np.minimum(t, span - t)
    tukey = np.where(nearest < edge, 0.5 * (1 - np.cos(np.pi * nearest / edge)), 1.0)
    x = bandwidth * np.log10(f[None, :] / centres[:, None])
    with np.errstate(invalid="ignore", divide="ignore"):
        w = (np.sin(x) / x) ** 4
    w[x == 0] = 1.0
    logs = []
    for first in range(0, len(values) - size + 1, size):
        window = values[first:first + size]
        window = (window - window.mean(axis=0)) * tukey[:, None]
        amplitude = np.abs(np.fft.rfft(window, n=n, axis=0))[1:]
        smooth = (w @ amplitude) / w.sum(axis=1)[:, None]
        h = np.sqrt((smooth[:, 0] ** 2 + smooth[:, 1] ** 2) / 2)
        logs.append(np.log(h / smooth[:, 2]))
    return np.exp(np.mean(logs, axis=0))


def test_the_median_curve_is_the_method_computed_independently():
    # The settings of an established program: 60 s windows, no overlap, Tukey 0.1,
    # Konno-Ohmachi 40, quadratic mean, 2048 centres from 0.3 to 40 Hz.
    values = peaked_windows([2.0, 2.2, 1.9], 6000, seed=3)
    centres = np.geomspace(0.3, 40.0, 2048)
    result = aratio_tools.hv(Recording(values, DT), window=60, horizontal="quadratic", fmin=0.3, fmax=40,
                             points=2048)
    expected = independent_hv(values, 6000, centres)
    np.testing.assert_allclose(result.frequency, centres, rtol=1e-12)
    assert np.isfinite(result.median).all()
    np.testing.assert_allclose(result.median, expected, rtol=1e-5)


def test_noise_through_a_soil_layer_peaks_at_the_layers_resonance():
    import make_noise

    rng = np.random.default_rng(7)
    samples = 12 * 6000
    envelope = make_noise.strength(rng, samples)
    base = [envelope * rng.standard_normal(samples) for _ in range(3)]
    site = np.column_stack([make_noise.filter_record(x, c) for c, x in enumerate(base)])
    result = aratio_tools.hv(Recording(site, DT), window=60, fmin=0.5, fmax=20, points=300)
    # The layer's horizontal resonance is 2.5 Hz (its vertical one 5 Hz).
    assert result.f0 is not None and abs(result.f0 - 2.5) < 0.1 * 2.5
    assert result.a0 is not None and result.a0 > 2
    assert result.used == 12
    assert result.criteria.reliable == "yes"
    assert result.f0_windows is not None and abs(result.f0_windows - 2.5) < 0.1 * 2.5


# --- horizontal combinations -----------------------------------------------------------------


def one_window_smoothed(values, centres, taper=0.1):
    demeaned = values - values.mean(axis=0)
    f, moduli = engine.amplitude_spectra(Recording(demeaned, DT), taper)
    return engine.konno_ohmachi(f, moduli, centres, 40.0)


@pytest.mark.parametrize(
    "how, formula",
    [
        ("quadratic", lambda n, e: np.sqrt((n**2 + e**2) / 2)),
        ("geometric", lambda n, e: np.sqrt(n * e)),
        ("arithmetic", lambda n, e: (n + e) / 2),
        ("total", lambda n, e: np.sqrt(n**2 + e**2)),
    ],
)
def test_each_horizontal_combination_is_its_formula(how, formula):
    values = noise(3000, 11) * [1.0, 3.0, 0.5]
    result = aratio_tools.hv(Recording(values, DT), length=3000, horizontal=how, fmin=0.5, fmax=40, points=60)
    s = one_window_smoothed(values, result.frequency)
    np.testing.assert_allclose(result.curves[0], formula(s[:, 0], s[:, 1]) / s[:, 2], rtol=1e-14)
    np.testing.assert_allclose(result.median, result.curves[0], rtol=1e-14)


def test_one_azimuth_is_the_spectrum_of_the_rotated_horizontals():
    values = noise(3000, 12) * [1.0, 3.0, 0.5]
    theta = math.radians(30)
    rotated = values[:, 0] * math.cos(theta) + values[:, 1] * math.sin(theta)
    result = aratio_tools.hv(Recording(values, DT), length=3000, horizontal="azimuth:30", fmin=0.5, fmax=40,
                             points=60, azimuths=45)
    s = one_window_smoothed(np.column_stack([rotated, rotated, values[:, 2]]), result.frequency)
    np.testing.assert_allclose(result.curves[0], s[:, 0] / s[:, 2], rtol=1e-14)
    # The azimuths 0, 45, 90, 135: at 0 the NS component alone, at 90 EW alone.
    assert result.azimuths is not None and result.azimuths.angles.tolist() == [0, 45, 90, 135]
    plain = one_window_smoothed(values, result.frequency)
    np.testing.assert_allclose(result.azimuths.median[0], plain[:, 0] / plain[:, 2], rtol=1e-12)
    np.testing.assert_allclose(result.azimuths.median[2], plain[:, 1] / plain[:, 2], rtol=1e-6)


# --- rejection -------------------------------------------------------------------------------


def test_sta_lta_rejects_the_window_with_a_transient():
    values = noise(10 * 3000, 21)
    values[6 * 3000 + 1200:6 * 3000 + 1260, 1] += 40.0  # a truck passing in window 7
    result = aratio_tools.hv(Recording(values, DT), length=3000, fmin=0.5, fmax=40, points=50,
                             sta_lta=(1.0, 20.0, 0.2, 2.5))
    # The first 20 s are not judged; the transient leaves STA/LTA above 2.5 in window 7 only
    # (the window after it holds the LTA's memory of it, not a high STA).
    assert result.status == ["kept"] * 6 + ["sta-lta"] + ["kept"] * 3
    assert result.used == 9 and result.rejected("sta-lta") == 1


def test_sta_lta_judges_no_sample_of_the_first_lta_seconds():
    values = np.random.default_rng(4).uniform(0.5, 1.5, (100, 3)) * np.where(np.arange(100) % 2, 1, -1)[:, None]
    rule = hv_ratio.StaLta(0.02, 0.5, 0.0, 3.0)  # 2 and 50 samples
    spiked = values.copy()
    spiked[3, 0] = 80.0  # within the first LTA seconds: never judged
    assert hv_ratio.sta_lta_rejected(spiked, DT, [0, 20, 40, 60, 80], 20, rule).tolist() == [False] * 5
    spiked = values.copy()
    spiked[63, 2] = 80.0
    assert hv_ratio.sta_lta_rejected(spiked, DT, [0, 20, 40, 60, 80], 20, rule).tolist() == [False] * 3 + [True, False]
    assert hv_ratio.sta_lta_rejected(spiked, DT, [0, 30, 55], 10, rule).tolist() == [False, False, True]


def test_reject_peaks_removes_the_window_with_a_displaced_peak():
    peaks = [2.0, 2.1, 1.95, 2.05, 2.0, 1.9, 8.0, 2.1, 2.0, 1.98]
    values = peaked_windows(peaks, 3000, seed=5)
    result = aratio_tools.hv(Recording(values, DT), length=3000, fmin=0.5, fmax=30, points=120, reject_peaks=2)
    assert result.status[6] == "peak-spread"
    assert result.status.count("kept") == 9
    assert result.rounds >= 1
    assert result.f0 is not None and abs(result.f0 - 2.0) < 0.2
    unrejected = aratio_tools.hv(Recording(values, DT), length=3000, fmin=0.5, fmax=30, points=120)
    assert unrejected.used == 10 and unrejected.sigma_f > result.sigma_f


def test_a_zero_vertical_in_some_windows_is_left_out_and_counted():
    values = noise(3 * 3000, 31)
    values[3000:6000, 2] = 0.0
    result = aratio_tools.hv(Recording(values, DT), length=3000, fmin=0.5, fmax=40, points=50)
    assert result.missing == 50
    assert np.isnan(result.curves[1]).all()
    both = np.exp(np.mean(np.log(result.curves[[0, 2]]), axis=0))
    np.testing.assert_allclose(result.median, both, rtol=1e-12)


# --- criteria on curves built to pass or fail -----------------------------------------------


FREQUENCY = np.geomspace(0.1, 50, 400)
F0 = float(FREQUENCY[np.argmin(np.abs(FREQUENCY - 3.0))])  # on the grid; epsilon 0.05 f0, theta 1.58


def peak_curve(f0=F0, a0=5.0, width=0.25, floor=1.0):
    return floor + (a0 - floor) * np.exp(-0.5 * (np.log(FREQUENCY / f0) / width) ** 2)


def bump(at, height, width=0.05):
    return height * np.exp(-0.5 * (np.log(FREQUENCY / at) / width) ** 2)


def figures(**change):
    base = dict(frequency=FREQUENCY, median=peak_curve(), sigma_ln=np.full(len(FREQUENCY), 0.2), f0=None, a0=None,
                window_seconds=60.0, windows=30, sigma_f=0.05)
    base.update(change)
    at = int(np.argmax(base["median"]))
    if base["f0"] is None:
        base["f0"], base["a0"] = float(FREQUENCY[at]), float(base["median"][at])
    return hv_criteria.CurveFigures(**base)


def outcomes(c):
    return [x.outcome for x in c.reliability], [x.outcome for x in c.clarity]


def test_a_clean_peak_passes_every_criterion():
    c = hv_criteria.evaluate(figures())
    assert outcomes(c) == (["pass"] * 3, ["pass"] * 6)
    assert (c.reliable, c.clear) == ("yes", "yes")


# (criterion group, number from 1, the change that makes it fail alone)
FAILING = [
    ("reliability", 1, dict(window_seconds=3.0, windows=1000)),  # f0 = 3 <= 10 / 3
    ("reliability", 2, dict(windows=2, window_seconds=30.0)),  # nc = 30 x 2 x 3 = 180
    ("reliability", 3, dict(sigma_ln=0.2 + bump(5.0, 0.6))),  # sigma_A 2.2 at 5 Hz, within [1.5, 6]
    ("clarity", 1, dict(median=peak_curve() + bump(1.0, 0.0) + 4.0 * ((FREQUENCY > 0.6) & (FREQUENCY < F0)))),
    ("clarity", 2, dict(median=peak_curve() + 4.0 * ((FREQUENCY > F0) & (FREQUENCY < 15)))),
    ("clarity", 3, dict(median=peak_curve(a0=1.8, floor=0.5))),
    ("clarity", 4, dict(sigma_ln=0.2 + bump(7.0, 1.8))),  # A sigma_A peaks at 7 Hz
    ("clarity", 5, dict(sigma_f=0.16)),  # epsilon(3 Hz) = 0.15 Hz
    ("clarity", 6, dict(sigma_ln=np.full(len(FREQUENCY), math.log(1.6)))),  # theta(3 Hz) = 1.58
]


@pytest.mark.parametrize("group, number, change", FAILING, ids=[f"{g}{n}" for g, n, _ in FAILING])
def test_each_criterion_fails_on_a_curve_built_to_fail_it(group, number, change):
    c = hv_criteria.evaluate(figures(**change))
    failed = [(g, i + 1) for g, xs in (("reliability", c.reliability), ("clarity", c.clarity))
              for i, x in enumerate(xs) if x.outcome == "fail"]
    assert failed == [(group, number)], [(x.name, x.value, x.threshold) for x in c.reliability + c.clarity]
    if group == "reliability":
        assert c.reliable == "no" and c.clear == "yes"
    else:
        assert c.reliable == "yes" and c.clear == "yes", "five of six still make a clear peak"


def test_two_clarity_failures_make_the_peak_unclear():
    c = hv_criteria.evaluate(figures(sigma_f=0.16, median=peak_curve(a0=1.8, floor=0.5)))
    assert c.clear == "no" and c.clear_note == "4 of 6 pass"


@pytest.mark.parametrize(
    "f0, epsilon, theta, limit",
    [(0.1, 0.025, 3.0, 3.0), (0.2, 0.04, 2.5, 3.0), (0.49, 0.098, 2.5, 3.0), (0.5, 0.075, 2.0, 2.0),
     (1.0, 0.1, 1.78, 2.0), (2.0, 0.1, 1.58, 2.0), (10.0, 0.5, 1.58, 2.0)],
)
def test_the_thresholds_bands_include_their_lower_bound(f0, epsilon, theta, limit):
    assert hv_criteria.epsilon(f0) == pytest.approx(epsilon)
    assert hv_criteria.theta(f0) == theta
    c = hv_criteria.evaluate(figures(median=peak_curve(f0=f0), f0=f0, a0=5.0))
    assert c.reliability[2].threshold == f"{limit:g}"


def test_a_range_past_the_curve_searches_the_part_that_exists():
    # f0 / 4 lies below the first centre: the points from there to f0 are searched.
    low = figures(median=peak_curve(f0=0.15, width=0.1), window_seconds=200)
    c = hv_criteria.evaluate(low)
    assert c.clarity[0].outcome == "pass"
    no_drop = peak_curve(f0=0.15, width=0.1)
    no_drop[FREQUENCY < 0.15] = 5.0
    c = hv_criteria.evaluate(figures(median=no_drop, f0=float(FREQUENCY[np.argmax(FREQUENCY >= 0.15)]), a0=5.0))
    assert c.clarity[0].outcome == "fail"


def test_criterion_four_compares_on_the_grid_within_five_percent():
    for off, outcome in ((1.04, "pass"), (1.06, "fail")):
        shifted = 0.2 + bump(F0 * off, 2.0, width=0.004)
        c = hv_criteria.evaluate(figures(sigma_ln=shifted))
        assert c.clarity[3].outcome == outcome, c.clarity[3]


def test_with_one_window_the_spread_criteria_are_not_evaluated_and_the_verdict_says_so():
    c = hv_criteria.evaluate(figures(sigma_ln=np.full(len(FREQUENCY), np.nan), windows=1, window_seconds=600,
                                     sigma_f=None))
    assert outcomes(c) == (["pass", "pass", "not evaluated"],
                           ["pass", "pass", "pass", "not evaluated", "not evaluated", "not evaluated"])
    assert c.reliable == "not evaluated" and c.clear == "not evaluated"
    assert c.clear_note == "3 of 6 pass, 3 not evaluated"


def test_without_a_peak_nothing_is_evaluated():
    c = hv_criteria.evaluate(figures(median=np.ones(len(FREQUENCY)), f0=None))
    c = hv_criteria.evaluate(hv_criteria.CurveFigures(FREQUENCY, np.ones(len(FREQUENCY)),
                                                      np.full(len(FREQUENCY), 0.1), None, None, 60.0, 10, 0.1))
    assert {x.outcome for x in c.reliability + c.clarity} == {"not evaluated"}
    assert c.reliable == c.clear == "not evaluated"


# --- refusals --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "rows, settings, message",
    [
        (2000, dict(window=30), "holds 2000 samples (20 s), fewer than one window of 3000 samples"),
        (50000, dict(length=40000), "a window of 40000 samples (400 s) is longer than the 32768 samples"),
        (3000, dict(length=3000, fmax=60), "above the recording's Nyquist frequency 50 Hz"),
    ],
)
def test_impossible_settings_are_refused_with_the_reason(rows, settings, message):
    with pytest.raises(hv_ratio.HvError, match=message.replace("(", r"\(").replace(")", r"\)")):
        aratio_tools.hv(Recording(noise(rows, 1), DT), **settings)


# --- the command -----------------------------------------------------------------------------


def staged_command():
    staged = os.environ.get("ARATIO_STAGED_TOOLS")
    if not staged:
        pytest.skip("ARATIO_STAGED_TOOLS does not name the staged package")
    return [sys.executable, os.path.join(staged, "aratio-hv")]


def run_hv(*arguments, cwd):
    return subprocess.run(staged_command() + [str(a) for a in arguments], cwd=cwd, capture_output=True,
                          timeout=300, stdin=subprocess.DEVNULL)


def write_recording(path, values):
    write_waveform(path, np.arange(len(values)) * DT, values)


@pytest.fixture
def recording(tmp_path):
    path = tmp_path / "site.txt"
    write_recording(path, peaked_windows([2.0, 2.1, 1.9, 2.05, 1.95, 2.0], 3000, seed=9))
    return path


def test_the_command_writes_the_curve_and_reports_the_criteria(tmp_path, recording):
    process = run_hv(recording, "-o", "hv.csv", "--window", "30", "--fmin", "0.5", "--fmax", "20", "--points",
                     "100", "--windows-out", "windows.csv", "--azimuths", "30", "--azimuths-out", "az.csv",
                     "--plot", "hv.png", "--reject-peaks", "2", "--sta-lta", "1,10,0.1,5", cwd=tmp_path)
    assert process.returncode == 0, process.stderr
    assert process.stderr == b""
    lines = (tmp_path / "hv.csv").read_bytes().split(b"\n")
    assert lines[0] == b"frequency(Hz),median,sigma_ln,minus1,plus1"
    assert len(lines) == 102 and lines[-1] == b"" and b"\r" not in lines[1]
    assert lines[1].split(b",")[0] == b"0.5" and lines[100].split(b",")[0] == b"20"
    table = np.loadtxt(tmp_path / "hv.csv", delimiter=",", skiprows=1)
    np.testing.assert_allclose(table[:, 3], table[:, 1] * np.exp(-table[:, 2]), rtol=2e-5)
    report = process.stdout.decode()
    f0 = float(re.search(r"^f0 = ([0-9.]+) Hz, A0 = ", report, re.M).group(1))
    assert abs(f0 - 2.0) < 0.1, report
    assert "windows: 6, 6 used, 0 rejected" in report
    assert report.count(": pass") + report.count(": fail") == 0  # outcomes come after the threshold
    assert report.count("; pass") == 9
    assert "verdict: reliable curve: yes (3 of 3 pass); clear peak: yes (6 of 6 pass)" in report, report
    windows = (tmp_path / "windows.csv").read_text().splitlines()
    assert windows[0].startswith("window,start(s),status,f0(Hz),0.5,")
    assert [w.split(",")[2] for w in windows[1:]] == ["kept"] * 6
    assert [w.split(",")[1] for w in windows[1:]] == ["0", "30", "60", "90", "120", "150"]
    az = np.loadtxt(tmp_path / "az.csv", delimiter=",", skiprows=1)
    assert az.shape == (600, 6) and sorted(set(az[:, 0])) == [0, 30, 60, 90, 120, 150]
    assert (tmp_path / "hv.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_the_command_and_the_function_give_the_same_curve(tmp_path, recording):
    assert run_hv(recording, "-o", "hv.csv", "--window", "30", cwd=tmp_path).returncode == 0
    rows = np.loadtxt(recording, skiprows=1)
    result = aratio_tools.hv(Recording(rows[:, 1:], DT), window=30)
    assert (tmp_path / "hv.csv").read_text() == result.csv_text()


@pytest.mark.parametrize(
    "values, arguments, message",
    [
        (noise(2000, 1), ["--window", "30"], "fewer than one window of 3000 samples"),
        (noise(50000, 1), ["--length", "40000"], "longer than the 32768 samples a transform takes"),
        (noise(6000, 1) * [1, 1, 0] + [0, 0, 0.1], ["--window", "30"],
         "the vertical component's spectrum is zero in every window"),
    ],
    ids=["short", "long-window", "zero-vertical"],
)
def test_refusals_say_why_and_write_nothing(tmp_path, values, arguments, message):
    write_recording(tmp_path / "rec.txt", values)
    before = sorted(os.listdir(tmp_path))
    process = run_hv(tmp_path / "rec.txt", "-o", "hv.csv", "--windows-out", "w.csv", "--plot", "hv.png",
                     *arguments, cwd=tmp_path)
    assert process.returncode == 2
    assert process.stdout == b""
    assert process.stderr.startswith(b"aratio-hv: ") and message.encode() in process.stderr, process.stderr
    assert sorted(os.listdir(tmp_path)) == before


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["--horizontal", "median"], b"is not one of quadratic"),
        (["--sta-lta", "30,1,0.2,2.5"], b"is not STA,LTA,MIN,MAX"),
        (["--azimuths-out", "a.csv"], b"--azimuths-out needs --azimuths"),
        (["--window", "30", "--length", "100"], b"not allowed with argument"),
        (["--plot", "hv.gif"], b"the plot's format follows its extension"),
    ],
)
def test_a_wrong_command_line_is_a_usage_error(tmp_path, recording, arguments, message):
    process = run_hv(recording, "-o", "hv.csv", *arguments, cwd=tmp_path)
    assert process.returncode == 2 and message in process.stderr, process.stderr
    assert not (tmp_path / "hv.csv").exists()


def test_help_lists_every_option(tmp_path):
    process = run_hv("--help", cwd=tmp_path)
    assert process.returncode == 0
    for option in ("--length", "--window", "--overlap", "--start", "--duration", "--taper", "--bandwidth",
                   "--fmin", "--fmax", "--points", "--horizontal", "--sta-lta", "--reject-peaks", "--azimuths",
                   "--azimuths-out", "--windows-out", "--plot"):
        assert option.encode() in process.stdout


def test_a_field_format_reads_as_the_converter_reads_it_and_start_and_duration_cut_alike(tmp_path):
    import pathlib

    import make_noise

    values = np.round(peaked_windows([2.0, 2.1, 1.9, 2.05], 3000, seed=13) * 1000.0, 1)
    make_noise.write_saf(pathlib.Path(tmp_path / "site.saf"), "SITE", [values[:, 0], values[:, 1], values[:, 2]],
                         "%.1f")
    write_recording(tmp_path / "site.txt", values)
    for name in ("site.saf", "site.txt"):
        process = run_hv(name, "-o", f"{name}.csv", "--window", "30", "--start", "30", "--duration", "60",
                         "--windows-out", f"{name}.windows.csv", cwd=tmp_path)
        assert process.returncode == 0, process.stderr
        assert "windows: 2, 2 used" in process.stdout.decode()
    assert (tmp_path / "site.saf.csv").read_text() == (tmp_path / "site.txt.csv").read_text()
    assert (tmp_path / "site.saf.windows.csv").read_text() == (tmp_path / "site.txt.windows.csv").read_text()
    process = run_hv("site.saf", "-o", "x.csv", "--start", "1.005", cwd=tmp_path)
    assert process.returncode == 2 and process.stderr.startswith(b"aratio-hv: ") and not (tmp_path / "x.csv").exists()


# --- the figure ------------------------------------------------------------------------------


@pytest.mark.parametrize("peaked", [True, False], ids=["peak", "noise"])
def test_the_figure_marks_f0_or_says_no_peak_with_its_legend_clear_of_the_curves(peaked):
    values = peaked_windows([2.0, 2.1, 1.9, 2.05, 1.95, 2.0], 3000, seed=9) if peaked else noise(18000, 1)
    result = aratio_tools.hv(Recording(values, DT), window=30, fmin=0.5, fmax=20)
    drawn = result.figure()
    axes = drawn.axes[0]
    texts = [text.get_text() for text in axes.get_legend().get_texts()]
    if peaked:
        assert result.f0 is not None and f"f0 = {result.f0:.3g} Hz, A0 = {result.a0:.3g}" in texts
        assert "f0: no peak" not in texts
    else:
        assert result.f0 is None and "f0: no peak" in texts
    assert axes.get_xlabel() == "Frequency (Hz)" and "dimensionless" in axes.get_ylabel()
    renderer = drawn.canvas.get_renderer()
    assert axes.get_legend().get_window_extent(renderer).x0 >= axes.get_window_extent(renderer).x1
    # The H/V axis follows the median and its spread.
    low, high = axes.get_ylim()
    assert low <= np.nanmin(result.minus1) and np.nanmax(result.plus1) <= high
    from aratio_tools import hv_plot

    svg = hv_plot.render(drawn, "svg")
    assert svg.count(b"<path") > 20 and b"<image" not in svg
