"""Running the pairs of a batch, each in its own directory, several at a time on threads.

Every pair is computed in this process by the engine (aratio_tools.engine), which lets go of
the interpreter's lock while it works: a pool of threads runs the pairs side by side, and
nothing the batch does outlives it. A pair of waveform text files is aratio's own run
(engine.run_pair) in OUTDIR/NAME; a pair of recordings is read as aratio-convert reads them
(engine's converter) and divided in memory (engine.ratio_table), and either way the
amplification comes from the records already in memory.

A pair stops only between its steps (reading a record, the run, the table, the
amplification): there the batch's stop and the pair's deadline (--timeout) are checked.

A worker runs a few consecutive pairs at a time, one after the other, and smooths the
spectra that they hand out at their smoothing step in one pass (finish_together): the
smoother's weights, megabytes, are then read once for the group instead of once a pair.

Stopping: SIGTERM (a scheduler's time limit or preemption) and SIGINT (Ctrl-C) raise Stopped
in the batch's main thread. The running pairs are told to halt at their next step and leave
their directories without a completion record; the batch writes the summary of the pairs that
finished. SIGKILL ends every thread with the process: the lock of OUTDIR goes with it, and
nothing is left running to write later.
"""

from __future__ import annotations

import concurrent.futures
import contextlib
import ctypes
import dataclasses
import functools
import json
import os
import signal
import threading
import time
import types
from collections.abc import Callable, Iterator
from typing import TYPE_CHECKING, TypeVar

from aratio_tools.manifest import SCALE_COLUMNS, Pair
from aratio_tools.pair_directory import (
    CONVERTED,
    AMPLIFICATION,
    ERROR_REPORT,
    LINKS,
    PLOT,
    TABLE,
    TRANSCRIPT,
    PairDirectory,
    PairRefused,
    PairWriteError,
)
from aratio_tools.records import Record, resolve
from aratio_tools.transcript import (
    CONVERSION_REFUSED,
    COUNTS_DIFFER,
    ERROR,
    INTERVALS_DIFFER,
    NO_PLOT,
    RECORD_TOO_LONG,
    SUCCEEDED,
    SUMMARY_COLUMNS,
    TABLE_WRITTEN,
    Result,
    classify,
    report_text,
)

if TYPE_CHECKING:
    from aratio_tools.engine import Recording
    from aratio_tools.pair_table import Amplified, Smoothers, Spectra, Steps, ToSmooth

_T = TypeVar("_T")

DEFAULT_BANDWIDTH = 40.0
STOPPING_SIGNALS = (signal.SIGTERM, signal.SIGINT)
# The most samples aratio divides (2**15).
LONGEST_RECORD = 32768


class PoolError(Exception):
    """The worker threads could not be started."""


class Stopped(BaseException):
    """SIGTERM or SIGINT arrived: the batch ends. Not an Exception, so that nothing takes it for a pair's fault."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


class Halted(Exception):
    """A pair cut short between two of its steps: the batch stops, or the pair's deadline passed."""


class _StopState:
    signum = 0  # the first stopping signal that arrived
    pending = False  # arrived while deferred: raise when the deferral ends
    deferring = 0


_stop = _StopState()
# Set once the batch stops: every running pair halts at its next step.
_halt = threading.Event()


def _on_stopping_signal(signum: int, frame: types.FrameType | None) -> None:
    if _stop.signum:
        return  # already stopping
    _stop.signum = signum
    _halt.set()
    if _stop.deferring:
        _stop.pending = True
        return
    raise Stopped(signum)


def catch_stopping_signals() -> None:
    """From now on SIGTERM and SIGINT raise Stopped in this process's main thread (once)."""
    _stop.signum, _stop.pending, _stop.deferring = 0, False, 0
    _halt.clear()
    for number in STOPPING_SIGNALS:
        signal.signal(number, _on_stopping_signal)


def halted_by_stop() -> bool:
    """Whether the batch's stop halts the pairs under way."""
    return _halt.is_set()


def stopping_signal() -> int:
    """The stopping signal that arrived, 0 when none did."""
    return _stop.signum


def hold_stops() -> None:
    """From now on a stopping signal only marks the stop (see stopping_signal): the process finishes what it does."""
    _stop.deferring += 1


