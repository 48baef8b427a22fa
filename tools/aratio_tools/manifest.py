"""The manifest of a batch: CSV with a header naming the columns name, file1 and file2.

file1 and file2 each name a waveform text file or a recording in a format aratio-convert
reads: one path, several separated by ';', or a glob (see records). The optional columns
start, length or duration, components and demean carry aratio-convert's options for both
recordings of the row; an empty cell is the converter's default. scale1 and scale2 carry
its --scale for file1's and file2's recording, with unit1 and unit2 its --unit, taper the
Tukey fraction tapered before the amplification. The column method makes a row a pair (ssr,
the default) or the single-station H/V of file1's recording (hv, file2 left empty), whose
optional columns window (s), overlap (percent), taper and horizontal carry aratio-hv's options.
More columns are allowed and ignored.
Paths are taken from the manifest's directory. Every message names the physical line of
the file (a quoted field may span lines), so that an editor shows the row at fault.
"""

from __future__ import annotations

import csv
import dataclasses
import os
import re
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from aratio_tools.window_pairs import WindowPlan

COLUMNS = ("name", "file1", "file2")
CONVERSION_COLUMNS = ("start", "length", "duration", "components", "demean")
WINDOWS = "windows"  # a row cut into windows (see window_pairs)
# aratio-convert's --scale for file1's and file2's recording: one sensitivity, or three (NS, EW, UD)
# separated by commas, which the recording's counts are divided by.
SCALE_COLUMNS = ("scale1", "scale2")
UNIT_COLUMNS = ("unit1", "unit2")  # the unit each scale gives, the converter's --unit (it needs one with --scale)
METHOD = "method"  # ssr (a pair, the default) or hv (one recording's H/V)
METHODS = ("ssr", "hv")
HV_WINDOW = "window"  # an H/V row's window, seconds
HV_OVERLAP = "overlap"  # an H/V row's overlap of the windows, percent
HV_HORIZONTAL = "horizontal"  # how an H/V row combines NS and EW (aratio-hv's --horizontal)
TAPER = "taper"  # the Tukey fraction of each record tapered before its amplification (0 to 1)
_YES = ("yes", "true", "1")
_NO = ("", "no", "false", "0")

_PLAIN_NAME = re.compile(r"[A-Za-z0-9._-]+")
# The batch's own files in OUTDIR, which no pair directory may take the name of: the
# summaries and their locks. Ignoring case, as a case-insensitive file system would.
_RESERVED_NAME = re.compile(r"summary(-[0-9]+-of-[0-9]+)?\.csv(\.lock)?", re.IGNORECASE)
# The batch's temporary files hold a '~' (see atomic_files), which no plain name does.

# A name becomes a directory, and a windowed row's stack file "NAME.png" whose temporary
# ".NAME.png~" plus twelve random hex digits is the longest name made from it: that must fit
# the 255 bytes a file name may have, or the pair would fail at mkdir after others had run.
LONGEST_NAME = 255 - len(".") - len(".png~") - 12


class ManifestError(ValueError):
    """A manifest that no pair may run from; the message names the line."""


@dataclasses.dataclass(frozen=True)
class Conversion:
    """aratio-convert's options for the recordings of a row; empty: the converter's default."""

    start: str = ""
    length: str = ""
    duration: str = ""
    components: str = ""
    demean: bool = False

    def arguments(self) -> list[str]:
        options = [("--start", self.start), ("--length", self.length), ("--duration", self.duration)]
        options.append(("--components", self.components))
        result = [item for option, value in options if value for item in (option, value)]
        return result + (["--demean"] if self.demean else [])

    def given(self) -> bool:
        return self != Conversion()


