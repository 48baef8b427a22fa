"""aratio-batch's H/V rows: method hv in the manifest, the summary's H/V columns, --resume,
and --stack-by pooling a station's windows.

Run against the staged package and its launchers (see conftest); skipped where the engine
was not built.
"""

import csv
import os

import numpy as np
import pytest

from conftest import run_tool, write_manifest, write_waveform

engine = pytest.importorskip("aratio_tools.engine", reason="the compiled engine is not built here")

import aratio_tools  # noqa: E402
from aratio_tools.engine import Recording  # noqa: E402

DT = 0.01
HV_COLUMNS = ["hv_f0_hz", "hv_a0", "hv_sigma_f", "hv_reliable", "hv_clear"]


def soil_noise(minutes, seed):
    """Noise through the soil layer of examples/make_noise.py: its H/V peaks near 2.5 Hz."""
    import make_noise

    rng = np.random.default_rng(seed)
    samples = minutes * 6000
    envelope = make_noise.strength(rng, samples)
    base = [envelope * rng.standard_normal(samples) for _ in range(3)]
    return np.column_stack([make_noise.filter_record(x, c) for c, x in enumerate(base)])


def write_record(path, values):
    write_waveform(path, np.arange(len(values)) * DT, values)
    return path


def read_summary(path):
    with open(path, newline="") as stream:
        rows = list(csv.reader(stream))
    return rows[0], {row[0]: dict(zip(rows[0], row)) for row in rows[1:]}


@pytest.fixture(scope="module")
def data(tmp_path_factory):
    """Two soil-noise recordings of 6 minutes, one of 30 s, and a short pair of waveform files."""
    directory = tmp_path_factory.mktemp("data")
    write_record(directory / "siteA1.txt", soil_noise(6, 7))
    write_record(directory / "siteA2.txt", soil_noise(6, 8))
    write_record(directory / "short.txt", soil_noise(6, 9)[:3000])
    rng = np.random.default_rng(3)
    write_record(directory / "base.txt", rng.standard_normal((512, 3)))
    write_record(directory / "site.txt", rng.standard_normal((512, 3)))
    return directory


HEADER = ("name", "file1", "file2", "method", "window", "overlap", "taper", "horizontal", "station")