@contextlib.contextmanager
def stop_deferred() -> Iterator[None]:
    """A block that a stopping signal does not cut short; Stopped comes at its end.

    Only the main thread meets the signals: elsewhere the block just runs.
    """
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    _stop.deferring += 1
    try:
        yield
    finally:
        _stop.deferring -= 1
    if not _stop.deferring and _stop.pending:
        _stop.pending = False
        raise Stopped(_stop.signum)


@dataclasses.dataclass(frozen=True)
class RunSettings:
    outdir: str
    timeout: float  # seconds a pair may take, checked between its steps
    plot: bool = False
    bandwidth: float = DEFAULT_BANDWIDTH
    resume: bool = False
    # The band of the summary's peaks, --fmin and --fmax (None: from each pair's records).
    fmin: float | None = None
    fmax: float | None = None
    # The package's and the engine's versions: part of every completion record.
    versions: tuple[tuple[str, str], ...] = ()
    keep_converted: bool = False  # write the recordings' waveform text files beside the table
    window_tables: bool = False  # write each window's ARatio.csv beside its amplification
    # The smoothers the pairs share (with --smooth's bandwidth); each pair makes its own without.
    smoothers: Smoothers | None = dataclasses.field(default=None, compare=False)


def keep_freed_memory() -> None:
    """Let the C library keep the memory this process frees, for its next tables.

    Every pair's table and smoothing take arrays of a few hundred kilobytes, which glibc would
    map afresh for each and hand back when freed: the kernel then fills every page again,
    which on a busy machine cost more than the arithmetic. Large blocks stay in the heap
    instead, and the heap is not trimmed. Elsewhere than on glibc nothing changes.
    """
    try:
        library = ctypes.CDLL("libc.so.6", use_errno=True)
        mallopt = library.mallopt
    except (OSError, AttributeError):
        return
    mallopt(_M_MMAP_THRESHOLD, 32 << 20)  # the largest the library takes
    mallopt(_M_TRIM_THRESHOLD, 256 << 20)


# glibc's mallopt parameters.
_M_TRIM_THRESHOLD = -1
_M_MMAP_THRESHOLD = -3


def engine_versions() -> tuple[tuple[str, str], ...]:
    """The package's version and the identity of its compiled engine (size and time of the
    module's file): a rebuilt engine may compute otherwise, so its pairs are not complete."""
    from aratio_tools import _engine

    try:
        status = os.stat(_engine.__file__ or "")
        module = f"{status.st_size}-{status.st_mtime_ns}"
    except OSError:
        module = ""
    return (("aratio_tools", _engine.__version__), ("engine", module))


def file_facts(path: str) -> list[object]:
    try:
        status = os.stat(path)
    except OSError:
        return [path, None, None]
    return [path, status.st_size, status.st_mtime_ns]


def completion_facts(pair: Pair, records: tuple[Record, Record], settings: RunSettings) -> dict[str, object]:
    """What a pair's results are made from: its inputs as they are now, the options, the engine.

    Taken before the run, so that an input changed while it runs makes the next --resume run
    the pair again.
    """
    options: dict[str, object] = {
        "smooth": settings.bandwidth, "plot": settings.plot, "fmin": settings.fmin, "fmax": settings.fmax,
    }  # fmt: skip
    if not all(record.text for record in records):
        options["conversion"] = dataclasses.asdict(pair.conversion)
        options["keep_converted"] = settings.keep_converted
        options["scale"] = [pair.scale_arguments(index) for index in range(len(SCALE_COLUMNS))]
    options["taper"] = pair.taper()
    return {
        "inputs": [[file_facts(path) for path in record.files] for record in records],
        "options": options,
        "versions": dict(settings.versions),
    }


@dataclasses.dataclass(frozen=True)
class Deadline:
    """When a pair must be done by, checked between its steps."""

    ends: float  # time.monotonic()
    seconds: float

    @staticmethod
    def after(seconds: float) -> Deadline:
        return Deadline(time.monotonic() + seconds, seconds)

    def check(self) -> None:
        if _halt.is_set():
            raise Halted("the batch was stopped")
        if time.monotonic() > self.ends:
            raise Halted(f"the pair took longer than {self.seconds:g} s (--timeout) and was left unfinished")


