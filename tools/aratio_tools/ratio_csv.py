"""Reading ARatio.csv exactly as aratio writes it.

The table is one header record and one 48-character data record per frequency, every
record ended by CR LF (or, once an editor or git has converted it, every record by LF):

     frequency(Hz),comp1, comp2, comp3
      0.0000,  0.3000E+01,  0.5000E+00,         NaN,
    1000.2441,  ...                                      (never: see below)
    ********,  0.6447-120,   +Infinity,   -Infinity,

Fields are fixed: the frequency in columns 1-8 (F8.4), the three moduli in columns 10-21,
23-34 and 36-47 (E12.4), a comma after each field, so every data record ends with a comma.
The editing has spellings a general CSV reader gets wrong:

    "  0.6447E+01"  ->  6.447
    "  0.6447-120"  ->  6.447e-121   (three-digit exponents drop the letter E)
    "         NaN"  ->  nan          (the ratio is undefined: spectrum No.1 is zero there)
    "   +Infinity"  ->  inf,  "    +Inf" in the frequency field
    "********"      ->  a frequency that does not fit 8 characters (1000 Hz and above);
                        rebuilt here from the row index and the step of the rows before.

A whole table has NF/2 + 1 data records, NF the transform length: a power of two from 4 to
32768. Any other count, or a last record without its line end, is a table cut short (a run
killed while writing it) and is refused rather than read as if whole.

Every row is parsed by numpy on whole columns; nothing loops over rows in Python.
"""

from __future__ import annotations

import dataclasses
import os
from typing import TYPE_CHECKING, Any

import numpy as np

from aratio_tools.arrays import Bytes, Floats, Mask

if TYPE_CHECKING:
    import numpy.typing as npt
    from numpy.typing import NDArray

