import csv
import subprocess

import numpy as np
import pytest

from aratio_tools.manifest import LONGEST_NAME
from conftest import run_tool, write_manifest, write_waveform

DT = 0.01


@pytest.fixture
def records(tmp_path):
    """Pairs of waveform files in tmp_path/data: three of 512 samples and two of 1024, all with a resonance."""
    directory = tmp_path / "data"
    directory.mkdir()
    rng = np.random.default_rng(21)
    for index, rows in enumerate([512, 512, 512, 1024, 1024]):
        base = rng.normal(size=(rows, 3))
        frequency = np.fft.rfftfreq(rows, DT)
        response = 1.0 + (2.0 + index) * np.exp(-(((frequency - 8.0) / 1.5) ** 2))
        site = np.fft.irfft(np.fft.rfft(base, axis=0) * response[:, None], n=rows, axis=0)
        write_waveform(directory / f"base{index}.txt", np.arange(rows) * DT, base)
        write_waveform(directory / f"site{index}.txt", np.arange(rows) * DT, site)
    write_waveform(directory / "short.txt", np.arange(511) * DT, np.ones((511, 3)))
    return directory


STATIONS = [
    ("a-e1", "data/base0.txt", "data/site0.txt", "STA"),
    ("b-e1", "data/base3.txt", "data/site3.txt", "STB"),
    ("a-e2", "data/base1.txt", "data/site1.txt", "STA"),
    ("a-e3", "data/base2.txt", "data/short.txt", "STA"),  # counts differ: no table
    ("b-e2", "data/base4.txt", "data/site4.txt", "STB"),
    ("a-e4", "data/base3.txt", "data/site4.txt", "STA"),  # 1024 samples among the 512
]


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_the_batchs_stacks_equal_aratio_stack_on_the_pairs_amplifications(tmp_path, records, aratio_exe, jobs):
    manifest = write_manifest(tmp_path / "survey.csv", ("name", "file1", "file2", "Station"), STATIONS)
    outdir = tmp_path / "out"

    process = run_tool(
        "aratio-batch", manifest, "-o", outdir, "--stack-by", "station", "--smooth", "30", "--plot",
        "--jobs", jobs,
    )  # fmt: skip

    assert process.returncode == 1, process.stderr  # a-e3 has no table
    assert process.stderr.decode() == "aratio-batch: stacks/STA.csv: 3 of its 4 pairs stacked, 1 without a table left out\n"
    assert sorted(path.name for path in (outdir / "stacks").iterdir()) == ["STA.csv", "STA.png", "STB.csv", "STB.png"]
    for station, names in (("STA", ["a-e1", "a-e2", "a-e4"]), ("STB", ["b-e1", "b-e2"])):
        alone = tmp_path / f"{station}.csv"
        by_hand = run_tool(
            "aratio-stack", *[outdir / name / "amplification.csv" for name in names], "-o", alone
        )  # fmt: skip
        assert by_hand.returncode == 0 and by_hand.stderr == b"", by_hand.stderr
        assert (outdir / "stacks" / f"{station}.csv").read_bytes() == alone.read_bytes()
        assert (outdir / "stacks" / f"{station}.png").read_bytes().startswith(b"\x89PNG")
    counts = [line.split(",")[1] for line in (outdir / "stacks" / "STA.csv").read_text().splitlines()[1:]]
    # Every pair's amplification has a value at every centre from 0.1 Hz to its Nyquist frequency, 50 Hz.
    assert counts == ["3"] * 200

    # A resumed batch runs nothing again and stacks the same tables into the same files.
    stacks = {path.name: path.read_bytes() for path in (outdir / "stacks").glob("*.csv")}
    made = (outdir / "a-e1" / "ARatio.csv").stat().st_mtime_ns
    resumed = run_tool(
        "aratio-batch", manifest, "-o", outdir, "--stack-by", "station", "--smooth", "30", "--plot",
        "--jobs", jobs, "--resume",
    )  # fmt: skip
    assert (resumed.returncode, resumed.stderr) == (process.returncode, process.stderr)
    assert {path.name: path.read_bytes() for path in (outdir / "stacks").glob("*.csv")} == stacks
    assert (outdir / "a-e1" / "ARatio.csv").stat().st_mtime_ns == made


