"""aratio-stack: smoothing at the grid, lognormal statistics, peaks and the
command itself."""

import os
import sys

import numpy as np
import pytest

from aratio_tools.ratio_table import parse_table
from aratio_tools.stacking import (
    log_grid,
    lognormal_statistics,
    peak_summary,
    smooth_on_grid,
    smooth_tables,
    stack_csv,
    summary_csv,
)
from conftest import run_aratio, run_tool, write_waveform

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.abspath(os.path.join(HERE, "..", "..", "examples")))

HEADER = b" frequency(Hz),comp1, comp2, comp3\r\n"
STACK_HEADER = "frequency(Hz)," + ",".join(
    f"comp{k}_{column}"
    for k in (1, 2, 3)
    for column in ("n", "median", "sigma_ln", "minus1", "plus1")
)
SUMMARY_HEADER = "component,f0_hz,a0,f0_median_hz,f0_sigma_ln,n"


def edit_e(value):
    """An E12.4 field as aratio writes it, for the values these tests use."""
    if np.isnan(value):
        return "         NaN"
    if np.isinf(value):
        return "   +Infinity"
    if value == 0:
        return "  0.0000E+00"
    mantissa, exponent = f"{value:.3e}".split("e")
    return f"  0.{mantissa.replace('.', '')}E{int(exponent) + 1:+03d}"


def table_bytes(frequency, ratios):
    records = [
        f"{f:8.4f}," + ",".join(edit_e(value) for value in row) + ",\r\n"
        for f, row in zip(frequency, ratios)
    ]
    return HEADER + "".join(records).encode()


def write_table(path, frequency, ratios):
    path.write_bytes(table_bytes(frequency, ratios))
    return parse_table(path.read_bytes())


def direct_smoothing(frequency, values, centre, bandwidth):
    """The smoothed value at one centre frequency, from the definition."""
    usable = (frequency > 0) & np.isfinite(values)
    f, r = frequency[usable], values[usable]
    if not f.size:
        return np.nan
    x = bandwidth * np.log10(f / centre)
    with np.errstate(invalid="ignore", divide="ignore"):
        weight = (np.sin(x) / x) ** 4
    weight[x == 0] = 1.0
    return np.sum(weight * r) / np.sum(weight)


def random_ratios(rng, rows):
    ratios = np.exp(rng.normal(size=(rows, 3)))  # two decades of spread
    ratios[rng.random((rows, 3)) < 0.08] = np.nan
    ratios[5, 1] = np.inf
    ratios[9, 2] = 0.0
    return ratios


@pytest.mark.parametrize("bandwidth", [10.0, 40.0, 120.0])
def test_smoothing_at_the_grid_matches_the_direct_evaluation(
    tmp_path, bandwidth
):
    rng = np.random.default_rng(7)
    step = 0.1220703125
    table = write_table(
        tmp_path / "t.csv", np.arange(300) * step, random_ratios(rng, 300)
    )
    f = table.frequency
    # Inside: log-spaced centres and centres exactly at rows (the window's
    # x = 0), the first and the last row among them; outside: just below the
    # first row above 0 Hz, and above the last.
    inside = np.concatenate([log_grid(0.2, 30.0, 40), f[[1, 2, 57, 299]]])
    outside = np.array([0.05, step * 0.999, f[299] * 1.0001, 100.0])
    grid = np.sort(np.concatenate([inside, outside]))

    smoothed = smooth_on_grid(f, table.ratios, grid, bandwidth)

    assert smoothed.shape == (len(grid), 3)
    for row, centre in enumerate(grid):
        for column in range(3):
            if centre in outside:
                assert np.isnan(smoothed[row, column])
            else:
                expected = direct_smoothing(
                    f, table.ratios[:, column], centre, bandwidth
                )
                assert smoothed[row, column] == pytest.approx(
                    expected, rel=1e-4
                )


def test_tables_smoothed_together_equal_each_smoothed_alone(tmp_path):
    # Three tables on the same rows (with different undefined rows) share
    # one window; a fourth of another length goes on its own.
    rng = np.random.default_rng(3)
    tables = [
        write_table(
            tmp_path / f"{i}.csv", np.arange(rows) * step,
            random_ratios(rng, rows),
        )
        for i, (rows, step) in enumerate([(200, 0.25)] * 3 + [(90, 0.5)])
    ]
    grid = log_grid(0.1, 60.0, 50)
    together = smooth_tables(tables, grid, 40.0)
    for table, smoothed in zip(tables, together):
        alone = smooth_on_grid(table.frequency, table.ratios, grid, 40.0)
        np.testing.assert_array_equal(smoothed, alone)


