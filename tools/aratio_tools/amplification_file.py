"""amplification.csv: a pair's amplification as the ratio of smoothed spectra, as text.

The batch writes one beside each pair's ARatio.csv; aratio-stack and aratio-plot read it.
A header naming the columns by component, then one line per centre frequency:

    frequency(Hz),spectrum1_NS,spectrum1_EW,spectrum1_UD,spectrum2_NS,spectrum2_EW,spectrum2_UD,ratio_NS,ratio_EW,ratio_UD
    0.1,0.00123457,...

spectrumK_C is record K's amplitude spectrum of component C smoothed with Konno-Ohmachi at
the frequency; ratio_C is spectrum2_C / spectrum1_C. Every number is written as C's %.6g
(the same text on any machine), an undefined value (a centre beyond a record's Nyquist
frequency, a zero spectrum) as NaN; lines end with LF.

The reader bounds its lines and rows: a device or a file that is not one of these is refused
from its first line, never read whole. After the header it takes up to 1 MiB at once, which
holds any file the suite writes, and reads numbers plainly written there in one pass; anything
else it reads line by line, saying what is wrong and on which line.
"""

from __future__ import annotations

import dataclasses
import io
import math
import os
import re
from typing import TYPE_CHECKING, BinaryIO

if TYPE_CHECKING:
    from aratio_tools.arrays import Floats

FIRST_COLUMN = "frequency(Hz)"
GROUPS = ("spectrum1", "spectrum2", "ratio")
COMPONENTS = ("NS", "EW", "UD")
# Far beyond any file the suite writes (200 centres by default), and small enough to hold.
MAX_LINE = 4096
MAX_ROWS = 100_000
_COMPONENT_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9.+-]*\Z")


class AmplificationError(ValueError):
    """The file is not an amplification file as the suite writes it; the message names the line."""


@dataclasses.dataclass(frozen=True)
class AmplificationTable:
    """frequency (Hz, one per row), spectrum1, spectrum2 and ratio (rows x 3) and the components' names."""

    frequency: Floats
    spectrum1: Floats
    spectrum2: Floats
    ratio: Floats
    components: tuple[str, str, str] = COMPONENTS


def header(components: tuple[str, str, str] = COMPONENTS) -> str:
    return ",".join([FIRST_COLUMN] + [f"{group}_{name}" for group in GROUPS for name in components])


def is_header(line: bytes) -> bool:
    """Whether a first line (without its end) begins like an amplification file's."""
    return line.startswith(f"{FIRST_COLUMN},{GROUPS[0]}_".encode("ascii"))


def amplification_text(
    frequency: Floats,
    spectrum1: Floats,
    spectrum2: Floats,
    ratio: Floats,
    components: tuple[str, str, str] = COMPONENTS,
) -> bytes:
    """The file's contents."""
    return amplification_output(frequency, spectrum1, spectrum2, ratio, components)[0]


def amplification_output(
    frequency: Floats,
    spectrum1: Floats,
    spectrum2: Floats,
    ratio: Floats,
    components: tuple[str, str, str] = COMPONENTS,
) -> tuple[bytes, AmplificationTable]:
    """The file's contents, and the table its reader would read from them (the values as the
    text shows them), without reading the text again."""
    import numpy as np

    from aratio_tools import _engine

    text, shown = _engine.amplification_text(
        header(components),
        np.ascontiguousarray(frequency, dtype=np.float64),
        np.ascontiguousarray(spectrum1, dtype=np.float64),
        np.ascontiguousarray(spectrum2, dtype=np.float64),
        np.ascontiguousarray(ratio, dtype=np.float64),
    )
    return text, _table(shown, components)


def read_amplification(path: str | os.PathLike[str]) -> AmplificationTable:
    with open(path, "rb") as stream:
        try:
            return read_amplification_stream(stream)
        except AmplificationError as error:
            raise AmplificationError(f"{os.fspath(path)}: {error}") from None