def test_an_hv_row_gives_aratio_hvs_curve_and_the_summary_its_figures(tmp_path, data, aratio_exe):
    manifest = write_manifest(tmp_path / "m.csv", HEADER, [
        ("pair", f"{data}/base.txt", f"{data}/site.txt", "", "", "", "", "", "A"),
        ("A1", f"{data}/siteA1.txt", "", "hv", "", "", "", "", "A"),
        ("A1q", f"{data}/siteA1.txt", "", "HV", "30", "50", "0.05", "quadratic", "A"),
        ("short", f"{data}/short.txt", "", "hv", "", "", "", "", "A"),
    ])
    outdir = tmp_path / "out"
    process = run_tool("aratio-batch", manifest, "-o", outdir, "--plot")
    assert process.returncode == 1, process.stderr  # the short recording is refused

    header, rows = read_summary(outdir / "summary.csv")
    assert header[-5:] == HV_COLUMNS and header[:12][-1] == "error"
    assert [rows["pair"][c] for c in HV_COLUMNS] == [""] * 5 and rows["pair"]["outcome"] == "table written"

    quadratic = ["--window", "30", "--overlap", "50", "--taper", "0.05", "--horizontal", "quadratic"]
    for name, options in (("A1", []), ("A1q", quadratic)):
        single = tmp_path / f"{name}.csv"
        command = run_tool("aratio-hv", data / "siteA1.txt", "-o", single, *options)
        assert command.returncode == 0, command.stderr
        assert (outdir / name / "hv.csv").read_bytes() == single.read_bytes()
        row = rows[name]
        assert row["outcome"] == "hv written" and row["status"] == "0" and row["error"] == ""
        assert row["nt1"] == "36000" and row["nt2"] == ""
        report = command.stdout.decode()
        f0 = float(report.split("f0 = ")[1].split(" Hz")[0])
        assert float(row["hv_f0_hz"]) == pytest.approx(f0, rel=1e-3)
        assert abs(float(row["hv_f0_hz"]) - 2.5) < 0.25
        assert float(row["hv_a0"]) > 2 and float(row["hv_sigma_f"]) > 0
        assert row["hv_reliable"] in ("yes", "no") and row["hv_clear"] in ("yes", "no", "not evaluated")
        assert f"reliable curve: {row['hv_reliable']} " in report and f"clear peak: {row['hv_clear']} " in report
        assert (outdir / name / "hv.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
        assert (outdir / name / "hv-windows.csv").read_text().startswith("window,start(s),status,f0(Hz),")

    short = rows["short"]
    assert short["outcome"] == "hv refused" and short["status"] == "0"
    assert "fewer than one window of 6000 samples" in short["error"] and [short[c] for c in HV_COLUMNS] == [""] * 5
    assert not (outdir / "short" / "hv.csv").exists() and not (outdir / "short" / "hv.png").exists()
    assert "fewer than one window" in (outdir / "short" / "error-report.txt").read_text()


@pytest.mark.parametrize(
    "row, message",
    [
        (("r", "x.txt", "y.txt", "hv", "", "", "", ""), "line 3: file2 is given on an hv row"),
        (("r", "x.txt", "", "", "", "", "", ""), "line 3: file2 is empty"),
        (("r", "x.txt", "", "hvsr", "", "", "", ""), "line 3: method 'hvsr' is not ssr or hv"),
        (("r", "x.txt", "", "hv", "0", "", "", ""), "line 3: window '0' is not a positive number of seconds"),
        (("r", "x.txt", "", "hv", "60", "100", "", ""), "line 3: overlap '100' is not a percentage"),
        (("r", "x.txt", "", "hv", "", "", "2", ""), "line 3: taper '2' is not a fraction from 0 to 1"),
        (("r", "x.txt", "", "hv", "", "", "", "sideways"), "line 3: horizontal 'sideways' is not one of"),
    ],
    ids=["file2-on-hv", "no-file2-on-ssr", "method", "window", "overlap", "taper", "horizontal"],
)
def test_wrong_hv_rows_are_refused_naming_the_line(tmp_path, row, message):
    manifest = write_manifest(tmp_path / "m.csv", HEADER[:-1], [("ok", "a.txt", "", "hv", "", "", "", ""), row])
    process = run_tool("aratio-batch", manifest, "-o", tmp_path / "out")
    assert process.returncode == 2
    assert message in process.stderr.decode(), process.stderr
    assert not (tmp_path / "out").exists()


def test_windows_on_an_hv_row_are_refused(tmp_path):
    manifest = write_manifest(tmp_path / "m.csv", ("name", "file1", "file2", "method", "windows"),
                              [("r", "x.txt", "", "hv", "all")])
    process = run_tool("aratio-batch", manifest, "-o", tmp_path / "out")
    assert process.returncode == 2 and "line 2: windows is given on an hv row" in process.stderr.decode()


def test_resume_skips_a_complete_hv_row_and_runs_it_again_when_its_inputs_or_options_change(tmp_path, data):
    record = tmp_path / "site.txt"
    record.write_bytes((data / "siteA1.txt").read_bytes())
    header = ("name", "file1", "file2", "method", "window")
    manifest = write_manifest(tmp_path / "m.csv", header, [("A1", "site.txt", "", "hv", "")])
    outdir = tmp_path / "out"
    assert run_tool("aratio-batch", manifest, "-o", outdir).returncode == 0
    curve = outdir / "A1" / "hv.csv"
    first = os.stat(curve)
    summary = (outdir / "summary.csv").read_bytes()
    text = curve.read_text()

    assert run_tool("aratio-batch", manifest, "-o", outdir, "--resume").returncode == 0
    assert os.stat(curve).st_ino == first.st_ino and os.stat(curve).st_mtime_ns == first.st_mtime_ns
    assert (outdir / "summary.csv").read_bytes() == summary

    write_manifest(manifest, header, [("A1", "site.txt", "", "hv", "30")])
    assert run_tool("aratio-batch", manifest, "-o", outdir, "--resume").returncode == 0
    second = os.stat(curve)
    assert curve.read_text() != text and curve.read_text().count("\n") == 201  # 30 s windows now
    assert (outdir / "summary.csv").read_bytes() != summary

    os.utime(record, ns=(second.st_mtime_ns + 10**9, second.st_mtime_ns + 10**9))
    assert run_tool("aratio-batch", manifest, "-o", outdir, "--resume").returncode == 0
    assert os.stat(curve).st_mtime_ns != second.st_mtime_ns  # written again


def test_stack_by_pools_a_stations_hv_windows_and_keeps_the_pairs_stack(tmp_path, data):
    manifest = write_manifest(tmp_path / "m.csv", HEADER, [
        ("A1", f"{data}/siteA1.txt", "", "hv", "", "", "", "", "A"),
        ("pair", f"{data}/base.txt", f"{data}/site.txt", "ssr", "", "", "", "", "A"),
        ("A2", f"{data}/siteA2.txt", "", "hv", "", "", "", "", "A"),
        ("B1", f"{data}/siteA2.txt", "", "hv", "", "", "", "", "B"),
    ])
    outdir = tmp_path / "out"
    process = run_tool("aratio-batch", manifest, "-o", outdir, "--stack-by", "station", "--plot")
    assert process.returncode == 0, process.stderr
    expected_files = ["A-hv.csv", "A-hv.png", "A.csv", "A.png", "B-hv.csv", "B-hv.png"]
    assert sorted(p.name for p in (outdir / "stacks").iterdir()) == expected_files
    # Six windows of 60 s from each recording: the pool is the H/V of both recordings' windows,
    # which the two recordings one after the other give too (to the six digits of the windows file).
    both = np.vstack([np.loadtxt(data / name, skiprows=1)[:, 1:] for name in ("siteA1.txt", "siteA2.txt")])
    expected = aratio_tools.hv(Recording(both, DT))
    pooled = np.genfromtxt(outdir / "stacks" / "A-hv.csv", delimiter=",", skip_header=1)
    assert (outdir / "stacks" / "A-hv.csv").read_text().startswith("frequency(Hz),median,sigma_ln,minus1,plus1\n")
    np.testing.assert_allclose(pooled[:, 0], expected.frequency, rtol=1e-5)
    np.testing.assert_allclose(pooled[:, 1], expected.median, rtol=2e-5)
    np.testing.assert_allclose(pooled[:, 2], expected.sigma_ln, rtol=1e-4, atol=1e-5)
    # One station's single row pools to that row's curve.
    single = np.genfromtxt(outdir / "B1" / "hv.csv", delimiter=",", skip_header=1)
    np.testing.assert_allclose(np.genfromtxt(outdir / "stacks" / "B-hv.csv", delimiter=",", skip_header=1),
                               single, rtol=1e-4, atol=1e-4)  # the windows file holds six digits

    # Shards and their merge give the same pool.
    sharded = tmp_path / "sharded"
    for index in (1, 2):
        assert run_tool("aratio-batch", manifest, "-o", sharded, "--shard", f"{index - 1}/2").returncode == 0
    merged = run_tool("aratio-batch", manifest, "-o", sharded, "--merge", "--stack-by", "station")
    assert merged.returncode == 0, merged.stderr
    assert (sharded / "stacks" / "A-hv.csv").read_bytes() == (outdir / "stacks" / "A-hv.csv").read_bytes()
    assert read_summary(sharded / "summary.csv") == read_summary(outdir / "summary.csv")


def test_a_pool_leaves_out_a_refused_row_and_says_so(tmp_path, data):
    manifest = write_manifest(tmp_path / "m.csv", HEADER, [
        ("A1", f"{data}/siteA1.txt", "", "hv", "", "", "", "", "A"),
        ("short", f"{data}/short.txt", "", "hv", "", "", "", "", "A"),
    ])
    outdir = tmp_path / "out"
    process = run_tool("aratio-batch", manifest, "-o", outdir, "--stack-by", "station")
    assert process.returncode == 1
    assert "stacks/A-hv.csv: 1 of its 2 rows pooled, 1 without an H/V left out" in process.stderr.decode()
    single = np.genfromtxt(outdir / "A1" / "hv.csv", delimiter=",", skip_header=1)
    np.testing.assert_allclose(np.genfromtxt(outdir / "stacks" / "A-hv.csv", delimiter=",", skip_header=1),
                               single, rtol=1e-4, atol=1e-4)  # the windows file holds six digits
