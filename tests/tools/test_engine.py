"""The compiled engine from Python (aratio_tools.engine over aratio_tools._engine).

Run against the package staged beside its compiled module (ctest's tools.engine puts it first
on the path); skipped where the module was not built.
"""

import os
import subprocess
import threading

import numpy as np
import pytest

from conftest import write_waveform

engine = pytest.importorskip("aratio_tools.engine", reason="the compiled engine is not built here")

from aratio_tools import ratio_table, smoothing  # noqa: E402


def noise(rows, seed):
    return np.random.default_rng(seed).standard_normal((rows, 3))


def test_the_package_exports_the_engine():
    import aratio_tools

    assert aratio_tools.amplification is engine.amplification
    with pytest.raises(AttributeError):
        aratio_tools.no_such_name  # noqa: B018


def test_konno_ohmachi_agrees_with_the_companions_smoothing_at_every_row():
    # The companions' own smoothing is held to 3e-5 of the exact sums; the engine sums exactly.
    frequency = np.arange(2049) * 0.05
    values = np.exp(np.random.default_rng(1).standard_normal((2049, 2)))
    values[[5, 300, 301], 1] = np.nan
    exact = engine.konno_ohmachi(frequency, values, frequency, bandwidth=40)
    theirs = smoothing.konno_ohmachi(frequency, values, 40)
    assert np.isnan(exact[0]).all()
    np.testing.assert_allclose(exact[1:], theirs[1:], rtol=1e-4)
    one = engine.konno_ohmachi(frequency, values[:, 0], np.array([1.0, 200.0]))
    assert one.shape == (2,) and np.isfinite(one[0]) and np.isnan(one[1])
    with pytest.raises(ValueError):
        engine.konno_ohmachi(frequency, values, frequency, bandwidth=0)


def test_run_pair_is_the_tools_run_byte_for_byte(tmp_path, aratio_exe):
    t = np.arange(1500) * 0.01
    waves = np.column_stack([np.sin(3 * t), np.cos(7 * t), np.sin(11 * t) * t])
    cases = {
        "table": ("a.txt", "b.txt"),
        "missing": ("a.txt", "none.txt"),
        "dash": ("-x.txt", "b.txt"),
        "long": ("a.txt", "n" * 91),
    }
    for name, (file1, file2) in cases.items():
        ours = tmp_path / name / "ours"
        theirs = tmp_path / name / "theirs"
        for d in (ours, theirs):
            d.mkdir(parents=True)
            for f in ("a.txt", "-x.txt"):
                write_waveform(d / f, t, waves)
            write_waveform(d / "b.txt", t, waves * 2 + 0.1)
        done = subprocess.run([aratio_exe, "--", file1, file2], cwd=theirs, capture_output=True, timeout=120)
        outcome = engine.run_pair(file1, file2, ours)
        assert (outcome.status, outcome.transcript, outcome.error_report) == (done.returncode, done.stdout, done.stderr), name
        assert sorted(os.listdir(ours)) == sorted(os.listdir(theirs)), name
        if (theirs / "ARatio.csv").exists():
            assert (ours / "ARatio.csv").read_bytes() == (theirs / "ARatio.csv").read_bytes()
    assert outcome.status == 2 and not outcome.table_written


def test_the_ratio_of_amplitude_spectra_is_the_cores_table(tmp_path):
    t = np.arange(4000) * 0.01
    rec1 = engine.Recording(noise(4000, 2) + 0.5, 0.01)
    rec2 = engine.Recording(noise(4000, 3) * 3, 0.01)
    write_waveform(tmp_path / "a.txt", t, rec1.values)
    write_waveform(tmp_path / "b.txt", t, rec2.values)
    outcome = engine.run_pair("a.txt", "b.txt", tmp_path)
    assert outcome.status == 0 and outcome.table_written and outcome.figures["nf"] == 4096
    table = ratio_table.read_table(tmp_path / "ARatio.csv")
    f1, a1 = engine.amplitude_spectra(rec1)
    f2, a2 = engine.amplitude_spectra(rec2)
    np.testing.assert_array_equal(f1, f2)
    np.testing.assert_allclose(f1, table.frequency, atol=5e-5)
    # The table shows four significant digits.
    np.testing.assert_allclose(a2 / a1, table.ratios, rtol=6e-4)


