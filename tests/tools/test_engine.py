"""The compiled engine from Python (aratio_tools.engine over aratio_tools._engine).

Run against the package staged beside its compiled module (ctest's tools.engine puts it first
on the path); skipped where the module was not built.
"""

import io
import os
import pathlib
import subprocess
import threading

import numpy as np
import pytest

from conftest import write_waveform

engine = pytest.importorskip("aratio_tools.engine", reason="the compiled engine is not built here")

from aratio_tools import ratio_csv  # noqa: E402


EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
MSEED = [str(EXAMPLES / "mseed" / "base.mseed")]
SAC = [str(EXAMPLES / "sac" / f"site.BH{c}.sac") for c in "NEZ"]


def noise(rows, seed):
    return np.random.default_rng(seed).standard_normal((rows, 3))


@pytest.fixture
def convert_exe():
    path = os.environ.get("ARATIO_CONVERT_EXE")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("ARATIO_CONVERT_EXE does not name the aratio-convert program")
    return path


def long_sac(directory, samples):
    """The example's three SAC files made `samples` long, of noise (little-endian, version 6)."""
    names = []
    for k, c in enumerate("NEZ"):
        header = bytearray((EXAMPLES / "sac" / f"site.BH{c}.sac").read_bytes()[:632])
        header[4 * 79:4 * 80] = np.int32(samples).tobytes()
        values = (np.random.default_rng(k).standard_normal(samples) * 1000).astype("<f4")
        names.append(str(directory / f"long.BH{c}.sac"))
        pathlib.Path(names[-1]).write_bytes(bytes(header) + values.tobytes())
    return names


def test_the_package_exports_the_engine():
    import aratio_tools

    assert aratio_tools.amplification is engine.amplification
    # The package's own table reader, once loaded, does not take the place of the function.
    from aratio_tools import ratio_csv  # noqa: F401

    assert aratio_tools.ratio_table is engine.ratio_table
    with pytest.raises(AttributeError):
        aratio_tools.no_such_name  # noqa: B018


def test_read_waveform_reads_as_aratio_does_and_any_number_of_rows(tmp_path, aratio_exe):
    # The converter's header layout gives station, start and unit; the rows use the free-form
    # syntax the core's reader takes (commas, a repeat count, a D exponent), which only that
    # reader reads this way.
    rows = 40000  # more than a run's series hold
    values = noise(rows, 8)
    t = np.arange(rows) * 0.01
    write_waveform(tmp_path / "big.txt", t, values, header="STN01 2017-05-04T05:31:00.250000Z dt=0.01 gal")
    with open(tmp_path / "big.txt", "a", encoding="ascii") as stream:
        stream.write("400.00,3*1.5D0\n")
    rec = engine.read_waveform(tmp_path / "big.txt")
    assert len(rec) == rows + 1 and rec.interval == 0.01
    np.testing.assert_array_equal(rec.values[:rows], values)
    np.testing.assert_array_equal(rec.values[rows], [1.5, 1.5, 1.5])
    assert (rec.station, rec.unit) == ("STN01", "gal") and rec.start == 1493875860.25
    assert rec.header == ("STN01", "2017-05-04T05:31:00.250000Z", "dt=0.01", "gal")
    # A header of the tool's own kind but not the converter's says nothing of station or start.
    write_waveform(tmp_path / "a.txt", t[:3000], values[:3000])
    write_waveform(tmp_path / "b.txt", t[:3000], values[:3000] * 2)
    a, b = engine.read_waveform(tmp_path / "a.txt"), engine.read_waveform(tmp_path / "b.txt")
    assert (a.station, a.unit, a.start, a.header) == ("", "", None, ("time", "NS", "EW", "UD"))
    assert subprocess.run([aratio_exe, "a.txt", "b.txt"], cwd=tmp_path, capture_output=True).returncode == 0
    assert engine.ratio_table(a, b).text == (tmp_path / "ARatio.csv").read_bytes()
    # A path longer than the tool's 90-byte names is read from its directory.
    deep = tmp_path / ("d" * 100)
    deep.mkdir()
    write_waveform(deep / "c.txt", t[:10], values[:10])
    assert len(engine.read_waveform(deep / "c.txt")) == 10