HEADER = b" frequency(Hz),comp1, comp2, comp3"
RECORD_END = b"\r\n"
DATA_WIDTH = 48
RECORD_WIDTH = DATA_WIDTH + len(RECORD_END)
# The transform lengths the tool uses, and so the row counts of a whole table.
WHOLE_ROW_COUNTS = frozenset((1 << exponent) // 2 + 1 for exponent in range(2, 16))
# Start columns (0-based) of the three E12.4 fields; the F8.4 field starts at 0.
_RATIO_STARTS = (9, 22, 35)
_FIELD_WIDTH = 13  # a ratio field and its comma
_COMMA_COLUMNS = (8, 21, 34, 47)


class TableError(ValueError):
    """The file is not a table as aratio writes it; the message names the line."""


@dataclasses.dataclass(frozen=True)
class RatioTable:
    """The rows of one ratio table.

    frequency: Hz per row (row 0 is 0 Hz); fields shown as asterisks are rebuilt.
    ratios:    shape (rows, 3), the moduli of components 1 to 3, NaN where undefined.
    rebuilt:   True for the rows whose frequency was rebuilt rather than read.
    """

    frequency: Floats
    ratios: Floats
    rebuilt: Mask

    def __len__(self) -> int:
        return len(self.frequency)


def read_table(path: str | os.PathLike[str]) -> RatioTable:
    with open(path, "rb") as stream:
        data = stream.read()
    try:
        return parse_table(data)
    except TableError as error:
        raise TableError(f"{os.fspath(path)}: {error}") from None


def _body(data: bytes) -> tuple[Bytes, bytes]:
    """The bytes after the header, and the line end that the header sets for every record."""
    if data[: len(HEADER)] == HEADER and data[len(HEADER) : len(HEADER) + 2] == RECORD_END:
        end = RECORD_END
    elif data[: len(HEADER)] == HEADER and data[len(HEADER) : len(HEADER) + 1] == b"\n":
        end = b"\n"
    else:
        raise TableError(f"line 1: expected the header {HEADER.decode()!r} ended by CR LF or LF")
    body = np.frombuffer(data, dtype=np.uint8, offset=len(HEADER) + len(end))
    if len(body) == 0:
        raise TableError("line 2: the table has no data record")
    return body, end


def _whole_records(data: bytes) -> tuple[Bytes, bytes, int, int, int]:
    """The records after the header, their line end, the width and number of records, and
    where the first begins; TableError unless they are a whole table's records."""
    body, end = _body(data)
    width = DATA_WIDTH + len(end)
    rows = len(body) // width
    if len(body) % width or rows not in WHOLE_ROW_COUNTS:
        raise _frame_fault(body, end)
    return body, end, width, rows, len(data) - len(body)


def _records(data: bytes) -> Bytes:
    """The data records as rows of bytes, after checking the header, every record's frame and
    that no record is missing."""
    body, end, width, rows, first = _whole_records(data)
    commas = _gather(data, first + _COMMA_COLUMNS[0], "u1", rows, width, fields=3)
    if not (np.all(commas == ord(",")) and _records_end_well(data, first, rows, end)):
        raise _frame_fault(body, end)
    return body.reshape(rows, width)


def _gather(
    data: bytes, start: int, dtype: str, rows: int, width: int, fields: int = 1, step: int = _FIELD_WIDTH
) -> npt.NDArray[Any]:
    """The word of DTYPE at offset START of every record, and of the next FIELDS - 1 words
    STEP characters apart (one per ratio field by default), gathered into one array of
    shape (FIELDS, rows).

    A word holds several characters: arithmetic on whole words takes a field apart in a few
    numpy operations, where its characters one by one would cost one each.
    """
    words: npt.NDArray[Any] = np.ndarray((fields, rows), dtype=dtype, buffer=data, offset=start, strides=(step, width))
    return np.array(words, order="C")


def _records_end_well(data: bytes, first: int, rows: int, end: bytes) -> bool:
    """Whether every record ends in its last comma and the line end: one word per record."""
    width = DATA_WIDTH + len(end)
    tail = b"," + end
    ends = _gather(data, first + width - 4, "<u4", rows, width)
    unused = 8 * (4 - len(tail))  # the low bytes of the word, the last digits of the last field
    return bool(np.all((ends >> np.uint32(unused)) == np.uint32(int.from_bytes(tail, "little"))))


def _frame_fault(body: Bytes, end: bytes) -> TableError:
    """The error naming the first record whose frame is damaged, or else the table cut short."""
    end_name = "CR LF" if end == RECORD_END else "LF, as the header"
    width = DATA_WIDTH + len(end)
    rows = len(body) // width
    complete = body[: rows * width].reshape(rows, width)
    bad = ~np.all(complete[:, list(_COMMA_COLUMNS)] == ord(","), axis=1)
    bad |= ~np.all(complete[:, DATA_WIDTH:] == np.frombuffer(end, np.uint8), axis=1)
    if bad.any():
        first = int(np.argmax(bad))
        return TableError(
            f"line {first + 2}: expected a record of {DATA_WIDTH} characters "
            f"(four fields, each followed by a comma) ended by {end_name}"
        )
    if len(body) % width:
        # What is left after the whole records: damage when a line end follows within it,
        # else the file stops inside its last record.
        rest = body[rows * width :].tobytes()
        if b"\n" in rest:
            return TableError(
                f"line {rows + 2}: expected a record of {DATA_WIDTH} characters "
                f"(four fields, each followed by a comma) ended by {end_name}"
            )
        return TableError(f"incomplete table: {rows} whole data rows, then line {rows + 2} stops without its line end")
    return TableError(
        f"incomplete table: {rows} data rows, where a whole table has NF/2 + 1 "
        "(NF a power of two from 4 to 32768: 3, 5, 9, ..., 16385)"
    )


def peak_frequencies(data: bytes) -> list[float | None]:
    """The frequency of the largest ratio of each component (None where every ratio is NaN).

    The same rows as the largest values of read_table, found without converting every field:
    a batch reads a whole table per pair only for these three numbers, which would cost a good
    part of the tool's own run. A positive E12.4 value 0.dddd x 10^X orders as the integer
    X * 10000 + dddd; +Infinity is above all, zero and negative values below, NaN takes no part.
    Only the records' frame is checked: this is for tables that aratio has just written.
    """
    complete = _records(data)
    peaks: list[float | None] = []
    for start in _RATIO_STARTS:
        fields = complete[:, start : start + 12]

        def digit(column: int) -> NDArray[np.int32]:
            return fields[:, column].astype(np.int32) - ord("0")

        mantissa = digit(4) * 1000 + digit(5) * 100 + digit(6) * 10 + digit(7)
        lettered = fields[:, 8] == ord("E")
        last_two = digit(10) * 10 + digit(11)
        magnitude = np.where(lettered, last_two, digit(9) * 100 + last_two)
        negative_exponent = np.where(lettered, fields[:, 9], fields[:, 8]) == ord("-")
        key = np.where(negative_exponent, -magnitude, magnitude) * 10000 + mantissa
        finite = fields[:, 3] == ord(".")
        key = np.where(finite & (mantissa > 0) & (fields[:, 1] != ord("-")), key, _BELOW_ALL)
        key[fields[:, 3] == ord("+")] = _ABOVE_ALL  # "   +Infinity"
        key[~finite & (fields[:, -1] == ord("N"))] = _UNDEFINED  # "         NaN"
        row = int(np.argmax(key))
        peaks.append(None if key[row] == _UNDEFINED else _frequency_of_row(complete, row))
    return peaks


def fresh_table_values(data: bytes) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]] | None:
    """(frequency, ratios) as read_table gives them, for a table that aratio has just written.

    The batch reads a whole table per pair; converting 65000 fields from text would cost a
    good part of the tool's own run. Here every field is taken apart as integers instead:
    0.dddd x 10^X is the whole number dddd scaled by 10^(X-4), one multiplication or division
    by an exact power of ten, rounded once, which is the double that reading the text gives.
    None where a field is not such a number, a NaN or an infinity (a frequency of asterisks,
    a power beyond 10^22, a damaged field): read_table then reads it, or names the damage.
    A damaged frame is refused here as read_table refuses it. The ratios come column by
    column in memory (the transpose of an array of the three components).
    """
    body, end, width, rows, first = _whole_records(data)
    # Of each ratio field: the comma before it and its first 4 characters, ",  0." or ", -0."
    # for a number (the high 5 bytes of the word from 4 columns before the field); its digits
    # "dddd"; its exponent "E+dd".
    heads = _gather(data, first + _RATIO_STARTS[0] - 4, "<u8", rows, width, fields=3) & _HEAD_MASK
    positive = heads == _POSITIVE_HEAD
    every_positive = bool(positive.all())
    commas = every_positive or bool(np.all((heads & _COMMA_MASK) == _COMMA))
    if not (commas and _records_end_well(data, first, rows, end)):
        raise _frame_fault(body, end)

    frequency = _fresh_frequencies(_gather(data, first, "<u4", rows, width, fields=2, step=4))
    if frequency is None:
        return None

    digits = _gather(data, first + _RATIO_STARTS[0] + 4, "<u4", rows, width, fields=3)
    exponents = _gather(data, first + _RATIO_STARTS[0] + 8, "<u4", rows, width, fields=3)
    # Four digits; "E", a sign and two digits.
    well_formed = _as_characters(digits, _DIGITS_MASK, _DIGITS, _DIGITS_CARRY, _DIGITS_MASK, _DIGITS)
    well_formed &= _as_characters(exponents, _EXPONENT_MASK, _EXPONENT, _EXPONENT_CARRY, _EXPONENT_CARRY_MASK, _EXPONENT_CARRIED)
    values = _four_digits(digits & np.uint32(0x0F0F0F0F)).astype(np.float64)
    # The exponent's sign (the 4 bit: clear in "+", set in "-") and digits, one multiplication
    # bringing sign * 100 + tens * 10 + units into the top byte: the code of the scaling.
    codes = (((exponents & np.uint32(0x0F0F0400)) * np.uint32(25 << 16 | 10 << 8 | 1)) >> np.uint32(24)).astype(np.intp)
    # Of multiplier and divisor one is 1, an exact step: the other rounds once. (Every code is
    # within the tables, which "wrap" then need not check.)
    values *= _MULTIPLIERS.take(codes, mode="wrap")
    values /= _DIVISORS.take(codes, mode="wrap")
    if every_positive:
        if not well_formed.all() or np.isnan(values).any():
            return None
        return frequency, values.T

    negative = heads == _NEGATIVE_HEAD
    number = (positive | negative) & well_formed
    infinity = (digits == _INFI) & (exponents == _NITY)
    nan = (heads == _BLANK_HEAD) & (digits == _BLANKS) & (exponents == _NAN)
    plus = infinity & (heads == _PLUS_HEAD)
    minus = infinity & (heads == _MINUS_HEAD)
    if not np.all(number | nan | plus | minus) or np.any(number & np.isnan(values)):
        return None
    np.negative(values, out=values, where=negative)
    values[nan] = np.nan
    values[plus] = np.inf
    values[minus] = -np.inf
    return frequency, values.T