def pair_steps(pair: Pair, settings: RunSettings) -> Steps[Result | None]:
    """Run one pair in OUTDIR/NAME and tell how it ended; None when the batch's stop halted it.

    With settings.resume a pair whose results are complete for the same facts is not run:
    its result is read back from its completion record. A pair of waveform text files hands
    out its spectra to smooth (see finish_together).
    """
    deadline = Deadline.after(settings.timeout)
    records = (resolve(pair.given1, pair.base), resolve(pair.given2, pair.base))
    # Through JSON and back, as the record holds them, so that a comparison sees like with like.
    facts = json.loads(json.dumps(completion_facts(pair, records, settings)))
    return (yield from row_steps(
        pair.name, facts, settings, lambda directory, result: _run_in(directory, pair, records, settings, result, deadline)
    ))


def run_in_directory(
    name: str,
    facts: object,
    settings: RunSettings,
    work: Callable[[PairDirectory, Result], bool],
    result: Result | None = None,
) -> Result | None:
    """Do a row's work in OUTDIR/NAME and tell how it ended; None when the batch's stop halted it.

    With settings.resume a row whose results are complete for the same facts is not done again:
    its result is read back from its completion record. work fills the result (a new one, or
    `result` with what is known before) and says whether the row is complete; whatever ends it,
    what it made is recorded as the batch's own.
    """
    return finish(row_steps(name, facts, settings, work, result))


def row_steps(
    name: str,
    facts: object,
    settings: RunSettings,
    work: Callable[[PairDirectory, Result], bool | Steps[bool]],
    result: Result | None = None,
) -> Steps[Result | None]:
    """run_in_directory with work that may be steps: the row's directory stays open through them."""
    result = Result(name=name) if result is None else result
    try:
        directory = PairDirectory(settings.outdir, name)
    except (PairRefused, PairWriteError) as problem:
        note_problem(result, problem)
        return result
    with directory:
        try:
            if settings.resume:
                done = result_from_files(directory, name, facts)
                if done is not None:
                    return done
            directory.clear()
            done_by = work(directory, result)
            if (yield from done_by) if isinstance(done_by, types.GeneratorType) else done_by:
                # With what the work made, in one write.
                directory.note_complete(
                    {"facts": facts, "row": result.row(), "conversion_refused": result.outcome == CONVERSION_REFUSED}
                )
        except Halted as halt:
            if _halt.is_set():
                return None
            result.error = str(halt)
        except (PairRefused, PairWriteError) as problem:
            note_problem(result, problem)
        finally:
            try:
                directory.write_noted()
            except PairWriteError as problem:
                note_problem(result, problem)
    return result


def note_problem(result: Result, problem: PairRefused | PairWriteError) -> None:
    if isinstance(problem, PairRefused):
        result.error = str(problem)
        result.refused = True
    else:
        # What the run found stays beside the failure to keep its results.
        result.error = "; ".join(text for text in (result.error, str(problem)) if text)
        result.write_failed = True


def result_from_files(directory: PairDirectory, name: str, facts: object) -> Result | None:
    """The result of a pair complete for these facts, from its completion record; None: it must run."""
    completion = directory.completion()
    if completion is None or completion.get("facts") != facts:
        return None
    row = completion.get("row")
    if not isinstance(row, list) or len(row) != len(SUMMARY_COLUMNS) or not all(isinstance(v, str) for v in row):
        return None
    fields = dict(zip(SUMMARY_COLUMNS, row))
    return Result(
        name=name,
        status=int(fields["status"]) if fields["status"].lstrip("-").isdigit() else None,
        outcome=fields["outcome"],
        nt1=fields["nt1"], dt1=fields["dt1"], nt2=fields["nt2"], dt2=fields["dt2"], nf=fields["nf"],
        peaks=(fields["peak_hz_comp1"], fields["peak_hz_comp2"], fields["peak_hz_comp3"]),
        error=fields["error"],
        hv=(fields["hv_f0_hz"], fields["hv_a0"], fields["hv_sigma_f"], fields["hv_reliable"], fields["hv_clear"]),
    )  # fmt: skip