@pytest.mark.parametrize(
    "text",
    [
        "h1 h2 h3 h4\n0.0 1 2 3\n0.01 1 x 3\n",  # a value that is no number
        "",  # no header
        "h1 h2 h3 h4\n0.0 1 2 3\n0*1 1 2 3\n",  # a zero repeat count
    ],
)
def test_read_waveform_refuses_what_aratio_refuses_with_its_report(tmp_path, aratio_exe, text):
    (tmp_path / "w.txt").write_text(text, encoding="ascii")
    done = subprocess.run([aratio_exe, "w.txt", "w.txt"], cwd=tmp_path, capture_output=True, timeout=120)
    assert done.returncode == 2 and done.stderr.startswith(b"At line ")
    with pytest.raises(engine.RunError) as refused:
        engine.read_waveform(tmp_path / "w.txt")
    assert str(refused.value) == done.stderr.decode().rstrip("\n").replace("'w.txt'", f"'{tmp_path / 'w.txt'}'")


def test_read_waveform_names_what_makes_no_recording_and_creates_nothing(tmp_path):
    cases = {
        "one.txt": ("h1 h2 h3 h4\n0.0 1 2 3\n", "holds 1 complete rows; a recording needs at least two"),
        "back.txt": ("h1 h2 h3 h4\n0.5 1 2 3\n0.25 1 2 3\n", "give no positive interval"),
        "nan.txt": ("h1 h2 h3 h4\n0 1 2 3\n0.01 1 NaN 3\n0.02 1 2 3\n", "sample 1 of EW is nan"),
        "inf.txt": ("h1 h2 h3 h4\n0 1 2 3\n0.01 1 2 3\n0.02 1 2 -Inf\n", "sample 2 of UD is -inf"),
    }
    for name, (text, said) in cases.items():
        (tmp_path / name).write_text(text, encoding="ascii")
        with pytest.raises(engine.RunError, match=said):
            engine.read_waveform(tmp_path / name)
    with pytest.raises(engine.RunError, match="File '.*none.txt' does not exist"):
        engine.read_waveform(tmp_path / "none.txt")
    assert not (tmp_path / "none.txt").exists()
    # A path longer than the tool's names, in a directory that is not there.
    with pytest.raises(engine.RunError, match="d{100}: No such file or directory"):
        engine.read_waveform(tmp_path / ("d" * 100) / "w.txt")


@pytest.mark.parametrize(
    "files, options, arguments",
    [
        (MSEED, {}, []),
        (SAC, {"start": 5.12, "length": 1000, "demean": True}, ["--start", "5.12", "--length", "1000", "--demean"]),
        (SAC[::-1], {"components": [3, 2, 1], "duration": 10.0}, ["--components", "3,2,1", "--duration", "10.0"]),
        (MSEED, {"format": "mseed", "channels": "XX.BASE..BH?", "start": "2017-05-04T05:31:10",
                 "scale": [2.0, 4.0, 8.0], "unit": "µm/s"},
         ["--format", "mseed", "--channels", "XX.BASE..BH?", "--start", "2017-05-04T05:31:10",
          "--scale", "2.0,4.0,8.0", "--unit", "µm/s"]),
    ],
    ids=["whole", "window", "components", "scaled"],
)
def test_read_recording_is_what_the_converter_writes(tmp_path, convert_exe, files, options, arguments):
    done = subprocess.run([convert_exe, "-o", "out.txt", *arguments, *files], cwd=tmp_path, capture_output=True)
    assert done.returncode == 0, done.stderr
    written = engine.read_waveform(tmp_path / "out.txt")
    rec = engine.read_recording(files, **options)
    np.testing.assert_array_equal(rec.values, written.values)
    assert (rec.interval, rec.start, rec.station, rec.unit, rec.header) == (
        written.interval, written.start, written.station, written.unit, written.header)
    assert rec.station in ("BASE", "SITE") and rec.start is not None and rec.unit in ("counts", "um_s")


