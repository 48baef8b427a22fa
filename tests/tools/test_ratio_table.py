import math
import os

import numpy as np
import pytest

from aratio_tools.ratio_table import TableError, parse_table, read_table
from conftest import run_aratio, write_waveform

HEADER = b" frequency(Hz),comp1, comp2, comp3\r\n"


def table(*records):
    return HEADER + b"".join(record.encode() + b"\r\n" for record in records)


def test_every_special_field_reads_as_its_value():
    data = table(
        # frequency,       comp1,        comp2,        comp3,
        "  0.0000,  0.6447E+01,  0.6447-120,         NaN,",
        "250.0000,  0.1234E-99,  0.1798+309,   +Infinity,",
        "500.0000,  0.4941-323,  0.0000E+00,   -Infinity,",
        "750.0000,  0.1000E+01,  0.9999E+99,  0.1000E+01,",
        "********,  0.2000E+01,  0.1000-100,  0.3000E+01,",
        "********,  0.5000E+00,  0.5000E+00,  0.5000E+00,",
    )
    result = parse_table(data)

    assert len(result) == 6
    np.testing.assert_array_equal(result.frequency, [0.0, 250.0, 500.0, 750.0, 1000.0, 1250.0])
    np.testing.assert_array_equal(result.rebuilt, [False, False, False, False, True, True])
    expected = np.array(
        [
            [6.447, 0.6447e-120, math.nan],
            [0.1234e-99, 0.1798e309, math.inf],
            [0.4941e-323, 0.0, -math.inf],
            [1.0, 0.9999e99, 1.0],
            [2.0, 0.1e-100, 3.0],
            [0.5, 0.5, 0.5],
        ]
    )
    np.testing.assert_array_equal(result.ratios, expected)
    assert result.ratios[2, 0] > 0  # the smallest subnormal, not flushed to zero


def test_frequency_field_spellings():
    result = parse_table(
        table(
            "     NaN,  0.1000E+01,  0.1000E+01,  0.1000E+01,",
            "    +Inf,  0.1000E+01,  0.1000E+01,  0.1000E+01,",
            " -0.0000,  0.1000E+01,  0.1000E+01,  0.1000E+01,",
            "-12.3456,  0.1000E+01,  0.1000E+01,  0.1000E+01,",
            "    -Inf,  0.1000E+01,  0.1000E+01,  0.1000E+01,",
        )
    )
    assert math.isnan(result.frequency[0])
    assert result.frequency[1] == math.inf
    assert result.frequency[2] == 0.0 and math.copysign(1.0, result.frequency[2]) == -1.0
    assert result.frequency[3] == -12.3456
    assert result.frequency[4] == -math.inf
    assert not result.rebuilt.any()


@pytest.mark.parametrize(
    "data, line",
    [
        # what is wrong,                          the line the message names
        (b"frequency(Hz),comp1,comp2,comp3\r\n", 1),  # header without its blank
        (HEADER.replace(b"\r\n", b"\n"), 1),  # LF only
        (HEADER, 2),  # no data record
        (table("  0.0000,  0.1000E+01,  0.1000E+01,  0.1000E+01"), 2),  # trailing comma missing
        (table("  0.0000,  0.1000E+01,  0.1000E+01,  0.1000E+01,")[:-1], 2),  # CR without LF
        (
            table(
                "  0.0000,  0.1000E+01,  0.1000E+01,  0.1000E+01,",
                "  1.0000,  0.1000E+01;  0.1000E+01,  0.1000E+01,",
            ),
            3,
        ),
        (
            table(
                "  0.0000,  0.1000E+01,  0.1000E+01,  0.1000E+01,",
                "  1.0000,  0.1000E+01,  0.1x00E+01,  0.1000E+01,",
            ),
            3,
        ),
        (table("  0.00x0,  0.1000E+01,  0.1000E+01,  0.1000E+01,"), 2),
    ],
)
def test_damaged_tables_are_refused_naming_the_line(data, line):
    with pytest.raises(TableError, match=rf"\bline {line}\b"):
        parse_table(data)


def test_rebuilds_the_frequencies_that_the_tool_shows_as_asterisks(tmp_path, aratio_exe):
    # 4096 samples at 0.0001 s: rows every 1/0.4096 Hz up to 5000 Hz, from 1000 Hz as ********.
    rows = 4096
    times = np.arange(rows) * 0.0001
    rng = np.random.default_rng(7)
    write_waveform(tmp_path / "a.txt", times, rng.normal(size=(rows, 3)))
    write_waveform(tmp_path / "b.txt", times, rng.normal(size=(rows, 3)))
    process = run_aratio(aratio_exe, tmp_path, "a.txt", "b.txt")
    assert process.returncode == 0, process.stderr

    result = read_table(tmp_path / "ARatio.csv")

    assert len(result) == rows // 2 + 1
    dt = times[1] - times[0]
    dom = 6.283185307 / (rows * dt)
    exact = (np.arange(len(result)) * dom) / 6.283185307
    assert result.rebuilt.any() and not result.rebuilt[: 400].any()
    np.testing.assert_array_equal(result.rebuilt, exact >= 999.99995)
    np.testing.assert_allclose(result.frequency[result.rebuilt], exact[result.rebuilt], rtol=1e-7)
    np.testing.assert_allclose(result.frequency[~result.rebuilt], exact[~result.rebuilt], atol=0.00005)
    assert np.all(np.isfinite(result.ratios)) and np.all(result.ratios > 0)


def test_read_table_names_the_file(tmp_path):
    path = tmp_path / "broken.csv"
    path.write_bytes(b"not a table\r\n")
    with pytest.raises(TableError, match=r"broken\.csv: line 1"):
        read_table(path)
    with pytest.raises(OSError):
        read_table(os.path.join(tmp_path, "missing.csv"))