@dataclasses.dataclass(frozen=True)
class Pair:
    position: int  # 0-based among the manifest's pairs
    name: str
    file1: str  # absolute
    file2: str
    given1: str = ""  # as the manifest writes them, for messages and for lists and globs
    given2: str = ""
    conversion: Conversion = Conversion()
    base: str = ""  # the manifest's directory, where lists and globs are taken from
    line: int = 0  # the physical line of its row, for messages
    cells: tuple[tuple[str, str], ...] = ()  # every column of its row: (header in lower case, value stripped)
    plan: WindowPlan | None = None  # a windowed row's windows, once planned (see window_pairs)

    def scale_arguments(self, index: int) -> list[str]:
        """aratio-convert's --scale for record index (0 or 1): the row's scale1 or scale2 cell."""
        value = self.cell(SCALE_COLUMNS[index]) or ""
        return ["--scale", value, "--unit", self.cell(UNIT_COLUMNS[index]) or ""] if value else []

    def taper(self) -> float:
        """The Tukey fraction of each record tapered before its amplification: the row's taper cell, 0 when empty."""
        return float(self.cell(TAPER) or 0)

    def cell(self, column: str) -> str | None:
        """The row's value in a column (named in lower case); None when the manifest has no such column."""
        return next((value for name, value in self.cells if name == column), None)

    @property
    def hv(self) -> bool:
        """Whether the row is the H/V of file1's recording rather than a pair."""
        return (self.cell(METHOD) or "").lower() == "hv"

    @property
    def windowed(self) -> bool:
        """Whether the row is cut into windows."""
        return bool(self.cell(WINDOWS))


def read_manifest(path: str) -> list[Pair]:
    """All pairs of the manifest, or ManifestError for the first line that is wrong."""
    base = os.path.dirname(os.path.abspath(path))
    rows: list[tuple[int, list[str]]] = []
    try:
        # A spreadsheet may save UTF-8 with a byte order mark: it is not part of the header.
        with open(path, newline="", encoding="utf-8-sig") as stream:
            reader = csv.reader(stream)
            first_line = 1
            for row in reader:
                rows.append((first_line, row))
                first_line = reader.line_num + 1
    except UnicodeDecodeError as error:
        raise ManifestError(f"{path}: not UTF-8 text ({error.reason})") from None
    except csv.Error as error:
        raise ManifestError(f"{path}: line {first_line}: {error}") from None
    rows = [(line, row) for line, row in rows if any(field.strip() for field in row)]
    if not rows:
        raise ManifestError(f"{path}: line 1: no header ({','.join(COLUMNS)})")
    header_line, header = rows[0]
    columns = [field.strip().lower() for field in header]
    missing = [column for column in COLUMNS if column not in columns]
    if missing:
        raise ManifestError(f"{path}: line {header_line}: the header lacks the column {', '.join(missing)}")
    where = {column: columns.index(column) for column in COLUMNS}
    optional = {column: columns.index(column) for column in CONVERSION_COLUMNS if column in columns}

    pairs: list[Pair] = []
    seen: dict[str, int] = {}
    for line, row in rows[1:]:
        if len(row) <= max(where.values()):
            raise ManifestError(f"{path}: line {line}: expected the fields name, file1 and file2")
        name, file1, file2 = (row[where[column]].strip() for column in COLUMNS)
        problem = _name_problem(name)
        if problem:
            raise ManifestError(f"{path}: line {line}: {problem}")
        if name.lower() in seen:
            raise ManifestError(f"{path}: line {line}: the name {name!r} is already used on line {seen[name.lower()]}")
        seen[name.lower()] = line
        all_cells = [(column, row[index].strip() if index < len(row) else "") for index, column in enumerate(columns)]
        method = dict(all_cells).get(METHOD, "").lower() or "ssr"
        if method not in METHODS:
            raise ManifestError(f"{path}: line {line}: method {dict(all_cells)[METHOD]!r} is not ssr or hv (or empty)")
        if method == "hv" and file2:
            raise ManifestError(f"{path}: line {line}: file2 is given on an hv row; an H/V takes file1's recording alone")
        for column, value in (("file1", file1), ("file2", file2)):
            if not value and not (column == "file2" and method == "hv"):
                raise ManifestError(f"{path}: line {line}: {column} is empty")
            if "\0" in value:
                raise ManifestError(f"{path}: line {line}: {column} holds a NUL character")
        if method == "hv":
            _check_hv(dict(all_cells), f"{path}: line {line}")
        cells = {column: row[index].strip() if index < len(row) else "" for column, index in optional.items()}
        conversion = _conversion(cells, f"{path}: line {line}")
        _check_scale_and_taper(dict(all_cells), f"{path}: line {line}")
        pairs.append(
            Pair(
                len(pairs), name, os.path.join(base, file1), os.path.join(base, file2) if file2 else "", file1, file2,
                conversion, base, line, tuple(all_cells),
            )  # fmt: skip
        )
    return pairs