def _fresh_frequencies(words: npt.NDArray[np.uint32]) -> Floats | None:
    """The F8.4 frequency fields "ddd.dddd" (blanks before the digits) as numbers, from their
    words "ddd." and "dddd"; None where one is not such a field."""
    zeros = words | _FREQUENCY_BLANKS  # blanks made zeros
    if not _as_characters(zeros, _FIXED_MASK, _FIXED, _FIXED_CARRY, _FIXED_MASK, _FIXED).all():
        return None
    # What was made a zero is a blank (not one of !"#$%&'() before), and before every digit.
    head = words[0]
    digit = head & _FREQUENCY_BLANKS[0]  # 0x10 in the bytes of digits, 0 in those of blanks
    blank = digit ^ _FREQUENCY_BLANKS[0]
    if np.any((((head & np.uint32(0x0F0F0F)) + np.uint32(0x0F0F0F)) & blank) | ((digit << np.uint32(8)) & blank)):
        return None
    # "ddd." with its point cleared reads as 10 times the whole Hz.
    whole_and_fraction = _four_digits(zeros & _FIXED_DIGITS)
    whole: npt.NDArray[np.uint32] = whole_and_fraction[0] * np.uint32(1000) + whole_and_fraction[1]
    return whole / 10000.0


def _as_characters(
    words: npt.NDArray[np.uint32], mask: Any, expected: Any, carry: Any, carry_mask: Any, carried: Any
) -> Mask:
    """Whether the characters of the words are those expected: the bits of MASK as EXPECTED
    has them, and once CARRY is added those of CARRY_MASK as CARRIED has them.

    A digit is a high half 3 that adding 6 leaves 3 (0x30 to 0x39): the carry shows a low half
    above 9. The carry from a byte into the next comes only from bytes that the mask refuses.
    """
    result: Mask = ((words & mask) == expected) & (((words + carry) & carry_mask) == carried)
    return result