def test_coverage_counts_tables_of_other_lengths_and_intervals_at_edges(
    tmp_path,
):
    def ramp(frequency):
        return np.column_stack([1.0 + frequency / 64.0] * 3)

    # Rows up to 32, 32 and 64 Hz.
    lengths = {"a": (65, 0.5), "b": (129, 0.25), "c": (33, 2.0)}
    tables = []
    for name, (rows, step) in lengths.items():
        frequency = np.arange(rows) * step
        tables.append(
            write_table(tmp_path / f"{name}.csv", frequency, ramp(frequency))
        )
    # d: comp2 all zero and comp3 all undefined take no part; comp1 does.
    frequency = np.arange(65) * 0.5
    ratios = ramp(frequency)
    ratios[:, 1] = 0.0
    ratios[:, 2] = np.nan
    tables.append(write_table(tmp_path / "d.csv", frequency, ratios))

    grid = np.array(
        [0.2, 0.25, 0.3, 0.5, 1.9, 2.0, 31.9, 32.0, 32.5, 64.0, 64.5]
    )
    statistics = lognormal_statistics(smooth_tables(tables, grid, 40.0))
    by_table = [0, 1, 1, 2, 2, 3, 3, 3, 1, 1, 0]  # a, b and c
    with_d = [0, 1, 1, 3, 3, 4, 4, 4, 1, 1, 0]
    np.testing.assert_array_equal(
        statistics.count, np.column_stack([with_d, by_table, by_table])
    )


def test_statistics_are_lognormal_over_the_tables_taking_part():
    nan = np.nan
    # (tables, grid, components). Zero, negative and undefined values take
    # no part: three tables do at grid 0, two at grid 1, one at grid 2 and
    # none at grid 3.
    column = np.array(
        [
            [1.0, 2.0, 0.0, 5.0],
            [4.0, -1.0, 3.0, nan],
            [2.0, nan, nan, nan],
            [0.0, nan, nan, nan],
        ]
    ).T
    smoothed = np.stack([column, column * 10, column], axis=2)
    statistics = lognormal_statistics(smoothed)

    np.testing.assert_array_equal(statistics.count[:, 0], [3, 2, 1, 0])
    for row, values in enumerate([[1.0, 2.0, 5.0], [4.0, 3.0]]):
        logs = np.log(values)
        median, sigma = np.exp(logs.mean()), logs.std(ddof=1)
        expected = [
            (statistics.median[row, 0], median),
            (statistics.sigma_ln[row, 0], sigma),
            (statistics.minus1[row, 0], median * np.exp(-sigma)),
            (statistics.plus1[row, 0], median * np.exp(sigma)),
            (statistics.median[row, 1], 10 * median),
            (statistics.sigma_ln[row, 1], sigma),
        ]
        for value, direct in expected:
            assert value == pytest.approx(direct, rel=1e-12)
    assert statistics.median[2, 0] == 2.0
    for undefined in (statistics.sigma_ln, statistics.minus1,
                      statistics.plus1):
        assert np.isnan(undefined[2:, 0]).all()
    assert np.isnan(statistics.median[3, 0])

    grid = np.array([0.1, 0.5, 2.0, 1234567.0])
    lines = stack_csv(grid, statistics).splitlines()
    assert lines[0] == STACK_HEADER
    assert lines[3] == "2,1,2,,,,1,20,,,,1,2,,,"
    assert lines[4] == "1.23457e+06,0,,,,,0,,,,,0,,,,"
    fields = lines[2].split(",")
    assert fields[:2] == ["0.5", "2"] and fields[2] == "%.6g" % np.sqrt(12.0)


def test_peaks_come_from_the_median_and_from_each_tables_own_peak():
    grid = np.array([1.0, 2.0, 4.0, 8.0])
    smoothed = np.full((3, 4, 3), np.nan)
    smoothed[0, :, 0] = [1.0, 5.0, 2.0, 1.0]  # peak at 2 Hz
    smoothed[1, :, 0] = [1.0, 2.0, 4.0, 1.0]  # peak at 4 Hz
    smoothed[2, :, 0] = [1.0, 3.0, 3.0, 9.0]  # peak at 8 Hz
    smoothed[0, 1:, 1] = [2.0, 2.0, 1.0]  # a tie: the lower frequency
    statistics = lognormal_statistics(smoothed)
    peaks = peak_summary(grid, smoothed, statistics)

    first = peaks[0]
    expected_median = np.cbrt([1.0, 5.0 * 2 * 3, 2.0 * 4 * 3, 1.0 * 1 * 9])
    assert first.f0 == 2.0 and first.a0 == pytest.approx(expected_median[1])
    assert first.f0_median == pytest.approx(4.0)  # of 2, 4 and 8 Hz
    sigma = np.log([2.0, 4.0, 8.0]).std(ddof=1)
    assert first.f0_sigma_ln == pytest.approx(sigma)
    assert first.count == 3
    assert summary_csv(peaks).splitlines() == [
        SUMMARY_HEADER,
        "comp1,2,%.6g,4,%.6g,3" % (expected_median[1], np.log(2.0)),
        "comp2,2,2,2,,1",
        "comp3,,,,,0",
    ]


