"""aratio-batch: run aratio over many pairs of waveform files.

    aratio-batch MANIFEST.csv -o OUTDIR [--jobs N] [--plot] [--smooth B] [--shard K/N]

The manifest is CSV with a header naming the columns name, file1 and file2 (more columns
are allowed and ignored). Every pair runs the real aratio in OUTDIR/NAME/, where the two
files are reached through the short links file1 and file2, so the tool's 90-character
answers never cut a path. Beside the table stay the pair's console transcript and its error
report. OUTDIR/summary.csv gets one row per pair.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import csv
import dataclasses
import os
import re
import shutil
import subprocess
import sys

from aratio_tools.ratio_table import TableError, peak_frequencies, read_table

# Everything a pair's directory receives; removed before each run, so that a run refused
# by its checks does not leave the table of an earlier batch looking like its own.
TABLE = "ARatio.csv"
TRANSCRIPT = "transcript.txt"
ERROR_REPORT = "error-report.txt"
PLOT = "ARatio.png"
LINKS = ("file1", "file2")
PAIR_FILES = (TABLE, TRANSCRIPT, ERROR_REPORT, PLOT) + LINKS

SUMMARY_COLUMNS = (
    "name", "status", "outcome", "nt1", "dt1", "nt2", "dt2", "nf",
    "peak_hz_comp1", "peak_hz_comp2", "peak_hz_comp3", "error",
)  # fmt: skip

TABLE_WRITTEN = "table written"
COUNTS_DIFFER = "counts differ"
INTERVALS_DIFFER = "intervals differ"
RECORD_TOO_LONG = "record too long"
ERROR = "error"

_PLAIN_NAME = re.compile(r"[A-Za-z0-9._-]+")
# The batch's own files in OUTDIR, which no pair directory may take the name of.
_RESERVED_NAME = re.compile(r"summary(-\d+-of-\d+)?\.csv")

# The transcript records that tell how a run ended (every record ends with CR LF). Each
# report record opens with the blank that the tool's free-form records begin with; several
# texts bring a blank of their own.
_COUNTS_LINE = re.compile(rb"^ NT([12]) and DT\1=\s*(-?\d+)\s+(\S+)\s*$")
_LENGTH_LINE = re.compile(rb"^  IF1,NF=\s*(-?\d+)\s+(-?\d+)\s*$")
_WARNING_LINE = b"  if NT1.ne.NT2 or DT1.ne.DT2, then stop!!"
_TOO_LONG_LINE = b"  NT>2**15 !!!!!"
_TABLE_LINE = b' Fourier Amplitude Ratios are stored in "ARatio.csv"'


class ManifestError(ValueError):
    """A manifest that no pair may run from; the message names the line."""


@dataclasses.dataclass(frozen=True)
class Pair:
    position: int  # 0-based among the manifest's pairs
    name: str
    file1: str  # absolute
    file2: str
    given1: str = ""  # as the manifest writes them, for messages
    given2: str = ""


def read_manifest(path: str) -> list[Pair]:
    """All pairs of the manifest, or ManifestError for the first line that is wrong."""
    base = os.path.dirname(os.path.abspath(path))
    try:
        with open(path, newline="", encoding="utf-8") as stream:
            rows = list(enumerate(csv.reader(stream), start=1))
    except UnicodeDecodeError as error:
        raise ManifestError(f"{path}: not UTF-8 text ({error.reason})") from None
    except csv.Error as error:
        raise ManifestError(f"{path}: {error}") from None
    rows = [(line, row) for line, row in rows if any(field.strip() for field in row)]
    if not rows:
        raise ManifestError(f"{path}: line 1: no header (name,file1,file2)")
    header_line, header = rows[0]
    columns = [field.strip().lower() for field in header]
    missing = [column for column in ("name", "file1", "file2") if column not in columns]
    if missing:
        raise ManifestError(f"{path}: line {header_line}: the header lacks the column {', '.join(missing)}")
    where = {column: columns.index(column) for column in ("name", "file1", "file2")}

    pairs: list[Pair] = []
    seen: dict[str, int] = {}
    for line, row in rows[1:]:
        if len(row) <= max(where.values()):
            raise ManifestError(f"{path}: line {line}: expected the fields name, file1 and file2")
        name, file1, file2 = (row[where[column]].strip() for column in ("name", "file1", "file2"))
        problem = _name_problem(name)
        if problem:
            raise ManifestError(f"{path}: line {line}: {problem}")
        if name.lower() in seen:
            raise ManifestError(f"{path}: line {line}: the name {name!r} is already used on line {seen[name.lower()]}")
        seen[name.lower()] = line
        for column, value in (("file1", file1), ("file2", file2)):
            if not value:
                raise ManifestError(f"{path}: line {line}: {column} is empty")
            if "\0" in value:
                raise ManifestError(f"{path}: line {line}: {column} holds a NUL character")
        pairs.append(Pair(len(pairs), name, os.path.join(base, file1), os.path.join(base, file2), file1, file2))
    return pairs


def _name_problem(name: str) -> str | None:
    # The name becomes a directory under OUTDIR: only a plain one-component name can never
    # reach outside it.
    if not name:
        return "the name is empty"
    if not _PLAIN_NAME.fullmatch(name) or name in (".", ".."):
        return f"the name {name!r} is not a plain directory name (letters, digits, '.', '_', '-'; not '.' or '..')"
    if _RESERVED_NAME.fullmatch(name):
        return f"the name {name!r} is the name of the batch's summary file"
    return None


def shard(pairs: list[Pair], index: int, count: int) -> list[Pair]:
    """The pairs whose position in the manifest modulo count is index."""
    return [pair for pair in pairs if pair.position % count == index]


@dataclasses.dataclass
class Result:
    name: str
    status: int | None = None  # aratio's exit status; None when it did not run or end
    outcome: str = ERROR
    nt1: str = ""
    dt1: str = ""
    nt2: str = ""
    dt2: str = ""
    nf: str = ""
    peaks: tuple[str, str, str] = ("", "", "")
    error: str = ""

    def row(self) -> list[str]:
        status = "" if self.status is None else str(self.status)
        return [self.name, status, self.outcome, self.nt1, self.dt1, self.nt2, self.dt2, self.nf, *self.peaks, self.error]


def classify(status: int, transcript: bytes, report: bytes, table_exists: bool) -> Result:
    """Tell from the exit status and the console transcript how one run ended."""
    result = Result(name="", status=status)
    records = transcript.split(b"\r\n")
    if records and records[-1] == b"":
        records.pop()
    for record in records:
        counts = _COUNTS_LINE.match(record)
        if counts:
            number, count, interval = counts.groups()
            setattr(result, f"nt{number.decode()}", count.decode())
            setattr(result, f"dt{number.decode()}", interval.decode())
        length = _LENGTH_LINE.match(record)
        if length:
            result.nf = length.group(2).decode()
    last = records[-1] if records else b""

    if status != 0:
        result.error = _report_text(report) or _status_text(status)
    elif last == _TOO_LONG_LINE:
        result.outcome = RECORD_TOO_LONG
    elif last == _WARNING_LINE and result.nt1 and result.nt2:
        if int(result.nt1) != int(result.nt2):
            result.outcome = COUNTS_DIFFER
        elif _interval(result.dt1) != _interval(result.dt2):  # NaN differs from everything
            result.outcome = INTERVALS_DIFFER
        else:
            result.error = "the run stopped after the checks although counts and intervals agree"
    elif last == _TABLE_LINE and table_exists:
        result.outcome = TABLE_WRITTEN
    else:
        result.error = "the run ended with status 0 but its transcript has no known last line"
    return result


def _interval(text: str) -> float:
    try:
        return float(text)
    except ValueError:
        return float("nan")


def _report_text(report: bytes) -> str:
    # The two report lines in one field: the location line names the step and the file
    # (file1 or file2, the links), the message line what went wrong.
    lines = [line.strip() for line in report.decode("utf-8", errors="replace").splitlines()]
    return "; ".join(line for line in lines if line)


def _status_text(status: int) -> str:
    if status < 0:
        return f"aratio ended by signal {-status}"
    return f"aratio ended with status {status}"


@dataclasses.dataclass(frozen=True)
class RunSettings:
    aratio: str
    outdir: str
    timeout: float
    plot: bool = False
    bandwidth: float | None = None


def run_pair(pair: Pair, settings: RunSettings) -> Result:
    """Run aratio for one pair in OUTDIR/NAME and tell how it ended."""
    directory = os.path.join(settings.outdir, pair.name)
    result = Result(name=pair.name)
    try:
        _prepare(directory)
    except OSError as error:
        result.error = f"cannot prepare {directory}: {error.strerror or error}"
        return result

    # aratio creates a file that it is asked to open and that does not exist; through a link
    # that would put an empty file into the data directory. A missing file is therefore
    # reported here and aratio is not run for the pair.
    targets = (pair.file1, pair.file2)
    for target, given in zip(targets, (pair.given1, pair.given2)):
        try:
            os.stat(target)
        except FileNotFoundError:
            result.error = f"File '{given or target}' does not exist"
            return result
        except OSError:
            pass  # aratio meets the same obstacle and reports it in its own words
    for link, target in zip(LINKS, targets):
        os.symlink(os.path.abspath(target), os.path.join(directory, link))

    # The two names as arguments: the same transcript and statuses as typed answers, and
    # standard input is not read.
    try:
        with open(os.path.join(directory, TRANSCRIPT), "wb") as transcript, open(
            os.path.join(directory, ERROR_REPORT), "wb"
        ) as report:
            process = subprocess.run(
                [settings.aratio, *LINKS],
                cwd=directory,
                stdin=subprocess.DEVNULL,
                stdout=transcript,
                stderr=report,
                timeout=settings.timeout,
                check=False,
            )
    except subprocess.TimeoutExpired:
        result.error = f"aratio gave no result within {settings.timeout:g} s and was stopped"
        return result
    except OSError as error:
        result.error = f"cannot run {settings.aratio}: {error.strerror or error}"
        return result

    with open(os.path.join(directory, TRANSCRIPT), "rb") as stream:
        transcript = stream.read()
    with open(os.path.join(directory, ERROR_REPORT), "rb") as stream:
        report = stream.read()
    table_path = os.path.join(directory, TABLE)
    result = classify(process.returncode, transcript, report, os.path.isfile(table_path))
    result.name = pair.name
    if result.outcome == TABLE_WRITTEN:
        _add_table_facts(result, table_path, settings, directory)
    return result


def _prepare(directory: str) -> None:
    if os.path.islink(directory):
        raise OSError(0, "it is a symbolic link")
    os.makedirs(directory, exist_ok=True)
    for name in PAIR_FILES:
        path = os.path.join(directory, name)
        if os.path.lexists(path):
            os.unlink(path)


def _add_table_facts(result: Result, table_path: str, settings: RunSettings, directory: str) -> None:
    try:
        with open(table_path, "rb") as stream:
            peaks = peak_frequencies(stream.read())
    except (OSError, TableError) as error:
        result.outcome = ERROR
        result.error = f"{table_path}: {error}"
        return
    result.peaks = tuple("" if peak is None else f"{peak:.10g}" for peak in peaks)
    if settings.plot:
        from aratio_tools.plotting import draw
        from aratio_tools.smoothing import konno_ohmachi

        try:
            table = read_table(table_path)
            smoothed = None
            if settings.bandwidth is not None:
                smoothed = konno_ohmachi(table.frequency, table.ratios, settings.bandwidth)
            draw(table, os.path.join(directory, PLOT), smoothed=smoothed, bandwidth=settings.bandwidth, title=result.name)
        except (OSError, TableError, ValueError) as error:
            # The table stands; only the picture is missing, and the summary says why.
            result.error = f"no plot: {error}"


def summary_name(shard_spec: tuple[int, int] | None) -> str:
    return "summary.csv" if shard_spec is None else f"summary-{shard_spec[0]}-of-{shard_spec[1]}.csv"


def write_summary(path: str, results: list[Result]) -> None:
    temporary = path + ".part"
    with open(temporary, "w", newline="", encoding="utf-8") as stream:
        writer = csv.writer(stream, lineterminator="\n")
        writer.writerow(SUMMARY_COLUMNS)
        writer.writerows(result.row() for result in results)
    os.replace(temporary, path)


def run_batch(pairs: list[Pair], settings: RunSettings, jobs: int, progress=None) -> list[Result]:
    """Run the pairs, jobs at a time; results in manifest order."""
    results: dict[int, Result] = {}
    failed = 0
    for pair, result in _finished_pairs(pairs, settings, jobs):
        results[pair.position] = result
        failed += result.outcome != TABLE_WRITTEN
        if progress:
            progress(len(results), len(pairs), failed)
    return [results[pair.position] for pair in pairs]


def _finished_pairs(pairs: list[Pair], settings: RunSettings, jobs: int):
    """Yield (pair, result) as the pairs finish; a fault of this program stays with its pair."""

    def failure(pair: Pair, error: Exception) -> Result:
        return Result(name=pair.name, error=f"aratio-batch failed on this pair: {error!r}")

    if jobs == 1:
        # One pair at a time needs no pool: its worker start and the hand-over of every pair
        # and result would only add to each run.
        for pair in pairs:
            try:
                yield pair, run_pair(pair, settings)
            except Exception as error:
                yield pair, failure(pair, error)
        return
    # Processes, not threads: the table reading and the plots are Python work, and matplotlib
    # is not safe to drive from several threads.
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs) as pool:
        futures = {pool.submit(run_pair, pair, settings): pair for pair in pairs}
        try:
            for future in concurrent.futures.as_completed(futures):
                pair = futures[future]
                try:
                    yield pair, future.result()
                except Exception as error:
                    yield pair, failure(pair, error)
        except (KeyboardInterrupt, GeneratorExit):
            for future in futures:
                future.cancel()
            raise


def _terminal_progress(done: int, total: int, failed: int) -> None:
    sys.stderr.write(f"\raratio-batch: {done}/{total} done, {failed} without a table")
    if done == total:
        sys.stderr.write("\n")
    sys.stderr.flush()


def _shard(text: str) -> tuple[int, int]:
    match = re.fullmatch(r"(\d+)/(\d+)", text)
    if not match or not 0 <= int(match.group(1)) < int(match.group(2)):
        raise argparse.ArgumentTypeError(f"{text!r} is not K/N with 0 <= K < N")
    return int(match.group(1)), int(match.group(2))


def _positive_integer(text: str) -> int:
    if not text.isdigit() or int(text) < 1:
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


def default_aratio(invoked_as: str) -> str | None:
    """aratio installed beside this command, else the one on PATH."""
    beside = os.path.join(os.path.dirname(os.path.abspath(invoked_as)), "aratio")
    if os.path.isfile(beside) and os.access(beside, os.X_OK):
        return beside
    return shutil.which("aratio")


def parser() -> argparse.ArgumentParser:
    result = argparse.ArgumentParser(
        prog="aratio-batch",
        description="Run aratio over the pairs of a manifest (CSV with the columns name, file1, file2; "
        "paths relative to the manifest's directory), each in OUTDIR/NAME, and summarise the outcomes "
        "in OUTDIR/summary.csv. Exit status: 0 when every pair wrote a table, 1 otherwise, 2 for a bad manifest.",
    )
    result.add_argument("manifest", help="the manifest CSV file")
    result.add_argument("-o", "--outdir", required=True, help="directory for the pairs' results")
    result.add_argument(
        "--jobs", type=_positive_integer, default=usable_cores(), metavar="N",
        help="pairs run at once (default: the number of cores, %(default)s here)",
    )  # fmt: skip
    result.add_argument("--plot", action="store_true", help="also draw each pair's ratios into OUTDIR/NAME/ARatio.png")
    result.add_argument("--smooth", type=_positive_number, metavar="B", help="with --plot: Konno-Ohmachi smoothing, bandwidth B")
    result.add_argument(
        "--shard", type=_shard, metavar="K/N",
        help="run only the pairs whose position (from 0) modulo N is K; the summary is then summary-K-of-N.csv",
    )  # fmt: skip
    result.add_argument("--aratio", metavar="PATH", help="the aratio program (default: the one beside this command, else on PATH)")
    result.add_argument("--timeout", type=_positive_number, default=600.0, metavar="SECONDS", help="longest run of one pair (default 600)")
    return result


def main(argv: list[str] | None = None, invoked_as: str | None = None) -> int:
    arguments = parser().parse_args(argv)
    if arguments.smooth is not None and not arguments.plot:
        parser().error("--smooth applies to the plots: give --plot as well")
    aratio = arguments.aratio or default_aratio(invoked_as or sys.argv[0])
    if not aratio or not os.access(aratio, os.X_OK) or os.path.isdir(aratio):
        print(f"aratio-batch: cannot find the aratio program{f' {aratio!r}' if aratio else ''}; give it with --aratio PATH", file=sys.stderr)
        return 2
    try:
        pairs = read_manifest(arguments.manifest)
    except ManifestError as error:
        print(f"aratio-batch: {error}", file=sys.stderr)
        return 2
    except OSError as error:
        print(f"aratio-batch: {arguments.manifest}: {error.strerror or error}", file=sys.stderr)
        return 2
    if arguments.shard:
        pairs = shard(pairs, *arguments.shard)

    outdir = os.path.abspath(arguments.outdir)
    try:
        os.makedirs(outdir, exist_ok=True)
    except OSError as error:
        print(f"aratio-batch: {arguments.outdir}: {error.strerror or error}", file=sys.stderr)
        return 2
    settings = RunSettings(
        aratio=os.path.abspath(aratio), outdir=outdir, timeout=arguments.timeout,
        plot=arguments.plot, bandwidth=arguments.smooth,
    )  # fmt: skip
    progress = _terminal_progress if sys.stderr.isatty() and pairs else None
    try:
        results = run_batch(pairs, settings, arguments.jobs, progress)
    except KeyboardInterrupt:
        print("\naratio-batch: interrupted; no summary written", file=sys.stderr)
        return 130
    write_summary(os.path.join(outdir, summary_name(arguments.shard)), results)
    return 0 if all(result.outcome == TABLE_WRITTEN for result in results) else 1
