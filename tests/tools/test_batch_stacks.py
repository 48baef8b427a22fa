import csv

import numpy as np
import pytest

from conftest import run_tool, write_waveform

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


def write_manifest(path, header, rows):
    with open(path, "w", newline="") as stream:
        writer = csv.writer(stream)
        writer.writerow(header)
        writer.writerows(rows)
    return path


STATIONS = [
    ("a-e1", "data/base0.txt", "data/site0.txt", "STA"),
    ("b-e1", "data/base3.txt", "data/site3.txt", "STB"),
    ("a-e2", "data/base1.txt", "data/site1.txt", "STA"),
    ("a-e3", "data/base2.txt", "data/short.txt", "STA"),  # counts differ: no table
    ("b-e2", "data/base4.txt", "data/site4.txt", "STB"),
    ("a-e4", "data/base3.txt", "data/site4.txt", "STA"),  # 1024 samples among the 512
]


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_the_batchs_stacks_equal_aratio_stack_on_the_same_tables(tmp_path, records, aratio_exe, jobs):
    manifest = write_manifest(tmp_path / "survey.csv", ("name", "file1", "file2", "Station"), STATIONS)
    outdir = tmp_path / "out"

    process = run_tool(
        "aratio-batch", manifest, "-o", outdir, "--stack-by", "station", "--smooth", "30", "--plot",
        "--jobs", jobs, "--aratio", aratio_exe,
    )  # fmt: skip

    assert process.returncode == 1, process.stderr  # a-e3 has no table
    assert process.stderr.decode() == "aratio-batch: stacks/STA.csv: 3 of its 4 pairs stacked, 1 without a table left out\n"
    assert sorted(path.name for path in (outdir / "stacks").iterdir()) == ["STA.csv", "STA.png", "STB.csv", "STB.png"]
    for station, names in (("STA", ["a-e1", "a-e2", "a-e4"]), ("STB", ["b-e1", "b-e2"])):
        alone = tmp_path / f"{station}.csv"
        by_hand = run_tool(
            "aratio-stack", *[outdir / name / "ARatio.csv" for name in names], "-o", alone, "--smooth", "30"
        )  # fmt: skip
        assert by_hand.returncode == 0, by_hand.stderr
        assert (outdir / "stacks" / f"{station}.csv").read_bytes() == alone.read_bytes()
        assert (outdir / "stacks" / f"{station}.png").read_bytes().startswith(b"\x89PNG")
    counts = [line.split(",")[1] for line in (outdir / "stacks" / "STA.csv").read_text().splitlines()[1:]]
    # Only the table of 1024 samples reaches down to 0.1 Hz (its first row is 0.098 Hz, theirs 0.195 Hz).
    assert counts[0] == "1" and counts[-1] == "3"


def test_stacks_after_merged_shards_equal_one_batchs(tmp_path, records, aratio_exe):
    manifest = write_manifest(tmp_path / "survey.csv", ("name", "file1", "file2", "station"), STATIONS)
    whole, sharded = tmp_path / "whole", tmp_path / "sharded"
    run_tool("aratio-batch", manifest, "-o", whole, "--stack-by", "station", "--aratio", aratio_exe)
    refused = run_tool("aratio-batch", manifest, "-o", sharded, "--shard", "0/2", "--stack-by", "station")
    assert refused.returncode == 2 and b"--merge --stack-by" in refused.stderr
    for index in range(2):
        run_tool("aratio-batch", manifest, "-o", sharded, "--shard", f"{index}/2", "--aratio", aratio_exe)

    merged = run_tool("aratio-batch", manifest, "-o", sharded, "--merge", "--stack-by", "station")

    assert merged.returncode == 1, merged.stderr
    for station in ("STA", "STB"):
        assert (sharded / "stacks" / f"{station}.csv").read_bytes() == (whole / "stacks" / f"{station}.csv").read_bytes()


def test_a_stack_without_any_table_is_written_empty_over_an_old_one(tmp_path, records, aratio_exe):
    manifest = write_manifest(tmp_path / "survey.csv", ("name", "file1", "file2", "station"), STATIONS[:2])
    outdir = tmp_path / "out"
    run_tool("aratio-batch", manifest, "-o", outdir, "--stack-by", "station", "--aratio", aratio_exe)
    old = (outdir / "stacks" / "STA.csv").read_text()
    assert old.splitlines()[100].split(",")[1] == "1"
    write_manifest(manifest, ("name", "file1", "file2", "station"), [("a-e1", "data/base0.txt", "data/short.txt", "STA")])

    process = run_tool("aratio-batch", manifest, "-o", outdir, "--stack-by", "station", "--aratio", aratio_exe)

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
    ],
)
def test_a_manifest_that_cannot_give_the_stacks_is_refused_before_any_pair_runs(
    tmp_path, aratio_exe, header, rows, message
):
    manifest = write_manifest(tmp_path / "survey.csv", header, rows)

    process = run_tool("aratio-batch", manifest, "-o", tmp_path / "out", "--stack-by", "station", "--aratio", aratio_exe)

    assert process.returncode == 2
    assert message in process.stderr.decode()
    assert not (tmp_path / "out").exists()
