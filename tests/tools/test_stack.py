"""aratio-stack: smoothing at the grid, lognormal statistics, peaks and the
command itself."""


import numpy as np
import pytest

from aratio_tools.ratio_csv import parse_table
from aratio_tools.amplification_file import AmplificationTable, amplification_text
from aratio_tools.engine import konno_ohmachi
from aratio_tools.stacking import (
    DEFAULT_GRID,
    TABLE_COMPONENTS,
    StackInputs,
    log_grid,
    stack_csv,
    summary_csv,
)
from conftest import run_aratio, run_tool, write_waveform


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


def stack_of(curves, frequency, components=("NS", "EW", "UD"), fmin=None, fmax=None):
    inputs = StackInputs(log_grid(*DEFAULT_GRID), 40.0, fmin, fmax)
    for index, curve in enumerate(curves):
        zeros = np.zeros_like(curve)
        inputs.add(index, f"a{index}", AmplificationTable(frequency, zeros, zeros, curve, components))
    return inputs


@pytest.mark.parametrize("bandwidth", [10.0, 40.0])
def test_ratio_tables_are_smoothed_at_the_grid_by_the_engine(tmp_path, bandwidth):
    rng = np.random.default_rng(7)
    frequency = np.arange(257) * 0.125
    ratios = random_ratios(rng, 257)
    table = write_table(tmp_path / "t.csv", frequency, ratios)
    grid = log_grid(0.2, 40.0, 30)
    inputs = StackInputs(grid, bandwidth, None, None)
    inputs.add(0, "t.csv", table)
    median = inputs.stacker.statistics().median
    for row in (0, 11, 25):
        for column in range(3):
            direct = direct_smoothing(table.frequency, table.ratios[:, column], grid[row], bandwidth)
            assert median[row, column] == pytest.approx(direct, rel=1e-12)
    # Beyond the table's last frequency the engine gives no value.
    assert np.isnan(median[grid > frequency[-1]]).all()
    assert inputs.ratio_tables == 1


def test_statistics_are_lognormal_over_the_curves_taking_part():
    nan = np.nan
    # (curves, frequencies, components). Zero, negative and undefined values take
    # no part: three curves do at frequency 0, two at 1, one at 2 and none at 3.
    column = np.array(
        [
            [1.0, 2.0, 0.0, 5.0],
            [4.0, -1.0, 3.0, nan],
            [2.0, nan, nan, nan],
            [0.0, nan, nan, nan],
        ]
    ).T
    curves = np.stack([column, column * 10, column], axis=2)
    frequency = np.array([0.1, 0.5, 2.0, 1234567.0])
    statistics = stack_of(curves, frequency, TABLE_COMPONENTS).stacker.statistics()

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
    for undefined in (statistics.sigma_ln, statistics.minus1, statistics.plus1):
        assert np.isnan(undefined[2:, 0]).all()
    assert np.isnan(statistics.median[3, 0])

    lines = stack_csv(frequency, statistics).splitlines()
    assert lines[0] == STACK_HEADER
    assert lines[3] == "2,1,2,,,,1,20,,,,1,2,,,"
    assert lines[4] == "1.23457e+06,0,,,,,0,,,,,0,,,,"
    fields = lines[2].split(",")
    assert fields[:2] == ["0.5", "2"] and fields[2] == "%.6g" % np.sqrt(12.0)


def test_peaks_are_the_engines_of_the_median_and_of_each_curve():
    frequency = np.arange(1.0, 10.0)
    curves = np.ones((3, 9, 3))
    curves[0, :, 0] = [1, 1, 5, 1, 1, 1, 1, 1, 1]  # peak at 3 Hz
    curves[1, :, 0] = [1, 1, 1, 4, 1, 1, 1, 1, 1]  # peak at 4 Hz
    curves[2, :, 0] = [1, 1, 1, 1, 1, 1, 1, 1, 1.5]  # largest at the band's end: no peak
    curves[:, :, 1] = np.arange(1.0, 10.0)  # still rising everywhere: no peak
    inputs = stack_of(curves, frequency)
    statistics = inputs.stacker.statistics()
    peaks = inputs.stacker.peaks(statistics)
    first = peaks[0]
    assert first.f0 == 3.0 and first.a0 == pytest.approx(5 ** (1 / 3))
    assert first.f0_median == pytest.approx(np.sqrt(12.0)) and first.count == 2
    assert first.f0_sigma_ln == pytest.approx(np.log([3.0, 4.0]).std(ddof=1))
    assert summary_csv(peaks).splitlines() == [
        SUMMARY_HEADER,
        "NS,3,%.6g,%.6g,%.6g,2" % (5 ** (1 / 3), np.sqrt(12.0), np.log(4 / 3) / np.sqrt(2)),
        "EW,,,,,0",
        "UD,,,,,0",
    ]
    # A band from 2.5 Hz puts 3 Hz at its end: only the 4 Hz curve keeps its peak.
    narrow = stack_of(curves, frequency, fmin=2.5).stacker
    assert [p.count for p in narrow.peaks(narrow.statistics())][0] == 1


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
    # Ratio tables are stacked, with the warning that their smoothed ratios are biased.
    assert process.stderr.startswith(b"aratio-stack: warning: 2 ARatio.csv table(s) stacked")
    assert b"biased upward" in process.stderr and process.stderr.count(b"\n") == 1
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
        (["-o", "out.csv"], b"FILE"),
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
    assert b"t0.csv: takes part nowhere" in process.stderr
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
    expected = konno_ohmachi(rows, response, grid, 40.0)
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


