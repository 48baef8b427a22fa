"""The batch's stacks: the amplifications of pairs that belong together, stacked as aratio-stack does.

With --stack-by COLUMN the pairs that share the manifest column's value (a station, say) make
one stack, OUTDIR/stacks/VALUE.csv, and with --plot its picture VALUE.png. The windows of a
long recording (see windows) make the stack of their row, OUTDIR/stacks/NAME.csv. What is
stacked is each pair's amplification.csv (the ratio of the records' smoothed spectra), with
aratio-stack's own functions in manifest order, so a stack equals `aratio-stack` run on those
files byte for byte. A pair without a table is left out of its stack; a stack of no pair at
all is written too (every n is 0), so that an old stack never stays beside new results.

The H/V rows (method hv, see hv_rows) sharing the value make their own stack,
OUTDIR/stacks/VALUE-hv.csv (and VALUE-hv.png with --plot): the kept windows of those rows,
read from each row's hv-windows.csv, pooled into one H/V in the format of aratio-hv's curve
(aratio_tools.hv_ratio.pooled), its criteria judged for the shortest window the rows ask for.
Rows pooled together must have the same centre frequencies (the same sampling of the curve).
"""

from __future__ import annotations

import dataclasses
import os
import stat
from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING

from aratio_tools.atomic_files import write_atomically
from aratio_tools.manifest import LONGEST_NAME, ManifestError, Pair, plain_name
from aratio_tools.pair_directory import AMPLIFICATION, PairDirectory, PairRefused, PairWriteError

if TYPE_CHECKING:
    from aratio_tools.amplification_file import AmplificationTable

STACKS = "stacks"  # OUTDIR/stacks


@dataclasses.dataclass(frozen=True)
class Stack:
    name: str  # the file name without its extension
    members: tuple[str, ...]  # the names of its pairs, in manifest order
    line: int  # where the manifest first gives it, for messages
    hv: bool = False  # a pool of H/V rows' windows rather than a stack of amplifications
    window: float = 0.0  # an H/V pool's shortest window, seconds
    horizontal: str = ""  # an H/V pool's horizontal combination ("mixed" when its rows differ)


def stacks_by_column(pairs: Sequence[Pair], column: str, manifest: str) -> list[Stack]:
    """The stacks of the pairs sharing a column's value, in the order the values first appear.

    ManifestError, naming the line, for a missing column or a value that cannot be a file name.
    """
    key = column.strip().lower()
    members: dict[str, list[str]] = {}
    hv_members: dict[str, list[Pair]] = {}
    first: dict[str, tuple[str, int]] = {}  # lower case: (value, line)
    for pair in pairs:
        value = pair.cell(key)
        if value is None:
            raise ManifestError(f"{manifest}: line 1: the header lacks the column {column} that --stack-by names")
        if not value:
            raise ManifestError(f"{manifest}: line {pair.line}: {key} is empty; --stack-by {column} stacks by it")
        if not plain_name(value):
            raise ManifestError(
                f"{manifest}: line {pair.line}: the {key} {value!r} is not a plain file name (letters, digits, '.', '_', "
                "'-'; not '.' or '..'); --stack-by makes it the stack's file name"
            )
        if len(value) > LONGEST_NAME:
            raise ManifestError(
                f"{manifest}: line {pair.line}: the {key} is {len(value)} characters long; --stack-by makes it the "
                f"stack's file name, which has at most {LONGEST_NAME}"
            )
        earlier = first.setdefault(value.lower(), (value, pair.line))
        if earlier[0] != value:
            # On a file system that ignores case both would be one file.
            raise ManifestError(
                f"{manifest}: line {pair.line}: the {key} {value!r} differs from {earlier[0]!r} on line {earlier[1]} "
                "only in case; their stacks would be one file"
            )
        if pair.hv:
            hv_members.setdefault(value, []).append(pair)
        else:
            members.setdefault(value, []).append(pair.name)
    stacks = [Stack(value, tuple(names), first[value.lower()][1]) for value, names in members.items()]
    return stacks + [_hv_pool(value, rows) for value, rows in hv_members.items()]


def _hv_pool(value: str, rows: list[Pair]) -> Stack:
    from aratio_tools.hv_rows import hv_options, window_seconds

    horizontals = {hv_options(row).horizontal for row in rows}
    return Stack(
        f"{value}-hv", tuple(row.name for row in rows), rows[0].line, hv=True,
        window=min(window_seconds(row) for row in rows), horizontal=horizontals.pop() if len(horizontals) == 1 else "mixed",
    )  # fmt: skip