def test_read_recording_refuses_what_the_converter_refuses_with_its_message(tmp_path, convert_exe):
    (tmp_path / "notes.txt").write_text("nothing of a recording\n", encoding="ascii")
    cases = [
        (MSEED, {"format": "xyz"}, ["--format", "xyz"]),
        (MSEED, {"length": 5000}, ["--length", "5000"]),
        (MSEED, {"length": 1}, ["--length", "1"]),
        (MSEED, {"start": 1e6}, ["--start", "1000000.0"]),
        (MSEED, {"start": "soon"}, ["--start", "soon"]),
        (MSEED, {"scale": 2.0}, ["--scale", "2.0"]),
        (SAC[:2], {}, []),
        ([str(tmp_path / "none.mseed")], {}, []),
        ([str(tmp_path / "notes.txt")], {}, []),
    ]
    for files, options, arguments in cases:
        done = subprocess.run([convert_exe, "-o", "out.txt", *arguments, *files], cwd=tmp_path, capture_output=True)
        assert done.returncode == 2 and not (tmp_path / "out.txt").exists(), options
        said = done.stderr.decode().splitlines()[0]
        assert said.startswith("aratio-convert: ")
        with pytest.raises(engine.ConversionError) as refused:
            engine.read_recording(files, **options)
        assert str(refused.value) == said[len("aratio-convert: "):], options


def test_read_recording_reads_any_length_that_the_ratio_then_refuses(tmp_path, convert_exe):
    files = long_sac(tmp_path, 40000)
    whole = engine.read_recording(files)
    assert len(whole) == 40000 and whole.values.dtype == np.float64
    done = subprocess.run([convert_exe, "-o", "out.txt", *files], cwd=tmp_path, capture_output=True)
    assert done.returncode == 2 and b"more than the 32768 aratio reads" in done.stderr
    with pytest.raises(engine.RunError, match=r"NT>2\*\*15"):
        engine.ratio_table(whole, whole)
    # The last 32768 samples, as the converter writes them.
    start = (40000 - 32768) * 0.01
    tail = engine.read_recording(files, start=start, length=32768)
    assert subprocess.run([convert_exe, "-o", "tail.txt", "--start", repr(start), "--length", "32768", *files],
                          cwd=tmp_path).returncode == 0
    np.testing.assert_array_equal(tail.values, engine.read_waveform(tmp_path / "tail.txt").values)
    np.testing.assert_array_equal(tail.values, whole.values[-32768:])


def test_bad_recordings_and_windows_are_named():
    values = noise(100, 9)
    for row, column, bad, said in [(7, 1, np.nan, "sample 7 of EW is nan"), (99, 2, -np.inf, "sample 99 of UD is -inf")]:
        spoiled = values.copy()
        spoiled[row, column] = bad
        with pytest.raises(ValueError, match=said):
            engine.Recording(spoiled, 0.01)
    rec = engine.Recording(values, 0.01)
    for call, said in [
        (lambda: rec.windows(101), "a window of 101 samples does not fit the recording's 100 samples"),
        (lambda: rec.windows(1), "a window holds at least 2 samples, not 1"),
        (lambda: rec.windows(10, overlap=100), "not 100"),
        (lambda: rec.window(95, 10), "the window of 10 samples from sample 95 does not fit the recording's 100"),
        (lambda: rec.window(-1, 10), "from sample -1 does not fit"),
    ]:
        with pytest.raises(ValueError, match=said):
            call()
    assert [len(w) for w in rec.windows(40, overlap=50)] == [40, 40, 40, 40]
    assert [w.start for w in engine.Recording(values, 0.5, start=100.0).windows(50)] == [100.0, 125.0]


def test_a_zero_spectrum_gives_nan_and_the_stack_skips_it_with_a_count():
    centres = np.geomspace(1, 20, 30)
    quiet = noise(2048, 10)
    quiet[:, 0] = 0.0  # a dead NS channel: its spectrum is zero everywhere
    live = engine.Recording(noise(2048, 11), 0.01)
    amps = [engine.amplification(engine.Recording(quiet, 0.01), live, centres=centres),
            engine.amplification(engine.Recording(noise(2048, 12), 0.01), live, centres=centres)]
    assert np.isnan(amps[0].ratio[:, 0]).all() and np.isfinite(amps[0].ratio[:, 1:]).all()
    assert (amps[0].spectrum1[:, 0] == 0).all()
    st = engine.stack(amps)
    assert st.n == 2 and st.skipped == len(centres)
    # The NS median is the one amplification that has a ratio; the others stack both.
    np.testing.assert_allclose(st.median[:, 0], amps[1].ratio[:, 0])
    np.testing.assert_allclose(st.median[:, 1], np.sqrt(amps[0].ratio[:, 1] * amps[1].ratio[:, 1]))