def test_ratio_table_is_the_table_of_the_converted_pair(tmp_path, aratio_exe):
    rec1 = engine.Recording(noise(3000, 6), 0.005)
    rec2 = engine.Recording(noise(3000, 7) * 1e-3, 0.005)
    t = np.arange(3000) * 0.005
    write_waveform(tmp_path / "a.txt", t, rec1.values)
    write_waveform(tmp_path / "b.txt", t, rec2.values)
    assert subprocess.run([aratio_exe, "a.txt", "b.txt"], cwd=tmp_path, capture_output=True).returncode == 0
    table = engine.ratio_table(rec1, rec2)
    assert table.text == (tmp_path / "ARatio.csv").read_bytes()
    assert table.moduli.shape == (2049, 3) and table.frequency[-1] == pytest.approx(100.0)
    table.write(tmp_path / "again.csv")
    assert (tmp_path / "again.csv").read_bytes() == table.text
    refused = [
        (engine.Recording(noise(100, 1), 0.01), engine.Recording(noise(101, 1), 0.01), "NT1.ne.NT2"),
        (engine.Recording(noise(100, 1), 0.01), engine.Recording(noise(100, 1), 0.02), "DT1.ne.DT2"),
        (engine.Recording(noise(32769, 1), 0.01), engine.Recording(noise(32769, 1), 0.01), "NT>2**15"),
    ]
    for a, b, said in refused:
        with pytest.raises(engine.RunError, match=said.replace("*", r"\*").replace(".", r"\.")):
            engine.ratio_table(a, b)


def test_amplification_and_stack_of_noise_windows_find_no_site_effect():
    recording = engine.Recording(noise(6000 * 12, 4), 0.01)
    windows = recording.windows(6000)
    assert len(windows) == 12 and windows[1].values.base is not None
    centres = np.geomspace(0.5, 80, 120)
    amps = [engine.amplification(a, b, centres=centres, taper=0.1) for a, b in zip(windows, windows[1:])]
    st = engine.stack(amps, fmin=1, fmax=20)
    band = (st.frequency >= 1) & (st.frequency <= 20)
    assert np.all((st.median[band] > 0.85) & (st.median[band] < 1.15))
    # The centres above the Nyquist frequency (50 Hz) have no ratio: left out, and counted.
    beyond = int((centres > 50).sum())
    assert beyond > 0 and np.isnan(amps[0].ratio[centres > 50]).all()
    assert st.n == 11 and st.skipped == 11 * 3 * beyond


def test_a_site_resonance_is_found_as_a_peak():
    rng = np.random.default_rng(5)
    rows = 4096
    base = rng.standard_normal((rows, 3))
    # The site: the base's motion through a resonance at 4 Hz (damping 5 %).
    f = np.fft.rfftfreq(rows, 0.01)
    h = 1 / np.sqrt((1 - (f / 4) ** 2) ** 2 + (0.1 * f / 4) ** 2)
    site = np.fft.irfft(np.fft.rfft(base, axis=0) * h[:, None], n=rows, axis=0)
    amp = engine.amplification(engine.Recording(base, 0.01), engine.Recording(site, 0.01), bandwidth=20)
    st = engine.stack([amp], fmin=0.5, fmax=20)
    for f0 in st.f0:
        assert f0 is not None and abs(f0 - 4) < 0.3
    flat = engine.stack([engine.amplification(engine.Recording(base, 0.01), engine.Recording(base, 0.01))])
    assert flat.f0 == [None, None, None]


@pytest.mark.parametrize(
    "values, band, peak",
    [
        ([1, 1, 2, 5, 2, 1, 1, 1], (None, None), (4.0, 5.0)),
        ([1, 1, 1, 1, 1, 1, 1, 1], (None, None), None),  # flat: no peak, not the band's edge
        ([1, 1, 2, 5, 2, 1, 1, 1], (5, 8), None),  # the maximum outside the band
        ([1, 2, 3, 4, 5, 6, 7, 8], (None, None), None),  # still rising at the band's end
    ],
)
def test_find_peak_is_the_engines_one_definition(values, band, peak):
    frequency = np.arange(1.0, 9.0)
    assert engine.find_peak(frequency, np.array(values, dtype=float), *band) == peak


def test_threads_compute_what_one_thread_does():
    pairs = [(engine.Recording(noise(8192, s), 0.01), engine.Recording(noise(8192, s + 50), 0.01)) for s in range(8)]
    alone = [engine.amplification(a, b).ratio for a, b in pairs]
    together = [None] * len(pairs)

    def work(k):
        together[k] = engine.amplification(*pairs[k]).ratio

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(pairs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for a, b in zip(alone, together):
        np.testing.assert_array_equal(a, b)