def _four_digits(values: npt.NDArray[np.uint32]) -> npt.NDArray[np.uint32]:
    """The number written by four digits, from the word of their values (first digit lowest):
    pairs of digits, then the pair of pairs, are combined by one multiplication each."""
    pairs = ((values * np.uint32(10 << 8 | 1)) >> np.uint32(8)) & np.uint32(0x00FF00FF)
    number: npt.NDArray[np.uint32] = (pairs * np.uint32(100 << 16 | 1)) >> np.uint32(16)
    return number


def _word(characters: bytes, dtype: type[np.unsignedinteger[Any]]) -> Any:
    """The little-endian word of the characters, as the words of the fields are gathered."""
    return dtype(int.from_bytes(characters, "little"))


# The heads of the ratio fields: the comma before the field, then its first 4 characters.
_HEAD_MASK = np.uint64(0xFFFFFFFF_FF000000)
_COMMA_MASK, _COMMA = np.uint64(0xFF000000), _word(b"\0\0\0,", np.uint64)
_POSITIVE_HEAD = _word(b"\0\0\0,  0.", np.uint64)
_NEGATIVE_HEAD = _word(b"\0\0\0, -0.", np.uint64)
_BLANK_HEAD = _word(b"\0\0\0,    ", np.uint64)
_PLUS_HEAD = _word(b"\0\0\0,   +", np.uint64)
_MINUS_HEAD = _word(b"\0\0\0,   -", np.uint64)
# The other words of the fields that are no number.
_BLANKS, _NAN = _word(b"    ", np.uint32), _word(b" NaN", np.uint32)
_INFI, _NITY = _word(b"Infi", np.uint32), _word(b"nity", np.uint32)
_DIGITS_MASK, _DIGITS, _DIGITS_CARRY = np.uint32(0xF0F0F0F0), _word(b"0000", np.uint32), np.uint32(0x06060606)
# "E", the sign 0x2B or 0x2D (of 0x29 to 0x2F those whose 2 and 4 bits differ: adding 2 sets
# the 4 bit and leaves the high half), two digits.
_EXPONENT_MASK, _EXPONENT = np.uint32(0xF0F0F9FF), _word(b"E)00", np.uint32)
_EXPONENT_CARRY, _EXPONENT_CARRY_MASK, _EXPONENT_CARRIED = np.uint32(0x06060200), np.uint32(0xF0F0F400), np.uint32(0x30302400)
# The words "ddd." and "dddd" of the frequency field, as a column of two (one row per word).
_FREQUENCY_BLANKS = np.array([[0x101010], [0]], dtype=np.uint32)
_FIXED_MASK = np.array([[0xFFF0F0F0], [0xF0F0F0F0]], dtype=np.uint32)
_FIXED = np.array([[_word(b"000.", np.uint32)], [_word(b"0000", np.uint32)]], dtype=np.uint32)
_FIXED_CARRY = np.array([[0x00060606], [0x06060606]], dtype=np.uint32)
_FIXED_DIGITS = np.array([[0x000F0F0F], [0x0F0F0F0F]], dtype=np.uint32)