@pytest.fixture
def two_tables(tmp_path):
    frequency = np.arange(129) * 0.25
    peak = 1.0 + 3.0 / (1.0 + ((frequency - 8.0) / 1.0) ** 2)
    for index, scale in enumerate((1.0, 1.5)):
        ratios = np.column_stack([peak * scale] * 3)
        (tmp_path / f"t{index}.csv").write_bytes(
            table_bytes(frequency, ratios)
        )
    return tmp_path


def listing(directory):
    return sorted(path.name for path in directory.iterdir())


@pytest.mark.parametrize(
    "name, signature",
    [("s.png", b"\x89PNG\r\n\x1a\n"), ("s.svg", b"<?xml"), ("S.PDF", b"%PDF")],
)
def test_the_command_writes_the_stack_the_plot_and_the_peak_summary(
    two_tables, name, signature
):
    arguments = ["t0.csv", "t1.csv", "-o", "stack.csv", "--grid", "1,30,50",
                 "--smooth", "20", "--plot", name]
    process = run_tool("aratio-stack", *arguments, cwd=two_tables)
    assert process.returncode == 0, process.stderr
    assert process.stderr == b""
    # Nothing else, no temporary file either.
    expected = sorted(["t0.csv", "t1.csv", "stack.csv", name])
    assert listing(two_tables) == expected
    assert (two_tables / name).read_bytes().startswith(signature)

    lines = (two_tables / "stack.csv").read_text().split("\n")
    assert lines[0] == STACK_HEADER and lines[-1] == "" and len(lines) == 52
    table = np.genfromtxt(
        two_tables / "stack.csv", delimiter=",", skip_header=1
    )
    grid = log_grid(1.0, 30.0, 50)
    np.testing.assert_allclose(table[:, 0], grid, rtol=1e-5)
    assert (table[:, 1] == 2).all()
    # The two differ by a factor of 1.5, up to the tables' four digits.
    sigma = np.log(1.5) / np.sqrt(2)
    np.testing.assert_allclose(table[:, 3], sigma, rtol=3e-3)
    summary = [line.split(",") for line in process.stdout.decode().split("\n")]
    assert summary[0] == SUMMARY_HEADER.split(",") and summary[-1] == [""]
    assert [line[0] for line in summary[1:-1]] == ["comp1", "comp2", "comp3"]
    # f0 is the grid frequency next to the resonance.
    assert abs(np.log(float(summary[1][1]) / 8.0)) < np.log(grid[1] / grid[0])


@pytest.mark.parametrize(
    "arguments, complaint",
    [
        (["-o", "out.csv"], b"TABLE"),
        (["t0.csv"], b"-o"),
        (["t0.csv", "-o", "out.csv", "--smooth", "0"], b"bandwidth"),
        (["t0.csv", "-o", "out.csv", "--smooth", "nan"], b"bandwidth"),
        (["t0.csv", "-o", "out.csv", "--grid", "0,50,200"], b"FMIN,FMAX,N"),
        (["t0.csv", "-o", "out.csv", "--grid", "50,0.1,200"], b"FMIN,FMAX,N"),
        (["t0.csv", "-o", "out.csv", "--grid", "0.1,50,1"], b"FMIN,FMAX,N"),
        (["t0.csv", "-o", "out.csv", "--grid", "0.1,50,2.5"], b"FMIN,FMAX,N"),
        (["t0.csv", "-o", "out.csv", "--grid", "0.1,50"], b"FMIN,FMAX,N"),
        (["t0.csv", "-o", "out.csv", "--grid", "0.1,inf,20"], b"FMIN,FMAX,N"),
        (["t0.csv", "-o", "out.csv", "--plot", "out.jpg"], b"extension"),
        (["t0.csv", "t1.csv", "-o", "t1.csv"],
         b"t1.csv: the output names an input"),
        (["t0.csv", "-o", "./sub/../t0.csv"], b"names an input"),
        (["t0.csv", "-o", "link.csv"], b"names an input"),
        (["t0.csv", "-o", "out.png", "--plot", "out.png"],
         b"names another output"),
        (["t0.csv", "bad.csv", "-o", "out.csv"], b"bad.csv: line 3"),
        (["t0.csv", "none.csv", "-o", "out.csv"], b"none.csv"),
        (["t0.csv", "-o", "missing/out.csv"],
         b"missing/out.csv: no such directory"),
        (["t0.csv", "-o", "sub"], b"sub: is a directory"),
        (["t0.csv", "-o", "out.csv", "--plot", "sub/"], b"extension"),
        (["t0.csv", "-o", "out.csv", "--plot", "pic.png"],
         b"pic.png: is a directory"),
        (["t0.csv", "-o", "out.csv", "--plot", "missing/p.png"],
         b"missing/p.png: no such directory"),
    ],
)
def test_errors_end_with_status_2_and_change_no_file(
    two_tables, arguments, complaint
):
    (two_tables / "sub").mkdir()
    (two_tables / "pic.png").mkdir()
    (two_tables / "link.csv").symlink_to("t0.csv")
    record = b"  0.0000,  0.1000E+01,  0.1000E+01,  0.1000E+01,\r\n"
    (two_tables / "bad.csv").write_bytes(HEADER + record + b"  0.25\r\n")
    (two_tables / "out.csv").write_text("an earlier stack\n")

    def contents():
        return {path: path.read_bytes() for path in two_tables.iterdir()
                if path.is_file()}

    before = contents()
    process = run_tool("aratio-stack", *arguments, cwd=two_tables)

    assert process.returncode == 2
    assert complaint in process.stderr
    assert b"Traceback" not in process.stderr and process.stdout == b""
    assert contents() == before
    assert listing(two_tables / "sub") == []


