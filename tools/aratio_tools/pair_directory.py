"""A pair's results directory, OUTDIR/NAME, and the batch's record of what it made there.

The batch removes or replaces only what it made itself. Which entries those are, it knows
from its record of the pair, made-by-aratio-batch.txt: one line per entry it made, with the
entry's kind and identity (inode, size, modification time) as it left it. Anything else under
one of its names (a user's data file named file1, an ARatio.csv the user edited since, a
directory, a link it did not make) refuses the pair: nothing is deleted, nothing written.

When a pair's results are whole (its run ended by itself and everything it made is recorded),
the record ends with a completion line: the facts the results were made from (the inputs'
sizes and modification times, the options, the programs' versions) and how the run ended.
It is written last, and anything made after it drops it, so a pair stopped at any moment
never looks complete. `aratio-batch --resume` skips a pair whose completion line holds the
facts of the run it would make, while the entries it lists are still as it left them.

Every name is reached through the directory's descriptor, opened without following a link,
so that a directory renamed or replaced by a link while the pair runs never redirects a
removal or a write elsewhere.
"""

from __future__ import annotations

import contextlib
import json
import os
import stat
from collections.abc import Iterator
from typing import BinaryIO

from aratio_tools.atomic_files import atomic_output, create_exclusively, write_atomically

TABLE = "ARatio.csv"
TRANSCRIPT = "transcript.txt"
ERROR_REPORT = "error-report.txt"
PLOT = "ARatio.png"
AMPLIFICATION = "amplification.csv"  # the ratio of the records' smoothed spectra
LINKS = ("file1", "file2")
CONVERTED = ("file1.txt", "file2.txt")  # recordings converted by aratio-convert
RECORD = "made-by-aratio-batch.txt"
# An H/V row's files (see hv_rows): the curve as aratio-hv writes it, every window's curve and
# status (from which --stack-by pools a station's windows), and the picture.
HV_CURVE = "hv.csv"
HV_WINDOWS = "hv-windows.csv"
HV_PLOT = "hv.png"
OWN_NAMES = LINKS + CONVERTED + (TRANSCRIPT, ERROR_REPORT, TABLE, AMPLIFICATION, PLOT, HV_CURVE, HV_WINDOWS, HV_PLOT)

_RECORD_HEADER = "# aratio-batch made these entries; it removes or replaces only these\n"
_COMPLETE = "complete\t"

Completion = dict[str, object]  # a JSON object

Identity = tuple[str, int, int, int]  # kind, inode, size, modification time (ns)

# The kind recorded for a name the batch is about to make, before it makes it: should the
# process be killed between making the entry and recording it, the next run still knows the
# entry under that name as its own.
PENDING: Identity = ("pending", 0, 0, 0)


class PairRefused(Exception):
    """Something that is not the batch's own is in the way: the pair does not run."""


class PairWriteError(Exception):
    """The batch could not write or clear the pair's results; the message names the path."""


def _kind(status: os.stat_result) -> str:
    if stat.S_ISLNK(status.st_mode):
        return "link"
    if stat.S_ISREG(status.st_mode):
        return "file"
    if stat.S_ISDIR(status.st_mode):
        return "directory"
    return "special file"


def _identity(status: os.stat_result) -> Identity:
    # Not the device number: it may differ from one mount of a network file system to the next.
    return (_kind(status), status.st_ino, status.st_size, status.st_mtime_ns)


def _open_subdirectory(parent_fd: int, name: str, path: str) -> tuple[int, bool]:
    """A descriptor of the directory name in parent_fd, made when missing, never reached through
    a link; and whether it was made here."""
    try:
        made = True
        try:
            os.mkdir(name, dir_fd=parent_fd)
        except FileExistsError:
            made = False
        except OSError as error:
            raise PairWriteError(f"cannot make {path}: {error.strerror}") from None
        status = os.lstat(name, dir_fd=parent_fd)
        if not stat.S_ISDIR(status.st_mode):
            raise PairRefused(f"{path} is a {_kind(status)}, not a directory; the pair's results go there")
        return os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=parent_fd), made
    except OSError as error:
        raise PairWriteError(f"cannot open {path}: {error.strerror}") from None


