import csv
import os

import numpy as np
import pytest

from aratio_tools.batch import read_manifest, shard
from conftest import run_tool, write_waveform

ROWS = 256
DT = 0.01
PEAK_BIN = 40  # 40 / (256 * 0.01 s) = 15.625 Hz


@pytest.fixture
def data(tmp_path):
    """Waveform files for every way a pair can end, in tmp_path/data."""
    directory = tmp_path / "data"
    directory.mkdir()
    rng = np.random.default_rng(5)
    times = np.arange(ROWS) * DT
    base = rng.normal(size=(ROWS, 3))
    # File No.2 is file No.1 filtered (circularly) by a response whose modulus is largest at
    # PEAK_BIN, so the ratio of every component is that modulus and peaks there.
    bins = np.arange(ROWS // 2 + 1)
    response = 1.0 + 3.0 * np.exp(-(((bins - PEAK_BIN) / 3.0) ** 2))
    site = np.fft.irfft(np.fft.rfft(base, axis=0) * response[:, None], n=ROWS, axis=0)
    write_waveform(directory / "base.txt", times, base)
    write_waveform(directory / "site.txt", times, site)
    write_waveform(directory / "short.txt", times[:-1], site[:-1])
    write_waveform(directory / "shifted.txt", times + 0.3, site)  # same step in decimal, not in binary
    nan_times = times.copy()
    nan_times[1] = np.nan
    write_waveform(directory / "nan-times.txt", nan_times, site)
    lines = (directory / "site.txt").read_text().splitlines()
    lines[5] = lines[5].split()[0] + " 1.0 abc 2.0"
    (directory / "bad-number.txt").write_text("\n".join(lines) + "\n")
    long_rows = 32769
    write_waveform(directory / "long.txt", np.arange(long_rows) * DT, np.zeros((long_rows, 3)))
    deep = directory.joinpath(*(["a-directory-with-a-long-name"] * 4))
    deep.mkdir(parents=True)
    (deep / "base.txt").write_bytes((directory / "base.txt").read_bytes())
    return directory


def write_manifest(path, rows, header=("name", "file1", "file2")):
    with open(path, "w", newline="") as stream:
        writer = csv.writer(stream)
        writer.writerow(header)
        writer.writerows(rows)
    return path


def read_summary(path):
    with open(path, newline="") as stream:
        return {row["name"]: row for row in csv.DictReader(stream)}


# One job runs the pairs in the batch's own process, more than one in a pool of workers.
@pytest.mark.parametrize("jobs", ["1", "2"])
def test_every_outcome_gets_its_summary_row(tmp_path, data, aratio_exe, jobs):
    deep = "/".join(["a-directory-with-a-long-name"] * 4) + "/base.txt"
    assert len(os.path.abspath(data / deep)) > 90  # too long to be typed as an answer
    manifest = write_manifest(
        tmp_path / "manifest.csv",
        [
            ("good", "data/base.txt", "data/site.txt"),
            ("long-path", "data/" + deep, "data/site.txt"),
            ("counts", "data/base.txt", "data/short.txt"),
            ("intervals", "data/base.txt", "data/shifted.txt"),
            ("nan-interval", "data/base.txt", "data/nan-times.txt"),
            ("too-long", "data/long.txt", "data/long.txt"),
            ("missing", "data/base.txt", "data/not-there.txt"),
            ("bad-number", "data/base.txt", "data/bad-number.txt"),
        ],
    )
    outdir = tmp_path / "out"

    process = run_tool("aratio-batch", manifest, "-o", outdir, "--jobs", jobs, "--plot", "--aratio", aratio_exe)

    assert process.returncode == 1, process.stderr
    assert process.stderr == b""  # progress goes only to a terminal
    summary = read_summary(outdir / "summary.csv")
    assert list(summary) == ["good", "long-path", "counts", "intervals", "nan-interval", "too-long", "missing", "bad-number"]
    outcome = {name: (row["status"], row["outcome"]) for name, row in summary.items()}
    assert outcome == {
        "good": ("0", "table written"),
        "long-path": ("0", "table written"),
        "counts": ("0", "counts differ"),
        "intervals": ("0", "intervals differ"),
        "nan-interval": ("0", "intervals differ"),
        "too-long": ("0", "record too long"),
        "missing": ("", "error"),
        "bad-number": ("2", "error"),
    }

    good = summary["good"]
    assert (good["nt1"], good["nt2"], good["nf"]) == ("256", "256", "256")
    assert float(good["dt1"]) == float(good["dt2"]) == DT
    expected_peak = PEAK_BIN / (ROWS * DT)
    assert [float(good[f"peak_hz_comp{c}"]) for c in (1, 2, 3)] == [expected_peak] * 3
    assert good["error"] == ""
    assert summary["long-path"]["peak_hz_comp1"] == good["peak_hz_comp1"]
    assert (outdir / "good" / "ARatio.csv").is_file() and (outdir / "good" / "ARatio.png").is_file()
    transcript = (outdir / "good" / "transcript.txt").read_bytes()
    assert transcript.startswith(b"\r\n  Fourier Amplitude Ratio (file No.2/file No.1)\r\n")
    assert transcript.endswith(b' Fourier Amplitude Ratios are stored in "ARatio.csv"\r\n')

    counts = summary["counts"]
    assert (counts["nt1"], counts["nt2"], counts["nf"]) == ("256", "255", "")
    intervals = summary["intervals"]
    assert intervals["nt1"] == intervals["nt2"] and float(intervals["dt1"]) != float(intervals["dt2"])
    assert summary["too-long"]["nt1"] == "32769"
    for name in ("counts", "intervals", "nan-interval", "too-long", "missing", "bad-number"):
        assert not (outdir / name / "ARatio.csv").exists(), name
        assert summary[name]["peak_hz_comp1"] == ""

    assert summary["missing"]["error"] == "File 'data/not-there.txt' does not exist"
    assert not (data / "not-there.txt").exists()  # nothing created in the data directory

    bad = summary["bad-number"]
    assert "At line 38" in bad["error"] and "connection 12" in bad["error"] and "'file2'" in bad["error"]
    assert "Bad real number in item 3 of list input" in bad["error"]  # the time is item 1
    report = (outdir / "bad-number" / "error-report.txt").read_text()
    assert report.endswith("runtime error: Bad real number in item 3 of list input\n")


def test_exit_status_0_when_every_pair_wrote_a_table_and_a_rerun_replaces_old_results(tmp_path, data, aratio_exe):
    outdir = tmp_path / "out"
    manifest = write_manifest(tmp_path / "m.csv", [("p", "data/base.txt", "data/site.txt")])
    assert run_tool("aratio-batch", manifest, "-o", outdir, "--aratio", aratio_exe).returncode == 0
    assert (outdir / "p" / "ARatio.csv").is_file()

    # The same name now refused by the count check: the earlier table must not stay behind.
    manifest = write_manifest(tmp_path / "m.csv", [("p", "data/base.txt", "data/short.txt")])
    assert run_tool("aratio-batch", manifest, "-o", outdir, "--aratio", aratio_exe).returncode == 1
    assert read_summary(outdir / "summary.csv")["p"]["outcome"] == "counts differ"
    assert not (outdir / "p" / "ARatio.csv").exists()


@pytest.mark.parametrize(
    "rows, line",
    [
        # pairs after the header,                          line named in the message
        ([("ok", "a", "b"), ("../up", "a", "b")], 3),
        ([("ok", "a", "b"), ("sub/dir", "a", "b")], 3),
        ([("..", "a", "b")], 2),
        ([(".", "a", "b")], 2),
        ([("", "a", "b")], 2),
        ([("two words", "a", "b")], 2),
        ([("/abs", "a", "b")], 2),
        ([("ok", "a", "b"), ("ok", "c", "d")], 3),
        ([("summary.csv", "a", "b")], 2),
        ([("ok", "a", "")], 2),
        ([("ok", "a")], 2),
    ],
)
def test_a_bad_manifest_is_refused_before_any_pair_runs(tmp_path, rows, line, aratio_exe):
    manifest = tmp_path / "m.csv"
    with open(manifest, "w", newline="") as stream:
        stream.write("name,file1,file2\n")
        csv.writer(stream).writerows(rows)
    outdir = tmp_path / "out"
    process = run_tool("aratio-batch", manifest, "-o", outdir, "--aratio", aratio_exe)
    assert process.returncode == 2
    assert f"line {line}:".encode() in process.stderr
    assert not outdir.exists()  # refused before anything was made


def test_a_header_without_the_columns_is_refused(tmp_path, aratio_exe):
    manifest = write_manifest(tmp_path / "m.csv", [("p", "a", "b")], header=("station", "file1", "file2"))
    process = run_tool("aratio-batch", manifest, "-o", tmp_path / "out", "--aratio", aratio_exe)
    assert process.returncode == 2 and b"line 1:" in process.stderr and b"name" in process.stderr


def test_shards_partition_the_manifest(tmp_path, data, aratio_exe):
    names = [f"pair{index:02d}" for index in range(7)]
    manifest = write_manifest(tmp_path / "m.csv", [(name, "data/base.txt", "data/site.txt") for name in names])
    assert [pair.name for pair in read_manifest(manifest)] == names

    outdir = tmp_path / "out"
    shards = []
    for index in range(3):
        process = run_tool("aratio-batch", manifest, "-o", outdir, "--shard", f"{index}/3", "--aratio", aratio_exe)
        assert process.returncode == 0, process.stderr
        shards.append(list(read_summary(outdir / f"summary-{index}-of-3.csv")))

    assert shards == [names[0::3], names[1::3], names[2::3]]
    assert sorted(sum(shards, [])) == names  # every pair once, none twice
    assert sorted(path.name for path in outdir.iterdir() if path.is_dir()) == names
    assert not (outdir / "summary.csv").exists()
    # The same split as a function, for manifests larger than the shard count and smaller.
    pairs = read_manifest(manifest)
    for count in (1, 2, 7, 10):
        parts = [[pair.name for pair in shard(pairs, index, count)] for index in range(count)]
        assert sorted(sum(parts, [])) == names and all(len(set(part)) == len(part) for part in parts)


@pytest.mark.parametrize("arguments", [["--shard", "3/3"], ["--shard", "1"], ["--jobs", "0"], ["--smooth", "40"]])
def test_usage_errors(tmp_path, arguments, aratio_exe):
    manifest = write_manifest(tmp_path / "m.csv", [("p", "a", "b")])
    process = run_tool("aratio-batch", manifest, "-o", tmp_path / "out", "--aratio", aratio_exe, *arguments)
    assert process.returncode == 2 and process.stderr
    assert not (tmp_path / "out").exists()


def test_a_missing_aratio_program_is_reported(tmp_path):
    manifest = write_manifest(tmp_path / "m.csv", [("p", "a", "b")])
    process = run_tool("aratio-batch", manifest, "-o", tmp_path / "out", "--aratio", tmp_path / "no-aratio")
    assert process.returncode == 2 and b"--aratio" in process.stderr


def test_progress_shows_on_a_terminal(tmp_path, data, aratio_exe):
    import subprocess

    from conftest import tool_command

    manifest = write_manifest(
        tmp_path / "m.csv", [("one", "data/base.txt", "data/site.txt"), ("two", "data/base.txt", "data/short.txt")]
    )
    controller, terminal = os.openpty()
    try:
        process = subprocess.run(
            tool_command("aratio-batch") + [str(manifest), "-o", str(tmp_path / "out"), "--aratio", aratio_exe],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=terminal, timeout=300,
        )  # fmt: skip
        os.close(terminal)
        shown = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the terminal's other side is closed: all has been read
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(controller)
    assert process.returncode == 1
    assert b"2/2 done, 1 without a table" in shown
