import math
import os

import numpy as np
import pytest

from aratio_tools.ratio_table import TableError, parse_table, peak_frequencies, read_table, fresh_table_values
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
        (table(" 1-2.0000,  0.1000E+01,  0.1000E+01,  0.1000E+01,"[1:]), 2),
        (table("  0.0000,  0.1000X+01,  0.1000E+01,  0.1000E+01,"), 2),
        (table("  0.0000,  0.1000E+0 ,  0.1000E+01,  0.1000E+01,"), 2),
        (table("  0.0000,  0.1000E+01,  1.1000E+01,  0.1000E+01,"), 2),
        (table("  0.0000,  0.1000E+01,  0.1000E+01,  NaN        ,"), 2),
        (table("    +Infinity,  0.1000E+01,  0.1000E+01,  0.1000E+01,"[5:]), 2),
        (table("   nan  ,  0.1000E+01,  0.1000E+01,  0.1000E+01,"), 2),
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


def test_every_field_decodes_to_the_double_a_correct_decimal_conversion_gives():
    # Random fields over the whole range the editing can produce, against Python's own
    # correctly rounded float() of the same text (the letter E put back where it was left out).
    rng = np.random.default_rng(13)
    rows = 5000
    exponents = rng.integers(-323, 310, size=rows)
    exponents[:200] = rng.integers(-30, 30, size=200)  # the common case near 1, densely
    exponent_fields = []
    for mantissa, exponent, negative in zip(rng.integers(0, 10000, size=rows), exponents, rng.random(rows) < 0.2):
        sign = "-" if negative else " "
        if abs(exponent) <= 99:
            exponent_text = f"E{exponent:+03d}"
        else:
            exponent_text = f"{exponent:+04d}"
        exponent_fields.append(f" {sign}0.{mantissa:04d}{exponent_text}")
    fixed_fields = []
    for value, negative in zip(rng.integers(0, 10_000_000, size=rows), rng.random(rows) < 0.3):
        text = f"{'-' if negative else ''}{value // 10000}.{value % 10000:04d}"
        fixed_fields.append(text.rjust(8) if len(text) <= 8 else "********")
    records = [f"{f},{e},{e},{e}," for f, e in zip(fixed_fields, exponent_fields)]

    result = parse_table(table(*records))

    expected_ratios = [float(field[:8] + ("E" + field[8:] if field[8] != "E" else field[8:])) for field in exponent_fields]
    np.testing.assert_array_equal(result.ratios[:, 0], expected_ratios)
    assert np.array_equal(np.signbit(result.ratios[:, 1]), [field[1] == "-" for field in exponent_fields])
    shown = [field != "********" for field in fixed_fields]
    expected_frequencies = [float(field) for field, ok in zip(fixed_fields, shown) if ok]
    np.testing.assert_array_equal(result.frequency[shown], expected_frequencies)
    assert np.array_equal(np.signbit(result.frequency[shown]), [f.strip().startswith("-") for f, ok in zip(fixed_fields, shown) if ok])


def largest_by_value(result):
    """The frequency of each column's largest value, straight from the converted table."""
    peaks = []
    for column in range(3):
        values = result.ratios[:, column]
        defined = np.flatnonzero(~np.isnan(values))
        peaks.append(None if len(defined) == 0 else result.frequency[defined[np.argmax(values[defined])]])
    return peaks


def test_peak_frequencies_are_those_of_the_largest_values():
    special = table(
        "  0.0000,  0.6447E+01,         NaN,         NaN,",
        "250.0000,  0.1234E-99,  0.0000E+00,         NaN,",
        "500.0000,  0.6447E+01,  0.0000E+00,         NaN,",
        "750.0000,  0.1000E+01,  0.9999-120,         NaN,",
        "********,  0.2000E+01,  0.1000-100,         NaN,",
        "********,  0.5000E+00,   +Infinity,         NaN,",
    )
    assert peak_frequencies(special) == [0.0, 1250.0, None] == largest_by_value(parse_table(special))

    rng = np.random.default_rng(17)
    for _ in range(20):
        rows = 300
        records = []
        for row in range(rows):
            frequency = f"{row * 4.1:8.4f}" if row * 4.1 < 999.99995 else "********"
            fields = []
            for _ in range(3):
                kind = rng.random()
                if kind < 0.1:
                    fields.append("         NaN")
                elif kind < 0.15:
                    fields.append("  0.0000E+00")
                elif kind < 0.17:
                    fields.append("   +Infinity")
                else:
                    exponent = int(rng.integers(-120, 120))
                    exponent_text = f"E{exponent:+03d}" if abs(exponent) <= 99 else f"{exponent:+04d}"
                    fields.append(f"  0.{int(rng.integers(1000, 10000))}{exponent_text}")
            records.append(f"{frequency},{fields[0]},{fields[1]},{fields[2]},")
        data = table(*records)
        assert peak_frequencies(data) == largest_by_value(parse_table(data))


def test_fresh_table_values_are_the_values_read_table_gives_or_none():
    rng = np.random.default_rng(19)
    rows = 3000
    records = []
    for row in range(rows):
        fields = []
        for _ in range(3):
            kind = rng.random()
            if kind < 0.05:
                fields.append(rng.choice(["         NaN", "   +Infinity", "   -Infinity", "  0.0000E+00", " -0.0000E+00"]))
            else:
                exponent = int(rng.integers(-18, 27))  # every power of ten a double holds exactly
                sign = "-" if rng.random() < 0.1 else " "
                fields.append(f" {sign}0.{int(rng.integers(0, 10000)):04d}E{exponent:+03d}")
        records.append(f"{row * 0.3052:8.4f},{fields[0]},{fields[1]},{fields[2]},")
    data = table(*records)
    expected = parse_table(data)
    frequency, ratios = fresh_table_values(data)
    np.testing.assert_array_equal(frequency, expected.frequency)
    np.testing.assert_array_equal(ratios, expected.ratios)
    assert np.array_equal(np.signbit(ratios), np.signbit(expected.ratios))
    # What it does not take apart, read_table reads.
    for odd in ("********,  0.1000E+01,  0.1000E+01,  0.1000E+01,", "  1.0000,  0.1000-100,  0.1000E+01,  0.1000E+01,"):
        assert fresh_table_values(table(records[0], odd)) is None