def direct_smoothing(frequency, values, centre, bandwidth):
    """The smoothed value at one centre, from the definition (the whole window, every row above 0 Hz)."""
    usable = (frequency > 0) & np.isfinite(values)
    x = bandwidth * np.log10(frequency[usable] / centre)
    with np.errstate(invalid="ignore", divide="ignore"):
        weight = (np.sin(x) / x) ** 4
    weight[x == 0] = 1.0
    return np.sum(weight * values[usable]) / np.sum(weight)


def test_konno_ohmachi_is_the_definitions_sum():
    frequency = np.arange(2049) * 0.05
    values = np.exp(np.random.default_rng(1).standard_normal((2049, 2)))
    values[[5, 300, 301], 1] = np.nan
    centres = np.array([0.05, 0.3, 1.0, 15.05, 51.2])
    exact = engine.konno_ohmachi(frequency, values, centres, bandwidth=40)
    for row, centre in enumerate(centres):
        for column in range(2):
            assert exact[row, column] == pytest.approx(direct_smoothing(frequency, values[:, column], centre, 40), rel=1e-12)
    one = engine.konno_ohmachi(frequency, values[:, 0], np.array([1.0, 200.0]))
    assert one.shape == (2,) and np.isfinite(one[0]) and np.isnan(one[1])
    with pytest.raises(ValueError):
        engine.konno_ohmachi(frequency, values, frequency, bandwidth=0)
    # A smoother kept for many series of the same frequencies gives the same sums.
    kept = engine.Smoother(frequency, centres, 40)
    np.testing.assert_array_equal(kept.smooth(values), exact)
    with pytest.raises(ValueError):
        kept.smooth(values[:10])


def test_find_peak_is_the_engines_one_definition():
    f = np.arange(1.0, 9.0)
    assert engine.find_peak(f, np.array([1, 1, 2, 5, 2, 1, 1, 1.0])) == (4.0, 5.0)
    # Flat, still rising at the band's end, no drop below a0/sqrt(2): no peak, never an edge.
    for values in ([1.0] * 8, list(range(1, 9)), [1, 1, 2, 5, 4, 4, 4, 4]):
        assert engine.find_peak(f, np.array(values, dtype=float)) is None
    # The band cuts a larger value off.
    assert engine.find_peak(f, np.array([1, 2, 5, 2, 1, 1, 9, 1.0]), 1, 5) == (3.0, 5.0)
    with pytest.raises(ValueError):
        engine.find_peak(f, np.ones(3))


def test_a_running_lognormal_stack_is_the_lognormal_statistics_of_all_curves():
    rng = np.random.default_rng(4)
    curves = np.exp(rng.standard_normal((50, 20, 3)))
    curves[3, 4, 1] = np.nan
    curves[7, 4, 1] = 0.0
    stack = engine.LognormalStack((20, 3))
    for curve in curves:
        stack.add(curve)
    logs = np.log(np.where(np.isfinite(curves) & (curves > 0), curves, np.nan))
    np.testing.assert_allclose(stack.median(), np.exp(np.nanmean(logs, axis=0)), rtol=1e-12)
    np.testing.assert_allclose(stack.sigma_ln(), np.nanstd(logs, axis=0, ddof=1), rtol=1e-10)
    assert stack.counts()[4, 1] == 48 and stack.skipped == 2 and stack.curves == 50
    with pytest.raises(ValueError):
        stack.add(np.ones((3, 20)))


