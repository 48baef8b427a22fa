"""aratio-batch: aratio's ratio table, and the amplification, of many pairs of waveform files.

    aratio-batch MANIFEST.csv -o OUTDIR [--jobs N] [--plot] [--smooth B] [--fmin F] [--fmax F] [--shard K/N] [--resume]
                 [--stack-by COLUMN] [--window-tables] [--keep-converted] [--timeout SECONDS]
    aratio-batch MANIFEST.csv -o OUTDIR --merge [--stack-by COLUMN]

The manifest is CSV with a header naming the columns name, file1 and file2 (more columns
are allowed). Every pair runs in OUTDIR/NAME/ on a thread of this process, through the
engine: a pair of waveform text files is aratio's own run (reaching the two files through
the short links file1 and file2, so the tool's 90-character answers never cut a path, with
its transcript and error report beside the table), a pair of recordings is read as
aratio-convert reads them and divided in memory. Beside the table goes amplification.csv:
the two records' amplitude spectra smoothed with Konno-Ohmachi, each on its own, and their
ratio (see amplification_file), whose peaks the summary gives. OUTDIR/summary.csv gets one
row per pair. A windowed row runs as one unit (window_rows). With --stack-by COLUMN, and for
the windows of a row, OUTDIR/stacks/ gets the stacks of the amplifications that belong together.

The modules: manifest (reading it), pair_directory (what the batch may touch in a pair's
directory), transcript (how a run ended), runner (the pairs and their threads), merge (the
shards' summaries into one), window_pairs (a row's windows, planned), window_rows (a
windowed row run), batch_stacks (the stacks); this one is the command line, the lock of
OUTDIR and the summary.
"""

from __future__ import annotations

import argparse
import csv
import fcntl
import importlib.machinery
import io
import os
import re
import signal
import stat
import sys
from collections.abc import Sequence

from aratio_tools import option_values
from aratio_tools.atomic_files import write_atomically
from aratio_tools.batch_stacks import Stack, check_stack_names, stacks_by_column, write_stacks
from aratio_tools.manifest import ManifestError, Pair, read_manifest, shard
from aratio_tools.merge import merge
from aratio_tools.window_pairs import summary_pairs
from aratio_tools.runner import (
    DEFAULT_BANDWIDTH,
    PoolError,
    RunSettings,
    Stopped,
    catch_stopping_signals,
    engine_versions,
    keep_freed_memory,
    run_batch,
    summary_rows,
    stopping_signal,
)
from aratio_tools.transcript import SUCCEEDED, SUMMARY_COLUMNS, Result

# numpy is loaded with the first table or stack, not at the start (see runner); a python3
# without it is still told so at once, by the launcher, as for the other commands.
if importlib.machinery.PathFinder.find_spec("numpy") is None:
    raise ModuleNotFoundError("No module named 'numpy'", name="numpy")


class BatchError(Exception):
    """The batch cannot go on; the message names the path or the cause. Status 2."""


def summary_name(shard_spec: tuple[int, int] | None) -> str:
    return "summary.csv" if shard_spec is None else f"summary-{shard_spec[0]}-of-{shard_spec[1]}.csv"


def summary_text(results: list[Result]) -> str:
    stream = io.StringIO()
    writer = csv.writer(stream, lineterminator="\n")
    writer.writerow(SUMMARY_COLUMNS)
    writer.writerows(result.row() for result in results)
    return stream.getvalue()


def lock_outdir(outdir: str, summary: str, what: str) -> int:
    """Hold OUTDIR/SUMMARY.lock for as long as the returned descriptor stays open.

    A second batch of the same shard into the same directory would remove and rewrite the
    results of the pairs the first is running. The lock file stays; it holds nothing.
    """
    path = os.path.join(outdir, summary + ".lock")
    try:
        descriptor = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)
    except OSError as error:
        raise BatchError(f"cannot make the lock file {path}: {error.strerror}") from None
    try:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            raise BatchError(f"{path} is not a regular file; it is the batch's lock file")
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise BatchError(
                f"another aratio-batch is running {what} into {outdir} (it holds {path}); "
                "wait for it to end, or give another output directory"
            ) from None
        except OSError as error:
            raise BatchError(f"cannot lock {path}: {error.strerror}") from None
    except BaseException:
        os.close(descriptor)
        raise
    return descriptor


