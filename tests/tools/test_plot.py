import os
import resource
import stat
import struct
import subprocess

import numpy as np
import pytest

from aratio_tools.amplification_file import amplification_text
from aratio_tools.engine import konno_ohmachi
from aratio_tools.plotting import amplification_figure, figure, main, smooth_table, smoothing_centres
from aratio_tools.ratio_csv import RatioTable, parse_table
from conftest import run_command, run_tool

HEADER = b" frequency(Hz),comp1, comp2, comp3\r\n"


def edit_e(value):
    """An E12.4 field for a plain finite positive test value (two-digit exponents only)."""
    if np.isnan(value):
        return "         NaN"
    mantissa, exponent = f"{value:.3e}".split("e")
    digits = mantissa.replace(".", "")
    return f"  0.{digits}E{int(exponent) + 1:+03d}"


def synthetic_table(rows=257, step=0.5):
    """A resonance near 10 Hz on components 1 and 2, a flat component 3 with undefined rows."""
    frequency = np.arange(rows) * step
    peak = 1.0 + 3.0 / (1.0 + ((frequency - 10.0) / 1.5) ** 2)
    comp3 = np.full(rows, 0.5)
    comp3[[3, 40, 41]] = np.nan
    records = [
        f"{f:8.4f},{edit_e(a)},{edit_e(b)},{edit_e(c)},".encode() + b"\r\n"
        for f, a, b, c in zip(frequency, peak, peak * 0.9, comp3)
    ]
    return HEADER + b"".join(records)


@pytest.fixture
def table_path(tmp_path):
    path = tmp_path / "ARatio.csv"
    path.write_bytes(synthetic_table())
    return path


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


def test_writes_a_png_of_the_requested_size(table_path, tmp_path):
    output = tmp_path / "ratio.png"
    process = run_tool("aratio-plot", table_path, "-o", output, "--size", "640x480", "--title", "station X")
    assert process.returncode == 0, process.stderr
    assert png_size(output) == (640, 480)


def test_without_output_writes_ARatio_png_next_to_the_table(table_path, tmp_path):
    process = run_tool("aratio-plot", table_path, cwd=tmp_path.parent)
    assert process.returncode == 0, process.stderr
    assert png_size(tmp_path / "ARatio.png") == (1000, 600)