def test_threads_share_one_stack_safely():
    stack = engine.LognormalStack((1000,))
    curve = np.full(1000, np.e)

    def add():
        for _ in range(200):
            stack.add(curve)

    threads = [threading.Thread(target=add) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert stack.curves == 800 and (stack.counts() == 800).all()
    np.testing.assert_allclose(stack.median(), np.e)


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


def test_run_pair_gives_the_figures_of_each_record_the_run_wrote(tmp_path):
    t = np.arange(1500) * 0.01
    write_waveform(tmp_path / "a.txt", t, noise(1500, 1))
    write_waveform(tmp_path / "b.txt", t, noise(1500, 2))
    write_waveform(tmp_path / "c.txt", t[:1400], noise(1400, 3))
    counts = {"nt1", "dt1", "nt2", "dt2"}
    axis = {"if1", "nf", "dur", "dom", "nom", "eom", "highest_frequency"}
    for file2, keys in [("b.txt", counts | axis), ("c.txt", counts), ("none.txt", set())]:
        outcome = engine.run_pair("a.txt", file2, tmp_path)
        assert set(outcome.figures) == keys, file2
    done = engine.run_pair("a.txt", "b.txt", tmp_path).figures
    assert (done["nt1"], done["dt1"], done["nf"], done["nom"]) == (1500, 0.01, 2048, 1025)
    # The transcript's highest frequency is NOM x DOM, a step above the Nyquist frequency.
    assert done["highest_frequency"] == pytest.approx(1025 / 20.48)


def pair_on_disk(directory, rows, interval, seeds):
    """Two recordings of noise, written as a.txt and b.txt in the directory."""
    t = np.arange(rows) * interval
    rec1 = engine.Recording(noise(rows, seeds[0]) + 0.5, interval)
    rec2 = engine.Recording(noise(rows, seeds[1]) * 3, interval)
    write_waveform(directory / "a.txt", t, rec1.values)
    write_waveform(directory / "b.txt", t, rec2.values)
    return rec1, rec2


def test_the_ratio_of_amplitude_spectra_is_the_cores_table(tmp_path):
    rec1, rec2 = pair_on_disk(tmp_path, 4000, 0.01, (2, 3))
    outcome = engine.run_pair("a.txt", "b.txt", tmp_path)
    assert outcome.status == 0 and outcome.table_written and outcome.figures["nf"] == 4096
    table = ratio_csv.read_table(tmp_path / "ARatio.csv")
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
def test_find_peak_in_a_band(values, band, peak):
    frequency = np.arange(1.0, 9.0)
    assert engine.find_peak(frequency, np.array(values, dtype=float), *band) == peak


def test_threads_compute_what_one_thread_does():
    pairs = [(engine.Recording(noise(8192, s), 0.01), engine.Recording(noise(8192, s + 50), 0.01)) for s in range(8)]
    alone = [engine.amplification(a, b).ratio for a, b in pairs]
    together = on_threads([lambda pair=pair: engine.amplification(*pair).ratio for pair in pairs])
    for a, b in zip(alone, together):
        np.testing.assert_array_equal(a, b)


def on_threads(calls):
    """What each call returns, every call on a thread of its own, all at once."""
    results = [None] * len(calls)

    def work(k):
        results[k] = calls[k]()

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(calls))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results


def test_readers_on_threads_read_what_one_thread_reads(tmp_path):
    write_waveform(tmp_path / "w.txt", np.arange(5000) * 0.01, noise(5000, 13))
    calls = [lambda: engine.read_recording(SAC, start=1.0, length=2000),
             lambda: engine.read_recording(MSEED, demean=True),
             lambda: engine.read_waveform(tmp_path / "w.txt")] * 3
    alone = [call().values for call in calls]
    together = [recording.values for recording in on_threads(calls)]
    for a, b in zip(alone, together):
        np.testing.assert_array_equal(a, b)


def test_a_file_that_cannot_be_read_is_an_os_error_and_a_bad_recording_is_not(tmp_path):
    import errno

    with pytest.raises(engine.ConversionIOError) as missing:
        engine.read_recording(tmp_path / "gone.sac")
    assert isinstance(missing.value, OSError) and isinstance(missing.value, engine.ConversionError)
    assert missing.value.errno == errno.ENOENT
    assert str(missing.value) == f"{tmp_path / 'gone.sac'}: cannot open: {os.strerror(errno.ENOENT)}"
    (tmp_path / "bad.dat").write_bytes(bytes(range(256)) * 8)
    with pytest.raises(engine.ConversionError) as refused:
        engine.read_recording(tmp_path / "bad.dat")
    assert not isinstance(refused.value, OSError)