def _terminal_progress(done: int, total: int, failed: int) -> None:
    sys.stderr.write(f"\raratio-batch: {done}/{total} done, {failed} without a table")
    if done == total:
        sys.stderr.write("\n")
    sys.stderr.flush()


_ASCII_NUMBER = r"[0-9]+"


def _shard(text: str) -> tuple[int, int]:
    match = re.fullmatch(rf"({_ASCII_NUMBER})/({_ASCII_NUMBER})", text)
    if not match or not 0 <= int(match.group(1)) < int(match.group(2)):
        raise argparse.ArgumentTypeError(f"{text!r} is not K/N with 0 <= K < N")
    return int(match.group(1)), int(match.group(2))


def _positive_integer(text: str) -> int:
    if not re.fullmatch(_ASCII_NUMBER, text) or int(text) < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not a positive whole number")
    return int(text)


def _positive_number(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = float("nan")
    if not (0 < value < float("inf")):
        raise argparse.ArgumentTypeError(f"{text!r} is not a positive number")
    return value


def usable_cores() -> int:
    # A scheduler (Slurm, a container) may give this process fewer cores than the machine has.
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def parser() -> argparse.ArgumentParser:
    result = argparse.ArgumentParser(
        prog="aratio-batch",
        description="Compute aratio's ratio table and the amplification of every pair of a manifest (CSV with the "
        "columns name, file1, file2; paths relative to the manifest's directory), each in OUTDIR/NAME, on threads of "
        "this process (no other program runs), and summarise the outcomes in OUTDIR/summary.csv. A row with a "
        "windows cell (a count, or all; with length in samples and an optional overlap in percent) is cut into "
        "windows at the same times in both recordings, NAME/wNNN, whose amplifications are stacked into "
        "OUTDIR/stacks/NAME.csv. Optional columns scale1 and scale2 give aratio-convert's --scale for each recording "
        "(unit1 and unit2 its --unit), taper the Tukey fraction for the amplification. "
        "Exit status: 0 when every pair wrote its table (or "
        "amplification), 1 otherwise, 2 for a bad manifest (an input that is not a regular file included) or command "
        "line, another batch of the same shard running, threads that cannot start, or results that cannot be "
        "written; 143 (SIGTERM) or 130 (SIGINT) when stopped, with the summary of the pairs that finished.",
    )
    result.add_argument("manifest", help="the manifest CSV file")
    result.add_argument("-o", "--outdir", required=True, help="directory for the pairs' results")
    result.add_argument(
        "--jobs", type=_positive_integer, default=usable_cores(), metavar="N",
        help="pairs run at once, on as many threads of this process, never more than there are pairs "
        "(default: the number of cores, %(default)s here)",
    )  # fmt: skip
    result.add_argument("--plot", action="store_true", help="also draw each pair's ratios into OUTDIR/NAME/ARatio.png")
    result.add_argument(
        "--smooth", type=_positive_number, default=DEFAULT_BANDWIDTH, metavar="B",
        help="Konno-Ohmachi bandwidth with which each record's amplitude spectra are smoothed before they are "
        "divided: OUTDIR/NAME/amplification.csv, whose peaks the summary gives and the plots and stacks show "
        "(default %(default)g)",
    )  # fmt: skip
    result.add_argument(
        "--fmin", type=option_values.frequency, metavar="F",
        help="the summary's peaks from F Hz (default: 10/T, ten cycles in a record of T seconds)",
    )  # fmt: skip
    result.add_argument(
        "--fmax", type=option_values.frequency, metavar="F",
        help="the summary's peaks up to F Hz (default: the records' Nyquist frequency)",
    )  # fmt: skip
    result.add_argument(
        "--shard", type=_shard, metavar="K/N",
        help="run only the pairs whose position (from 0) modulo N is K; the summary is then summary-K-of-N.csv",
    )  # fmt: skip
    result.add_argument(
        "--resume", action="store_true",
        help="skip the pairs whose results are complete for the same inputs (sizes, modification times), options "
        "and programs' versions, reading their summary rows back from their files; run the others",
    )  # fmt: skip
    result.add_argument(
        "--merge", action="store_true",
        help="run nothing: merge the shard summaries (summary-K-of-N.csv) in OUTDIR into OUTDIR/summary.csv, in "
        "manifest order; status 0 when every pair has a table, 1 when some pair has none, 2 when a pair has no row or "
        "the shards disagree (nothing is written then)",
    )  # fmt: skip
    result.add_argument(
        "--stack-by", metavar="COLUMN",
        help="stack the amplifications (amplification.csv) of the pairs sharing this manifest column's value into "
        "OUTDIR/stacks/VALUE.csv (and .png with --plot), as aratio-stack does with those files; the H/V rows "
        "(method hv) sharing it pool their kept windows into OUTDIR/stacks/VALUE-hv.csv",
    )  # fmt: skip
    result.add_argument(
        "--report", action="store_true",
        help="also write OUTDIR/report.html, one self-contained page with the settings, the pairs and the stacks, "
        "sortable and filtered, each figure on click (implies --plot); with shards, give it with --merge",
    )  # fmt: skip
    result.add_argument(
        "--keep-converted", action="store_true",
        help="also write each recording as the waveform text file aratio-convert would write, OUTDIR/NAME/file1.txt "
        "and file2.txt (by default recordings are only read into memory)",
    )  # fmt: skip
    result.add_argument(
        "--timeout", type=_positive_number, default=600.0, metavar="SECONDS",
        help="deadline of one pair (default 600): checked between the pair's steps (reading each record, the ratio, "
        "the amplification, each few windows of a row), so one step under way is not cut short; a pair past it is left "
        "unfinished, for --resume",
    )  # fmt: skip
    result.add_argument(
        "--window-tables", action="store_true",
        help="also write each window's ratio table, OUTDIR/NAME/wNNN/ARatio.csv, beside its amplification.csv "
        "(a windowed row's windows are otherwise computed in memory only)",
    )  # fmt: skip
    # The programs the batch ran before it computed in its own process: named, so that a
    # command line of those days is told why it is refused.
    for retired in ("--aratio", "--aratio-convert"):
        result.add_argument(retired, metavar="PATH", dest=f"retired_{retired[2:].replace('-', '_')}",
                            help=argparse.SUPPRESS)
    return result


def _say(message: str) -> None:
    print(f"aratio-batch: {message}", file=sys.stderr, flush=True)


def main(argv: list[str] | None = None, invoked_as: str | None = None) -> int:
    options = parser()
    arguments = options.parse_args(argv)
    for retired in ("aratio", "aratio_convert"):
        if getattr(arguments, f"retired_{retired}") is not None:
            _say(f"--{retired.replace('_', '-')} is no longer taken: the batch runs no external programs, it computes "
                 "every pair in its own process with the engine of aratio_tools")
            return 2
    if arguments.fmin is not None and arguments.fmax is not None and not arguments.fmin < arguments.fmax:
        options.error(f"--fmin {arguments.fmin:g} must lie below --fmax {arguments.fmax:g}")
    if arguments.merge:
        if arguments.shard or arguments.resume:
            options.error("--merge runs nothing and merges the shards' summaries: it takes no --shard or --resume")
        return _merge(arguments)
    if arguments.shard and arguments.report:
        options.error("a shard holds only some pairs of the survey: write the report after the shards with --merge --report")
    if arguments.report:
        arguments.plot = True  # the page shows each pair's figure
    if arguments.shard and arguments.stack_by:
        options.error("a shard holds only some pairs of a stack: stack after the shards with --merge --stack-by COLUMN")
    planned = _plan(arguments)
    if planned is None:
        return 2
    pairs, stacks = planned
    if arguments.shard:
        pairs = shard(pairs, *arguments.shard)
        stacks = []  # a shard holds only some windows of a row: --merge stacks them

    outdir = os.path.abspath(arguments.outdir)
    summary = summary_name(arguments.shard)
    what = f"shard {arguments.shard[0]}/{arguments.shard[1]}" if arguments.shard else "the whole manifest"
    try:
        os.makedirs(outdir, exist_ok=True)
    except OSError as error:
        _say(f"cannot make {arguments.outdir}: {error.strerror or error}")
        return 2
    try:
        lock = lock_outdir(outdir, summary, what)
    except BatchError as error:
        _say(str(error))
        return 2
    try:
        return _run(pairs, stacks, arguments, outdir, summary)
    finally:
        os.close(lock)


def _read_pairs(manifest: str) -> list[Pair] | None:
    try:
        return read_manifest(manifest)
    except ManifestError as error:
        _say(str(error))
    except OSError as error:
        _say(f"{manifest}: {error.strerror or error}")
    return None


def _plan(arguments: argparse.Namespace) -> tuple[list[Pair], list[Stack]] | None:
    """The pairs to run, windows cut, and the stacks to write; None when the manifest cannot give them (said)."""
    pairs = _read_pairs(arguments.manifest)
    if pairs is None:
        return None
    try:
        check_regular_inputs(pairs, arguments.manifest)
        stacks: list[Stack] = []
        if any(pair.windowed for pair in pairs):
            from aratio_tools.window_pairs import plan_windows

            pairs, stacks = plan_windows(pairs, arguments.manifest)
        rows = summary_pairs(pairs)
        if arguments.stack_by:
            stacks += stacks_by_column(rows, arguments.stack_by, arguments.manifest)
        return pairs, check_stack_names(stacks, rows, arguments.manifest) if stacks else []
    except ManifestError as error:
        _say(str(error))
        return None


def check_regular_inputs(pairs: Sequence[Pair], manifest: str) -> None:
    """ManifestError, naming the line and the file, for an input that is not a regular file.

    A named pipe gives its bytes once and a device may never end: the batch reads each input
    where and when a pair needs it, so such an input would hang or lose a pair. A missing file
    is the pair's own error, said in its row.
    """
    from aratio_tools.records import named_files

    for pair in pairs:
        for given in (given for given in (pair.given1, pair.given2) if given):
            for path in named_files(given, pair.base)[0]:
                try:
                    mode = os.stat(path).st_mode
                except OSError:
                    continue
                if not stat.S_ISREG(mode):
                    kind = "a directory" if stat.S_ISDIR(mode) else "a named pipe" if stat.S_ISFIFO(mode) else (
                        "a device" if stat.S_ISCHR(mode) or stat.S_ISBLK(mode) else "not a regular file")
                    raise ManifestError(f"{manifest}: line {pair.line}: {path} is {kind}; the batch reads regular files only")


def _write_stacks(outdir: str, stacks: list[Stack], outcomes: dict[str, str], arguments: argparse.Namespace) -> bool:
    """Write the stacks from the pairs' outcomes (name: outcome); whether every stack was written."""
    if not stacks:
        return True
    written = write_stacks(
        outdir, stacks, lambda name: outcomes.get(name) in SUCCEEDED, arguments.smooth, arguments.plot
    )  # fmt: skip
    for message in written.messages:
        _say(message)
    return not written.failed


def _merge(arguments: argparse.Namespace) -> int:
    planned = _plan(arguments)
    if planned is None:
        return 2
    pairs, stacks = planned
    outdir = os.path.abspath(arguments.outdir)
    if not os.path.isdir(outdir):
        _say(f"{arguments.outdir} is not a directory: there are no shard summaries to merge")
        return 2
    summary = summary_name(None)
    try:
        lock = lock_outdir(outdir, summary, "the whole manifest")
    except BatchError as error:
        _say(str(error))
        return 2
    try:
        merged = merge(summary_pairs(pairs), outdir)
        for problem in merged.problems:
            _say(problem)
        if merged.problems:
            _say(f"{summary} was not written")
            return 2
        path = os.path.join(outdir, summary)
        try:
            write_atomically(path, merged.text)
        except OSError as error:
            _say(f"cannot write {path}: {error.strerror or error}")
            return 2
        outcomes = {row["name"]: row["outcome"] for row in csv.DictReader(io.StringIO(merged.text))}
        if not _write_stacks(outdir, stacks, outcomes, arguments):
            return 2
        if arguments.report and not _write_report(outdir, summary, arguments):
            return 2
        return 0 if merged.complete else 1
    finally:
        os.close(lock)


def _run(pairs: list[Pair], stacks: list[Stack], arguments: argparse.Namespace, outdir: str, summary: str) -> int:
    from aratio_tools.pair_table import Smoothers

    versions = list(engine_versions())
    settings = RunSettings(
        outdir=outdir, timeout=arguments.timeout, plot=arguments.plot, bandwidth=arguments.smooth,
        resume=arguments.resume, fmin=arguments.fmin, fmax=arguments.fmax, versions=tuple(versions),
        keep_converted=arguments.keep_converted, window_tables=arguments.window_tables,
        smoothers=Smoothers(arguments.smooth),
    )  # fmt: skip
    progress = _terminal_progress if sys.stderr.isatty() and pairs else None

    def report(result: Result) -> None:
        # What the user must act on is said at once: a thing of theirs in the way, results
        # that cannot be written.
        if result.write_failed or result.refused:
            if progress:
                sys.stderr.write("\n")
            _say(f"{result.name}: {result.error}")

    keep_freed_memory()
    catch_stopping_signals()
    try:
        try:
            batch = run_batch(pairs, settings, arguments.jobs, progress, report)
        except PoolError as error:
            _say(f"{error}; no pair was run")
            return 2
        # A signal from here on only marks the stop (run_batch held them as it returned): the
        # summary of what finished is written whole.
        results = batch.results
        status = _write_summary(os.path.join(outdir, summary), results)
        stopped = batch.stopped or stopping_signal()
        if stopped:
            if progress:
                sys.stderr.write("\n")
            _say(
                f"stopped by {signal.Signals(stopped).name} with {len(results)} of {summary_rows(pairs)} pairs finished, "
                f"which {summary} holds; run again with --resume to run the rest"
                + (", and the stacks" if stacks else "")
            )
            return 128 + stopped
        if not _write_stacks(outdir, stacks, {result.name: result.outcome for result in results}, arguments):
            return 2
        if arguments.report and not _write_report(outdir, summary, arguments, versions):
            return 2
        return status
    except Stopped as stop:  # before the pairs began
        _say(f"stopped by {signal.Signals(stop.signum).name}; no summary written")
        return 128 + stop.signum


def _write_report(
    outdir: str, summary: str, arguments: argparse.Namespace, versions: list[tuple[str, str]] | None = None
) -> bool:
    """Write OUTDIR/report.html; whether it was written."""
    from aratio_tools.report import write_report

    settings = [
        ("manifest", os.path.abspath(arguments.manifest)),
        ("output directory", outdir),
        ("Konno-Ohmachi bandwidth", f"{arguments.smooth:g}"),
        ("stacked by", arguments.stack_by or "(no column)"),
    ]
    settings += [(f"{program} version", version) for program, version in versions or []]
    try:
        write_report(outdir, summary, settings)
    except (OSError, ValueError) as error:
        _say(f"cannot write {os.path.join(outdir, 'report.html')}: {getattr(error, 'strerror', None) or error}")
        return False
    return True


def _write_summary(path: str, results: list[Result]) -> int:
    """Write the summary; the batch's exit status as far as the pairs tell it."""
    try:
        write_atomically(path, summary_text(results))
    except OSError as error:
        _say(f"cannot write {path}: {error.strerror or error}")
        # The summary was to be the one place of the pairs' errors: they are not lost with it.
        for result in results:
            if result.outcome not in SUCCEEDED:
                _say(f"{result.name}: {result.error or result.outcome}")
        return 2
    if any(result.write_failed for result in results):
        return 2
    return 0 if all(result.outcome in SUCCEEDED for result in results) else 1