def test_stacks_after_merged_shards_equal_one_batchs(tmp_path, records, aratio_exe):
    manifest = write_manifest(tmp_path / "survey.csv", ("name", "file1", "file2", "station"), STATIONS)
    whole, sharded = tmp_path / "whole", tmp_path / "sharded"
    run_tool("aratio-batch", manifest, "-o", whole, "--stack-by", "station")
    refused = run_tool("aratio-batch", manifest, "-o", sharded, "--shard", "0/2", "--stack-by", "station")
    assert refused.returncode == 2 and b"--merge --stack-by" in refused.stderr
    for index in range(2):
        run_tool("aratio-batch", manifest, "-o", sharded, "--shard", f"{index}/2")

    merged = run_tool("aratio-batch", manifest, "-o", sharded, "--merge", "--stack-by", "station")

    assert merged.returncode == 1, merged.stderr
    for station in ("STA", "STB"):
        assert (sharded / "stacks" / f"{station}.csv").read_bytes() == (whole / "stacks" / f"{station}.csv").read_bytes()


def test_a_stack_without_any_table_is_written_empty_over_an_old_one(tmp_path, records, aratio_exe):
    manifest = write_manifest(tmp_path / "survey.csv", ("name", "file1", "file2", "station"), STATIONS[:2])
    outdir = tmp_path / "out"
    run_tool("aratio-batch", manifest, "-o", outdir, "--stack-by", "station")
    old = (outdir / "stacks" / "STA.csv").read_text()
    assert old.splitlines()[100].split(",")[1] == "1"
    write_manifest(manifest, ("name", "file1", "file2", "station"), [("a-e1", "data/base0.txt", "data/short.txt", "STA")])

    process = run_tool("aratio-batch", manifest, "-o", outdir, "--stack-by", "station")

    assert process.returncode == 1
    assert b"stacks/STA.csv: 0 of its 1 pairs stacked, 1 without a table left out" in process.stderr
    lines = (outdir / "stacks" / "STA.csv").read_text().splitlines()
    assert len(lines) == 201 and lines[0] == old.splitlines()[0]
    assert all(line.split(",")[1:] == ["0", "", "", "", ""] * 3 for line in lines[1:])


WITH_STATION = ("name", "file1", "file2", "station")


@pytest.mark.parametrize(
    "header, rows, message",
    [
        (("name", "file1", "file2"), [("p", "a", "b")], "line 1: the header lacks the column station"),
        (WITH_STATION, [("p", "a", "b", "S"), ("q", "a", "b", "")], "line 3: station is empty"),
        (WITH_STATION, [("p", "a", "b", "../S")], "line 2: the station '../S' is not a plain"),
        (WITH_STATION, [("p", "a", "b", "S 1")], "line 2: the station 'S 1' is not a plain"),
        (WITH_STATION, [("p", "a", "b", "..")], "line 2: the station '..' is not a plain"),
        (WITH_STATION, [("p", "a", "b", "Sta"), ("q", "a", "b", "STA")], "line 3: the station 'STA' differs from 'Sta'"),
        (WITH_STATION, [("Stacks", "a", "b", "S")], "line 2: the name 'Stacks' is that of the stacks' directory"),
        (WITH_STATION, [("p", "a", "b", "S" * (LONGEST_NAME + 1))], f"line 2: the station is {LONGEST_NAME + 1} char"),
    ],
)
def test_a_manifest_that_cannot_give_the_stacks_is_refused_before_any_pair_runs(
    tmp_path, aratio_exe, header, rows, message
):
    manifest = write_manifest(tmp_path / "survey.csv", header, rows)

    process = run_tool("aratio-batch", manifest, "-o", tmp_path / "out", "--stack-by", "station")

    assert process.returncode == 2
    assert message in process.stderr.decode()
    assert not (tmp_path / "out").exists()


def test_the_longest_names_give_their_directories_and_stacks(tmp_path, records, aratio_exe):
    name, station = "p" * LONGEST_NAME, "S" * LONGEST_NAME
    rows = [(name, "data/base0.txt", "data/site0.txt", station), ("q", "data/base1.txt", "data/site1.txt", station)]
    manifest = write_manifest(tmp_path / "survey.csv", ("name", "file1", "file2", "station"), rows)
    outdir = tmp_path / "out"

    process = run_tool("aratio-batch", manifest, "-o", outdir, "--stack-by", "station", "--plot")

    assert process.returncode == 0, process.stderr
    assert (outdir / name / "ARatio.csv").is_file()
    assert (outdir / "stacks" / f"{station}.csv").is_file() and (outdir / "stacks" / f"{station}.png").is_file()


NOISE_ROWS = 3000
NOISE_HEADER = ("name", "file1", "file2", "windows", "length", "overlap", "start")


