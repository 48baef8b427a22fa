import struct

import numpy as np
import pytest

from aratio_tools.plotting import figure, main
from aratio_tools.ratio_table import parse_table
from aratio_tools.smoothing import konno_ohmachi
from conftest import run_tool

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
    smoothed = konno_ohmachi(table.frequency, table.ratios, 40.0)
    axes = figure(table, smoothed=smoothed, bandwidth=40.0, logarithmic=False, title="T").axes[0]
    lines = axes.get_lines()
    assert axes.get_xscale() == "linear" and axes.get_title() == "T"
    assert len(lines) == 6
    assert lines[0].get_xdata()[0] == 0.0
    raw, smooth = lines[0], lines[1]
    assert smooth.get_zorder() >= raw.get_zorder() and smooth.get_linewidth() > raw.get_linewidth()
    np.testing.assert_array_equal(smooth.get_ydata()[1:], smoothed[1:, 0])
    assert "b=40" in smooth.get_label()


def test_csv_holds_the_smoothed_values(table_path, tmp_path):
    output = tmp_path / "smoothed.csv"
    assert main([str(table_path), "--smooth", "40", "--csv", str(output), "-o", str(tmp_path / "p.png")]) == 0
    lines = output.read_text().splitlines()
    assert lines[0] == "frequency(Hz),comp1,comp2,comp3"
    values = np.loadtxt(output, delimiter=",", skiprows=1)
    table = parse_table(synthetic_table())
    np.testing.assert_allclose(values[:, 0], table.frequency)
    np.testing.assert_allclose(values[1:, 1:], konno_ohmachi(table.frequency, table.ratios, 40.0)[1:], rtol=1e-9)
    # The resonance survives the smoothing: the largest smoothed ratio stays near 10 Hz.
    assert abs(values[np.nanargmax(values[:, 1]), 0] - 10.0) <= 1.0


@pytest.mark.parametrize(
    "records",
    [
        # a sample interval of 0: row 1 at NaN Hz, every later row at +Inf Hz
        ["     NaN,  0.1500E+01,  0.1333E+01,  0.1000E+01,", "    +Inf,         NaN,  0.0000E+00,  0.1000E+01,"],
        # every ratio undefined or zero
        ["  0.0000,         NaN,  0.0000E+00,         NaN,", "  1.0000,         NaN,  0.0000E+00,   +Infinity,"],
    ],
)
def test_a_table_with_nothing_to_show_on_log_axes_still_gives_a_picture(tmp_path, records):
    path = tmp_path / "ARatio.csv"
    path.write_bytes(HEADER + b"".join(record.encode() + b"\r\n" for record in records))
    assert main([str(path), "--smooth", "40"]) == 0
    assert png_size(tmp_path / "ARatio.png") == (1000, 600)
    axes = figure(parse_table(path.read_bytes())).axes[0]
    assert any("no positive ratio" in text.get_text() for text in axes.texts)