def _conversion(cells: dict[str, str], where: str) -> Conversion:
    length, duration = cells.get("length", ""), cells.get("duration", "")
    if length and duration:
        raise ManifestError(f"{where}: length and duration are both given; a window has one of them")
    if length and not (re.fullmatch(r"[0-9]+", length) and int(length) > 0):
        raise ManifestError(f"{where}: length {length!r} is not a positive whole number of samples")
    if duration:
        try:
            seconds = float(duration)
        except ValueError:
            seconds = float("nan")
        if not (0 < seconds < float("inf")) or not duration.isascii():
            raise ManifestError(f"{where}: duration {duration!r} is not a positive number of seconds")
    demean = cells.get("demean", "").lower()
    if demean not in _YES + _NO:
        raise ManifestError(f"{where}: demean {cells['demean']!r} is not yes or no (or empty)")
    for column in ("start", "components"):
        if "\0" in cells.get(column, ""):
            raise ManifestError(f"{where}: {column} holds a NUL character")
    return Conversion(cells.get("start", ""), length, duration, cells.get("components", ""), demean in _YES)


def _number(text: str) -> float:
    """The number a cell writes in ASCII; NaN where it writes none."""
    try:
        return float(text) if text.isascii() else float("nan")
    except ValueError:
        return float("nan")


def _positive(text: str) -> bool:
    return 0 < _number(text) < float("inf")


def _check_scale_and_taper(cells: dict[str, str], where: str) -> None:
    for column, unit in zip(SCALE_COLUMNS, UNIT_COLUMNS):
        value = cells.get(column, "")
        parts = value.split(",")
        if value and (len(parts) not in (1, 3) or not all(_positive(part.strip()) for part in parts)):
            raise ManifestError(
                f"{where}: {column} {value!r} is not one positive number or three (NS, EW, UD) separated by commas"
            )
        if value and not cells.get(unit):
            raise ManifestError(f"{where}: {column} needs {unit}, the unit the sensitivity gives (aratio-convert's --unit)")
        if cells.get(unit) and not value:
            raise ManifestError(f"{where}: {unit} is given without {column}")
        if "\0" in cells.get(unit, ""):
            raise ManifestError(f"{where}: {unit} holds a NUL character")
    taper = cells.get(TAPER, "")
    if taper and not 0 <= _number(taper) <= 1:
        raise ManifestError(f"{where}: taper {taper!r} is not a fraction from 0 to 1")


def _check_hv(cells: dict[str, str], where: str) -> None:
    """ManifestError for an H/V row's window, overlap or horizontal that aratio-hv would refuse."""
    from aratio_tools.hv_settings import HvError, parse_horizontal

    if cells.get(WINDOWS):
        raise ManifestError(f"{where}: windows is given on an hv row; an H/V row's windows are its window column (s)")
    window = cells.get(HV_WINDOW, "")
    if window and not _positive(window):
        raise ManifestError(f"{where}: window {window!r} is not a positive number of seconds")
    overlap = cells.get(HV_OVERLAP, "")
    if overlap and not 0 <= _number(overlap) < 100:
        raise ManifestError(f"{where}: overlap {overlap!r} is not a percentage from 0 up to 100 (excluded)")
    horizontal = cells.get(HV_HORIZONTAL, "")
    if horizontal:
        try:
            parse_horizontal(horizontal)
        except HvError as error:
            raise ManifestError(f"{where}: horizontal {error}") from None


def _name_problem(name: str) -> str | None:
    # The name becomes a directory under OUTDIR: only a plain one-component name can never
    # reach outside it.
    if not name:
        return "the name is empty"
    if not _PLAIN_NAME.fullmatch(name) or name in (".", ".."):
        return f"the name {name!r} is not a plain directory name (letters, digits, '.', '_', '-'; not '.' or '..')"
    if len(name) > LONGEST_NAME:
        return f"the name is {len(name)} characters long; a name has at most {LONGEST_NAME}"
    if _RESERVED_NAME.fullmatch(name):
        return f"the name {name!r} is the name of one of the batch's own files (a summary or its lock)"
    return None


def shard(pairs: list[Pair], index: int, count: int) -> list[Pair]:
    """The pairs whose position in the manifest modulo count is index."""
    return [pair for pair in pairs if pair.position % count == index]


def plain_name(text: str) -> bool:
    """Whether text is a plain one-component file name, which can never reach outside its directory."""
    return bool(_PLAIN_NAME.fullmatch(text)) and text not in (".", "..")