def check_stack_names(stacks: Sequence[Stack], pairs: Sequence[Pair], manifest: str) -> list[Stack]:
    """The stacks, each file written once: refuse two different stacks of one name and a pair named like the directory.

    Stacks of the same name and the same pairs (a windowed row stacked also by a column of
    the same value) are one.
    """
    for pair in pairs:
        if pair.name.split("/")[0].lower() == STACKS:
            raise ManifestError(
                f"{manifest}: line {pair.line}: the name {pair.name!r} is that of the stacks' directory, {STACKS}"
            )
    kept: dict[str, Stack] = {}
    for stack in stacks:
        other = kept.setdefault(stack.name.lower(), stack)
        if other is not stack and other.members != stack.members:
            raise ManifestError(
                f"{manifest}: line {stack.line}: the stack {stack.name!r} would be written twice, for different pairs "
                f"(also by line {other.line}); rename the row or the value"
            )
    return list(kept.values())


@dataclasses.dataclass
class StackOutcome:
    messages: list[str] = dataclasses.field(default_factory=list)  # for standard error
    failed: bool = False  # a stack could not be made or written


def write_stacks(
    outdir: str,
    stacks: Sequence[Stack],
    has_table: Callable[[str], bool],
    bandwidth: float,
    plot: bool,
) -> StackOutcome:
    """Stack the amplifications of each stack's pairs that have a table into OUTDIR/stacks."""
    # The numerical modules (numpy) only where stacks are made: a batch without any starts
    # without them.
    from aratio_tools.amplification_file import AmplificationError
    from aratio_tools.stacking import InputError

    outcome = StackOutcome()
    directory = os.path.join(outdir, STACKS)
    try:
        fd = _open_stacks_directory(outdir)
    except OSError as error:
        outcome.messages.append(f"cannot make {directory}: {error.strerror or error}; no stack was written")
        outcome.failed = True
        return outcome
    except PairRefused as refusal:
        outcome.messages.append(f"{refusal}; no stack was written")
        outcome.failed = True
        return outcome
    try:
        for stack in stacks:
            shown = os.path.join(STACKS, stack.name + ".csv")
            with_table = [name for name in stack.members if has_table(name)]
            if len(with_table) < len(stack.members):
                left_out = len(stack.members) - len(with_table)
                what = ("rows pooled", "without an H/V") if stack.hv else ("pairs stacked", "without a table")
                outcome.messages.append(
                    f"{shown}: {len(with_table)} of its {len(stack.members)} {what[0]}, {left_out} {what[1]} left out"
                )
            nowhere: list[int] = []
            try:
                if stack.hv:
                    files = hv_pool_files(outdir, with_table, stack, plot)
                else:
                    files, nowhere = stack_files(outdir, with_table, bandwidth, plot)
            except (OSError, AmplificationError, InputError, PairRefused, PairWriteError, HvPoolError) as error:
                outcome.messages.append(f"{shown}: not written: {getattr(error, 'strerror', None) or error}")
                outcome.failed = True
                continue
            outcome.messages += [f"{shown}: {with_table[index]} takes part nowhere on the grid" for index in nowhere]
            for extension, data in files:
                try:
                    write_atomically(stack.name + extension, data, dir_fd=fd)
                except OSError as error:
                    outcome.messages.append(
                        f"cannot write {os.path.join(directory, stack.name + extension)}: {error.strerror or error}"
                    )
                    outcome.failed = True
    finally:
        os.close(fd)
    return outcome