def _scalings() -> tuple[Floats, Floats]:
    """For each code sign * 100 + exponent digits: the multiplier and the divisor scaling
    0.dddd x 10^X from the whole number dddd, 10^(X-4) the one that is not 1; NaN for no
    code, or a power of ten beyond the exact ones."""
    multipliers, divisors = np.full(256, np.nan), np.full(256, np.nan)
    for code in range(200):
        power = (code if code < 100 else 100 - code) - 4
        if abs(power) < len(_POWERS_OF_TEN):
            multipliers[code] = _POWERS_OF_TEN[max(power, 0)]
            divisors[code] = _POWERS_OF_TEN[max(-power, 0)]
    return multipliers, divisors


# The powers of ten that doubles hold exactly, each read from its decimal text.
_POWERS_OF_TEN = np.array([float(f"1e{power}") for power in range(23)])
_MULTIPLIERS, _DIVISORS = _scalings()


# Outside the keys of finite values, which lie within +-(999 * 10000 + 9999).
_ABOVE_ALL = 1 << 28
_BELOW_ALL = -(1 << 28)
_UNDEFINED = -(1 << 29)


def _frequency_of_row(complete: Bytes, row: int) -> float:
    if complete[row, 0] != ord("*"):
        return _frequency_field(complete, row)
    # Rebuilt as read_table does: from the last frequency shown before the asterisks.
    asterisks = np.all(complete[: row + 1, 0:8] == ord("*"), axis=1)
    first_hidden = int(np.argmax(asterisks))
    for shown in range(first_hidden - 1, 0, -1):
        value = _frequency_field(complete, shown)
        if np.isfinite(value):
            return row * (value / shown)
    return float("nan")


def _frequency_field(complete: Bytes, row: int) -> float:
    try:
        return float(complete[row, 0:8].tobytes())
    except ValueError:
        raise TableError(f"line {row + 2}, column 1: not a frequency") from None


def parse_table(data: bytes) -> RatioTable:
    complete = _records(data)
    rows = len(complete)
    frequency_fields = np.ascontiguousarray(complete[:, 0:8])
    asterisks = np.all(frequency_fields == ord("*"), axis=1)
    _check_layout(frequency_fields, _fixed_layout_ok(frequency_fields) | asterisks, 0)
    frequency = _to_float(np.where(asterisks[:, None], np.frombuffer(b"     NaN", np.uint8), frequency_fields), rows, 0)
    ratios = np.column_stack(
        [_exponent_fields(complete[:, start : start + 12], rows, start) for start in _RATIO_STARTS]
    )
    if asterisks.any():
        frequency = _rebuild_frequencies(frequency, asterisks)
    return RatioTable(frequency=frequency, ratios=ratios, rebuilt=asterisks)


def _digits(columns: Bytes) -> Mask:
    digits: Mask = np.all((columns >= ord("0")) & (columns <= ord("9")), axis=1)
    return digits


def _one_of(columns: Bytes, characters: bytes) -> Mask:
    result: Mask = columns == characters[0]
    for character in characters[1:]:
        result |= columns == character
    return result


