"""Reading ARatio.csv exactly as aratio writes it.

The table is one header record and one 48-character data record per frequency, every
record ended by CR LF:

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

Every row is parsed by numpy on whole columns; nothing loops over rows in Python.
"""

from __future__ import annotations

import dataclasses
import os

import numpy as np
import numpy.typing as npt

HEADER = b" frequency(Hz),comp1, comp2, comp3"
RECORD_END = b"\r\n"
DATA_WIDTH = 48
RECORD_WIDTH = DATA_WIDTH + len(RECORD_END)
# Start columns (0-based) of the three E12.4 fields; the F8.4 field starts at 0.
_RATIO_STARTS = (9, 22, 35)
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

    frequency: np.ndarray
    ratios: np.ndarray
    rebuilt: np.ndarray

    def __len__(self) -> int:
        return len(self.frequency)


def read_table(path: str | os.PathLike) -> RatioTable:
    with open(path, "rb") as stream:
        data = stream.read()
    try:
        return parse_table(data)
    except TableError as error:
        raise TableError(f"{os.fspath(path)}: {error}") from None


def _records(data: bytes) -> np.ndarray:
    """The data records as rows of bytes, after checking the header and every record's frame."""
    header_end = len(HEADER) + len(RECORD_END)
    if data[:header_end] != HEADER + RECORD_END:
        raise TableError(f"line 1: expected the header {HEADER.decode()!r} ended by CR LF")
    body = np.frombuffer(data, dtype=np.uint8, offset=header_end)
    if len(body) == 0:
        raise TableError("line 2: the table has no data record")
    rows = len(body) // RECORD_WIDTH
    complete = body[: rows * RECORD_WIDTH].reshape(rows, RECORD_WIDTH)
    bad = ~np.all(complete[:, list(_COMMA_COLUMNS)] == ord(","), axis=1)
    bad |= ~np.all(complete[:, DATA_WIDTH:] == np.frombuffer(RECORD_END, np.uint8), axis=1)
    if bad.any() or len(body) % RECORD_WIDTH:
        first = int(np.argmax(bad)) if bad.any() else rows
        raise TableError(
            f"line {first + 2}: expected a record of {DATA_WIDTH} characters "
            "(four fields, each followed by a comma) ended by CR LF"
        )
    return complete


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

        def digit(column: int) -> np.ndarray:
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

    The batch reads a whole table per pair; converting 65000 fields from text and checking
    each one's layout would cost a good part of the tool's own run. Here every field is
    taken apart as integers instead: 0.dddd x 10^X is the whole number dddd scaled by
    10^(X-4), one multiplication or division by an exact power of ten, rounded once, which
    is the double that reading the text gives. Only the records' frame is checked, as for
    peak_frequencies. None where a field is not such a number, a NaN or an infinity (a
    frequency of asterisks, a power beyond 10^22): read_table then reads it.
    """
    complete = _records(data)
    head = complete[:, 0:3]
    plain = np.all((head == ord(" ")) | ((head >= ord("0")) & (head <= ord("9"))), axis=1) & (complete[:, 3] == ord("."))
    if not plain.all():
        return None

    # Column by column, in arrays of one value per record: the whole numbers of the digits
    # (blanks count as 0) are exact in doubles.
    def number(*columns: int) -> npt.NDArray[np.int32]:
        value: npt.NDArray[np.int32] = _DIGIT_VALUES[complete[:, columns[0]]]
        for column in columns[1:]:
            value = value * 10 + _DIGIT_VALUES[complete[:, column]]
        return value

    frequency = number(0, 1, 2, 4, 5, 6, 7) / 10000.0
    ratios: npt.NDArray[np.float64] = np.empty((len(complete), 3))
    for column, start in enumerate(_RATIO_STARTS):
        mantissa = number(start + 4, start + 5, start + 6, start + 7)
        lettered = complete[:, start + 8] == ord("E")
        magnitude = np.where(lettered, number(start + 10, start + 11), number(start + 9, start + 10, start + 11))
        sign = np.where(lettered, complete[:, start + 9], complete[:, start + 8])
        exponent = np.where(sign == ord("-"), -magnitude, magnitude) - 4
        finite = complete[:, start + 3] == ord(".")
        if np.any(finite & (np.abs(exponent) >= len(_POWERS_OF_TEN))):
            return None
        power = _POWERS_OF_TEN[np.minimum(np.abs(exponent), len(_POWERS_OF_TEN) - 1)]
        values = np.where(exponent >= 0, mantissa * power, mantissa / power)
        values = np.where(complete[:, start + 1] == ord("-"), -values, values)
        if not finite.all():
            values[~finite & (complete[:, start + 11] == ord("N"))] = np.nan
            values[~finite & (complete[:, start + 3] == ord("+"))] = np.inf
            values[~finite & (complete[:, start + 3] == ord("-"))] = -np.inf
        ratios[:, column] = values
    return frequency, ratios


# The powers of ten that doubles hold exactly, each read from its decimal text.
_POWERS_OF_TEN = np.array([float(f"1e{power}") for power in range(23)])
# Each character's digit value; 0 for the rest (blanks before the digits).
_DIGIT_VALUES = np.zeros(256, dtype=np.int32)
_DIGIT_VALUES[ord("0") : ord("9") + 1] = np.arange(10)


# Outside the keys of finite values, which lie within +-(999 * 10000 + 9999).
_ABOVE_ALL = 1 << 28
_BELOW_ALL = -(1 << 28)
_UNDEFINED = -(1 << 29)


def _frequency_of_row(complete: np.ndarray, row: int) -> float:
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


def _frequency_field(complete: np.ndarray, row: int) -> float:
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


def _digits(columns: np.ndarray) -> np.ndarray:
    return np.all((columns >= ord("0")) & (columns <= ord("9")), axis=1)


def _one_of(columns: np.ndarray, characters: bytes) -> np.ndarray:
    result = columns == characters[0]
    for character in characters[1:]:
        result |= columns == character
    return result


def _words(fields: np.ndarray, words: tuple[bytes, ...]) -> np.ndarray:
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


def _fixed_layout_ok(fields: np.ndarray) -> np.ndarray:
    # "ddd.dddd" right-justified with an optional minus; the conversion checks the digits
    # before the point, the layout the point and the four after it.
    head = fields[:, :3]
    numeric = (
        (fields[:, 3] == ord("."))
        & _digits(fields[:, 4:8])
        & np.all(((head >= ord("0")) & (head <= ord("9"))) | (head == ord(" ")) | (head == ord("-")), axis=1)
    )
    return numeric | _words(fields, (b"NaN", b"+Inf", b"-Inf"))


def _exponent_fields(fields: np.ndarray, rows: int, column: int) -> np.ndarray:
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


def _check_layout(fields: np.ndarray, ok: np.ndarray, column: int) -> None:
    if not ok.all():
        row = int(np.argmax(~ok))
        field = fields[row].tobytes().decode("ascii", errors="replace").strip()
        raise TableError(f"line {row + 2}, column {column + 1}: {field!r} is not a field as aratio writes it")


def _to_float(fields: np.ndarray, rows: int, column: int) -> np.ndarray:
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


def _rebuild_frequencies(frequency: np.ndarray, asterisks: np.ndarray) -> np.ndarray:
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