def write_amplification(path, frequency, ratio, components=("NS", "EW", "UD")):
    spectrum1 = np.ones_like(ratio)
    path.write_bytes(amplification_text(frequency, spectrum1, spectrum1 * ratio, ratio, components))


def test_amplification_files_are_stacked_at_their_own_frequencies_without_a_warning(tmp_path):
    frequency = np.geomspace(0.5, 20.0, 40)
    bump = 1.0 + 3.0 / (1.0 + ((frequency - 4.0) / 0.8) ** 2)
    ratios = [np.column_stack([bump * scale, bump, np.ones_like(bump) * scale]) for scale in (1.0, 2.0)]
    for index, ratio in enumerate(ratios):
        write_amplification(tmp_path / f"a{index}.csv", frequency, ratio)
    process = run_tool("aratio-stack", "a0.csv", "a1.csv", "-o", "stack.csv", "--plot", "stack.png", cwd=tmp_path)
    assert process.returncode == 0, process.stderr
    assert process.stderr == b""
    lines = (tmp_path / "stack.csv").read_text().splitlines()
    assert lines[0] == STACK_HEADER.replace("comp1", "NS").replace("comp2", "EW").replace("comp3", "UD")
    stack = np.genfromtxt(tmp_path / "stack.csv", delimiter=",", skip_header=1)
    np.testing.assert_allclose(stack[:, 0], frequency, rtol=1e-5)
    np.testing.assert_allclose(stack[:, 2], bump * np.sqrt(2), rtol=1e-5)  # geometric mean of 1 and 2
    np.testing.assert_allclose(stack[:, 3], np.log(2) / np.sqrt(2), rtol=1e-5)
    summary = process.stdout.decode().splitlines()
    assert summary[0] == SUMMARY_HEADER
    ns, ew, ud = (line.split(",") for line in summary[1:])
    assert abs(np.log(float(ns[1]) / 4.0)) < np.log(frequency[1] / frequency[0]) and ns[5] == "2"
    assert ud[1:] == ["", "", "", "", "0"]  # a flat ratio has no peak, never the band's edge
    assert (tmp_path / "stack.png").read_bytes().startswith(b"\x89PNG")


def test_undefined_ratios_are_left_out_of_the_stack_and_counted(tmp_path):
    frequency = np.geomspace(0.5, 20.0, 10)
    ratio = np.full((10, 3), 2.0)
    write_amplification(tmp_path / "a0.csv", frequency, ratio)
    ratio[3, 0] = ratio[4, 2] = np.nan  # a zero spectrum's undefined ratio
    write_amplification(tmp_path / "a1.csv", frequency, ratio)

    process = run_tool("aratio-stack", "a0.csv", "a1.csv", "-o", "stack.csv", cwd=tmp_path)

    assert process.returncode == 0, process.stderr
    assert b"aratio-stack: 2 value(s) left out of the stack" in process.stderr
    stack = np.genfromtxt(tmp_path / "stack.csv", delimiter=",", skip_header=1)
    assert stack[3, 1] == 1 and stack[4, 11] == 1 and stack[5, 1] == 2  # NS_n, UD_n: one curve fewer there
    np.testing.assert_allclose(stack[:, 2], 2.0, rtol=1e-5)


def test_inputs_that_cannot_be_stacked_together_are_refused(tmp_path):
    frequency = np.geomspace(0.5, 20.0, 10)
    write_amplification(tmp_path / "a.csv", frequency, np.ones((10, 3)))
    write_amplification(tmp_path / "b.csv", frequency * 1.01, np.ones((10, 3)))
    write_amplification(tmp_path / "c.csv", frequency, np.ones((10, 3)), ("N", "E", "Z"))
    write_table(tmp_path / "t.csv", np.arange(5) * 0.5, np.ones((5, 3)))
    (tmp_path / "cut.csv").write_bytes((tmp_path / "a.csv").read_bytes()[:-3])
    (tmp_path / "long.csv").write_bytes(b"frequency(Hz),spectrum1_" + b"N" * 100_000)
    for others, complaint in (
        (["b.csv"], b"b.csv: its frequencies differ from those of a.csv"),
        (["c.csv"], b"c.csv: its components N,E,Z differ"),
        (["t.csv"], b"t.csv: an ARatio.csv table in a stack of amplification files"),
        (["cut.csv"], b"cut.csv: line 11: cut short"),
        (["/dev/zero"], b"/dev/zero: neither an amplification file"),
        (["long.csv"], b"long.csv: line 1: longer than 4096 characters"),
        (["--grid", "1,2,3"], b"--grid is for ARatio.csv tables"),
    ):
        process = run_tool("aratio-stack", "a.csv", *others, "-o", "out.csv", cwd=tmp_path)
        assert process.returncode == 2 and complaint in process.stderr, (others, process.stderr)
        assert not (tmp_path / "out.csv").exists()