def read_amplification_stream(stream: BinaryIO, first: bytes | None = None) -> AmplificationTable:
    """The file from its first line on (`first`, its first line, where already read)."""
    line = _line(stream, 1) if first is None else first
    components = _components(line)
    # A file as the suite writes it is read at once; anything else, or a file too large to
    # take at once, line by line, which says what is wrong and where.
    rest = stream.read(_AT_ONCE + 1)
    if len(rest) <= _AT_ONCE:
        table = _plain_rows(rest, components)
        if table is not None:
            return table
        return _rows_by_line(io.BytesIO(rest), components)
    return _rows_by_line(_Joined(rest, stream), components)


# The most bytes read at once: 200 centres take about 20 kB.
_AT_ONCE = 1 << 20


def _plain_rows(text: bytes, components: tuple[str, str, str]) -> AmplificationTable | None:
    """The table where its lines are plainly numbers and its frequencies rise from above 0 (and
    the compiled engine, which reads them, is built here)."""
    import numpy as np

    try:
        from aratio_tools import _engine
    except ImportError:
        return None
    rows = _engine.plain_csv_numbers(text, 1 + len(GROUPS) * len(components), MAX_LINE, MAX_ROWS)
    if rows is None or not len(rows):
        return None
    frequency = rows[:, 0]
    if not (np.all(np.isfinite(frequency)) and frequency[0] > 0 and np.all(np.diff(frequency) > 0)):
        return None
    return _table(rows, components)


def _table(rows: Floats, components: tuple[str, str, str]) -> AmplificationTable:
    return AmplificationTable(
        frequency=rows[:, 0], spectrum1=rows[:, 1:4], spectrum2=rows[:, 4:7], ratio=rows[:, 7:10],
        components=components,
    )  # fmt: skip


class _Joined:
    """Lines from bytes already read, then from the rest of the stream."""

    def __init__(self, head: bytes, tail: BinaryIO) -> None:
        self.head, self.tail = io.BytesIO(head), tail

    def readline(self, limit: int) -> bytes:
        text = self.head.readline(limit)
        if not text.endswith(b"\n") and len(text) < limit:
            text += self.tail.readline(limit - len(text))
        return text


def _rows_by_line(stream: BinaryIO | _Joined, components: tuple[str, str, str]) -> AmplificationTable:
    width = 1 + len(GROUPS) * len(components)
    rows: list[list[float]] = []
    number = 1
    while True:
        number += 1
        text = _line(stream, number)
        if not text:
            break
        if len(rows) >= MAX_ROWS:
            raise AmplificationError(f"line {number}: more than {MAX_ROWS} frequencies")
        fields = text.split(b",")
        if len(fields) != width:
            raise AmplificationError(f"line {number}: {len(fields)} fields, not {width}")
        try:
            values = [float(field) for field in fields]
        except ValueError:
            raise AmplificationError(f"line {number}: a field is not a number") from None
        if not (values[0] > 0 and math.isfinite(values[0])) or (rows and not values[0] > rows[-1][0]):
            raise AmplificationError(f"line {number}: the frequencies must be positive and ascending")
        rows.append(values)
    if not rows:
        raise AmplificationError("no frequencies after the header")
    import numpy as np

    return _table(np.array(rows, dtype=np.float64), components)


def _line(stream: BinaryIO | _Joined, number: int) -> bytes:
    """One line without its end; b"" at the end of the file."""
    text = stream.readline(MAX_LINE + 1)
    if not text:
        return b""
    if not text.endswith(b"\n"):
        if len(text) > MAX_LINE:
            raise AmplificationError(f"line {number}: longer than {MAX_LINE} characters")
        raise AmplificationError(f"line {number}: cut short (no line end)")
    return text[:-1].rstrip(b"\r")


def _components(line: bytes) -> tuple[str, str, str]:
    expected = "frequency(Hz),spectrum1_C1,spectrum1_C2,spectrum1_C3,...,ratio_C3"
    try:
        names = line.decode("ascii").split(",")
    except UnicodeDecodeError:
        names = []
    if len(names) == 1 + len(GROUPS) * 3 and names[0] == FIRST_COLUMN:
        components = (names[1].partition("_")[2], names[2].partition("_")[2], names[3].partition("_")[2])
        if all(_COMPONENT_NAME.match(c) for c in components) and names == header(components).split(","):
            return components
    raise AmplificationError(f"line 1: not the header of an amplification file ({expected})")