def test_run_pair_hands_back_the_rows_it_read_where_it_wrote_its_table(tmp_path):
    times = np.arange(300) * 0.01
    write_waveform(tmp_path / "a.txt", times, noise(300, 3))
    write_waveform(tmp_path / "b.txt", times, noise(300, 4))
    write_waveform(tmp_path / "short.txt", times[:-1], noise(299, 5))
    outcome = engine.run_pair("a.txt", "b.txt", tmp_path, records=True)
    assert outcome.table_written
    for values, name in ((outcome.values1, "a.txt"), (outcome.values2, "b.txt")):
        read = engine.read_waveform(tmp_path / name)
        np.testing.assert_array_equal(values, read.values)
    assert outcome.figures["dt1"] == engine.read_waveform(tmp_path / "a.txt").interval
    assert engine.run_pair("a.txt", "b.txt", tmp_path).values1 is None  # only when asked for
    refused = engine.run_pair("a.txt", "short.txt", tmp_path, records=True)
    assert not refused.table_written and refused.values1 is None and refused.values2 is None


def test_an_opened_recording_gives_each_window_as_a_conversion_of_it_would(tmp_path):
    from aratio_tools import _engine

    files = long_sac(tmp_path, 40000)
    opened = _engine.OpenedRecording(["--scale", "2,3,4", "--unit", "nm"], files)
    for start, length in (("0", 32768), ("12.34", 1000), ("370", 3000), ("0", 40000)):
        window = opened.window(start, length)
        converted = _engine.convert_to_recording(
            ["--scale", "2,3,4", "--unit", "nm", "--start", start, "--length", str(length), "--", *files])
        np.testing.assert_array_equal(window["values"], converted["values"])
        assert (window["interval"], window["start"], window["header"]) == (
            converted["interval"], converted["start"], converted["header"])
    with pytest.raises(engine.ConversionError, match="40000"):
        opened.window("100", 40000)
    with pytest.raises(engine.ConversionError, match="component"):
        _engine.OpenedRecording([], files[:2]).window("0", 100)
    with pytest.raises(engine.ConversionIOError):
        _engine.OpenedRecording([], [str(tmp_path / "gone.sac")])


def test_the_run_gives_the_amplitude_spectra_of_its_records(tmp_path):
    rec1, rec2 = pair_on_disk(tmp_path, 3000, 0.005, (4, 5))
    outcome = engine.run_pair("a.txt", "b.txt", tmp_path, records=True)
    f, m1 = engine.amplitude_spectra(rec1)
    _, m2 = engine.amplitude_spectra(rec2)
    np.testing.assert_array_equal(outcome.frequency, f)
    np.testing.assert_array_equal(outcome.moduli1, m1)
    np.testing.assert_array_equal(outcome.moduli2, m2)
    # From these spectra, with a smoother that keeps its weights: amplification()'s bits.
    smoother = engine.Smoother(f, engine.default_centres(), 40.0, keep_weights=True)
    ours = engine.amplification_of_spectra(smoother, outcome.moduli1, outcome.moduli2)
    theirs = engine.amplification(rec1, rec2)
    for field in ("frequency", "spectrum1", "spectrum2", "ratio"):
        np.testing.assert_array_equal(getattr(ours, field), getattr(theirs, field), err_msg=field)
    # Several records of one length at once: each one's own moduli, side by side.
    from aratio_tools import _engine

    _, both = _engine.amplitude_spectra(np.stack([rec1.values, rec2.values]), 0.005, 0.0)
    np.testing.assert_array_equal(both, np.hstack([m1, m2]))
    refused = engine.run_pair("a.txt", "missing.txt", tmp_path, records=True)
    assert refused.moduli1 is None and refused.frequency is None
    # The spectra alone: the same moduli, and the rows only where a sample is not finite, for
    # the caller to refuse as it refuses such records.
    alone = engine.run_pair("a.txt", "b.txt", tmp_path, spectra=True)
    assert alone.values1 is None and alone.values2 is None
    np.testing.assert_array_equal(alone.moduli1, m1)
    np.testing.assert_array_equal(alone.moduli2, m2)
    values = rec2.values.copy()
    values[7, 1] = np.nan
    write_waveform(tmp_path / "nan.txt", np.arange(3000) * 0.005, values)
    with_nan = engine.run_pair("a.txt", "nan.txt", tmp_path, spectra=True)
    assert with_nan.table_written and np.isnan(with_nan.values2[7, 1])
    with pytest.raises(ValueError, match="sample 7 of EW"):
        engine.Recording(with_nan.values2, 0.005)