def stack_files(outdir: str, names: Sequence[str], bandwidth: float, plot: bool) -> tuple[list[tuple[str, bytes]], list[int]]:
    """The stack of the pairs' amplification files as (extension, contents), and the pairs that
    take part nowhere. The files are read one at a time into running sums."""
    from aratio_tools.stacking import (
        DEFAULT_GRID,
        Statistics,
        StackInputs,
        figure,
        log_grid,
        render,
        stack_csv,
    )

    inputs = StackInputs(log_grid(*DEFAULT_GRID), bandwidth, None, None)
    for index, name in enumerate(names):
        inputs.add(index, name, _read_amplification(outdir, name))
    stacker = inputs.stacker
    if stacker is None:
        # No pair to stack: the default centres, every n 0.
        import numpy as np

        grid = log_grid(*DEFAULT_GRID)
        nothing = np.full((len(grid), 3), np.nan)
        empty = Statistics(np.zeros((len(grid), 3), dtype=np.int64), nothing, nothing, nothing, nothing)
        from aratio_tools.amplification_file import COMPONENTS

        return [(".csv", stack_csv(grid, empty, COMPONENTS).encode("ascii"))], []
    statistics = stacker.statistics()
    files = [(".csv", stack_csv(stacker.frequency, statistics, stacker.components).encode("ascii"))]
    if plot:
        peaks = stacker.peaks(statistics)
        title = f"Stack of {stacker.stack.curves} amplifications (ratio of smoothed spectra)"
        files.append((".png", render(figure(stacker.frequency, stacker.kept, statistics, peaks, title,
                                            stacker.stack.curves), "stack.png")))
    return files, inputs.nowhere


class HvPoolError(ValueError):
    """The H/V rows of a pool cannot be pooled (a windows file unreadable, different centres)."""


def hv_pool_files(outdir: str, names: Sequence[str], stack: Stack, plot: bool) -> list[tuple[str, bytes]]:
    """The pooled H/V of the rows' kept windows as (extension, contents); with no row, the curve's header alone."""
    import numpy as np

    from aratio_tools.hv_ratio import CURVE_HEADER, pooled

    header: list[str] | None = None
    curves: list[list[float]] = []
    peaks: list[float] = []
    for name in names:
        fields, rows = _read_hv_windows(outdir, name)
        if header is None:
            header = fields
        elif fields != header:
            raise HvPoolError(f"{names[0]} and {name} have different centre frequencies; their windows cannot be pooled")
        for row in rows:
            if row[2] == "kept":
                peaks.append(_float(row[3]))
                curves.append([_float(value) for value in row[4:]])
    if header is None or not curves:
        return [(".csv", f"{CURVE_HEADER}\n".encode("ascii"))]
    frequency = np.array([float(value) for value in header[4:]])
    result = pooled(frequency, np.array(curves), np.array(peaks), stack.window, stack.horizontal)
    files = [(".csv", result.csv_text().encode("ascii"))]
    if plot:
        from aratio_tools import hv_plot

        files.append((".png", hv_plot.render(result.figure(), "png")))
    return files


def _float(text: str) -> float:
    return float(text) if text else float("nan")


def _read_hv_windows(outdir: str, name: str) -> tuple[list[str], list[list[str]]]:
    import csv
    import io

    from aratio_tools.pair_directory import HV_WINDOWS

    with PairDirectory(outdir, name) as directory:
        data = directory.read(HV_WINDOWS)
    where = directory.where(HV_WINDOWS)
    try:
        table = list(csv.reader(io.StringIO(data.decode("ascii"))))
        header, rows = table[0], table[1:]
        if header[:4] != ["window", "start(s)", "status", "f0(Hz)"] or any(len(row) != len(header) for row in rows):
            raise ValueError("not an H/V windows file")
        for row in rows:
            [_float(value) for value in row[3:]]
        [float(value) for value in header[4:]]
    except (UnicodeDecodeError, IndexError, ValueError) as error:
        raise HvPoolError(f"{where}: {error}") from None
    return header, rows


def _read_amplification(outdir: str, name: str) -> AmplificationTable:
    import io

    from aratio_tools.amplification_file import AmplificationError, read_amplification_stream

    # Through the pair's directory, as the batch reaches everything there: never through a link.
    with PairDirectory(outdir, name) as directory:
        data = directory.read(AMPLIFICATION)
    try:
        return read_amplification_stream(io.BytesIO(data))
    except AmplificationError as error:
        raise AmplificationError(f"{directory.where(AMPLIFICATION)}: {error}") from None


def _open_stacks_directory(outdir: str) -> int:
    """A descriptor of OUTDIR/stacks, made when missing, never reached through a link."""
    outdir_fd = os.open(outdir, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        try:
            os.mkdir(STACKS, dir_fd=outdir_fd)
        except FileExistsError:
            pass
        status = os.lstat(STACKS, dir_fd=outdir_fd)
        if not stat.S_ISDIR(status.st_mode):
            raise PairRefused(f"{os.path.join(outdir, STACKS)} is not a directory; the stacks go there")
        return os.open(STACKS, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=outdir_fd)
    finally:
        os.close(outdir_fd)