def test_adjacent_windows_of_one_noise_record_stack_to_one_only_as_the_ratio_of_smoothed_spectra():
    """Pairs of adjacent 60 s windows of one noise recording: the true ratio is 1. Stacked as
    the ratio of smoothed spectra they give 1 within 10 % over 1-20 Hz; the smoothed ratio of
    raw spectra, heavy-tailed for records that are not coherent, stays well above it."""
    from aratio_tools.engine import LognormalStack, Recording, amplification, amplitude_spectra, stack

    rng = np.random.default_rng(30)
    dt, length, windows = 0.01, 6000, 30
    record = Recording(rng.standard_normal((length * windows, 3)), dt)
    parts = record.windows(length)
    centres = np.geomspace(0.1, 50.0, 200)
    band = (centres >= 1.0) & (centres <= 20.0)

    new = stack([amplification(a, b, centres=centres) for a, b in zip(parts, parts[1:])])
    assert new.n == windows - 1
    assert (new.median[band] >= 0.9).all() and (new.median[band] <= 1.1).all()

    old = LognormalStack((len(centres), 3))
    for a, b in zip(parts, parts[1:]):
        frequency, spectrum1 = amplitude_spectra(a)
        _, spectrum2 = amplitude_spectra(b)
        with np.errstate(divide="ignore", invalid="ignore"):
            old.add(konno_ohmachi(frequency, spectrum2 / spectrum1, centres, 40.0))
    assert (old.median()[band] > 1.2).all()


def test_names_follow_the_data_in_the_headers_the_summary_and_the_figure(tmp_path, two_tables):
    from aratio_tools.stacking import figure

    # ARatio.csv tables are comp1 to comp3 unless --names says what they are.
    process = run_tool("aratio-stack", "t0.csv", "t1.csv", "-o", "s.csv", "--names", "NS,EW,UD", "--plot", "s.pdf",
                       cwd=two_tables)
    assert process.returncode == 0, process.stderr
    assert (two_tables / "s.csv").read_text().splitlines()[0] == STACK_HEADER.replace(
        "comp1", "NS").replace("comp2", "EW").replace("comp3", "UD")
    assert [line.split(",")[0] for line in process.stdout.decode().splitlines()[1:]] == ["NS", "EW", "UD"]
    data = (two_tables / "s.pdf").read_bytes()
    assert data.startswith(b"%PDF") and b"/Subtype /Image" not in data  # drawn as vectors
    # Amplification files name their own (azimuths here); a flat one has no peak.
    frequency = np.geomspace(0.5, 20.0, 40)
    bump = 1.0 + 3.0 / (1.0 + ((frequency - 4.0) / 0.8) ** 2)
    for index in range(2):
        write_amplification(tmp_path / f"a{index}.csv", frequency,
                            np.column_stack([bump, bump * 0.9, np.ones_like(bump)]), ("N30E", "N120E", "UD"))
    inputs = StackInputs(log_grid(*DEFAULT_GRID), 40.0, None, None)
    for index in range(2):
        from aratio_tools.stacking import read_input

        inputs.add(index, f"a{index}.csv", read_input(str(tmp_path / f"a{index}.csv")))
    stacker = inputs.stacker
    statistics = stacker.statistics()
    peaks = stacker.peaks(statistics)
    drawn = figure(stacker.frequency, stacker.kept, statistics, peaks, "T", 2)
    titles = [axes.get_title() for axes in drawn.axes]
    assert titles[0].startswith("N30E: f0 = 4") and titles[1].startswith("N120E: f0 = 4")
    assert titles[2].startswith("UD: no peak")
    assert all(axes.get_xlabel() == "Frequency (Hz)" for axes in drawn.axes) and "dimensionless" in drawn.axes[0].get_ylabel()
    # The legend stands beneath the panels, clear of every curve.
    legend = drawn.legends[0].get_window_extent(drawn.canvas.get_renderer())
    assert all(legend.y1 <= axes.get_window_extent().y0 for axes in drawn.axes)
    # The amplification axis follows the median and its spread.
    assert drawn.axes[0].get_ylim()[1] < 4.0 * 1.5
    process = run_tool("aratio-stack", "a0.csv", "a1.csv", "-o", "s2.csv", "--names", "NS,EW,UD", cwd=tmp_path)
    assert process.returncode == 2 and b"--names is for ARatio.csv tables" in process.stderr
    assert not (tmp_path / "s2.csv").exists()