def write_report(directory: PairDirectory, text: str) -> None:
    try:
        with directory.create(ERROR_REPORT) as stream:
            stream.write(f"{text}\n".encode())
    except OSError as error:
        raise PairWriteError(f"cannot write {directory.where(ERROR_REPORT)}: {error.strerror}") from None
    finally:
        directory.note_made(ERROR_REPORT)


def write_file(directory: PairDirectory, name: str, data: bytes) -> None:
    """A file of the pair replaced whole by data, recorded as the batch's own."""
    try:
        with directory.replace(name) as stream:
            stream.write(data)
    finally:
        directory.note_made(name, write=False)


def finish(steps: Steps[_T]) -> _T:
    """The value that steps end with, their spectra smoothed as they are handed out."""
    return finish_together([steps])[0]


def finish_together(all_steps: list[Steps[_T]]) -> list[_T]:
    """The values that each of all_steps ends with, one after the other. The spectra they hand
    out are smoothed together, a call for those of one smoother: the weights, megabytes, are
    read once for all the pairs instead of once for each, and each pair's amplification has
    the bits it has alone."""
    from aratio_tools import _engine
    from aratio_tools.amplification_file import header

    ended: dict[int, _T] = {}
    waiting: dict[int, ToSmooth] = {}

    def advance(index: int, step: Callable[[], ToSmooth]) -> None:
        try:
            waiting[index] = step()
        except StopIteration as stop:
            ended[index] = stop.value

    for index, steps in enumerate(all_steps):
        advance(index, steps.__next__)
    while waiting:
        smoother = next(iter(waiting.values())).smoother
        together = [index for index, asked in waiting.items() if asked.smoother is smoother]
        made: list[Amplified] | ValueError
        try:
            made = _engine.amplify_spectra(
                smoother, [(waiting[i].spectra, waiting[i].fmin, waiting[i].fmax) for i in together], header()
            )
        except ValueError as error:
            made = error  # spectra the smoother refuses: each pair meets the refusal at its step
        for position, index in enumerate(together):
            del waiting[index]
            steps = all_steps[index]
            if isinstance(made, ValueError):
                advance(index, functools.partial(steps.throw, made))
            else:
                advance(index, functools.partial(steps.send, made[position]))
    return [ended[index] for index in range(len(all_steps))]


def _run_in(
    directory: PairDirectory,
    pair: Pair,
    records: tuple[Record, Record],
    settings: RunSettings,
    result: Result,
    deadline: Deadline,
) -> Steps[bool]:
    """Compute the pair into its directory, telling result how it ended; whether that is complete
    (the same inputs would end the same way, and all the pair made is recorded)."""
    # aratio creates a file that it is asked to open and that does not exist; through a link
    # that would put an empty file into the data directory. A missing file is therefore
    # reported here, in the pair's error report too, and the pair is not run.
    for record in records:
        if record.missing:
            result.error = record.missing
            write_report(directory, result.error)
            return False
    converted = [record for record in records if not record.text]
    if converted and pair.conversion.given() and len(converted) < 2:
        # A window or a demeaning that reaches only one record of the pair would change the
        # ratio unseen.
        text = next(record for record in records if record.text)
        refuse_options_on_text(directory, pair, text, result)
        return False
    if not converted:
        return (yield from _run_text_pair(directory, records, settings, result, deadline, pair.taper()))
    return (yield from _run_recordings(directory, pair, records, settings, result, deadline))