def write_saf(path, station, north, east, vertical, start="2024 08 01 02 00 00.000"):
    """A SESAME ASCII recording at 100 samples per second; its rows in the file's order V, N, E."""
    header = [
        "SESAME ASCII data format (saf) v. 1   test noise",
        "SAMP_FREQ = 100",
        f"NDAT = {len(north)}",
        f"START_TIME = {start}",
        f"STA_CODE = {station}",
        "CH0_ID = V",
        "CH1_ID = N",
        "CH2_ID = E",
        "UNITS = counts",
        "####",
    ]
    with open(path, "w", encoding="ascii") as stream:
        stream.write("\n".join(header) + "\n")
        np.savetxt(stream, np.column_stack([vertical, north, east]), fmt="%.0f")


@pytest.fixture
def noise(tmp_path):
    """A long record of two stations in tmp_path/noise; returns their (NS, EW, UD) samples."""
    directory = tmp_path / "noise"
    directory.mkdir()
    rng = np.random.default_rng(8)
    base = np.round(1000 * rng.normal(size=(NOISE_ROWS, 3)))
    site = np.round(3 * base + 100 * rng.normal(size=(NOISE_ROWS, 3)))
    write_saf(directory / "base.saf", "ROCK", *base.T)
    write_saf(directory / "site.saf", "SITE", *site.T)
    write_waveform(directory / "base.txt", np.arange(512) * DT, base[:512])
    return {"base": base, "site": site}


def test_windows_of_a_long_record_cover_it_and_stack_as_aratio_stack_does(tmp_path, noise, installed_bin):
    manifest = write_manifest(
        tmp_path / "noise.csv", NOISE_HEADER,
        [
            ("halves", "noise/base.saf", "noise/site.saf", "all", "512", "50", ""),
            ("plain", "noise/base.saf", "noise/site.saf", "", "2048", "", ""),  # no windows: one pair, as ever
            ("later", "noise/base.saf", "noise/site.saf", "3", "900", "", "2.5"),
        ],
    )  # fmt: skip
    outdir = tmp_path / "out"

    process = subprocess.run(
        [installed_bin / "aratio-batch", manifest, "-o", outdir, "--plot", "--jobs", "2", "--window-tables"],
        capture_output=True,
    )

    assert process.returncode == 0, process.stderr
    with open(outdir / "summary.csv", newline="") as stream:
        summary = list(csv.DictReader(stream))
    # (3000 - 512) // 256 + 1 windows of 512 samples with half overlapping; 3 of 900 from sample 250 on.
    halves = [f"halves/w{k:03d}" for k in range(10)]
    later = [f"later/w{k:03d}" for k in range(3)]
    assert [row["name"] for row in summary] == halves + ["plain"] + later
    assert {row["outcome"] for row in summary} == {"amplification written", "table written"}
    assert [row["outcome"] for row in summary if row["name"] == "plain"] == ["table written"]
    assert sorted(path.name for path in (outdir / "stacks").iterdir()) == ["halves.csv", "halves.png", "later.csv", "later.png"]

    from aratio_tools.amplification_file import amplification_text
    from aratio_tools.engine import Recording, amplification

    for names, first, length, step in ((halves, 0, 512, 256), (later, 250, 900, 900)):
        for k, name in enumerate(names):
            row = next(row for row in summary if row["name"] == name)
            assert (row["nt1"], row["nt2"], float(row["dt1"])) == (str(length), str(length), DT), name
            # The window's samples are both records' from the same sample on: its amplification is theirs.
            start = first + k * step
            expected = amplification(*(Recording(noise[record][start:start + length], DT) for record in ("base", "site")))
            text = amplification_text(expected.frequency, expected.spectrum1, expected.spectrum2, expected.ratio)
            assert (outdir / name / "amplification.csv").read_bytes() == text, name
            assert (outdir / name / "ARatio.csv").is_file() and (outdir / name / "ARatio.png").is_file()
        assert first + (len(names) - 1) * step + length <= NOISE_ROWS  # the last window ends within the record
        alone = tmp_path / "alone.csv"
        by_hand = subprocess.run(
            [installed_bin / "aratio-stack", *[outdir / name / "amplification.csv" for name in names], "-o", alone],
            capture_output=True,
        )  # fmt: skip
        assert by_hand.returncode == 0, by_hand.stderr
        assert (outdir / "stacks" / f"{names[0].split('/')[0]}.csv").read_bytes() == alone.read_bytes()
    # All windows that fit: one more step would reach past the record.
    assert 9 * 256 + 256 + 512 > NOISE_ROWS


