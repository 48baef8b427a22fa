import math
import os

import numpy as np
import pytest

from aratio_tools.ratio_csv import WHOLE_ROW_COUNTS, TableError, fresh_table_values, parse_table, peak_frequencies, read_table
from conftest import run_aratio, write_waveform

HEADER = b" frequency(Hz),comp1, comp2, comp3\r\n"


FILLER = "********,         NaN,         NaN,         NaN,"


def table(*records):
    """A table of the records, filled up to the next whole row count with rows of no value."""
    whole = min(count for count in WHOLE_ROW_COUNTS if count >= len(records))
    records = records + (FILLER,) * (whole - len(records))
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

    assert len(result) == 9  # the 6 rows and 3 of the filler
    np.testing.assert_array_equal(result.frequency, np.arange(9) * 250.0)
    np.testing.assert_array_equal(result.rebuilt, [False, False, False, False] + [True] * 5)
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
    np.testing.assert_array_equal(result.ratios[:6], expected)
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
        (HEADER.replace(b"\r\n", b"\r\r\n"), 1),  # neither CR LF nor LF
        (HEADER, 2),  # no data record
        (HEADER.replace(b"\r\n", b"\n") + table("  0.0000,  0.1000E+01,  0.1000E+01,  0.1000E+01,")[len(HEADER):], 2),
        (table("  0.0000,  0.1000E+01,  0.1000E+01,  0.1000E+01"), 2),  # trailing comma missing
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
    rows = 4097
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
    expected_signs = [f.strip().startswith("-") for f, ok in zip(fixed_fields, shown) if ok]
    assert np.array_equal(np.signbit(result.frequency[shown]), expected_signs)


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
        rows = 257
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


def fresh_values_as_read(data):
    """fresh_table_values(data), after checking it against parse_table: the same values bit
    for bit (or None), the same error for a damaged frame, None or that error for a damaged field."""
    try:
        expected = parse_table(data)
    except TableError as error:
        if ", column " in str(error):  # a field parse_table refuses: the frame is whole
            assert fresh_table_values(data) is None
        else:
            with pytest.raises(TableError) as refused:
                fresh_table_values(data)
            assert str(refused.value) == str(error)
        return None
    values = fresh_table_values(data)
    if values is not None:
        frequency, ratios = values
        assert ratios.shape == expected.ratios.shape
        for got, wanted in ((frequency, expected.frequency), (ratios, expected.ratios)):
            assert np.array_equal(got, wanted, equal_nan=True)
            assert np.array_equal(np.signbit(got), np.signbit(wanted))
    return values


ONE = "  0.1000E+01"


@pytest.mark.parametrize(
    "fields, taken_apart",
    [
        # frequency, comp1 .. comp3                                   read here, else by parse_table
        (("  0.0000", "  0.6447E+01", " -0.6447E+01", "  0.0000E+00"), True),
        (("999.9999", " -0.0000E+00", "  0.9999E-09", " -0.1000E+05"), True),
        (("  1.2500", "         NaN", "   +Infinity", "   -Infinity"), True),
        (("012.5000", ONE, ONE, ONE), True),  # a zero before the digits
        (("   .5000", ONE, ONE, ONE), True),  # no digit before the point reads as 0
        (("  1.0000", "  0.9999E+26", "  0.1000E+26", "  0.1234E-18"), True),  # 10^22 and 10^-22 times dddd
        (("  1.0000", "  0.1000E+27", ONE, ONE), False),  # 10^23: no exact power of ten
        (("  1.0000", ONE, "  0.9999E-19", ONE), False),
        (("  1.0000", ONE, ONE, "  0.1000E+31"), False),  # 1e30 and 1e-30
        (("  1.0000", ONE, ONE, "  0.1000E-29"), False),
        (("  1.0000", ONE, "  0.6447-120", ONE), False),  # three-digit exponents
        (("  1.0000", "  0.1798+309", ONE, ONE), False),
        (("********", ONE, ONE, ONE), False),  # rebuilt frequencies
        (("     NaN", ONE, ONE, ONE), False),
        (("    +Inf", ONE, ONE, ONE), False),
        ((" -1.0000", ONE, ONE, ONE), False),
        # damaged fields: parse_table names them
        (("1 2.0000", ONE, ONE, ONE), False),
        ((" 1 .0000", ONE, ONE, ONE), False),
        (("  1.00x0", ONE, ONE, ONE), False),
        ((" (1.0000", ONE, ONE, ONE), False),
        (("  1.0000", "  0.1:00E+01", ONE, ONE), False),
        (("  1.0000", ONE, "  0.1000E/01", ONE), False),
        (("  1.0000", ONE, "  0.1000E)01", ONE), False),
        (("  1.0000", ONE, ONE, " +0.1000E+01"), False),
        (("  1.0000", ONE, ONE, "  1.1000E+01"), False),
        (("  1.0000", ONE, ONE, "   +Infinitx"), False),
        (("  1.0000", ONE, ONE, "        +NaN"), False),
    ],
)
def test_fresh_table_values_are_those_of_parse_table_or_none(fields, taken_apart):
    record = ",".join(fields) + ","
    first, last = f"  0.0000,{ONE},{ONE},{ONE},", f"  2.0000,{ONE},{ONE},{ONE},"
    for data in (table(first, record, last), table(record, first, last).replace(b"\r\n", b"\n")):
        assert (fresh_values_as_read(data) is not None) == taken_apart


def test_fresh_table_values_of_a_whole_table_of_every_kind_of_field():
    rng = np.random.default_rng(19)
    rows = 16385
    mantissas = rng.integers(0, 10000, size=(rows, 3))
    exponents = rng.integers(-18, 27, size=(rows, 3))  # 0.dddd x 10^X within 10^-22 and 10^22 times dddd
    signs = np.where(rng.random((rows, 3)) < 0.1, "-", " ")
    fields = np.char.add(np.char.add(np.char.add(" ", signs), "0."), np.char.zfill(mantissas.astype(str), 4))
    fields = np.char.add(np.char.add(fields, "E"), [[f"{exponent:+03d}" for exponent in row] for row in exponents])
    special = rng.random((rows, 3)) < 0.02
    fields[special] = rng.choice(["         NaN", "   +Infinity", "   -Infinity"], size=int(special.sum()))
    records = [f"{row * 0.061:8.4f},{a},{b},{c}," for row, (a, b, c) in enumerate(fields)]
    assert fresh_values_as_read(table(*records)) is not None
    assert fresh_values_as_read(table(*[record.replace("E+26", "E+27") for record in records])) is None


def test_fresh_table_values_checks_every_character():
    # Every character of a record replaced by each of a set of others: the values parse_table
    # gives, its error for a damaged frame, or (where a field is damaged) None or that error.
    record = "  1.2500,  0.6447E+01, -0.1234E-03,         NaN,"
    data = table("  0.0000,  0.1000E+01,   +Infinity,   -Infinity,", record, "  2.5000,  0.1000E+01,  0.2000E-01,  0.3000E+01,")
    assert fresh_values_as_read(data) is not None
    taken_apart = 0
    for column in range(len(record) + 2):
        at = len(HEADER) + (len(record) + 2) + column
        for other in " -+.,0159E)/:*NaInfty\r\n":
            taken_apart += fresh_values_as_read(data[:at] + other.encode() + data[at + 1 :]) is not None
    assert taken_apart > 50  # the digits made other digits, the signs swapped, ...