def _run_text_pair(
    directory: PairDirectory,
    records: tuple[Record, Record],
    settings: RunSettings,
    result: Result,
    deadline: Deadline,
    taper: float,
) -> Steps[bool]:
    """aratio's own run on the two waveform files, reached through the links file1 and file2 so
    that its 90-character names never cut a path; its transcript and error report beside the table.
    The amplification comes from the run's own spectra where they serve, else from its rows."""
    from aratio_tools.core_run import run_pair as run_aratio
    from aratio_tools.pair_table import smooths_spectra

    spectra = smooths_spectra(settings.smoothers, settings.bandwidth, taper)

    made = [ERROR_REPORT, *LINKS, TRANSCRIPT]
    directory.note_pending(*made, TABLE, AMPLIFICATION, PLOT)
    try:
        for index, record in enumerate(records):
            directory.link(LINKS[index], os.path.abspath(record.files[0]))
        # Recorded as pending until written: whatever a kill leaves under these names is the batch's.
        with directory.create(ERROR_REPORT) as report_stream, directory.create(TRANSCRIPT) as transcript_stream:
            deadline.check()
            # In the directory already open, not in whatever its path names by now.
            outcome = run_aratio(LINKS[0], LINKS[1], _through(directory), records=not spectra, spectra=spectra)
            try:
                transcript_stream.write(outcome.transcript)
                report_stream.write(outcome.error_report)
            except OSError as error:
                raise PairWriteError(f"cannot write the run's transcript in {directory.path}: {error.strerror}") from None
    finally:
        directory.note_made(*made, TABLE, write=False)
    ended = classify(outcome.status, outcome.transcript, outcome.error_report, directory.exists(TABLE))
    for field in dataclasses.fields(ended):
        if field.name != "name":
            setattr(result, field.name, getattr(ended, field.name))
    if result.outcome != TABLE_WRITTEN:
        return True
    deadline.check()
    from aratio_tools.core_run import check_interval
    from aratio_tools.pair_table import Spectra

    # The rows the run read, or its spectra of them, at the intervals it found: not read again.
    try:
        intervals = (outcome.figures["dt1"], outcome.figures["dt2"])
        counts = (int(outcome.figures["nt1"]), int(outcome.figures["nt2"]))
        for interval in intervals:
            check_interval(interval)
        read = None
        if outcome.values1 is not None and outcome.values2 is not None:
            from aratio_tools.engine import Recording

            # Asked for the spectra, the run gives its rows only where a sample is not finite.
            read = (Recording(outcome.values1, intervals[0]), Recording(outcome.values2, intervals[1]))
    except (KeyError, ValueError) as error:
        result.outcome = ERROR
        result.error = f"no amplification for the pair's records: {error}"
        return False
    if not spectra:
        assert read is not None
        return (yield from _amplify(directory, read, settings, result, deadline, taper))
    assert outcome.spectra is not None
    from_run = Spectra(outcome.spectra, counts, intervals)
    return (yield from _amplify(directory, from_run, settings, result, deadline, taper))


def _through(directory: PairDirectory) -> str:
    # The directory's open descriptor as a path: a name under it reaches the directory the
    # batch opened, whatever its path names by now.
    return f"/proc/self/fd/{directory.fd}"


def refuse_options_on_text(directory: PairDirectory, pair: Pair, record: Record, result: Result) -> None:
    """Tell result and the row's report that the row's conversion options cannot apply to a
    waveform text file."""
    result.outcome = CONVERSION_REFUSED
    result.error = (
        f"{record.given} is a waveform text file: the row's conversion options "
        f"({' '.join(pair.conversion.arguments())}) apply to recordings only"
    )
    write_report(directory, result.error)


class RecordUnread(Exception):
    """A row's recording could not be had; result and the row's report say why. final: that is
    a result to keep (the recording refused), not a failure to read that may pass."""

    def __init__(self, final: bool) -> None:
        super().__init__()
        self.final = final


def read_record(
    directory: PairDirectory, pair: Pair, record: Record, index: int, result: Result, keep_text: bool = False
) -> tuple[Recording, bytes | None]:
    """The row's record `index` as aratio reads a waveform file, or as aratio-convert reads a
    recording with the row's options (and the converter's text with keep_text); RecordUnread
    where it cannot be had."""
    from aratio_tools.engine import ConversionError, RunError, convert_command_line, read_waveform

    try:
        if record.text:
            return read_waveform(record.files[0]), None
        arguments = [*pair.conversion.arguments(), *pair.scale_arguments(index), "--", *record.files]
        return convert_command_line(arguments, text=keep_text)
    except OSError as error:
        # The file could not be read (permission, a failing disk, a file changed meanwhile):
        # nothing is said of the recording, so the row stays to be run again.
        result.error = f"aratio-convert: {error}" if isinstance(error, ConversionError) else (
            f"{record.given}: {error.strerror or error}")
        final = False
    except ConversionError as error:
        # The recording itself is refused: the same files always are.
        result.outcome = CONVERSION_REFUSED
        result.error = f"aratio-convert: {error}"
        final = True
    except RunError as error:
        # A waveform file aratio refuses, with its report.
        result.error = report_text(str(error).encode())
        final = True
    write_report(directory, result.error)
    raise RecordUnread(final)