def test_a_grid_outside_every_table_gives_an_empty_stack_and_says_so(
    two_tables,
):
    process = run_tool("aratio-stack", "t0.csv", "-o", "out.csv",
                       "--grid", "40,50,3", cwd=two_tables)
    assert process.returncode == 0
    assert b"t0.csv: takes part nowhere on the grid" in process.stderr
    assert (two_tables / "out.csv").read_text().splitlines()[1:] == [
        "40,0,,,,,0,,,,,0,,,,",
        "44.7214,0,,,,,0,,,,,0,,,,",
        "50,0,,,,,0,,,,,0,,,,",
    ]
    assert process.stdout.decode().splitlines()[1:] == [
        "comp1,,,,,0", "comp2,,,,,0", "comp3,,,,,0"
    ]


def test_events_through_the_soil_layer_stack_to_its_response(
    aratio_exe, tmp_path
):
    """Noise through the worked example's layer, events of different
    strengths and lengths with noise of the site's own: the stack's median
    is the layer's smoothed response, its f0 the layer's resonance."""
    import make_events

    rng = np.random.default_rng(2026)
    tables = []
    for event in range(12):
        directory = tmp_path / f"e{event:02d}"
        directory.mkdir()
        times, base, site = make_events.make_event(
            rng, (4096, 2048)[event % 2],
            noise_rms=0.02 * make_events.BASE_RMS,
        )
        write_waveform(directory / "base.txt", times, np.column_stack(base))
        write_waveform(directory / "site.txt", times, np.column_stack(site))
        run = run_aratio(aratio_exe, directory, "base.txt", "site.txt")
        assert run.returncode == 0
        tables.append(directory / "ARatio.csv")

    process = run_tool("aratio-stack", *tables, "-o", tmp_path / "stack.csv",
                       "--plot", tmp_path / "stack.png")
    assert process.returncode == 0, process.stderr
    assert (tmp_path / "stack.png").read_bytes().startswith(b"\x89PNG")
    stack = np.genfromtxt(
        tmp_path / "stack.csv", delimiter=",", skip_header=1
    )
    grid = log_grid(0.1, 50.0, 200)
    np.testing.assert_allclose(stack[:, 0], grid, rtol=1e-5)

    rows = np.arange(2049) / 40.96
    response = np.column_stack(
        [np.abs(make_events.response(c, rows)) for c in range(3)]
    )
    expected = smooth_on_grid(rows, response, grid, 40.0)
    # Below some 0.6 Hz the window holds only a few rows of each table and a
    # single bin where the base record is weak shows through; above, the
    # median is the layer's response.
    band = grid >= 0.6
    step = np.log(grid[1] / grid[0])
    output = process.stdout.decode().splitlines()[1:]
    summary = [line.split(",") for line in output]
    for component, resonance in enumerate((2.5, 2.5, 5.0)):
        first = 1 + 5 * component
        count, median, sigma = (stack[:, first + i] for i in range(3))
        assert (count == 12).all()
        np.testing.assert_allclose(
            median[band], expected[band, component], rtol=0.04
        )
        assert (sigma > 0).all()  # the events do differ
        f0, a0, f0_median = (float(value) for value in summary[component][1:4])
        assert abs(np.log(f0 / resonance)) <= step
        assert abs(np.log(f0_median / resonance)) <= step
        assert a0 == pytest.approx(expected[band, component].max(), rel=0.04)
        assert summary[component][5] == "12"
