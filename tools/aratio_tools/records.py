"""What a manifest's file1 or file2 names: a waveform text file, or a recording to convert.

The cell holds one path, several separated by ';', or globs (`kiknet/ISKH012401011610.*1`),
each taken from the manifest's directory. It names a waveform text file, which aratio reads
as it is, when it is a single path (no ';', no glob) of a file that starts as one: a first
line (the header), then a line of four numbers (a sample's time and its three values),
separated by blanks or commas, in ASCII. Everything else is a recording: aratio-convert
reads it, recognising its format from its content, and refuses what it cannot read.
"""

from __future__ import annotations

import dataclasses
import glob
import os
import re
import stat

_GLOB = re.compile(r"[*?[]")
_FIELD = re.compile(r"[ \t,]+")
_HEAD = 4096


@dataclasses.dataclass(frozen=True)
class Record:
    given: str  # as the manifest writes it
    files: tuple[str, ...]  # absolute, globs expanded (sorted)
    text: bool  # a waveform text file: files holds it alone
    # A path that does not exist (also a link to nothing: aratio would create the file it
    # names) or a glob that matches nothing: the message.
    missing: str = ""


def _number(text: str) -> bool:
    # Exponents in D as well as E, as the tool's free-form reading takes them.
    try:
        float(text.replace("D", "E").replace("d", "e"))
    except ValueError:
        return False
    return text.isascii()


def is_waveform_text(path: str) -> bool:
    """Whether the file starts as a waveform text file: a header line, then four numbers.

    A file that cannot be read is taken as one: aratio then says why in its own words, as
    for any waveform file.
    """
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            return False  # never opened here: a named pipe would wait for a writer
        with open(path, "rb") as stream:
            head = stream.read(_HEAD)
    except OSError:
        return True
    if b"\0" in head or not head.isascii():
        return False
    lines = head.decode("ascii").splitlines()
    if len(lines) < 2:
        return False
    fields = [field for field in _FIELD.split(lines[1].strip()) if field]
    return len(fields) == 4 and all(_number(field) for field in fields)


def resolve(given: str, base: str) -> Record:
    """The record a cell names, its files found from the manifest's directory."""
    files, missing = named_files(given, base)
    # A waveform text file is named alone, never in a list or by a glob.
    text = not missing and ";" not in given and not _GLOB.search(given) and is_waveform_text(files[0])
    return Record(given, files, text, missing)


def named_files(given: str, base: str) -> tuple[tuple[str, ...], str]:
    """The files a cell names, found from the manifest's directory, and the message of one that
    is missing ("" where none is), with the files found before it."""
    parts = [part.strip() for part in given.split(";")]
    if len(parts) == 1 and not _GLOB.search(given):
        path = os.path.join(base, given)
        return (path,), "" if os.path.exists(path) else f"File '{given}' does not exist"
    files: list[str] = []
    for part in parts:
        if not part:
            continue
        path = os.path.join(base, part)
        if _GLOB.search(part):
            found = sorted(glob.glob(os.path.join(glob.escape(base), part)))
            if not found:
                return tuple(files), f"No file matches '{part}'"
            files.extend(found)
        elif not os.path.exists(path):
            return tuple(files), f"File '{part}' does not exist"
        else:
            files.append(path)
    if not files:
        return (), f"'{given}' names no file"
    return tuple(dict.fromkeys(files)), ""