def _run_recordings(
    directory: PairDirectory,
    pair: Pair,
    records: tuple[Record, Record],
    settings: RunSettings,
    result: Result,
    deadline: Deadline,
) -> Steps[bool]:
    """Read the pair's recordings as aratio-convert reads them and divide them in memory."""
    from aratio_tools.engine import RunError, ratio_table

    directory.note_pending(ERROR_REPORT, TABLE, AMPLIFICATION, PLOT, *(CONVERTED if settings.keep_converted else ()))
    recordings = []
    for index, record in enumerate(records):
        deadline.check()
        try:
            recording, text = read_record(directory, pair, record, index, result, settings.keep_converted)
        except RecordUnread as unread:
            if result.outcome == CONVERSION_REFUSED:
                directory.remove(*CONVERTED)
            return unread.final
        if text is not None:
            write_file(directory, CONVERTED[index], text)
        recordings.append(recording)
    rec1, rec2 = recordings
    result.status = 0
    result.nt1, result.dt1 = str(len(rec1)), interval_text(rec1.interval)
    result.nt2, result.dt2 = str(len(rec2)), interval_text(rec2.interval)
    deadline.check()
    try:
        table = ratio_table(rec1, rec2)
    except RunError as error:
        if len(rec1) != len(rec2):
            result.outcome = COUNTS_DIFFER
        elif max(len(rec1), len(rec2)) > LONGEST_RECORD:
            result.outcome = RECORD_TOO_LONG
            result.error = (
                f"the recordings hold {len(rec1)} samples, more than the {LONGEST_RECORD} aratio divides: give the row "
                "a length, or windows"
            )
        elif "intervals" in str(error):
            result.outcome = INTERVALS_DIFFER
        else:
            result.outcome, result.error = ERROR, str(error)
        if result.error:
            write_report(directory, result.error)
        return True
    write_file(directory, TABLE, table.text)
    result.outcome = TABLE_WRITTEN
    result.nf = str(1 << (len(rec1) - 1).bit_length())
    return (yield from _amplify(directory, (rec1, rec2), settings, result, deadline, pair.taper()))


def interval_text(interval: float) -> str:
    # As aratio's transcript shows DT: 18 significant digits and a three-digit exponent.
    if not 0 < interval < 0.1:
        return f"{interval:.17g}"
    mantissa, exponent = f"{interval:.17E}".split("E")
    return f"{mantissa}E-{-int(exponent):03d}"


def _amplify(directory: PairDirectory, records: tuple[Recording, Recording] | Spectra, settings: RunSettings,
             result: Result, deadline: Deadline, taper: float) -> Steps[bool]:
    from aratio_tools.pair_table import PeakBand, add_amplification

    deadline.check()
    yield from add_amplification(result, directory, records, settings.bandwidth, settings.plot,
                                 PeakBand(settings.fmin, settings.fmax), taper, settings.smoothers)
    # A missing plot is missing: the pair runs again.
    return not result.error.startswith(NO_PLOT)


@dataclasses.dataclass
class BatchRun:
    results: list[Result]  # in manifest order; only the pairs that finished when stopped
    stopped: int = 0  # the stopping signal, 0 when every pair ran


def _failure(pair: Pair, error: BaseException) -> list[Result]:
    names = pair.plan.names if pair.plan is not None else (pair.name,)
    return [Result(name=name, error=f"aratio-batch failed on this pair: {error!r}") for name in names]


def _guarded(pair: Pair, settings: RunSettings) -> Steps[list[Result] | None]:
    """The pair's results (a windowed row's: one per window); None when the stop halted it."""
    if _halt.is_set():
        return None  # stopped before the pair's turn in its group came
    try:
        if pair.plan is not None:
            from aratio_tools.window_rows import run_row

            return run_row(pair, pair.plan, settings)
        if pair.hv:
            from aratio_tools.hv_rows import run_hv_row

            hv_result = run_hv_row(pair, settings)
            return None if hv_result is None else [hv_result]
        result = yield from pair_steps(pair, settings)
        return None if result is None else [result]
    except Exception as error:  # a fault of this program stays with its pair
        return _failure(pair, error)


