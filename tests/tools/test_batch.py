import csv
import errno
import os
import pathlib
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np
import pytest

from aratio_tools.manifest import read_manifest, shard
from conftest import run_tool, tool_command, write_waveform
from conftest import write_manifest as write_csv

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
    return write_csv(path, header, rows)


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

    process = run_tool("aratio-batch", manifest, "-o", outdir, "--jobs", jobs, "--plot")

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
    # The peaks of the amplification (the ratio of smoothed spectra, at its centre frequencies):
    # the centre next to the response's largest bin.
    expected_peak = PEAK_BIN / (ROWS * DT)
    centre_step = np.log(500.0) / 199
    peaks = [float(good[f"peak_hz_comp{c}"]) for c in (1, 2, 3)]
    assert all(abs(np.log(peak / expected_peak)) <= 2 * centre_step for peak in peaks), peaks
    assert good["error"] == ""
    assert summary["long-path"]["peak_hz_comp1"] == good["peak_hz_comp1"]
    assert (outdir / "good" / "ARatio.csv").is_file() and (outdir / "good" / "ARatio.png").is_file()
    amplification = (outdir / "good" / "amplification.csv").read_text()
    assert amplification.startswith(
        "frequency(Hz),spectrum1_NS,spectrum1_EW,spectrum1_UD,spectrum2_NS,spectrum2_EW,spectrum2_UD,"
        "ratio_NS,ratio_EW,ratio_UD\n0.1,"
    )
    assert len(amplification.splitlines()) == 201 and "\r" not in amplification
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
        assert not (outdir / name / "amplification.csv").exists(), name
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
    assert run_tool("aratio-batch", manifest, "-o", outdir).returncode == 0
    assert (outdir / "p" / "ARatio.csv").is_file()

    # The same name now refused by the count check: the earlier table must not stay behind.
    manifest = write_manifest(tmp_path / "m.csv", [("p", "data/base.txt", "data/short.txt")])
    assert run_tool("aratio-batch", manifest, "-o", outdir).returncode == 1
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
        ([("ok", "a", "b"), ("x" * 300, "a", "b")], 3),  # would fail at mkdir, after "ok" ran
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
    process = run_tool("aratio-batch", manifest, "-o", outdir)
    assert process.returncode == 2
    assert f"line {line}:".encode() in process.stderr
    assert not outdir.exists()  # refused before anything was made


def test_a_header_without_the_columns_is_refused(tmp_path, aratio_exe):
    manifest = write_manifest(tmp_path / "m.csv", [("p", "a", "b")], header=("station", "file1", "file2"))
    process = run_tool("aratio-batch", manifest, "-o", tmp_path / "out")
    assert process.returncode == 2 and b"line 1:" in process.stderr and b"name" in process.stderr


def test_shards_partition_the_manifest(tmp_path, data, aratio_exe):
    names = [f"pair{index:02d}" for index in range(7)]
    manifest = write_manifest(tmp_path / "m.csv", [(name, "data/base.txt", "data/site.txt") for name in names])
    assert [pair.name for pair in read_manifest(manifest)] == names

    outdir = tmp_path / "out"
    shards = []
    for index in range(3):
        process = run_tool("aratio-batch", manifest, "-o", outdir, "--shard", f"{index}/3")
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


def test_merged_shards_equal_one_batch_and_a_merge_with_a_hole_or_a_disagreement_writes_nothing(tmp_path, data, aratio_exe):
    names = [f"pair{index:02d}" for index in range(7)]
    rows = [(name, "data/base.txt", "data/short.txt" if name == "pair04" else "data/site.txt") for name in names]
    manifest = write_manifest(tmp_path / "m.csv", rows)
    single = run_tool("aratio-batch", manifest, "-o", tmp_path / "single")
    assert single.returncode == 1, single.stderr
    outdir = tmp_path / "out"
    for index in range(3):
        run_tool("aratio-batch", manifest, "-o", outdir, "--shard", f"{index}/3")
    # A pair run by one batch of another shard count too: the same row, so no disagreement.
    process = run_tool("aratio-batch", manifest, "-o", outdir, "--shard", "1/5")
    assert process.returncode == 0, process.stderr

    def merge():
        return run_tool("aratio-batch", manifest, "-o", outdir, "--merge")  # needs no aratio

    process = merge()
    assert (process.returncode, process.stderr) == (1, b"")  # pair04 has no table
    assert (outdir / "summary.csv").read_bytes() == (tmp_path / "single" / "summary.csv").read_bytes()

    merged = (outdir / "summary.csv").read_bytes()
    shard2 = (outdir / "summary-2-of-3.csv").read_text()
    summary1 = (outdir / "summary-1-of-3.csv").read_text()
    (outdir / "summary-1-of-3.csv").write_text(summary1.replace(",table written,", ",error,", 1))
    (outdir / "summary-2-of-3.csv").unlink()
    process = merge()
    assert process.returncode == 2
    assert b"the shards disagree on pair01 (summary-1-of-3.csv, summary-1-of-5.csv)" in process.stderr
    assert b"no shard summary has a row for pair02, pair05" in process.stderr
    assert (outdir / "summary.csv").read_bytes() == merged

    (outdir / "summary-1-of-3.csv").write_text(summary1)
    (outdir / "summary-2-of-3.csv").write_text(shard2.replace("pair05", "pair99"))
    process = merge()
    assert process.returncode == 2 and b"summary-2-of-3.csv has a row for pair99, which is not in the manifest" in process.stderr
    assert b"no shard summary has a row for pair05\n" in process.stderr

    for path in outdir.glob("summary-*"):
        path.unlink()
    process = merge()
    assert process.returncode == 2 and b"no shard summaries" in process.stderr
    assert run_tool("aratio-batch", manifest, "-o", outdir, "--merge", "--shard", "0/2").returncode == 2


@pytest.mark.parametrize(
    "arguments", [["--shard", "3/3"], ["--shard", "1"], ["--jobs", "0"], ["--smooth", "0"], ["--smooth", "nan"]]
)
def test_usage_errors(tmp_path, arguments, aratio_exe):
    manifest = write_manifest(tmp_path / "m.csv", [("p", "a", "b")])
    process = run_tool("aratio-batch", manifest, "-o", tmp_path / "out", *arguments)
    assert process.returncode == 2 and process.stderr
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("option", ["--aratio", "--aratio-convert"])
def test_the_programs_options_are_refused_since_the_batch_runs_no_program(tmp_path, option):
    manifest = write_manifest(tmp_path / "m.csv", [("p", "a", "b")])
    process = run_tool("aratio-batch", manifest, "-o", tmp_path / "out", option, tmp_path / "aratio")
    assert process.returncode == 2
    assert f"{option} is no longer taken: the batch runs no external programs".encode() in process.stderr
    assert not (tmp_path / "out").exists()