def _words(fields: Bytes, words: tuple[bytes, ...]) -> Mask:
    """Rows holding one of the words, right-justified (only NaN and infinities are words)."""
    result = np.zeros(len(fields), dtype=bool)
    last = fields[:, -1]
    candidates = (last < ord("0")) | (last > ord("9"))  # nearly every field ends in a digit
    if candidates.any():
        text = np.ascontiguousarray(fields[candidates]).view(f"S{fields.shape[1]}").reshape(-1)
        matched = np.zeros(len(text), dtype=bool)
        for word in words:
            matched |= text == word.rjust(fields.shape[1])
        result[candidates] = matched
    return result


def _fixed_layout_ok(fields: Bytes) -> Mask:
    # "ddd.dddd" right-justified with an optional minus; the conversion checks the digits
    # before the point, the layout the point and the four after it.
    head = fields[:, :3]
    numeric: Mask = (
        (fields[:, 3] == ord("."))
        & _digits(fields[:, 4:8])
        & np.all(((head >= ord("0")) & (head <= ord("9"))) | (head == ord(" ")) | (head == ord("-")), axis=1)
    )
    return numeric | _words(fields, (b"NaN", b"+Inf", b"-Inf"))


def _exponent_fields(fields: Bytes, rows: int, column: int) -> Floats:
    """E12.4 fields as doubles, putting back the letter E that three-digit exponents leave out."""
    # A finite field is a blank, a blank or a minus, "0." and 4 digits, then a 4-character
    # exponent "E+dd" or "+ddd"; NaN and the infinities are right-justified words.
    finite = (
        (fields[:, 0] == ord(" "))
        & _one_of(fields[:, 1], b" -")
        & (fields[:, 2] == ord("0"))
        & (fields[:, 3] == ord("."))
        & _digits(fields[:, 4:8])
    )
    lettered = (fields[:, 8] == ord("E")) & _one_of(fields[:, 9], b"+-") & _digits(fields[:, 10:12])
    letterless = _one_of(fields[:, 8], b"+-") & _digits(fields[:, 9:12])
    _check_layout(fields, (finite & (lettered | letterless)) | _words(fields, (b"NaN", b"+Infinity", b"-Infinity")), column)

    widened = np.full((rows, 13), ord(" "), dtype=np.uint8)
    widened[:, :12] = fields
    letterless &= finite
    widened[letterless, 8] = ord("E")
    widened[letterless, 9:13] = fields[letterless, 8:12]
    return _to_float(widened, rows, column)


def _check_layout(fields: Bytes, ok: Mask, column: int) -> None:
    if not ok.all():
        row = int(np.argmax(~ok))
        field = fields[row].tobytes().decode("ascii", errors="replace").strip()
        raise TableError(f"line {row + 2}, column {column + 1}: {field!r} is not a field as aratio writes it")


def _to_float(fields: Bytes, rows: int, column: int) -> Floats:
    text = np.ascontiguousarray(fields).view(f"S{fields.shape[1]}").reshape(rows)
    try:
        return text.astype(np.float64)
    except ValueError:
        # Find the offending row for the message; only reached for a damaged file.
        for row, field in enumerate(text):
            try:
                float(field)
            except ValueError:
                raise TableError(
                    f"line {row + 2}, column {column + 1}: {field.decode(errors='replace').strip()!r} is not a number"
                ) from None
        raise


def _rebuild_frequencies(frequency: Floats, asterisks: Mask) -> Floats:
    """Rows are equally spaced from 0 Hz: row i lies at i times the step.

    The step is taken from the last frequency shown before the asterisks, divided by its row
    index; the 4 decimals shown there then give the step to better than 1e-4 / index Hz.
    """
    rebuilt = frequency.copy()
    index = np.arange(len(frequency), dtype=np.float64)
    shown = ~asterisks & np.isfinite(frequency) & (index > 0)
    first_hidden = int(np.argmax(asterisks))
    before = np.flatnonzero(shown[:first_hidden])
    if len(before) == 0:
        return rebuilt  # no step to go by: the rows stay unknown (NaN)
    last = before[-1]
    step = frequency[last] / index[last]
    rebuilt[asterisks] = index[asterisks] * step
    return rebuilt