def _run_group(group: list[Pair], settings: RunSettings) -> list[list[Result] | None]:
    """Each pair's results, the pairs run one after the other and their spectra smoothed together."""
    return finish_together([_guarded(pair, settings) for pair in group])


# The most pairs whose spectra are smoothed together: 8 pairs' 48 columns take the weights'
# pass at about half the cost a pair of its own pays (measured), and keep a stop's wait short.
GROUP = 8


def _plain(pair: Pair) -> bool:
    # A pair of two records, neither cut into windows nor an H/V row's one recording.
    return pair.plan is None and not pair.hv


def groups_of(pairs: list[Pair], workers: int) -> Iterator[list[Pair]]:
    """The pairs in the order given, consecutive plain pairs in groups that a worker runs
    together; windowed and H/V rows alone. Among several workers the groups shrink as the pairs
    run out, so that every worker has some to the end; one worker takes whole groups to the end."""
    index = 0
    while index < len(pairs):
        group = [pairs[index]]
        index += 1
        if _plain(group[0]):
            size = GROUP if workers == 1 else min(GROUP, (len(pairs) - index + 1) // (2 * workers))
            while len(group) < size and index < len(pairs) and _plain(pairs[index]):
                group.append(pairs[index])
                index += 1
        yield group


def summary_rows(pairs: list[Pair]) -> int:
    """How many rows the summary of these pairs has: a windowed row has one per window."""
    return sum(len(pair.plan.names) if pair.plan is not None else 1 for pair in pairs)


def run_batch(
    pairs: list[Pair],
    settings: RunSettings,
    jobs: int,
    progress: Callable[[int, int, int], None] | None = None,
    report: Callable[[Result], None] | None = None,
) -> BatchRun:
    """Run the pairs, jobs at a time, on threads of this process.

    report sees each result as it comes; PoolError when the threads cannot start. Stopped,
    once the stopping signals are caught, ends the run with the pairs finished so far: the
    running ones halt at their next step. From the return on, a stopping signal only marks
    the stop (see stopping_signal), so that the caller can write what finished whole.
    """
    results: dict[int, list[Result]] = {}
    done = 0
    failed = 0
    stopped = 0
    total = summary_rows(pairs)
    workers = max(1, min(jobs, len(pairs)))
    waiting = iter(groups_of(pairs, workers))
    running: dict[concurrent.futures.Future[list[list[Result] | None]], list[Pair]] = {}
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=workers, thread_name_prefix="aratio-batch")

    def take(future: concurrent.futures.Future[list[list[Result] | None]]) -> list[Result]:
        group = running.pop(future)
        try:
            ended = future.result()
        except Exception as error:
            ended = [_failure(pair, error) for pair in group]
        taken = []
        for pair, finished in zip(group, ended):
            if finished:
                results[pair.position] = finished
                taken.extend(finished)
        return taken

    def submit() -> None:
        # A group more than the workers run, not the whole manifest: a stop leaves the rest unstarted.
        while len(running) < workers + 1:
            group = next(waiting, None)
            if group is None:
                return
            try:
                running[pool.submit(_run_group, group, settings)] = group
            except RuntimeError as error:
                raise PoolError(f"cannot start {workers} worker threads: {error}") from None

    try:
        try:
            with stop_deferred():
                submit()
            while running:
                ended, _ = concurrent.futures.wait(list(running), return_when=concurrent.futures.FIRST_COMPLETED)
                for future in ended:
                    with stop_deferred():
                        finished = take(future)
                        submit()
                    for result in finished:
                        done += 1
                        failed += result.outcome not in SUCCEEDED
                        if report:
                            report(result)
                        if progress:
                            progress(done, total, failed)
            hold_stops()
        except Stopped as stop:
            stopped = stop.signum
            hold_stops()
            _halt.set()
            # The pairs not started stay so; the running ones halt at their next step, and those
            # that finished meanwhile are finished.
            for future in list(running):
                if future.cancel():
                    running.pop(future)
            concurrent.futures.wait(list(running))
            for future in list(running):
                take(future)
    except PoolError:
        _halt.set()
        concurrent.futures.wait(list(running))
        raise
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
    return BatchRun([result for pair in pairs for result in results.get(pair.position, [])], stopped)