class PairDirectory:
    """OUTDIR/NAME, open for one run of its pair."""

    def __init__(self, outdir: str, name: str) -> None:
        self.path = os.path.join(outdir, name)
        self.name = name
        self._made: dict[str, Identity] = {}
        self._completion: Completion | None = None
        self._unwritten = False  # entries noted that the record on disk does not hold yet
        self._made_here = False  # the directory was made by this run, and so was empty
        self._fd = -1
        try:
            outdir_fd = os.open(outdir, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except OSError as error:
            raise PairWriteError(f"cannot open {outdir}: {error.strerror}") from None
        # A window's pair, ROW/wNNN, lies in its row's directory, reached one name at a time.
        parts = name.split("/")
        try:
            for depth, part in enumerate(parts):
                parent_fd = outdir_fd
                outdir_fd, self._made_here = _open_subdirectory(parent_fd, part, os.path.join(outdir, *parts[: depth + 1]))
                os.close(parent_fd)
            self._fd, outdir_fd = outdir_fd, -1
        finally:
            if outdir_fd >= 0:
                os.close(outdir_fd)

    @property
    def fd(self) -> int:
        return self._fd

    def close(self) -> None:
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1

    def __enter__(self) -> PairDirectory:
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def _remove(self, name: str) -> None:
        """Unlink an entry of the pair's directory; one already gone is no failure."""
        try:
            os.unlink(name, dir_fd=self._fd)
        except FileNotFoundError:
            pass
        except OSError as error:
            raise PairWriteError(f"cannot remove {self.where(name)}: {error.strerror}") from None

    def where(self, name: str) -> str:
        """The path shown in messages: OUTDIR/NAME/name."""
        return os.path.join(self.path, name)

    def _lstat(self, name: str) -> os.stat_result | None:
        try:
            return os.lstat(name, dir_fd=self._fd)
        except FileNotFoundError:
            return None
        except OSError as error:
            raise PairWriteError(f"cannot examine {self.where(name)}: {error.strerror}") from None

    def _read_record(self) -> tuple[dict[str, Identity], Completion | None]:
        status = self._lstat(RECORD)
        if status is None:
            return {}, None
        refusal = PairRefused(
            f"{os.path.join(self.name, RECORD)} is in the way: it is not a record that aratio-batch wrote; "
            "move it away to run this pair"
        )
        if not stat.S_ISREG(status.st_mode):
            raise refusal
        try:
            descriptor = os.open(RECORD, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=self._fd)
            with os.fdopen(descriptor, "rb") as stream:
                text = stream.read(1 << 20).decode("utf-8")
        except UnicodeDecodeError:
            raise refusal from None
        except OSError as error:
            raise PairWriteError(f"cannot read {self.where(RECORD)}: {error.strerror}") from None
        if not text.startswith(_RECORD_HEADER):
            raise refusal
        made: dict[str, Identity] = {}
        completion: Completion | None = None
        lines = text[len(_RECORD_HEADER):].split("\n")
        if lines[-1] != "":
            raise refusal  # cut short: not written by the batch, whose writes are whole
        lines.pop()
        if lines and lines[-1].startswith(_COMPLETE):
            try:
                loaded = json.loads(lines.pop()[len(_COMPLETE):])
            except ValueError:
                raise refusal from None
            if not isinstance(loaded, dict):
                raise refusal
            completion = loaded
        for line in lines:
            fields = line.split("\t")
            numbers = fields[2:]
            if len(fields) != 5 or fields[0] not in OWN_NAMES or not all(n.isascii() and n.isdigit() for n in numbers):
                raise refusal
            made[fields[0]] = (fields[1], int(fields[2]), int(fields[3]), int(fields[4]))
        return made, completion

    def _write_record(self) -> None:
        lines = [_RECORD_HEADER] + [
            f"{name}\t{kind}\t{inode}\t{size}\t{modified}\n" for name, (kind, inode, size, modified) in self._made.items()
        ]
        if self._completion is not None:
            lines.append(_COMPLETE + json.dumps(self._completion, sort_keys=True, ensure_ascii=True) + "\n")
        try:
            # Not synced to the disk: the record vouches for files (aratio's table, the
            # transcript) that nobody syncs either, and after a crash of the machine their
            # sizes and times would not match it anyway. The rename still shows the old
            # record or the whole new one, never a part.
            write_atomically(RECORD, "".join(lines), dir_fd=self._fd, durable=False)
        except OSError as error:
            raise PairWriteError(f"cannot write {self.where(RECORD)}: {error.strerror}") from None
        self._unwritten = False

    def clear(self) -> None:
        """Remove what the batch made here before, or refuse the pair if anything else is in the way.

        Everything is checked before anything is removed: a refused pair loses nothing.
        """
        if self._made_here:
            # Nothing to look for. Should anything appear meanwhile, the batch's own writes
            # (exclusive creation, links) fail on it rather than replace it.
            return
        recorded, _ = self._read_record()
        own: list[str] = []
        in_the_way: list[str] = []
        for name in OWN_NAMES:
            status = self._lstat(name)
            if status is None:
                continue
            if recorded.get(name) in (_identity(status), PENDING):
                own.append(name)
            else:
                in_the_way.append(f"{os.path.join(self.name, name)} ({_kind(status)})")
        if in_the_way:
            raise PairRefused(
                f"in the way of the pair's results, and not made by aratio-batch: {', '.join(in_the_way)}; "
                "nothing was removed; move them away to run this pair"
            )
        for name in own:
            self._remove(name)
        self._made = {}
        self._completion = None
        if recorded or own:
            self._write_record()

    def completion(self) -> Completion | None:
        """The completion line of the pair's record, when the entries it lists are as the batch left them.

        None when there is none, when the record is not the batch's, or when anything under
        the batch's names was changed, removed or added since.
        """
        try:
            recorded, completion = self._read_record()
        except PairRefused:
            return None
        for name in OWN_NAMES:
            status = self._lstat(name)
            if (None if status is None else _identity(status)) != recorded.get(name):
                return None
        return completion

    def note_complete(self, completion: Completion) -> None:
        """End the record with the completion line: the pair's results are whole."""
        for name, identity in list(self._made.items()):
            if identity == PENDING:
                status = self._lstat(name)
                if status is None:
                    del self._made[name]  # never made
                else:
                    self._made[name] = _identity(status)
        self._completion = completion
        self._write_record()

    def note_pending(self, *names: str) -> None:
        """Record these names as about to be made by the batch, in one write (see PENDING)."""
        fresh = [name for name in names if name not in self._made]
        if not fresh:
            return
        self._completion = None
        for name in fresh:
            self._made[name] = PENDING
        self._write_record()

    def note_made(self, *names: str, write: bool = True) -> None:
        """Add the entries under these names, as they are now, to the record; the pair is no longer complete.

        With write=False the record on disk gets them with its next write (write_noted,
        note_complete): one write instead of two where a completion line follows.
        """
        self._completion = None
        for name in names:
            status = self._lstat(name)
            if status is not None:
                self._made[name] = _identity(status)
        if write:
            self._write_record()
        else:
            self._unwritten = True

    def write_noted(self) -> None:
        """Write the entries noted with write=False, if any are not on disk yet."""
        if self._unwritten:
            self._write_record()

    def remove(self, *names: str) -> None:
        """Remove what the batch made here under these names in this run."""
        for name in names:
            if name not in self._made:
                continue
            self._remove(name)
            del self._made[name]
        self._completion = None
        self._write_record()

    def link(self, name: str, target: str) -> None:
        try:
            os.symlink(target, name, dir_fd=self._fd)
        except OSError as error:
            raise PairWriteError(f"cannot make the link {self.where(name)}: {error.strerror}") from None

    def create(self, name: str) -> BinaryIO:
        """A new file for writing, made here and nowhere else."""
        try:
            return os.fdopen(create_exclusively(name, dir_fd=self._fd), "wb")
        except OSError as error:
            raise PairWriteError(f"cannot write {self.where(name)}: {error.strerror}") from None

    @contextlib.contextmanager
    def replace(self, name: str) -> Iterator[BinaryIO]:
        """A stream whose contents become the file name when the block ends.

        Not synced to the disk, as the record that vouches for it is not (see _write_record):
        after a crash of the machine the record's sizes and times would not match anyway, and
        a sync a pair would cost a survey more than its arithmetic on a busy disk.
        """
        try:
            with atomic_output(name, dir_fd=self._fd, durable=False) as stream:
                yield stream
        except OSError as error:
            raise PairWriteError(f"cannot write {self.where(name)}: {error.strerror}") from None

    def read(self, name: str) -> bytes:
        descriptor = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=self._fd)
        with os.fdopen(descriptor, "rb") as stream:
            return stream.read()

    def exists(self, name: str) -> bool:
        status = self._lstat(name)
        return status is not None and stat.S_ISREG(status.st_mode)