def test_windows_are_cut_at_the_same_times_in_both_recordings(tmp_path, noise, installed_bin):
    # The site's recording starts 3 s (300 samples) later and ends 500 samples earlier than the reference's.
    late = tmp_path / "noise" / "late.saf"
    write_saf(late, "SITE", *noise["site"][300:2500].T, start="2024 08 01 02 00 03.000")
    manifest = write_manifest(
        tmp_path / "noise.csv", NOISE_HEADER,
        [
            ("same", "noise/base.saf", "noise/late.saf", "all", "1024", "", ""),
            ("apart", "noise/base.saf", "noise/late.saf", "", "", "", ""),
        ],
    )  # fmt: skip
    outdir = tmp_path / "out"
    process = subprocess.run([installed_bin / "aratio-batch", manifest, "-o", outdir], capture_output=True)
    assert process.returncode == 1, process.stderr  # "apart" (whole recordings) has counts that differ

    from aratio_tools.amplification_file import amplification_text
    from aratio_tools.engine import Recording, amplification

    # The shared time is samples 300 to 2500 of the reference: two windows of 1024 from 300 on.
    for k, start in enumerate((300, 1324)):
        expected = amplification(*(Recording(noise[record][start:start + 1024], DT) for record in ("base", "site")))
        text = amplification_text(expected.frequency, expected.spectrum1, expected.spectrum2, expected.ratio)
        assert (outdir / f"same/w{k:03d}" / "amplification.csv").read_bytes() == text, k
    assert not (outdir / "same" / "w002").exists()

    # Recordings that share less time than one window refuse the manifest, naming the row.
    write_saf(late, "SITE", *noise["site"][2800:].T, start="2024 08 01 02 00 28.000")
    process = subprocess.run([installed_bin / "aratio-batch", manifest, "-o", tmp_path / "other"], capture_output=True)
    assert process.returncode == 2
    assert "line 2: same: the recordings share 200 samples of their times (2 s), fewer than one window of 1024" in (
        process.stderr.decode())
    assert not (tmp_path / "other").exists()


@pytest.mark.parametrize(
    "row, message",
    [
        (("w", "noise/base.txt", "noise/base.txt", "all", "256", "", ""), "line 2: w: noise/base.txt is a waveform text file"),
        (("w", "noise/base.saf", "noise/site.saf", "6", "512", "", ""), "line 2: w: the records hold 5 windows of 512"),
        (("w", "noise/base.saf", "noise/site.saf", "all", "512", "", "2024-08-01T02:00:01"), "give it in seconds"),
        (("w", "noise/base.saf", "noise/site.saf", "all", "", "", ""), "windows needs the window's length"),
        (("w", "noise/base.saf", "noise/gone.saf", "all", "512", "", ""), "line 2: w: File 'noise/gone.saf' does not exist"),
        (("w", "noise/base.saf", "noise/site.saf", "all", "512", "100", ""), "overlap '100'"),
    ],
)
def test_windows_that_cannot_be_cut_refuse_the_manifest_before_any_pair_runs(tmp_path, noise, installed_bin, row, message):
    manifest = write_manifest(tmp_path / "noise.csv", NOISE_HEADER, [row])

    process = subprocess.run([installed_bin / "aratio-batch", manifest, "-o", tmp_path / "out"], capture_output=True)

    assert process.returncode == 2
    assert message in process.stderr.decode()
    assert not (tmp_path / "out").exists()


def test_windowed_shards_merge_to_one_batchs_summary_and_stack(tmp_path, noise, installed_bin):
    manifest = write_manifest(
        tmp_path / "noise.csv", NOISE_HEADER, [("halves", "noise/base.saf", "noise/site.saf", "all", "512", "50", "")]
    )
    whole, sharded = tmp_path / "whole", tmp_path / "sharded"
    batch = installed_bin / "aratio-batch"
    assert subprocess.run([batch, manifest, "-o", whole], capture_output=True).returncode == 0
    for index in range(3):
        process = subprocess.run([batch, manifest, "-o", sharded, "--shard", f"{index}/3"], capture_output=True)
        assert process.returncode == 0, process.stderr
    assert not (sharded / "stacks").exists()  # a shard holds only some windows

    merged = subprocess.run([batch, manifest, "-o", sharded, "--merge"], capture_output=True)

    assert merged.returncode == 0, merged.stderr
    assert (sharded / "summary.csv").read_bytes() == (whole / "summary.csv").read_bytes()
    assert (sharded / "stacks" / "halves.csv").read_bytes() == (whole / "stacks" / "halves.csv").read_bytes()