def test_amplifications_of_several_pairs_at_once_have_each_ones_bits():
    rng = np.random.default_rng(8)
    frequency = np.arange(2049) / (4096 * 0.01)
    smoother = engine.Smoother(frequency, engine.default_centres(), 40.0, keep_weights=True)
    pairs = [(np.abs(rng.standard_normal((2049, 3))), np.abs(rng.standard_normal((2049, 3)))) for _ in range(5)]
    pairs[1][0][0, 0] = 0.0  # the 0 Hz row takes no part
    pairs[3][1][100, 2] = np.inf  # a modulus that is not finite leaves its column's other sums alone
    together = engine.amplifications_of_spectra(smoother, pairs)
    for (moduli1, moduli2), made in zip(pairs, together):
        alone = engine.amplification_of_spectra(smoother, moduli1, moduli2)
        for field in ("spectrum1", "spectrum2", "ratio"):
            np.testing.assert_array_equal(getattr(made, field), getattr(alone, field), err_msg=field)


def test_amplification_output_reads_back_as_its_reader_reads_it():
    from aratio_tools.amplification_file import amplification_output, read_amplification_stream

    rng = np.random.default_rng(3)
    frequency = engine.default_centres()
    s1, s2 = rng.lognormal(size=(200, 3)) * 1e3, rng.lognormal(size=(200, 3)) * 1e-4
    s1[5, 1] = 0.0
    ratio = s2 / s1
    ratio[5, 1] = np.nan  # undefined where the first spectrum is 0
    text, table = amplification_output(frequency, s1, s2, ratio, ("N", "E", "Z"))
    assert np.isnan(ratio[5, 1]) and b",NaN," in text
    read = read_amplification_stream(io.BytesIO(text))
    assert read.components == table.components == ("N", "E", "Z")
    for field in ("frequency", "spectrum1", "spectrum2", "ratio"):
        np.testing.assert_array_equal(getattr(table, field), getattr(read, field), err_msg=field)
    # Six significant digits, as C's %.6g writes them.
    line = text.splitlines()[7].decode()
    assert line.split(",")[1] == "%.6g" % s1[6, 0]


def test_the_amplification_reader_reads_any_writing_alike_and_names_bad_lines():
    from aratio_tools.amplification_file import AmplificationError, header, read_amplification_stream

    def table(lines, end=b"\n"):
        return read_amplification_stream(io.BytesIO(end.join([header().encode(), *lines]) + end))

    plain = table([b"0.5,1,2,3,4,5,6,7,8,9", b"1,1e-3,NaN,3,4,5,6,7,8,9"])
    # Written otherwise (a plus sign, spaces, CRLF, "nan"): the same values, read line by line.
    for other in (table([b"0.5,+1,2,3,4,5,6,7,8,9", b"1, 0.001,nan,3,4,5,6,7,8,9"]),
                  table([b"0.5,1,2,3,4,5,6,7,8,9", b"1,1e-3,NaN,3,4,5,6,7,8,9"], b"\r\n")):
        for field in ("frequency", "spectrum1", "spectrum2", "ratio"):
            np.testing.assert_array_equal(getattr(other, field), getattr(plain, field), err_msg=field)
    bad = [
        ([b"0.5,1,2,3,4,5,6,7,8", b"1,1,2,3,4,5,6,7,8,9"], "line 2: 9 fields, not 10"),
        ([b"0.5,1,2,3,4,5,6,7,8,9", b"1,x,2,3,4,5,6,7,8,9"], "line 3: a field is not a number"),
        ([b"0.5,1,2,3,4,5,6,7,8,9", b"0.5,1,2,3,4,5,6,7,8,9"], "line 3: the frequencies must be positive and ascending"),
        ([b"0,1,2,3,4,5,6,7,8,9"], "line 2: the frequencies must be positive and ascending"),
        ([], "no frequencies after the header"),
    ]
    for lines, message in bad:
        with pytest.raises(AmplificationError, match=message):
            table(lines)
    with pytest.raises(AmplificationError, match="line 2: cut short"):
        read_amplification_stream(io.BytesIO(header().encode() + b"\n0.5,1,2,3,4,5,6,7,8,9"))
    # Longer than what is taken at once: read on, line by line, across the seam.
    rows = [b"%d,1,2,3,4,5,6,7,8,%d" % (k + 1, 10**40 + k) for k in range(30000)]
    long = table(rows)
    assert len(long.frequency) == 30000 and long.frequency[-1] == 30000 and long.ratio[-1, 2] == float(10**40 + 29999)
