"""Merging the summaries of a manifest's shards (summary-K-of-N.csv) into one summary.csv.

Every pair of the manifest must have exactly one row among the shard summaries in OUTDIR, or
the same row in several (shards of different counts that both ran it): the rows are then
written in manifest order, so that the merged summary equals the summary of one batch over the
whole manifest byte for byte. A pair without a row, rows that disagree, a row of a pair the
manifest does not hold or of a pair another shard runs, and a shard still running are
problems: nothing is written then, since a summary with a hole or a guess in it would pass
for a whole one.
"""

from __future__ import annotations

import csv
import dataclasses
import fcntl
import io
import os
import re
import stat

from aratio_tools.manifest import Pair
from aratio_tools.transcript import SUCCEEDED, SUMMARY_COLUMNS

_SHARD_SUMMARY = re.compile(r"summary-([0-9]+)-of-([0-9]+)\.csv")


@dataclasses.dataclass
class Merged:
    text: str = ""  # the merged summary, when there are no problems
    problems: list[str] = dataclasses.field(default_factory=list)
    complete: bool = False  # every pair has a table


def shard_summaries(outdir: str) -> list[tuple[int, int, str]]:
    """The shard summaries in OUTDIR as (K, N, file name), ordered by N, then K."""
    found = []
    for entry in os.listdir(outdir):
        match = _SHARD_SUMMARY.fullmatch(entry)
        if match and int(match.group(1)) < int(match.group(2)):
            found.append((int(match.group(1)), int(match.group(2)), entry))
    return sorted(found, key=lambda item: (item[1], item[0]))


def _running(outdir: str, name: str) -> bool:
    """Whether a batch holds the lock of this shard summary now."""
    try:
        descriptor = os.open(os.path.join(outdir, name + ".lock"), os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            return False
        fcntl.flock(descriptor, fcntl.LOCK_SH | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        os.close(descriptor)


def _read_rows(path: str, problems: list[str]) -> list[list[str]]:
    label = os.path.basename(path)
    try:
        with open(path, newline="", encoding="utf-8") as stream:
            rows = list(csv.reader(stream))
    except (OSError, UnicodeDecodeError, csv.Error) as error:
        problems.append(f"cannot read {path}: {getattr(error, 'strerror', None) or error}")
        return []
    if not rows or tuple(rows[0]) != SUMMARY_COLUMNS:
        problems.append(f"{label} is not a summary of aratio-batch (its header is not {','.join(SUMMARY_COLUMNS)})")
        return []
    bad = [number for number, row in enumerate(rows[1:], start=2) if len(row) != len(SUMMARY_COLUMNS)]
    if bad:
        problems.append(f"{label}: row {bad[0]} does not have the {len(SUMMARY_COLUMNS)} fields of a summary row")
        return []
    return rows[1:]


def _names(names: list[str], limit: int = 10) -> str:
    shown = ", ".join(names[:limit])
    return shown + (f" and {len(names) - limit} more" if len(names) > limit else "")


def merge(pairs: list[Pair], outdir: str) -> Merged:
    """The merged summary of the manifest's pairs from the shard summaries in OUTDIR."""
    result = Merged()
    summaries = shard_summaries(outdir)
    if not summaries:
        result.problems.append(f"no shard summaries (summary-K-of-N.csv) in {outdir}")
        return result
    position = {pair.name: pair.position for pair in pairs}
    rows: dict[str, tuple[list[str], str]] = {}  # name: (row, the first summary holding it)
    disagree: list[str] = []
    for index, count, name in summaries:
        if _running(outdir, name):
            result.problems.append(f"shard {index}/{count} is still running (a batch holds {name}.lock)")
            continue
        for row in _read_rows(os.path.join(outdir, name), result.problems):
            pair = row[0]
            if pair not in position:
                result.problems.append(f"{name} has a row for {pair}, which is not in the manifest")
            elif position[pair] % count != index:
                result.problems.append(f"{name} has a row for {pair}, which is in shard {position[pair] % count}/{count}")
            elif pair not in rows:
                rows[pair] = (row, name)
            elif rows[pair][0] != row:
                disagree.append(f"{pair} ({rows[pair][1]}, {name})")
    if disagree:
        result.problems.append(f"the shards disagree on {_names(disagree)}")
    missing = [pair.name for pair in pairs if pair.name not in rows]
    if missing:
        result.problems.append(f"no shard summary has a row for {_names(missing)}")
    if result.problems:
        return result

    stream = io.StringIO()
    writer = csv.writer(stream, lineterminator="\n")
    writer.writerow(SUMMARY_COLUMNS)
    writer.writerows(rows[pair.name][0] for pair in pairs)
    result.text = stream.getvalue()
    outcome = SUMMARY_COLUMNS.index("outcome")
    result.complete = all(rows[pair.name][0][outcome] in SUCCEEDED for pair in pairs)
    return result