def test_progress_shows_on_a_terminal(tmp_path, data, aratio_exe):
    import subprocess

    from conftest import tool_command

    manifest = write_manifest(
        tmp_path / "m.csv", [("one", "data/base.txt", "data/site.txt"), ("two", "data/base.txt", "data/short.txt")]
    )
    controller, terminal = os.openpty()
    try:
        process = subprocess.run(
            tool_command("aratio-batch") + [str(manifest), "-o", str(tmp_path / "out")],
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


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_pairs_smoothed_together_write_each_ones_own_amplification(tmp_path, jobs):
    from aratio_tools.amplification_file import amplification_output
    from aratio_tools.engine import Recording, amplification
    from aratio_tools.pair_table import CYCLES, peaks_of

    rng = np.random.default_rng(12)
    times = np.arange(ROWS) * DT
    records = [rng.normal(size=(ROWS, 3)) * (index + 1) for index in range(4)]
    records.append(records[0].copy())
    records[4][9, 2] = np.nan  # the core divides it; the amplification refuses it
    for index, values in enumerate(records):
        write_waveform(tmp_path / f"r{index}.txt", times, values)
    # Twelve pairs: with one job they go in a group of eight and one of four, whose spectra are
    # smoothed together; the pair with the NaN sample sits inside a group.
    rows = [(f"p{index:02d}", f"r{index % 4}.txt", f"r{(index * 3 + 1) % 4}.txt") for index in range(12)]
    rows[4] = ("p04", "r1.txt", "r4.txt")
    manifest = write_manifest(tmp_path / "m.csv", rows)
    process = run_tool("aratio-batch", manifest, "-o", tmp_path / "out", "--jobs", jobs)
    assert process.returncode == 1, process.stderr  # one pair without an amplification
    summary = read_summary(tmp_path / "out" / "summary.csv")
    assert summary["p04"]["outcome"] == "error"
    assert summary["p04"]["error"].startswith("no amplification for the pair's records: sample 9 of UD is nan")
    assert not (tmp_path / "out" / "p04" / "amplification.csv").exists()
    for name, first, second in rows[:4] + rows[5:]:
        computed = amplification(*(Recording(records[int(f[1])], DT) for f in (first, second)))
        text, table = amplification_output(computed.frequency, computed.spectrum1, computed.spectrum2, computed.ratio)
        assert (tmp_path / "out" / name / "amplification.csv").read_bytes() == text, name
        assert summary[name]["outcome"] == "table written", name
        # The peaks in the band of records of ROWS samples: ten cycles up to the Nyquist frequency.
        peaks = tuple(summary[name][f"peak_hz_comp{c}"] for c in (1, 2, 3))
        assert peaks == peaks_of(table, CYCLES / (ROWS * DT), 0.5 / DT), name
    assert any(summary[name]["peak_hz_comp1"] for name, _, _ in rows), "no pair has a peak to compare"


def test_a_survey_of_waveform_text_files_does_not_load_numpy(tmp_path):
    # Their spectra stay in the engine from the run to the amplification file; numpy takes
    # longer to load than a dozen such pairs take to run.
    rng = np.random.default_rng(5)
    for index in range(2):
        write_waveform(tmp_path / f"r{index}.txt", np.arange(ROWS) * DT, rng.normal(size=(ROWS, 3)))
    manifest = write_manifest(tmp_path / "m.csv", [("p", "r0.txt", "r1.txt"), ("q", "r1.txt", "r0.txt")])
    process = subprocess.run(
        [sys.executable, "-X", "importtime", *tool_command("aratio-batch")[1:], str(manifest), "-o", str(tmp_path / "out")],
        capture_output=True, stdin=subprocess.DEVNULL, timeout=300,
    )  # fmt: skip
    assert process.returncode == 0, process.stderr[-2000:]
    imported = [line.rsplit(b"|", 1)[-1].strip() for line in process.stderr.splitlines() if line.startswith(b"import time:")]
    assert b"aratio_tools.runner" in imported  # the import times are those of the batch's run
    assert not [name for name in imported if name.split(b".")[0] == b"numpy"]
    assert (tmp_path / "out" / "q" / "amplification.csv").is_file()


@pytest.mark.parametrize(
    "methods, workers, sizes",
    [
        # One worker: whole groups of eight to the end.
        ("p" * 20, 1, [8, 8, 4]),
        # Two: the groups shrink as the pairs run out, so that both have some to the end.
        ("p" * 20, 2, [5, 3, 3, 2, 1, 1, 1, 1, 1, 1, 1]),
        # An H/V row goes alone and ends the group before it.
        ("ppphpp", 1, [3, 1, 2]),
    ],
)
def test_a_workers_pairs_go_in_groups(methods, workers, sizes):
    from aratio_tools.manifest import Pair
    from aratio_tools.runner import groups_of

    pairs = [
        Pair(position=index, name=f"p{index}", file1="a", file2="b", cells=(("method", "hv" if kind == "h" else "ssr"),))
        for index, kind in enumerate(methods)
    ]
    groups = list(groups_of(pairs, workers))
    assert [len(group) for group in groups] == sizes
    assert [pair for group in groups for pair in group] == pairs


# The commands as a user has them: installed together, the batch finding the aratio beside it.


def run_installed(installed_bin, *arguments, **options):
    options.setdefault("capture_output", True)
    options.setdefault("timeout", 300)
    return subprocess.run(
        [str(installed_bin / "aratio-batch"), *(str(argument) for argument in arguments)],
        stdin=subprocess.DEVNULL, **options,
    )  # fmt: skip


def fake_program(path, body):
    """An executable Python script standing in for aratio in one test."""
    path.write_text(f"#!{sys.executable}\nimport os, sys, time\n{body}\n")
    path.chmod(0o755)
    return path


# A user's own things under the batch's names, in the pair directory: (name, kind).
IN_THE_WAY = [
    (name, kind)
    for name in (
        "file1", "file2", "ARatio.csv", "amplification.csv", "transcript.txt", "error-report.txt", "ARatio.png",
        "made-by-aratio-batch.txt",
    )
    for kind in ("file", "directory", "link")
]  # fmt: skip


@pytest.mark.parametrize("name, kind", IN_THE_WAY, ids=[f"{name}-{kind}" for name, kind in IN_THE_WAY])
def test_a_pair_is_refused_and_nothing_deleted_where_a_users_thing_has_one_of_the_batchs_names(
    tmp_path, data, installed_bin, name, kind
):
    pair = tmp_path / "out" / "p"
    pair.mkdir(parents=True)
    (tmp_path / "mine.txt").write_text("the user's own\n")
    thing = pair / name
    if kind == "file":
        thing.write_text("the user's own\n")
    elif kind == "directory":
        thing.mkdir()
        (thing / "inside.txt").write_text("the user's own\n")
    else:
        thing.symlink_to(tmp_path / "mine.txt")
    manifest = write_manifest(tmp_path / "m.csv", [(name, "data/base.txt", "data/site.txt") for name in ("p", "q")])

    process = run_installed(installed_bin, manifest, "-o", tmp_path / "out")

    assert process.returncode == 1, process.stderr
    summary = read_summary(tmp_path / "out" / "summary.csv")
    assert summary["q"]["outcome"] == "table written"  # the other pairs run
    assert summary["p"]["outcome"] == "error" and os.path.join("p", name) in summary["p"]["error"]
    assert os.path.join("p", name).encode() in process.stderr
    if kind == "file":
        assert thing.read_text() == "the user's own\n"
    elif kind == "directory":
        assert (thing / "inside.txt").read_text() == "the user's own\n"
    else:
        assert os.readlink(thing) == str(tmp_path / "mine.txt")
    assert (tmp_path / "mine.txt").read_text() == "the user's own\n"
    assert sorted(os.listdir(pair)) == [name]  # nothing made there either


def test_data_files_named_like_the_links_stay_where_the_results_go_into_their_directory(tmp_path, installed_bin, data):
    # The pair's own data directory is its results directory (-o beside the manifest).
    station = tmp_path / "ST01"
    station.mkdir()
    for name, source in (("file1", "base.txt"), ("file2", "site.txt")):
        (station / name).write_bytes((data / source).read_bytes())
    manifest = write_manifest(tmp_path / "m.csv", [("ST01", "ST01/file1", "ST01/file2")])

    process = run_installed(installed_bin, manifest, "-o", tmp_path)

    assert process.returncode == 1
    assert (station / "file1").read_bytes() == (data / "base.txt").read_bytes()
    assert (station / "file2").read_bytes() == (data / "site.txt").read_bytes()
    assert sorted(os.listdir(station)) == ["file1", "file2"]
    assert "ST01/file1" in read_summary(tmp_path / "summary.csv")["ST01"]["error"]


def test_a_rerun_replaces_only_its_own_results(tmp_path, data, installed_bin):
    manifest = write_manifest(tmp_path / "m.csv", [("p", "data/base.txt", "data/site.txt")])
    assert run_installed(installed_bin, manifest, "-o", tmp_path / "out", "--plot").returncode == 0
    pair = tmp_path / "out" / "p"
    (pair / "notes.txt").write_text("kept\n")
    manifest = write_manifest(tmp_path / "m.csv", [("p", "data/base.txt", "data/short.txt")])
    assert run_installed(installed_bin, manifest, "-o", tmp_path / "out").returncode == 1
    assert not (pair / "ARatio.csv").exists() and not (pair / "ARatio.png").exists()
    assert (pair / "notes.txt").read_text() == "kept\n"
    # A table the user edited since is no longer the batch's to replace.
    manifest = write_manifest(tmp_path / "m.csv", [("p", "data/base.txt", "data/site.txt")])
    assert run_installed(installed_bin, manifest, "-o", tmp_path / "out").returncode == 0
    with open(pair / "ARatio.csv", "ab") as stream:
        stream.write(b"the user's note\r\n")
    edited = (pair / "ARatio.csv").read_bytes()
    assert run_installed(installed_bin, manifest, "-o", tmp_path / "out").returncode == 1
    assert (pair / "ARatio.csv").read_bytes() == edited


@pytest.mark.parametrize("shard_arguments, summary", [([], "summary.csv"), (["--shard", "0/2"], "summary-0-of-2.csv")])
def test_a_planted_link_never_redirects_a_write(tmp_path, data, installed_bin, shard_arguments, summary):
    outdir = tmp_path / "out"
    outdir.mkdir()
    victim = tmp_path / "victim.txt"
    victim.write_text("precious\n")
    for name in (summary + ".part", summary + ".tmp", "." + summary + ".part"):
        (outdir / name).symlink_to(victim)
    manifest = write_manifest(tmp_path / "m.csv", [("p", "data/base.txt", "data/site.txt")])
    umask = os.umask(0o022)
    try:
        process = run_installed(installed_bin, manifest, "-o", outdir, *shard_arguments)
    finally:
        os.umask(umask)
    assert process.returncode == 0, process.stderr
    assert victim.read_text() == "precious\n"
    assert not (outdir / summary).is_symlink() and "p" in read_summary(outdir / summary)
    assert (outdir / summary).stat().st_mode & 0o777 == 0o644  # readable by others, as any file written there
    assert not [name for name in os.listdir(outdir) if "~" in name]  # no temporary file left


def test_a_pair_named_like_a_former_temporary_file_runs(tmp_path, data, installed_bin):
    manifest = write_manifest(tmp_path / "m.csv", [("summary.csv.part", "data/base.txt", "data/site.txt")])
    process = run_installed(installed_bin, manifest, "-o", tmp_path / "out")
    assert process.returncode == 0, process.stderr
    assert read_summary(tmp_path / "out" / "summary.csv")["summary.csv.part"]["outcome"] == "table written"


def test_a_second_batch_of_the_same_shard_is_refused_while_different_shards_run_side_by_side(tmp_path, data, installed_bin):
    names = [f"p{index}" for index in range(400)]
    manifest = write_manifest(tmp_path / "m.csv", [(name, "data/base.txt", "data/site.txt") for name in names])
    outdir = tmp_path / "out"
    first = subprocess.Popen(
        [installed_bin / "aratio-batch", manifest, "-o", outdir, "--shard", "0/2", "--jobs", "1"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
    )  # fmt: skip
    try:
        # Held where it has begun its pairs, and so holds its lock.
        for _ in range(6000):
            if (outdir / "p0").exists() or first.poll() is not None:
                break
            time.sleep(0.01)
        os.kill(first.pid, signal.SIGSTOP)
        assert first.poll() is None and (outdir / "p0").exists()

        second = run_installed(installed_bin, manifest, "-o", outdir, "--shard", "0/2")
        assert second.returncode == 2
        assert b"another aratio-batch" in second.stderr and b"0/2" in second.stderr
        other = run_installed(installed_bin, manifest, "-o", outdir, "--shard", "1/2")
        assert other.returncode == 0, other.stderr
    finally:
        os.kill(first.pid, signal.SIGCONT)
        _, errors = first.communicate(timeout=300)
    assert first.returncode == 0, errors
    assert [row["outcome"] for row in read_summary(outdir / "summary-0-of-2.csv").values()] == ["table written"] * 200
    assert list(read_summary(outdir / "summary-1-of-2.csv")) == names[1::2]


def test_a_killed_batch_leaves_nothing_that_holds_the_lock_or_writes_later(tmp_path, data, installed_bin):
    names = [f"p{index}" for index in range(400)]
    manifest = write_manifest(tmp_path / "m.csv", [(name, "data/base.txt", "data/site.txt") for name in names])
    outdir = tmp_path / "out"
    batch = subprocess.Popen(
        [installed_bin / "aratio-batch", manifest, "-o", outdir, "--jobs", "2"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
    )  # fmt: skip
    for _ in range(6000):
        if (outdir / "p3").exists() or batch.poll() is not None:
            break
        time.sleep(0.01)
    os.kill(batch.pid, signal.SIGKILL)
    batch.wait()
    assert batch.returncode == -signal.SIGKILL
    assert session_members(batch.pid) == []  # nothing of the batch lives on

    def snapshot():
        return sorted((str(path), path.lstat().st_mtime_ns) for path in outdir.rglob("*"))

    before = snapshot()
    time.sleep(1.0)
    assert snapshot() == before  # nothing renamed or written into place after the kill
    # The next run starts at once, and runs what the killed one did not finish.
    resumed = run_installed(installed_bin, manifest, "-o", outdir, "--resume", "--jobs", "2")
    assert resumed.returncode == 0, resumed.stderr
    assert [row["outcome"] for row in read_summary(outdir / "summary.csv").values()] == ["table written"] * len(names)


def limit_file_size(size):
    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

    return limit


@pytest.mark.parametrize("obstacle", ["directory", "file-size-limit"])
def test_results_that_cannot_be_written_are_a_message_and_status_2(tmp_path, data, installed_bin, obstacle):
    outdir = tmp_path / "out"
    outdir.mkdir()
    options = {}
    if obstacle == "directory":
        (outdir / "summary.csv").mkdir()
        system_text = os.strerror(errno.EISDIR)
    else:
        # As a full disk would: every write beyond the first bytes of a file fails.
        options["preexec_fn"] = limit_file_size(64)
        system_text = os.strerror(errno.EFBIG)
    manifest = write_manifest(
        tmp_path / "m.csv", [("good", "data/base.txt", "data/site.txt"), ("missing", "data/base.txt", "data/not-there.txt")]
    )
    process = run_installed(installed_bin, manifest, "-o", outdir, **options)
    assert process.returncode == 2
    assert b"Traceback" not in process.stderr
    assert f"{outdir / 'summary.csv'}: {system_text}".encode() in process.stderr
    # The failing pairs' reports are not lost with the summary.
    assert b"aratio-batch: missing: " in process.stderr
    if obstacle == "file-size-limit":
        assert b"aratio-batch: good: " in process.stderr  # its table could not be written either
    else:
        assert b"missing: File 'data/not-there.txt' does not exist" in process.stderr
        assert (outdir / "missing" / "error-report.txt").is_file()


def test_the_batch_runs_no_program(tmp_path, data, installed_bin):
    # Stand-ins for every program the batch once ran, first on PATH: none may run.
    programs = tmp_path / "programs"
    programs.mkdir()
    for name in ("aratio", "aratio-convert"):
        fake_program(programs / name, f"open({str(tmp_path / 'ran')!r}, 'a').write({name!r})")
    recordings = tmp_path / "sac"
    shutil.copytree(EXAMPLES / "sac", recordings)
    manifest = write_manifest(
        tmp_path / "m.csv", [("text", "data/base.txt", "data/site.txt"), ("sac", "sac/site.BH?.sac", "sac/site.BH?.sac")]
    )
    environment = dict(os.environ, PATH=f"{programs}:{os.environ.get('PATH', '/usr/bin:/bin')}")
    process = run_installed(installed_bin, manifest, "-o", tmp_path / "out", "--jobs", "1000", env=environment)
    assert process.returncode == 0, process.stderr
    assert not (tmp_path / "ran").exists()
    assert [row["outcome"] for row in read_summary(tmp_path / "out" / "summary.csv").values()] == ["table written"] * 2


def test_a_pool_that_cannot_start_is_a_message_and_status_2(data, installed_bin):
    # A process limit is not enforced for root: the batch runs as nobody, who may have no
    # process beside it, in a directory nobody can use.
    if os.getuid() != 0:
        pytest.skip("needs root to run the batch as another user")
    place = pathlib.Path(tempfile.mkdtemp(prefix="aratio-nproc-"))
    try:
        place.chmod(0o777)
        for name in ("base.txt", "site.txt"):
            shutil.copy(data / name, place / name)
        manifest = write_manifest(place / "m.csv", [(name, "base.txt", "site.txt") for name in ("a", "b")])

        def as_nobody_without_processes():
            resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)

        process = run_installed(
            installed_bin, manifest, "-o", place / "out", "--jobs", "2", preexec_fn=as_nobody_without_processes, timeout=120
        )
        assert process.returncode == 2
        assert b"Traceback" not in process.stderr
        assert b"cannot start 2 worker threads" in process.stderr and b"no pair was run" in process.stderr
    finally:
        shutil.rmtree(place)


def test_the_aratio_beside_the_real_command_runs_when_started_through_a_link(tmp_path, data, installed_bin):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "aratio-batch").symlink_to(installed_bin / "aratio-batch")
    impostor = tmp_path / "path"
    impostor.mkdir()
    fake_program(impostor / "aratio", f"open({str(tmp_path / 'impostor-ran')!r}, 'w').close()")
    manifest = write_manifest(tmp_path / "m.csv", [("p", "data/base.txt", "data/site.txt")])
    environment = {key: value for key, value in os.environ.items() if key != "ARATIO_EXE"}
    environment["PATH"] = f"{impostor}:{elsewhere}:/usr/bin:/bin"
    process = subprocess.run(
        ["aratio-batch", manifest, "-o", tmp_path / "out"], env=environment, capture_output=True, timeout=300
    )
    assert process.returncode == 0, process.stderr
    assert not (tmp_path / "impostor-ran").exists()
    assert read_summary(tmp_path / "out" / "summary.csv")["p"]["outcome"] == "table written"


def test_a_manifest_with_a_byte_order_mark_is_read(tmp_path, data, installed_bin):
    manifest = tmp_path / "m.csv"
    manifest.write_bytes(b"\xef\xbb\xbfname,file1,file2\r\np,data/base.txt,data/site.txt\r\n")
    process = run_installed(installed_bin, manifest, "-o", tmp_path / "out")
    assert process.returncode == 0, process.stderr
    assert list(read_summary(tmp_path / "out" / "summary.csv")) == ["p"]


def test_messages_name_the_physical_line(tmp_path, installed_bin):
    manifest = tmp_path / "m.csv"
    manifest.write_text('name,file1,file2\nok,"a file\nwhose name\nspans lines",b\n\nnot/plain,a,b\n')
    process = run_installed(installed_bin, manifest, "-o", tmp_path / "out")
    assert process.returncode == 2
    assert b": line 6: " in process.stderr


@pytest.mark.parametrize("arguments", [["--shard", "\u0661/\u0662"], ["--shard", "\uff10/2"], ["--jobs", "\u0662"]])
def test_numbers_in_options_are_ascii_digits(tmp_path, installed_bin, arguments):
    manifest = write_manifest(tmp_path / "m.csv", [("p", "a", "b")])
    process = run_installed(installed_bin, manifest, "-o", tmp_path / "out", *arguments)
    assert process.returncode == 2 and b"Traceback" not in process.stderr
    assert not (tmp_path / "out").exists()


def test_a_missing_inputs_pair_folder_holds_its_error_report(tmp_path, data, installed_bin):
    manifest = write_manifest(tmp_path / "m.csv", [("p", "data/base.txt", "data/not-there.txt")])
    assert run_installed(installed_bin, manifest, "-o", tmp_path / "out").returncode == 1
    assert (tmp_path / "out" / "p" / "error-report.txt").read_text() == "File 'data/not-there.txt' does not exist\n"
    assert not (data / "not-there.txt").exists()


@pytest.fixture
def resonance(tmp_path):
    """A site whose ratio is a broad resonance near 2 Hz, with a DC offset, one narrow spike at
    20 Hz and a ratio rising towards 0.5 Hz (below 10/T = 0.98 Hz for a record of 10.24 s).

    The raw table's largest ratio is at 0 Hz and the next at the spike; the amplification peaks
    at the resonance within the default band.
    """
    rows, dt = 1024, 0.01
    rng = np.random.default_rng(11)
    base = rng.normal(size=(rows, 3))
    frequency = np.fft.rfftfreq(rows, dt)
    with np.errstate(divide="ignore"):
        response = 1.0 + 3.0 * np.exp(-((np.log10(frequency / 2.0) / 0.12) ** 2))
        response += 6.0 * np.exp(-((np.log10(frequency / 0.5) / 0.1) ** 2))
    response[0] = 50.0
    response[np.argmin(abs(frequency - 20.0))] = 9.0
    site = np.fft.irfft(np.fft.rfft(base, axis=0) * response[:, None], n=rows, axis=0)
    base -= base.mean(axis=0) - 0.01  # a small mean, so that the 0 Hz ratio is defined and large
    site = site - site.mean(axis=0) + 0.5
    times = np.arange(rows) * dt
    write_waveform(tmp_path / "base.txt", times, base)
    write_waveform(tmp_path / "site.txt", times, site)
    return write_manifest(tmp_path / "m.csv", [("site", "base.txt", "site.txt")])


@pytest.mark.parametrize("smooth_arguments, bandwidth", [([], 40.0), (["--smooth", "15"], 15.0)])
def test_peaks_are_the_engines_of_the_amplification_within_the_band(
    tmp_path, resonance, installed_bin, smooth_arguments, bandwidth
):
    from aratio_tools.amplification_file import read_amplification
    from aratio_tools.engine import Recording, amplification, find_peak
    from aratio_tools.ratio_csv import read_table

    process = run_installed(installed_bin, resonance, "-o", tmp_path / "out", *smooth_arguments)
    assert process.returncode == 0, process.stderr
    row = read_summary(tmp_path / "out" / "summary.csv")["site"]
    peaks = [float(row[f"peak_hz_comp{column}"]) for column in (1, 2, 3)]

    table = read_table(tmp_path / "out" / "site" / "ARatio.csv")
    assert np.all(np.nanargmax(table.ratios, axis=0) == 0)  # the raw table would say 0 Hz
    written = read_amplification(tmp_path / "out" / "site" / "amplification.csv")
    # The file is the engine's amplification of the two records, to its six digits.
    records = [np.loadtxt(tmp_path / name, skiprows=1) for name in ("base.txt", "site.txt")]
    computed = amplification(*(Recording(r[:, 1:], 0.01) for r in records), bandwidth=bandwidth)
    np.testing.assert_allclose(written.ratio, computed.ratio, rtol=1e-5)
    np.testing.assert_allclose(written.spectrum2, computed.spectrum2, rtol=1e-5)
    # From 10/T up: the rise towards 0.5 Hz is left out, the resonance found.
    assert peaks == [find_peak(written.frequency, written.ratio[:, c], 10 / 10.24, 50.0)[0] for c in range(3)]
    assert all(1.7 < peak < 2.3 for peak in peaks)
    # A band that takes the low rise in finds that instead; one that holds neither finds none.
    process = run_installed(installed_bin, resonance, "-o", tmp_path / "low", "--fmin", "0.2", *smooth_arguments)
    low = read_summary(tmp_path / "low" / "summary.csv")["site"]
    assert all(0.4 < float(low[f"peak_hz_comp{c}"]) < 0.6 for c in (1, 2, 3))
    process = run_installed(installed_bin, resonance, "-o", tmp_path / "none", "--fmin", "5", "--fmax", "15")
    none = read_summary(tmp_path / "none" / "summary.csv")["site"]
    assert [none[f"peak_hz_comp{c}"] for c in (1, 2, 3)] == ["", "", ""]


def session_members(session):
    members = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as stream:
                fields = stream.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[3]) == session and fields[0] != "Z":
            members.append(int(entry))
    return members