def test_reads_ARatio_csv_in_the_current_directory_by_default(table_path, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert main([]) == 0
    assert png_size(tmp_path / "ARatio.png") == (1000, 600)


@pytest.mark.parametrize("name, signature", [("r.svg", b"<?xml"), ("r.pdf", b"%PDF"), ("R.PNG", b"\x89PNG")])
def test_the_format_follows_the_extension(table_path, tmp_path, name, signature):
    assert main([str(table_path), "-o", str(tmp_path / name)]) == 0
    assert (tmp_path / name).read_bytes().startswith(signature)


@pytest.mark.parametrize(
    "arguments, complaint",
    [
        (["-o", "ratio.jpg"], b"extension"),
        (["--smooth", "0"], b"bandwidth"),
        (["--size", "640"], b"WIDTHxHEIGHT"),
        (["--csv", "s.csv"], b"--smooth"),
        (["--no-raw"], b"--smooth"),
        (["--ymin", "0"], b"above 0 on log axes"),
        (["--ymin", "3", "--ymax", "2"], b"must lie below --ymax"),
        (["--ymax", "inf"], b"finite"),
    ],
)
def test_usage_errors_end_with_status_2_and_write_nothing(table_path, tmp_path, arguments, complaint):
    process = run_tool("aratio-plot", table_path, *arguments, cwd=tmp_path)
    assert process.returncode == 2
    assert complaint in process.stderr
    assert sorted(path.name for path in tmp_path.iterdir()) == ["ARatio.csv"]


def test_a_damaged_or_missing_table_is_reported(tmp_path):
    (tmp_path / "bad.csv").write_bytes(HEADER + b"  0.0000,  0.1000E+01\r\n")
    process = run_tool("aratio-plot", tmp_path / "bad.csv")
    assert process.returncode == 2
    assert b"bad.csv: line 2" in process.stderr
    process = run_tool("aratio-plot", tmp_path / "none.csv")
    assert process.returncode == 2
    assert b"none.csv" in process.stderr
    assert not (tmp_path / "ARatio.png").exists()


def test_log_axes_skip_0_Hz_and_show_undefined_ratios_as_gaps():
    table = parse_table(synthetic_table())
    axes = figure(table).axes[0]
    lines = axes.get_lines()
    assert [line.get_label() for line in lines] == ["comp1", "comp2", "comp3"]
    assert axes.get_xscale() == "log" and axes.get_yscale() == "log"
    assert "Frequency (Hz)" in axes.get_xlabel() and axes.get_ylabel()
    x = lines[2].get_xdata()
    y = lines[2].get_ydata()
    np.testing.assert_array_equal(x, table.frequency[1:])
    # Rows 3, 40, 41 of the table are NaN: breaks in the line, never plotted as zeros.
    assert np.isnan(y[[2, 39, 40]]).all() and np.isfinite(np.delete(y, [2, 39, 40])).all()


def test_linear_axes_keep_0_Hz_and_smoothed_curves_are_drawn_over_the_raw_ones():
    table = parse_table(synthetic_table())
    smoothed = smooth_table(table, 40.0)
    axes = figure(table, smoothed=smoothed, bandwidth=40.0, logarithmic=False, title="T").axes[0]
    lines = axes.get_lines()
    assert axes.get_xscale() == "linear" and axes.get_title() == "T"
    assert len(lines) == 6
    assert lines[0].get_xdata()[0] == 0.0
    raw, smooth = lines[0], lines[1]
    assert smooth.get_zorder() >= raw.get_zorder() and smooth.get_linewidth() > raw.get_linewidth()
    # The engine's smoothing at log-spaced frequencies from the first row above 0 Hz to the last.
    np.testing.assert_array_equal(smooth.get_xdata(), smoothing_centres(table.frequency))
    np.testing.assert_array_equal(smooth.get_ydata(), smoothed[1][:, 0])
    assert smooth.get_label().startswith("comp1: f0 = ") and "b = 40" in axes.get_legend().get_title().get_text()


def test_csv_holds_the_smoothed_values(table_path, tmp_path):
    output = tmp_path / "smoothed.csv"
    assert main([str(table_path), "--smooth", "40", "--csv", str(output), "-o", str(tmp_path / "p.png")]) == 0
    lines = output.read_text().splitlines()
    assert lines[0] == "frequency(Hz),comp1,comp2,comp3"
    values = np.loadtxt(output, delimiter=",", skiprows=1)
    table = parse_table(synthetic_table())
    centres = smoothing_centres(table.frequency)
    np.testing.assert_allclose(values[:, 0], centres, rtol=1e-9)
    np.testing.assert_allclose(values[:, 1:], konno_ohmachi(table.frequency, table.ratios, centres, 40.0), rtol=1e-9)
    # The resonance survives the smoothing: the largest smoothed ratio stays near 10 Hz.
    assert abs(values[np.nanargmax(values[:, 1]), 0] - 10.0) <= 1.0


@pytest.mark.parametrize(
    "records",
    [
        # a sample interval of 0: row 1 at NaN Hz, every later row at +Inf Hz
        ["     NaN,  0.1500E+01,  0.1333E+01,  0.1000E+01,", "    +Inf,         NaN,  0.0000E+00,  0.1000E+01,"] * 2,
        # every ratio undefined or zero
        ["  0.0000,         NaN,  0.0000E+00,         NaN,", "  1.0000,         NaN,  0.0000E+00,   +Infinity,"] * 2,
    ],
)
def test_a_table_with_nothing_to_show_on_log_axes_still_gives_a_picture(tmp_path, records):
    path = tmp_path / "ARatio.csv"
    path.write_bytes(HEADER + b"".join(record.encode() + b"\r\n" for record in records[:3]))
    assert main([str(path), "--smooth", "40"]) == 0
    assert png_size(tmp_path / "ARatio.png") == (1000, 600)
    axes = figure(parse_table(path.read_bytes())).axes[0]
    assert any("no positive ratio" in text.get_text() for text in axes.texts)


def listing(directory):
    return sorted(os.listdir(directory))


def link_to_table(directory, name):
    os.symlink("ARatio.csv", directory / name)


def hard_link_to_table(directory, name):
    os.link(directory / "ARatio.csv", directory / name)


@pytest.mark.parametrize(
    "arguments, prepare",
    [
        (["--smooth", "40", "--csv", "ARatio.csv"], None),
        (["--smooth", "40", "--csv", "./sub/../ARatio.csv"], lambda d: (d / "sub").mkdir()),
        (["--smooth", "40", "--csv", "link.csv"], lambda d: link_to_table(d, "link.csv")),
        (["--smooth", "40", "--csv", "hard.csv"], lambda d: hard_link_to_table(d, "hard.csv")),
        (["-o", "view.png"], lambda d: link_to_table(d, "view.png")),
        ([], lambda d: link_to_table(d, "ARatio.png")),  # the default picture's name
    ],
)
def test_a_file_to_write_that_is_the_table_is_refused_and_the_table_kept(installed_bin, tmp_path, arguments, prepare):
    table = synthetic_table()
    (tmp_path / "ARatio.csv").write_bytes(table)
    if prepare:
        prepare(tmp_path)
    before = listing(tmp_path)
    process = run_command(installed_bin, "aratio-plot", "ARatio.csv", *arguments, cwd=tmp_path)
    assert process.returncode == 2
    assert b"the table being read" in process.stderr and b"Traceback" not in process.stderr
    assert (tmp_path / "ARatio.csv").read_bytes() == table
    assert listing(tmp_path) == before


def test_files_are_replaced_whole_and_a_link_in_the_way_is_replaced_not_followed(installed_bin, tmp_path):
    (tmp_path / "ARatio.csv").write_bytes(synthetic_table())
    (tmp_path / "victim.txt").write_text("keep me")
    (tmp_path / "victim2.txt").write_text("keep me too")
    os.symlink("victim.txt", tmp_path / "ARatio.png")
    os.symlink("victim2.txt", tmp_path / "s.csv")
    (tmp_path / "old.svg").write_text("an earlier picture")
    process = run_command(installed_bin, "aratio-plot", "--smooth", "40", "--csv", "s.csv", cwd=tmp_path)
    assert process.returncode == 0, process.stderr
    assert (tmp_path / "victim.txt").read_text() == "keep me" and (tmp_path / "victim2.txt").read_text() == "keep me too"
    assert not (tmp_path / "ARatio.png").is_symlink() and png_size(tmp_path / "ARatio.png") == (1000, 600)
    assert not (tmp_path / "s.csv").is_symlink() and (tmp_path / "s.csv").read_text().startswith("frequency(Hz),")
    # A failed write leaves the old file as it was and no temporary file behind.
    process = run_command(installed_bin, "aratio-plot", "-o", "missing/r.svg", cwd=tmp_path)
    assert process.returncode == 2
    assert b"cannot write missing/r.svg" in process.stderr and b"Traceback" not in process.stderr
    os.mkdir(tmp_path / "taken.svg")
    process = run_command(installed_bin, "aratio-plot", "-o", "taken.svg", cwd=tmp_path)
    assert process.returncode == 2 and b"cannot write taken.svg" in process.stderr
    assert listing(tmp_path) == ["ARatio.csv", "ARatio.png", "old.svg", "s.csv", "taken.svg", "victim.txt", "victim2.txt"]
    assert os.listdir(tmp_path / "taken.svg") == []


@pytest.mark.parametrize(
    "command, output, signature",
    [("aratio-plot", "out.png", b"\x89PNG\r\n"), ("aratio-stack", "out.csv", b"frequency(Hz),comp1_n,")],
)
def test_an_output_named_through_a_link_to_a_pipe_is_written_into_it(installed_bin, tmp_path, command, output, signature):
    # As /dev/stdout is: a link to something that cannot be replaced by renaming.
    (tmp_path / "ARatio.csv").write_bytes(synthetic_table())
    os.mkfifo(tmp_path / "pipe")
    (tmp_path / output).symlink_to("pipe")
    reader = subprocess.Popen(["cat", "pipe"], cwd=tmp_path, stdout=subprocess.PIPE)
    try:
        process = run_command(installed_bin, command, "ARatio.csv", "-o", output, cwd=tmp_path)
        received = reader.communicate(timeout=60)[0]
    finally:
        reader.kill()
        reader.wait()
    assert process.returncode == 0, process.stderr
    assert received.startswith(signature)
    assert os.readlink(tmp_path / output) == "pipe" and stat.S_ISFIFO(os.lstat(tmp_path / "pipe").st_mode)
    assert sorted(os.listdir(tmp_path)) == sorted(["ARatio.csv", "pipe", output])


def cut_after_rows(rows):
    data = synthetic_table(rows=257)
    return data[: len(HEADER) + rows * 50]


@pytest.mark.parametrize(
    "data, complaint",
    [
        # a run killed while writing: the header and some rows, every row ended
        (cut_after_rows(100), b"incomplete table: 100 data rows"),
        (cut_after_rows(256), b"incomplete table: 256 data rows"),
        (cut_after_rows(2), b"incomplete table: 2 data rows"),
        # cut inside a row
        (cut_after_rows(100)[:-20], b"incomplete table: 99 whole data rows, then line 101 stops"),
        (cut_after_rows(100)[:-1], b"incomplete table: 99 whole data rows, then line 101 stops"),
        # more rows than the longest transform gives
        (HEADER + synthetic_table(rows=16386, step=0.05)[len(HEADER) :], b"incomplete table: more than the 16385 data rows"),
    ],
    ids=["100 rows", "256 rows", "2 rows", "cut in a row", "row without LF", "16386 rows"],
)
def test_an_incomplete_table_is_refused_naming_its_rows(installed_bin, tmp_path, data, complaint):
    (tmp_path / "ARatio.csv").write_bytes(data)
    process = run_command(installed_bin, "aratio-plot", "--smooth", "40", "--csv", "s.csv", cwd=tmp_path)
    assert process.returncode == 2
    assert complaint in process.stderr and b"ARatio.csv" in process.stderr
    assert listing(tmp_path) == ["ARatio.csv"]


def test_a_table_with_LF_line_ends_reads_as_with_CR_LF(installed_bin, tmp_path):
    data = synthetic_table()
    (tmp_path / "ARatio.csv").write_bytes(data.replace(b"\r\n", b"\n"))
    process = run_command(installed_bin, "aratio-plot", "--smooth", "40", "--csv", "s.csv", cwd=tmp_path)
    assert process.returncode == 0, process.stderr
    assert png_size(tmp_path / "ARatio.png") == (1000, 600)
    lf, crlf = parse_table(data.replace(b"\r\n", b"\n")), parse_table(data)
    np.testing.assert_array_equal(lf.frequency, crlf.frequency)
    np.testing.assert_array_equal(lf.ratios, crlf.ratios)
    # One file keeps one line end: a CR LF row in an LF table is damage.
    mixed = data.replace(b"\r\n", b"\n", 10)
    (tmp_path / "ARatio.csv").write_bytes(mixed)
    process = run_command(installed_bin, "aratio-plot", cwd=tmp_path)
    assert process.returncode == 2 and b"line 11:" in process.stderr  # the header and 9 rows are LF


def memory_limit(limit):
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


@pytest.mark.parametrize(
    "size, limit, complaint",
    [
        # refused before any drawing, whatever memory there is
        ("20000x20000", 1 << 31, b"would need more than about 1 GB"),
        ("10001x10000", 1 << 31, b"would need more than about 1 GB"),
        # allowed, but more than this process may have
        ("10000x10000", 600 << 20, b"not enough memory"),
    ],
)
def test_a_picture_too_large_for_memory_is_a_message(installed_bin, tmp_path, size, limit, complaint):
    (tmp_path / "ARatio.csv").write_bytes(synthetic_table())
    process = run_command(installed_bin, "aratio-plot", "--size", size, cwd=tmp_path, preexec_fn=memory_limit(limit))
    assert process.returncode == 2
    assert complaint in process.stderr and b"Traceback" not in process.stderr
    assert listing(tmp_path) == ["ARatio.csv"]


def svg_texts(path):
    import re

    return re.findall(r"<text[^>]*>([^<]*)</text>", path.read_text())


def test_the_picture_reads_as_a_seismologist_reads_it(installed_bin, tmp_path):
    (tmp_path / "ARatio.csv").write_bytes(synthetic_table())
    # Text kept as text in the SVG, so that the labels can be read back.
    (tmp_path / "matplotlibrc").write_text("svg.fonttype: none\n")
    environment = dict(os.environ, MPLCONFIGDIR=str(tmp_path))
    process = run_command(
        installed_bin, "aratio-plot", "--names", "NS,EW,UD", "--fmin", "1", "--fmax", "60", "-o", "r.svg",
        cwd=tmp_path, env=environment,
    )  # fmt: skip
    assert process.returncode == 0, process.stderr
    texts = svg_texts(tmp_path / "r.svg")
    # Plain numbers on both axes (no 2x10^0), the legend in the given names.
    assert {"1", "2", "5", "10", "20", "50", "0.5"} <= set(texts)
    assert not any("\u00d7" in text or "^" in text for text in texts)
    assert {"NS", "EW", "UD"} <= set(texts) and "comp1" not in texts
    process = run_command(installed_bin, "aratio-plot", "--names", "NS,EW", "--fmin", "5", "--fmax", "2", cwd=tmp_path)
    assert process.returncode == 2 and b"three names" in process.stderr


def test_coincident_curves_stay_apart_to_the_eye_and_the_frequency_range_is_kept():
    table = parse_table(synthetic_table())
    same = RatioTable(table.frequency, np.column_stack([table.ratios[:, 0]] * 3), table.rebuilt)
    for smoothed in (None, smooth_table(same, 40.0)):
        axes = figure(same, smoothed=smoothed, bandwidth=40.0, fmin=2.0, fmax=50.0, names=("NS", "EW", "UD")).axes[0]
        styled = [line for line in axes.get_lines() if line.get_marker() not in (None, "None", "")]
        assert len(styled) == 3
        assert len({str(line.get_linestyle()) for line in styled}) >= 2
        assert len({line.get_marker() for line in styled}) == 3
        # Their markers stand at staggered rows (where rows are dense enough), so none hides another.
        rows = [set(line.get_markevery()) for line in styled]
        assert len(rows[0] & rows[1]) < len(rows[0]) / 2 and len(rows[1] & rows[2]) < len(rows[1]) / 2
        assert axes.get_xlim() == (2.0, 50.0)
        assert all(line.get_xdata().min() >= 2.0 and line.get_xdata().max() <= 50.0 for line in axes.get_lines())


def test_an_amplification_file_is_drawn_as_it_is_with_its_spectra_on_request(tmp_path):
    frequency = np.geomspace(0.5, 25.0, 60)
    spectrum1 = np.column_stack([1.0 / frequency] * 3)
    ratio = np.column_stack([1.0 + 3.0 / (1.0 + ((frequency - 5.0) / 1.0) ** 2)] * 3)
    ratio[10, 2] = np.nan
    path = tmp_path / "amplification.csv"
    path.write_bytes(amplification_text(frequency, spectrum1, spectrum1 * ratio, ratio))
    assert main([str(path), "-o", str(tmp_path / "a.png"), "--spectra"]) == 0
    assert (tmp_path / "a.png").read_bytes().startswith(b"\x89PNG")
    from aratio_tools.amplification_file import read_amplification

    drawing = amplification_figure(read_amplification(path), spectra=True)
    ratios, spectra = drawing.axes
    assert [line.get_label().split(":")[0] for line in ratios.get_lines()] == ["NS", "EW", "UD"]
    np.testing.assert_allclose(ratios.get_lines()[0].get_ydata(), ratio[:, 0], rtol=1e-5)
    assert np.isnan(ratios.get_lines()[2].get_ydata()[10])
    assert len(spectra.get_lines()) == 6 and ratios.get_yscale() == "log"
    # Smoothing an amplification again, or asking a ratio table for spectra, is refused.
    for arguments, complaint in (
        ([str(path), "--smooth", "40"], b"smoothed already"),
        ([str(tmp_path / "t.csv"), "--spectra"], b"holds no spectra"),
    ):
        (tmp_path / "t.csv").write_bytes(synthetic_table())
        process = run_tool("aratio-plot", *arguments, "-o", tmp_path / "b.png")
        assert process.returncode == 2 and complaint in process.stderr
        assert not (tmp_path / "b.png").exists()


def spiked_table(rows=513, step=0.25):
    """synthetic_table's resonance near 10 Hz with raw spikes of 500 on every component: a table
    of a record of 1/step seconds, 10/T = 10 step."""
    data = synthetic_table(rows=rows, step=step)
    table = parse_table(data)
    ratios = table.ratios.copy()
    ratios[[60, 200, 400], :] = 500.0
    return RatioTable(table.frequency, ratios, table.rebuilt)


def test_the_axes_span_the_resolved_band_and_follow_the_smoothed_curves():
    table = spiked_table()
    smoothed = smooth_table(table, 40.0)
    axes = figure(table, smoothed=smoothed, bandwidth=40.0).axes[0]
    # From ten cycles of the 4 s record (2.5 Hz), not the first bin (0.25 Hz), to Nyquist (128 Hz).
    assert axes.get_xlim() == pytest.approx((2.5, 128.0))
    # The spikes of 500 run off the axis; every smoothed value within the band stays on it.
    bottom, top = axes.get_ylim()
    inside = (smoothed[0] >= 2.5) & (smoothed[0] <= 128.0)
    assert top < 250.0  # the raw spikes would need 500
    assert bottom <= np.nanmin(smoothed[1][inside]) and np.nanmax(smoothed[1][inside]) <= top
    # --no-raw: the smoothed curves only; --ymin/--ymax as given; --fmin/--fmax replace the band.
    axes = figure(table, smoothed=smoothed, bandwidth=40.0, raw=False, ymin=0.2, ymax=20.0, fmin=1.0, fmax=40.0).axes[0]
    assert len(axes.get_lines()) == 3 and all(", raw" not in line.get_label() for line in axes.get_lines())
    assert axes.get_ylim() == pytest.approx((0.2, 20.0)) and axes.get_xlim() == pytest.approx((1.0, 40.0))
    # Raw curves alone: they are what is read, so the axis holds them.
    assert figure(table).axes[0].get_ylim()[1] >= 500.0


def test_a_peak_is_marked_where_the_engine_finds_one_and_a_flat_ratio_says_no_peak():
    from aratio_tools.engine import find_peak

    table = parse_table(synthetic_table())
    centres, values = smooth_table(table, 40.0)
    axes = figure(table, smoothed=(centres, values), bandwidth=40.0, raw=False, names=("NS", "EW", "UD")).axes[0]
    labels = [line.get_label() for line in axes.get_lines()]
    expected = find_peak(centres, values[:, 0], 5.0, 128.0)
    assert expected is not None and abs(expected[0] - 10.0) < 0.5
    assert labels[0] == f"NS: f0 = {expected[0]:.3g} Hz, A0 = {expected[1]:.3g}"
    assert labels[1].startswith("EW: f0 = ") and labels[2] == "UD: no peak"  # UD is flat at 0.5
    # A ring at each peak, none for the flat component.
    rings = [collection.get_offsets()[0].tolist() for collection in axes.collections]
    assert len(rings) == 2 and rings[0] == pytest.approx(list(expected))
    legend = [text.get_text() for text in axes.get_legend().get_texts()]
    assert legend == labels


def test_an_amplification_file_is_labelled_by_its_own_components(tmp_path):
    frequency = np.geomspace(0.1, 50.0, 200)
    bump = 1.0 + 3.0 / (1.0 + ((frequency - 2.0) / 0.4) ** 2)
    ratio = np.column_stack([bump, bump * 0.8, np.full_like(bump, 0.9)])
    ratio[frequency > 40.0] = np.nan  # beyond a record's Nyquist frequency
    path = tmp_path / "amplification.csv"
    path.write_bytes(amplification_text(frequency, np.ones_like(ratio), ratio, ratio, ("N30E", "N120E", "UD")))
    from aratio_tools.amplification_file import read_amplification

    axes = amplification_figure(read_amplification(path)).axes[0]
    labels = [line.get_label() for line in axes.get_lines()]
    assert labels[0].startswith("N30E: f0 = 2") and labels[1].startswith("N120E: f0 = 2") and labels[2] == "UD: no peak"
    # Where the ratio is defined; the batch's band (10/T, Nyquist) where it gives one.
    assert axes.get_xlim()[0] == pytest.approx(0.1) and axes.get_xlim()[1] == pytest.approx(frequency[frequency <= 40.0][-1])
    assert amplification_figure(read_amplification(path), band=(0.5, 20.0)).axes[0].get_xlim() == pytest.approx((0.5, 20.0))
    # --names replaces them, and the command draws them in the legend.
    renamed = amplification_figure(read_amplification(path), names=("R", "T", "Z")).axes[0]
    assert [line.get_label().split(":")[0] for line in renamed.get_lines()] == ["R", "T", "Z"]


@pytest.mark.parametrize("name", ["r.pdf", "r.svg"])
@pytest.mark.parametrize("source", ["table", "amplification"])
def test_pdf_and_svg_pictures_are_vector_drawings(tmp_path, name, source):
    if source == "table":
        (tmp_path / "in.csv").write_bytes(synthetic_table())
        arguments = ["--smooth", "40"]
    else:
        frequency = np.geomspace(0.5, 25.0, 60)
        ratio = np.column_stack([1.0 + 3.0 / (1.0 + ((frequency - 5.0) / 1.0) ** 2)] * 3)
        (tmp_path / "in.csv").write_bytes(amplification_text(frequency, np.ones_like(ratio), ratio, ratio))
        arguments = ["--spectra"]
    assert main([str(tmp_path / "in.csv"), "-o", str(tmp_path / name), *arguments]) == 0
    assert_vector(tmp_path / name)


def assert_vector(path):
    """The curves are drawn as paths: no raster image in the file."""
    data = path.read_bytes()
    if path.suffix == ".pdf":
        assert data.startswith(b"%PDF") and b"/Subtype /Image" not in data
        assert b" l\n" in data or b" c\n" in data or b"FlateDecode" in data
    else:
        assert data.count(b"<path") > 20 and b"<image" not in data