def complete_pairs(outdir, names):
    done = []
    for name in names:
        record = outdir / name / "made-by-aratio-batch.txt"
        try:
            if "\ncomplete\t" in record.read_text():
                done.append(name)
        except OSError:
            pass
    return done


@pytest.mark.parametrize(
    "signum, jobs, to_group", [(signal.SIGTERM, "2", False), (signal.SIGINT, "1", True)], ids=["TERM-to-batch", "INT-to-group"]
)
def test_a_stopped_batch_resumes_to_the_summary_of_a_clean_run(tmp_path, data, signum, jobs, to_group):
    from conftest import tool_command

    shutil.copyfile(data / "site.txt", data / "own.txt")
    names = [f"pair{index:03d}" for index in range(300)]
    files = {"pair003": "data/short.txt", "pair005": "data/own.txt"}
    manifest = write_manifest(tmp_path / "m.csv", [(name, "data/base.txt", files.get(name, "data/site.txt")) for name in names])
    clean = run_tool("aratio-batch", manifest, "-o", tmp_path / "clean")
    assert clean.returncode == 1, clean.stderr
    outdir = tmp_path / "out"
    command = tool_command("aratio-batch") + [str(manifest), "-o", str(outdir), "--jobs", jobs]

    batch = subprocess.Popen(command, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    deadline = time.monotonic() + 120
    while len(complete_pairs(outdir, names[:8])) < 6 and time.monotonic() < deadline and batch.poll() is None:
        time.sleep(0.01)
    (os.killpg if to_group else os.kill)(batch.pid, signum)
    _, stderr = batch.communicate(timeout=120)
    assert batch.returncode == 128 + signum, stderr
    assert b"--resume" in stderr and b"Traceback" not in stderr
    assert session_members(batch.pid) == []  # nothing of the batch left running
    finished = (outdir / "summary.csv").read_text().splitlines()
    clean_rows = (tmp_path / "clean" / "summary.csv").read_text().splitlines()
    assert 6 <= len(finished) - 1 < len(names) and [row for row in clean_rows if row in finished] == finished
    done = set(complete_pairs(outdir, names))
    assert done == {row.split(",")[0] for row in finished[1:]}

    def resume():
        # Which complete pairs' tables the resumed run wrote again.
        complete = set(complete_pairs(outdir, names))
        tables = {name: (outdir / name / "ARatio.csv").stat().st_mtime_ns for name in complete
                  if (outdir / name / "ARatio.csv").exists()}  # fmt: skip
        process = subprocess.run(command + ["--resume"], stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        assert process.returncode == 1, process.stderr
        assert (outdir / "summary.csv").read_bytes() == (tmp_path / "clean" / "summary.csv").read_bytes()
        return sorted(name for name, made in tables.items() if (outdir / name / "ARatio.csv").stat().st_mtime_ns != made)

    assert resume() == []  # the pairs complete before the stop are not run again
    assert resume() == []
    os.utime(data / "own.txt", ns=(time.time_ns(), time.time_ns()))
    assert resume() == ["pair005"]
    # A result edited since is not taken as complete: the pair runs again, here refused as not the batch's own.
    with open(outdir / "pair001" / "transcript.txt", "ab") as stream:
        stream.write(b"\r\n")
    process = subprocess.run(command + ["--resume"], stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    assert process.returncode == 1 and b"pair001: in the way" in process.stderr


@pytest.mark.parametrize("jobs", [1, 2])
def test_a_stop_as_a_result_is_handed_on_keeps_it_with_the_finished_pairs(tmp_path, data, jobs):
    from aratio_tools.runner import RunSettings, Stopped, catch_stopping_signals, run_batch

    manifest = write_manifest(tmp_path / "m.csv", [(f"pair{index}", "data/base.txt", "data/site.txt") for index in range(20)])
    pairs = read_manifest(str(manifest))
    outdir = tmp_path / "out"
    outdir.mkdir()
    seen = []

    def stop_at_the_first(result):
        seen.append(result.name)
        raise Stopped(signal.SIGTERM)  # as the signal would, as the first result is handed on

    previous = {number: signal.getsignal(number) for number in (signal.SIGTERM, signal.SIGINT)}
    try:
        catch_stopping_signals()
        batch = run_batch(pairs, RunSettings(outdir=str(outdir), timeout=120), jobs, report=stop_at_the_first)
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)
    assert batch.stopped == signal.SIGTERM
    finished = {result.name: result for result in batch.results}
    assert seen[0] in finished and len(finished) < len(pairs)
    for pair in pairs:
        record = outdir / pair.name / "made-by-aratio-batch.txt"
        complete = record.exists() and "\ncomplete\t" in record.read_text()
        assert complete == (pair.name in finished), pair.name
        if pair.name in finished:
            assert finished[pair.name].outcome == "table written", pair.name


EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


def write_knet(path, station, record_time, direction, counts, rate=100):
    """A K-NET/KiK-net ASCII file: 17 header lines, then integer counts 8 a line."""
    header = [
        ("Origin Time", record_time), ("Lat.", "36.4"), ("Long.", "136.6"), ("Depth. (km)", "10"), ("Mag.", "5.0"),
        ("Station Code", station), ("Station Lat.", "36.5"), ("Station Long.", "136.6"), ("Station Height(m)", "10"),
        ("Record Time", record_time), ("Sampling Freq(Hz)", f"{rate}Hz"), ("Duration Time(s)", f"{len(counts) / rate:g}"),
        ("Dir.", direction), ("Scale Factor", "3920(gal)/6182761"), ("Max. Acc. (gal)", "1.0"),
        ("Last Correction", record_time), ("Memo.", ""),
    ]  # fmt: skip
    text = "".join(f"{key:<18}{value}\n" for key, value in header)
    text += "".join("".join(f"{int(c):8d}" for c in counts[row : row + 8]) + "\n" for row in range(0, len(counts), 8))
    path.write_text(text)


@pytest.fixture
def recordings(tmp_path):
    """A survey directory holding waveform text files, KiK-net, SAC and miniSEED recordings, and a few bad ones."""
    directory = tmp_path / "survey"
    shutil.copytree(EXAMPLES / "sac", directory / "sac")
    shutil.copytree(EXAMPLES / "mseed", directory / "mseed")
    for name in ("base.txt", "site.txt"):
        shutil.copyfile(EXAMPLES / name, directory / name)
    (directory / "kiknet").mkdir()
    counts = np.random.default_rng(8).integers(-5000, 5000, size=(6, 3000)) + 20000  # counts carry an offset
    for index, extension in enumerate(["NS1", "EW1", "UD1", "NS2", "EW2", "UD2"]):
        write_knet(directory / "kiknet" / f"ISKH012401011610.{extension}", "ISKH01", "2024/01/01 16:10:22",
                   str(index + 1), counts[index])  # fmt: skip
    (directory / "long").mkdir()
    long_counts = np.random.default_rng(9).integers(-50, 50, size=(3, 32769))
    for index, (extension, direction) in enumerate([("NS", "N-S"), ("EW", "E-W"), ("UD", "U-D")]):
        write_knet(directory / "long" / f"LONG.{extension}", "LONG", "2024/01/01 16:10:22", direction, long_counts[index])
    (directory / "unknown.dat").write_bytes(bytes(range(256)) * 8)
    return directory


RAW_ROWS = [
    # name, file1, file2, start, length, demean
    ("text", "base.txt", "site.txt", "", "", ""),
    ("kiknet", "kiknet/ISKH012401011610.*1", "kiknet/ISKH012401011610.*2", "", "", ""),
    ("windowed", "mseed/base.mseed", "sac/site.BHN.sac; sac/site.BHZ.sac;sac/site.BHE.sac", "5.12", "2048", "yes"),
    ("mixed", "base.txt", "sac/site.BH?.sac", "", "", ""),
    ("unknown", "unknown.dat", "mseed/base.mseed", "", "", ""),
    ("too-long", "long/LONG.*", "long/LONG.*", "", "", ""),
    ("text-windowed", "base.txt", "mseed/base.mseed", "", "1024", ""),
    ("no-match", "kiknet/NONE.*", "base.txt", "", "", ""),
]


def convert_by_hand(installed_bin, directory, cell, start, length, demean, output):
    options = (["--start", start] if start else []) + (["--length", length] if length else []) + (["--demean"] if demean else [])
    files = sorted(str(path) for part in cell.split(";") for path in directory.glob(part.strip()))
    process = subprocess.run([installed_bin / "aratio-convert", *options, "-o", output, *files], capture_output=True)
    assert process.returncode == 0, process.stderr
    return output


def test_recordings_are_converted_as_by_hand_and_refusals_leave_only_the_message(tmp_path, recordings, installed_bin):
    manifest = write_manifest(recordings / "survey.csv", RAW_ROWS, header=("name", "file1", "file2", "start", "length", "demean"))
    outdir = tmp_path / "out"
    process = run_installed(installed_bin, manifest, "-o", outdir, "--jobs", "2", "--keep-converted")
    assert process.returncode == 1 and process.stderr == b""
    summary = read_summary(outdir / "summary.csv")
    assert {name: row["outcome"] for name, row in summary.items()} == {
        "text": "table written",
        "kiknet": "table written",
        "windowed": "table written",
        "mixed": "table written",
        "unknown": "conversion refused",
        "too-long": "record too long",
        "text-windowed": "conversion refused",
        "no-match": "error",
    }
    assert (summary["windowed"]["nt1"], summary["windowed"]["nt2"]) == ("2048", "2048")
    assert summary["kiknet"]["nt1"] == "3000"
    assert summary["unknown"]["error"].startswith(f"aratio-convert: {recordings / 'unknown.dat'}: ")
    assert "32769 samples" in summary["too-long"]["error"] and "32768" in summary["too-long"]["error"]
    assert "length" in summary["too-long"]["error"]
    assert "base.txt is a waveform text file" in summary["text-windowed"]["error"]
    assert summary["no-match"]["error"] == "No file matches 'kiknet/NONE.*'"
    for name in ("unknown", "too-long", "text-windowed"):
        # Converted, too long to divide: the recordings' text files stay, as asked.
        kept = ["file1.txt", "file2.txt"] if name == "too-long" else []
        assert sorted(os.listdir(outdir / name)) == ["error-report.txt", *kept, "made-by-aratio-batch.txt"], name
        assert (outdir / name / "error-report.txt").read_text().strip() == summary[name]["error"]

    # The same conversions and run by hand give the same files, byte for byte.
    for name, file1, file2, start, length, demean in RAW_ROWS[1:4]:
        by_hand = tmp_path / "by-hand" / name
        by_hand.mkdir(parents=True)
        names = []
        for cell, converted in ((file1, "file1.txt"), (file2, "file2.txt")):
            if cell.endswith(".txt"):
                names.append(str(recordings / cell))
                continue
            names.append(convert_by_hand(installed_bin, recordings, cell, start, length, demean, by_hand / converted))
            assert (outdir / name / converted).read_bytes() == (by_hand / converted).read_bytes(), name
        run = subprocess.run([installed_bin / "aratio", *names], cwd=by_hand, capture_output=True)
        assert run.returncode == 0, run.stderr
        assert (outdir / name / "ARatio.csv").read_bytes() == (by_hand / "ARatio.csv").read_bytes(), name

    # Without --keep-converted the recordings are only read: the same tables, no text files.
    bare = tmp_path / "bare"
    assert run_installed(installed_bin, manifest, "-o", bare, "--jobs", "2").returncode == 1
    assert (bare / "summary.csv").read_bytes() == (outdir / "summary.csv").read_bytes()
    for name in ("kiknet", "windowed", "mixed"):
        assert not (bare / name / "file1.txt").exists() and not (bare / name / "file2.txt").exists()
        assert (bare / name / "ARatio.csv").read_bytes() == (outdir / name / "ARatio.csv").read_bytes()

    # A resumed run converts again only the pair whose recording changed.
    converted = {name: (outdir / name / "file1.txt").stat().st_mtime_ns for name in ("kiknet", "windowed")}
    os.utime(recordings / "kiknet" / "ISKH012401011610.UD1", ns=(time.time_ns(), time.time_ns()))
    before = (outdir / "summary.csv").read_bytes()
    process = run_installed(installed_bin, manifest, "-o", outdir, "--resume", "--keep-converted")
    assert process.returncode == 1 and (outdir / "summary.csv").read_bytes() == before
    assert (outdir / "windowed" / "file1.txt").stat().st_mtime_ns == converted["windowed"]
    assert (outdir / "kiknet" / "file1.txt").stat().st_mtime_ns != converted["kiknet"]


@pytest.mark.parametrize(
    "cells, message",
    [
        ({"length": "10", "duration": "1"}, "length and duration are both given"),
        ({"length": "0"}, "length '0' is not a positive whole number"),
        ({"duration": "-1"}, "duration '-1' is not a positive number"),
        ({"demean": "maybe"}, "demean 'maybe' is not yes or no"),
    ],
)
def test_bad_conversion_options_refuse_the_manifest(tmp_path, aratio_exe, cells, message):
    columns = ("name", "file1", "file2", *cells)
    manifest = write_manifest(tmp_path / "m.csv", [("p", "a", "b", *cells.values())], header=columns)
    process = run_tool("aratio-batch", manifest, "-o", tmp_path / "out")
    assert process.returncode == 2 and f"line 2: {message}".encode() in process.stderr
    assert not (tmp_path / "out").exists()


def test_resume_treats_amplification_csv_as_the_pairs_own_output(tmp_path, data, aratio_exe):
    manifest = write_manifest(tmp_path / "m.csv", [("p", "data/base.txt", "data/site.txt")])
    outdir = tmp_path / "out"
    command = ["aratio-batch", manifest, "-o", outdir]
    assert run_tool(*command).returncode == 0
    amplification = (outdir / "p" / "amplification.csv").read_bytes()
    summary = (outdir / "summary.csv").read_bytes()
    assert "amplification.csv\t" in (outdir / "p" / "made-by-aratio-batch.txt").read_text()

    # Complete: read back, not written again.
    made = (outdir / "p" / "amplification.csv").stat().st_mtime_ns
    assert run_tool(*command, "--resume").returncode == 0
    assert (outdir / "p" / "amplification.csv").stat().st_mtime_ns == made
    assert (outdir / "summary.csv").read_bytes() == summary
    # Gone: the pair runs again and writes it as before.
    (outdir / "p" / "amplification.csv").unlink()
    assert run_tool(*command, "--resume").returncode == 0
    assert (outdir / "p" / "amplification.csv").read_bytes() == amplification
    assert (outdir / "summary.csv").read_bytes() == summary
    # Another band of peaks is another result: the pair runs again, and its peak is outside.
    assert run_tool(*command, "--resume", "--fmin", "20").returncode == 0
    assert read_summary(outdir / "summary.csv")["p"]["peak_hz_comp1"] == ""


@pytest.mark.parametrize("kind", ["fifo", "directory"])
def test_inputs_that_are_not_regular_files_are_refused_before_a_run(tmp_path, data, installed_bin, kind):
    special = data / "special"
    if kind == "fifo":
        os.mkfifo(special)
    else:
        special.mkdir()
    manifest = write_manifest(
        tmp_path / "m.csv", [("good", "data/base.txt", "data/site.txt"), ("odd", "data/base.txt", "data/special")]
    )
    outdir = tmp_path / "out"
    process = run_installed(installed_bin, manifest, "-o", outdir, timeout=60)
    assert process.returncode == 2
    assert f"line 3: {special} is a {'named pipe' if kind == 'fifo' else 'directory'}".encode() in process.stderr
    assert not outdir.exists()  # refused before anything ran


def test_a_recording_that_cannot_be_read_leaves_its_pair_for_resume_and_a_refused_one_is_final(tmp_path, installed_bin):
    # Permissions bind root only through another user: the batch then runs as nobody, in a
    # directory nobody may use.
    place = pathlib.Path(tempfile.mkdtemp(prefix="aratio-unreadable-"))
    try:
        place.chmod(0o777)
        shutil.copytree(EXAMPLES / "sac", place / "sac")
        (place / "unknown.dat").write_bytes(bytes(range(256)) * 8)
        for path in [place / "sac", *(place / "sac").iterdir(), place / "unknown.dat"]:
            path.chmod(0o777 if path.is_dir() else 0o666)
        manifest = write_manifest(
            place / "m.csv",
            [("unreadable", "sac/site.BH?.sac", "sac/site.BH?.sac"), ("refused", "unknown.dat", "sac/site.BH?.sac")],
        )
        locked = place / "sac" / "site.BHN.sac"
        locked.chmod(0)
        as_other = {}
        if os.getuid() == 0:
            def as_nobody():
                os.setgroups([])
                os.setgid(65534)
                os.setuid(65534)

            as_other["preexec_fn"] = as_nobody
        outdir = place / "out"
        process = run_installed(installed_bin, manifest, "-o", outdir, timeout=120, **as_other)
        assert process.returncode == 1, process.stderr
        summary = read_summary(outdir / "summary.csv")
        assert summary["unreadable"]["outcome"] == "error"
        assert f"aratio-convert: {locked}: cannot open: {os.strerror(errno.EACCES)}" == summary["unreadable"]["error"]
        assert summary["refused"]["outcome"] == "conversion refused"
        assert "complete\t" not in (outdir / "unreadable" / "made-by-aratio-batch.txt").read_text()
        assert "complete\t" in (outdir / "refused" / "made-by-aratio-batch.txt").read_text()

        # Readable again: --resume runs the pair that failed to read, not the refused one.
        locked.chmod(0o666)
        refused = (outdir / "refused" / "made-by-aratio-batch.txt").stat().st_mtime_ns
        process = run_installed(installed_bin, manifest, "-o", outdir, "--resume", timeout=120, **as_other)
        assert process.returncode == 1, process.stderr
        summary = read_summary(outdir / "summary.csv")
        assert summary["unreadable"]["outcome"] == "table written"
        assert summary["refused"]["outcome"] == "conversion refused"
        assert (outdir / "refused" / "made-by-aratio-batch.txt").stat().st_mtime_ns == refused
    finally:
        shutil.rmtree(place)


def test_a_pair_past_its_deadline_is_left_for_resume(tmp_path, data):
    manifest = write_manifest(tmp_path / "m.csv", [("p", "data/base.txt", "data/site.txt")])
    outdir = tmp_path / "out"
    # A deadline no step can meet: the pair stops at the first check, before its run.
    process = run_tool("aratio-batch", manifest, "-o", outdir, "--timeout", "1e-9")
    assert process.returncode == 1
    row = read_summary(outdir / "summary.csv")["p"]
    assert (row["outcome"], row["error"]) == ("error", "the pair took longer than 1e-09 s (--timeout) and was left unfinished")
    assert "complete\t" not in (outdir / "p" / "made-by-aratio-batch.txt").read_text()
    assert run_tool("aratio-batch", manifest, "-o", outdir, "--resume").returncode == 0
    assert read_summary(outdir / "summary.csv")["p"]["outcome"] == "table written"


def test_scale_columns_are_the_converters_scale_for_each_recording(tmp_path, recordings, installed_bin):
    manifest = write_manifest(
        recordings / "scaled.csv",
        [("scaled", "sac/site.BH?.sac", "mseed/base.mseed", "", "2.5,2.5,5", "", "m/s")],
        header=("name", "file1", "file2", "scale1", "scale2", "unit1", "unit2"),
    )
    outdir = tmp_path / "out"
    process = run_installed(installed_bin, manifest, "-o", outdir, "--keep-converted")
    assert process.returncode == 0, process.stderr
    by_hand = tmp_path / "by-hand"
    by_hand.mkdir()
    sac = sorted(str(path) for path in (recordings / "sac").glob("site.BH?.sac"))
    mseed = [str(recordings / "mseed" / "base.mseed")]
    for files, options, output in ((sac, [], "file1.txt"), (mseed, ["--scale", "2.5,2.5,5", "--unit", "m/s"], "file2.txt")):
        converted = subprocess.run(
            [installed_bin / "aratio-convert", *options, "-o", by_hand / output, *files], capture_output=True
        )
        assert converted.returncode == 0, converted.stderr
        assert (outdir / "scaled" / output).read_bytes() == (by_hand / output).read_bytes(), output
    run = subprocess.run([installed_bin / "aratio", "file1.txt", "file2.txt"], cwd=by_hand, capture_output=True)
    assert run.returncode == 0, run.stderr
    assert (outdir / "scaled" / "ARatio.csv").read_bytes() == (by_hand / "ARatio.csv").read_bytes()


@pytest.mark.parametrize(
    "cells, message",
    [
        ({"scale1": "0"}, "scale1 '0' is not one positive number or three"),
        ({"scale2": "1,2"}, "scale2 '1,2' is not one positive number or three"),
        ({"scale2": "2"}, "scale2 needs unit2, the unit the sensitivity gives"),
        ({"taper": "1.5"}, "taper '1.5' is not a fraction from 0 to 1"),
    ],
)
def test_bad_scale_or_taper_refuses_the_manifest(tmp_path, cells, message):
    columns = ("name", "file1", "file2", *cells)
    manifest = write_manifest(tmp_path / "m.csv", [("p", "a", "b", *cells.values())], header=columns)
    process = run_tool("aratio-batch", manifest, "-o", tmp_path / "out")
    assert process.returncode == 2 and f"line 2: {message}".encode() in process.stderr
    assert not (tmp_path / "out").exists()


@pytest.mark.skipif(not (os.confstr("CS_GNU_LIBC_VERSION") or "").startswith("glibc"), reason="not on glibc")
def test_the_batch_restarts_once_with_huge_pages_as_the_same_process(tmp_path):
    from aratio_tools.process_memory import tunables_with_huge_pages

    assert tunables_with_huge_pages(None) == "glibc.malloc.hugetlb=1"
    assert tunables_with_huge_pages("glibc.malloc.arena_max=2") == "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"
    assert tunables_with_huge_pages("glibc.malloc.hugetlb=0:glibc.malloc.arena_max=2") is None
    script = tmp_path / "restart.py"
    script.write_text(
        "import os, sys\n"
        f"sys.path.insert(0, {os.path.dirname(os.path.dirname(os.path.abspath(__import__('aratio_tools').__file__)))!r})\n"
        "from aratio_tools.process_memory import restart_with_huge_pages\n"
        "print('started', flush=True)\n"
        "restart_with_huge_pages(sys.argv[1])\n"
        "print(os.getpid(), os.environ.get('GLIBC_TUNABLES'), sys.argv[1:])\n"
    )
    cases = [
        ("aratio-batch", None, "glibc.malloc.hugetlb=1", 2),
        ("aratio-hv", "glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1", 2),
        ("aratio-batch", "glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0", 1),
        ("aratio-plot", None, "None", 1),
    ]
    for command, given, seen, starts in cases:
        environment = {k: v for k, v in os.environ.items() if k != "GLIBC_TUNABLES"}
        if given is not None:
            environment["GLIBC_TUNABLES"] = given
        process = subprocess.Popen([sys.executable, str(script), command, "--x", "ü"], env=environment,
                                   stdout=subprocess.PIPE, text=True)
        out, _ = process.communicate(timeout=60)
        lines = out.splitlines()
        # Started once more where the tunable was added; the same pid, arguments and stream.
        assert lines[:-1] == ["started"] * starts, command
        assert lines[-1] == f"{process.pid} {seen} ['{command}', '--x', 'ü']", command


def test_the_batchs_smoothers_are_shared_by_frequencies_and_kept_for_the_first_few():
    import threading

    from aratio_tools._engine import RunSpectra
    from aratio_tools.engine import default_centres, konno_ohmachi
    from aratio_tools.pair_table import Smoothers

    def spectra(grid):
        return RunSpectra(grid, np.ones((len(grid), 3)), np.ones((len(grid), 3)))

    smoothers = Smoothers(40.0)
    grids = [np.arange(n + 1) * (1.0 / (2 * n * dt)) for n, dt in ((512, 0.01), (1024, 0.01), (512, 0.005), (256, 0.01))]
    runs = [spectra(grid) for grid in grids]
    seen = []
    threads = [threading.Thread(target=lambda: seen.append(smoothers.of(runs[0]))) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    # One smoother kept for the first frequencies, made by whichever thread asked first; those
    # that asked while it was being made got one of their own, with the same results.
    kept = smoothers.of(spectra(grids[0].copy()))
    assert len(seen) == 4 and kept in seen and smoothers.of(runs[0]) is kept
    assert smoothers.of(runs[1]) is smoothers.of(runs[1]) and smoothers.of(runs[2]) is smoothers.of(runs[2])
    # Beyond the kept ones, a smoother of its own each time, with the same results.
    assert smoothers.of(runs[3]) is not smoothers.of(runs[3])
    # Frequencies of the same count, step and last that differ inside are not the kept ones'.
    moved = grids[0].copy()
    moved[7] = np.nextafter(moved[7], 1.0)
    assert smoothers.of(spectra(moved)) is not kept
    for grid, smoother in ((grids[3], smoothers.of(runs[3])), (moved, smoothers.of(spectra(moved))),
                           *((grids[0], made) for made in seen)):
        rows = np.random.default_rng(len(grid)).lognormal(size=(len(grid), 6))
        np.testing.assert_array_equal(smoother.smooth(rows), konno_ohmachi(grid, rows, default_centres()))
