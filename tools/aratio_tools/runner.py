"""Running aratio for the pairs of a batch, each in its own directory, several at a time.

Stopping: SIGTERM (a scheduler's time limit or preemption) and SIGINT (Ctrl-C) raise Stopped
in the batch and in each worker. A worker kills the process group of the program it runs
(every child starts in a group of its own, so that nothing it may start outlives it), leaves
the pair without a completion record, and exits; the batch stops the workers it still has
and writes the summary of the pairs that finished.
"""

from __future__ import annotations

import collections
import concurrent.futures
import contextlib
import ctypes
import dataclasses
import functools
import json
import os
import select
import signal
import subprocess
import threading
import types
from collections.abc import Callable, Generator, Iterator
from typing import BinaryIO

from aratio_tools.manifest import Pair
from aratio_tools.pair_directory import (
    CONVERTED,
    ERROR_REPORT,
    LINKS,
    TABLE,
    TRANSCRIPT,
    PairDirectory,
    PairRefused,
    PairWriteError,
)
from aratio_tools.records import Record, resolve
from aratio_tools.transcript import (
    CONVERSION_REFUSED,
    NO_PLOT,
    TABLE_WRITTEN,
    Result,
    classify,
    ended_text as _ended_text,
    report_text,
)

DEFAULT_BANDWIDTH = 40.0
STOPPING_SIGNALS = (signal.SIGTERM, signal.SIGINT)


class PoolError(Exception):
    """The worker processes could not be started."""


class Stopped(BaseException):
    """SIGTERM or SIGINT arrived: the batch ends. Not an Exception, so that nothing takes it for a pair's fault."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


class _StopState:
    signum = 0  # the first stopping signal that arrived
    pending = False  # arrived while deferred: raise when the deferral ends
    deferring = 0
    idle_worker = False  # a worker waiting for work: nothing to clean up, it just exits


_stop = _StopState()


def _on_stopping_signal(signum: int, frame: types.FrameType | None) -> None:
    if _stop.signum:
        return  # already stopping
    _stop.signum = signum
    if _stop.idle_worker:
        os._exit(128 + signum)
    if _stop.deferring:
        _stop.pending = True
        return
    raise Stopped(signum)


def catch_stopping_signals() -> None:
    """From now on SIGTERM and SIGINT raise Stopped in this process (once)."""
    _stop.signum, _stop.pending, _stop.deferring = 0, False, 0
    for number in STOPPING_SIGNALS:
        signal.signal(number, _on_stopping_signal)
    threading.excepthook = _thread_fault


def _thread_fault(arguments: threading.ExceptHookArgs) -> None:
    # Once the batch stops, the worker pool's own threads may fail on the pipes of workers
    # just ended (a closed descriptor, a broken pool): that is the stop, not a fault, and its
    # traceback would bury the message saying how to go on. Before a stop, faults show.
    if not _stop.signum:
        _default_thread_fault(arguments)


_default_thread_fault = threading.excepthook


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
    aratio: str
    outdir: str
    timeout: float
    plot: bool = False
    bandwidth: float = DEFAULT_BANDWIDTH
    resume: bool = False
    converter: str = ""  # aratio-convert, "" when it is not to be found
    # The band of the summary's peaks, --fmin and --fmax (None: from each pair's records).
    fmin: float | None = None
    fmax: float | None = None
    # The programs' versions, as their --version prints them: part of every completion record.
    versions: tuple[tuple[str, str], ...] = ()


def keep_freed_memory() -> None:
    """Let the C library keep the memory this process frees, for its next tables.

    Every pair's table and smoothing take arrays of a few hundred kilobytes, which glibc would
    map afresh for each and hand back when freed: the kernel then fills every page again,
    which on a busy machine cost more than the arithmetic (a third of the batch's processor
    time in its benchmark). Large blocks stay in the heap instead, and the heap is not
    trimmed. The workers inherit it. Elsewhere than on glibc nothing changes.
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


def program_versions(*programs: str) -> list[str]:
    """What each PROGRAM --version prints (its first line), or "" when it says nothing.

    The programs are asked at once: each answer costs a program's start.
    """
    asked: list[subprocess.Popen[bytes] | None] = []
    for program in programs:
        try:
            asked.append(subprocess.Popen([program, "--version"], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL))
        except OSError:
            asked.append(None)
    versions = []
    for process in asked:
        if process is None:
            versions.append("")
            continue
        try:
            output, _ = process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            versions.append("")
            continue
        lines = output.decode("utf-8", errors="replace").splitlines()
        versions.append(lines[0].strip() if process.returncode == 0 and lines else "")
    return versions


def _file_facts(path: str) -> list[object]:
    try:
        status = os.stat(path)
    except OSError:
        return [path, None, None]
    return [path, status.st_size, status.st_mtime_ns]


def completion_facts(pair: Pair, records: tuple[Record, Record], settings: RunSettings) -> dict[str, object]:
    """What a pair's results are made from: its inputs as they are now, the options, the programs.

    Taken before the run, so that an input changed while it runs makes the next --resume run
    the pair again.
    """
    versions = dict(settings.versions)
    options: dict[str, object] = {
        "smooth": settings.bandwidth, "plot": settings.plot, "fmin": settings.fmin, "fmax": settings.fmax,
    }  # fmt: skip
    if all(record.text for record in records):
        versions.pop("aratio-convert", None)
    else:
        options["conversion"] = dataclasses.asdict(pair.conversion)
    return {
        "inputs": [[_file_facts(path) for path in record.files] for record in records],
        "options": options,
        "versions": versions,
    }


def run_pair(pair: Pair, settings: RunSettings) -> Result:
    """Run aratio for one pair in OUTDIR/NAME and tell how it ended.

    With settings.resume a pair whose results are complete for the same facts is not run:
    its result is read back from its files.
    """
    return start_pair(pair, settings)()


def start_pair(pair: Pair, settings: RunSettings, started: Callable[[], None] | None = None) -> Callable[[], Result]:
    """Run the pair's programs; the function returned finishes the pair and gives its result.

    Finishing reads what the programs left (the transcript, the table and its peaks, a plot)
    and records the pair's completion: work of this process alone, which may go on while the
    next pair's programs run. started, if given, is called as the pair's first program starts.
    """
    result = Result(name=pair.name)
    records = (resolve(pair.given1, pair.base), resolve(pair.given2, pair.base))
    # Through JSON and back, as the record holds them, so that a comparison sees like with like.
    facts = json.loads(json.dumps(completion_facts(pair, records, settings)))
    try:
        directory = PairDirectory(settings.outdir, pair.name)
    except (PairRefused, PairWriteError) as problem:
        _note_problem(result, problem)
        return lambda: result
    try:
        if settings.resume:
            done = _result_from_files(directory, pair, facts, settings)
            if done is not None:
                directory.close()
                found: Result = done
                return lambda: found
        directory.clear()
        finish_run = _run_in(directory, pair, records, settings, result, started)
    except (PairRefused, PairWriteError) as problem:
        directory.close()
        _note_problem(result, problem)
        return lambda: result
    except BaseException:
        directory.close()
        raise

    def finish() -> Result:
        with directory:
            try:
                finished, complete = finish_run()
                if complete:
                    with stop_deferred():
                        # With what the run made, in one write.
                        directory.note_complete(
                            {
                                "facts": facts,
                                "status": finished.status,
                                "conversion_refused": finished.outcome == CONVERSION_REFUSED,
                            }
                        )
                return finished
            except (PairRefused, PairWriteError) as problem:
                _note_problem(result, problem)
                return result
            finally:
                # Whatever ends the finishing, what the run made is recorded as the batch's own.
                with stop_deferred():
                    try:
                        directory.write_noted()
                    except PairWriteError as problem:
                        _note_problem(result, problem)

    return finish


def _note_problem(result: Result, problem: PairRefused | PairWriteError) -> None:
    if isinstance(problem, PairRefused):
        result.error = str(problem)
        result.refused = True
    else:
        # What the run found stays beside the failure to keep its results.
        result.error = "; ".join(text for text in (result.error, str(problem)) if text)
        result.write_failed = True


def _result_from_files(directory: PairDirectory, pair: Pair, facts: object, settings: RunSettings) -> Result | None:
    """The result of a pair complete for these facts, rebuilt from its files; None: it must run."""
    completion = directory.completion()
    if completion is None or completion.get("facts") != facts:
        return None
    try:
        report = directory.read(ERROR_REPORT)
        if completion.get("conversion_refused") is True:
            return Result(name=pair.name, outcome=CONVERSION_REFUSED, error=report_text(report))
        transcript = directory.read(TRANSCRIPT)
    except OSError:
        return None
    status = completion.get("status")
    if not isinstance(status, int):
        return None
    result = classify(status, transcript, report, directory.exists(TABLE))
    result.name = pair.name
    if result.outcome == TABLE_WRITTEN:
        _add_table_facts(result, directory, dataclasses.replace(settings, plot=False), resume=True)
        if result.outcome != TABLE_WRITTEN:
            return None
    return result


def run_child(
    arguments: list[str],
    directory: PairDirectory,
    stdout: BinaryIO | int,
    stderr: BinaryIO,
    timeout: float,
    started: Callable[[], None] | None = None,
) -> int:
    """Run a program in the pair's directory, in a process group of its own; its exit status.

    started, if given, is called once the program runs, before the wait. Whatever ends the
    wait (the timeout, Stopped) kills the whole group before it goes on, so that no child of
    the batch outlives it.
    """
    process: subprocess.Popen[bytes] | None = None
    try:
        with stop_deferred():
            # The program starts in the directory already open, not in whatever its path
            # names by then: the child changes into it through its own copy of the
            # descriptor. A function run in the child (preexec_fn) would do the same but
            # make Python fork the whole interpreter instead of vfork, many times slower.
            process = subprocess.Popen(
                arguments,
                cwd=f"/proc/self/fd/{directory.fd}",
                stdin=subprocess.DEVNULL,
                stdout=stdout,
                stderr=stderr,
                process_group=0,
            )
        if started is not None:
            started()
        return _wait(process, timeout)
    except BaseException:
        if process is not None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGKILL)
            with stop_deferred():
                process.wait()
        raise


def _write_report(directory: PairDirectory, text: str) -> None:
    try:
        with directory.create(ERROR_REPORT) as stream:
            stream.write(f"{text}\n".encode())
    except OSError as error:
        raise PairWriteError(f"cannot write {directory.where(ERROR_REPORT)}: {error.strerror}") from None
    finally:
        directory.note_made(ERROR_REPORT)


def _wait(process: subprocess.Popen[bytes], timeout: float) -> int:
    """The program's exit status, as soon as it ends; TimeoutExpired after timeout seconds.

    Popen.wait with a timeout polls, sleeping up to 50 ms between looks, which for a run of
    a few tens of milliseconds would add about as much again; a process descriptor wakes
    this up as the program ends.
    """
    try:
        descriptor = os.pidfd_open(process.pid)
    except (AttributeError, OSError):
        return process.wait(timeout=timeout)
    try:
        watch = select.poll()
        watch.register(descriptor, select.POLLIN)
        if not watch.poll(max(1, int(timeout * 1000))):
            raise subprocess.TimeoutExpired(process.args, timeout)
    finally:
        os.close(descriptor)
    return process.wait()


Finishing = Callable[[], tuple[Result, bool]]


def _run_in(
    directory: PairDirectory,
    pair: Pair,
    records: tuple[Record, Record],
    settings: RunSettings,
    result: Result,
    started: Callable[[], None] | None,
) -> Finishing:
    """Run the pair's programs; the function returned gives the pair's result, and whether it
    is complete: its run ended by itself and all it made is recorded."""
    # aratio creates a file that it is asked to open and that does not exist; through a link
    # that would put an empty file into the data directory. A missing file is therefore
    # reported here, in the pair's error report too, and aratio is not run for the pair.
    for record in records:
        if record.missing:
            result.error = record.missing
            _write_report(directory, result.error)
            return lambda: (result, False)
    converted = [record for record in records if not record.text]
    if converted and not settings.converter:
        result.error = "cannot find the aratio-convert program that converts recordings; give it with --aratio-convert PATH"
        _write_report(directory, result.error)
        return lambda: (result, False)
    if converted and pair.conversion.given() and len(converted) < 2:
        # A window or a demeaning that reaches only one record of the pair would change the
        # ratio unseen.
        text = next(record for record in records if record.text)
        result.outcome = CONVERSION_REFUSED
        result.error = (
            f"{text.given} is a waveform text file: the row's conversion options ("
            f"{' '.join(pair.conversion.arguments())}) apply to recordings only"
        )
        _write_report(directory, result.error)
        return lambda: (result, False)

    # What is made here is recorded at once, in one write before any program runs; a
    # stopping signal waits until it is.
    made = [ERROR_REPORT]
    ran = False  # aratio's run ended by itself
    with stop_deferred():
        report_stream = directory.create(ERROR_REPORT)
    try:
        names = []
        for index, record in enumerate(records):
            if record.text:
                with stop_deferred():
                    directory.link(LINKS[index], os.path.abspath(record.files[0]))
                    made.append(LINKS[index])
                names.append(LINKS[index])
                continue
            directory.note_made(*made)
            refused = _convert(directory, record, CONVERTED[index], pair, settings, report_stream, result, started)
            started = None
            if refused is not None:
                # The pair's other files go: only the converter's message stays.
                directory.remove(*LINKS, *CONVERTED)
                ended = (result, refused)
                return lambda: ended
            names.append(CONVERTED[index])

        with stop_deferred():
            transcript_stream = directory.create(TRANSCRIPT)
            made.append(TRANSCRIPT)
            directory.note_made(*made)
        try:
            # The two names as arguments: the same transcript and statuses as typed answers, and
            # standard input is not read.
            status = run_child(
                [settings.aratio, *names], directory, transcript_stream, report_stream, settings.timeout, started
            )
            ran = True
        except subprocess.TimeoutExpired:
            result.error = f"aratio gave no result within {settings.timeout:g} s and was stopped"
            return lambda: (result, False)
        except OSError as error:
            result.error = f"cannot run {settings.aratio}: {error.strerror or error}"
            return lambda: (result, False)
        finally:
            transcript_stream.close()
    finally:
        report_stream.close()
        # Whatever the runs left is recorded as the batch's own, also when they were stopped;
        # after a run that ended, with the pair's completion (see start_pair).
        directory.note_made(*made, TABLE, write=not ran)

    return functools.partial(_read_results, directory, status, settings, result)


def _read_results(directory: PairDirectory, status: int, settings: RunSettings, result: Result) -> tuple[Result, bool]:
    """The result of aratio's run, from what it left in the pair's directory, and whether it is complete."""
    try:
        transcript = directory.read(TRANSCRIPT)
        report = directory.read(ERROR_REPORT)
    except OSError as error:
        raise PairWriteError(f"cannot read back {directory.where(TRANSCRIPT)}: {error.strerror}") from None
    ended = classify(status, transcript, report, directory.exists(TABLE))
    for field in dataclasses.fields(ended):
        if field.name != "name":
            setattr(result, field.name, getattr(ended, field.name))
    if result.outcome == TABLE_WRITTEN:
        _add_table_facts(result, directory, settings)
    # A run ended by a signal (the batch's own stop reaching it first, say) may end otherwise
    # next time; a missing plot is missing.
    return result, status >= 0 and not result.error.startswith(NO_PLOT)


def _convert(
    directory: PairDirectory,
    record: Record,
    output: str,
    pair: Pair,
    settings: RunSettings,
    report_stream: BinaryIO,
    result: Result,
    started: Callable[[], None] | None,
) -> bool | None:
    """Convert a recording into OUTPUT in the pair's directory.

    None when it was converted; otherwise result tells why not, and the value is whether that
    is complete (a refusal, which the same inputs always meet) or may end otherwise next time.
    """
    arguments = [settings.converter, *pair.conversion.arguments(), "-o", output, "--", *record.files]
    position = report_stream.tell()
    try:
        status = run_child(arguments, directory, subprocess.DEVNULL, report_stream, settings.timeout, started)
    except subprocess.TimeoutExpired:
        result.error = f"aratio-convert gave no result within {settings.timeout:g} s and was stopped"
        return False
    except OSError as error:
        result.error = f"cannot run {settings.converter}: {error.strerror or error}"
        return False
    finally:
        directory.note_made(output)
    if status == 0:
        return None
    try:
        message = report_text(directory.read(ERROR_REPORT)[position:])
    except OSError:
        message = ""
    result.error = message or _ended_text("aratio-convert", status)
    if status == 2:
        result.outcome = CONVERSION_REFUSED
    return status == 2


def _add_table_facts(result: Result, directory: PairDirectory, settings: RunSettings, resume: bool = False) -> None:
    # numpy and the engine come in with the first table: a batch's first pairs run while they
    # load (see _one_at_a_time), and a batch that finds no table never loads them.
    from aratio_tools.pair_table import PeakBand, add_table_facts

    add_table_facts(result, directory, settings.bandwidth, settings.plot, PeakBand(settings.fmin, settings.fmax), resume)


@dataclasses.dataclass
class BatchRun:
    results: list[Result]  # in manifest order; only the pairs that finished when stopped
    stopped: int = 0  # the stopping signal, 0 when every pair ran


def run_batch(
    pairs: list[Pair],
    settings: RunSettings,
    jobs: int,
    progress: Callable[[int, int, int], None] | None = None,
    report: Callable[[Result], None] | None = None,
) -> BatchRun:
    """Run the pairs, jobs at a time.

    report sees each result as it comes; PoolError when the worker processes cannot start.
    Stopped, once the stopping signals are caught, ends the run with the pairs finished so far.
    From the return on, a stopping signal only marks the stop (see stopping_signal), so that
    the caller can write what finished whole.
    """
    results: dict[int, Result] = {}
    failed = 0
    stopped = 0
    try:
        with contextlib.closing(_finished_pairs(pairs, settings, jobs, results)) as finished:
            for pair, result in finished:
                failed += result.outcome != TABLE_WRITTEN
                if report:
                    report(result)
                if progress:
                    progress(len(results), len(pairs), failed)
        hold_stops()
    except Stopped as stop:
        stopped = stop.signum
    return BatchRun([results[pair.position] for pair in pairs if pair.position in results], stopped)


def _failure(pair: Pair, error: BaseException) -> Result:
    return Result(name=pair.name, error=f"aratio-batch failed on this pair: {error!r}")


def _worker_start() -> None:
    catch_stopping_signals()
    _stop.idle_worker = True


def _worker_run_pair(pair: Pair, settings: RunSettings) -> Result:
    _stop.idle_worker = False
    try:
        return run_pair(pair, settings)
    except Stopped as stop:
        # The pair's program is dead and its directory holds no completion record; the
        # batch learns of the stop itself.
        os._exit(128 + stop.signum)
    finally:
        _stop.idle_worker = True


Finished = dict[int, Result]  # the results of the pairs finished, by their position in the manifest


def _finished_pairs(
    pairs: list[Pair], settings: RunSettings, jobs: int, finished: Finished
) -> Generator[tuple[Pair, Result], None, None]:
    """Yield (pair, result) as the pairs finish; a fault of this program stays with its pair.

    Each result is put into finished before it is yielded, in the same stretch that a
    stopping signal does not cut short as the one that takes it from the pair's worker: a
    stop that comes as the result is handed on cannot lose a pair that is complete.
    """
    workers = min(jobs, len(pairs))
    if workers <= 1:
        yield from _one_at_a_time(pairs, settings, finished)
        return
    # Processes, not threads: the table reading and the plots are Python work, and matplotlib
    # is not safe to drive from several threads. The workers are forked from this process:
    # the table's modules, loaded here once, need not be loaded by each.
    # (The pool's own modules, too, load only for a pool.)
    import concurrent.futures.process

    import aratio_tools.pair_table  # noqa: F401

    pool = concurrent.futures.ProcessPoolExecutor(max_workers=workers, initializer=_worker_start)
    try:
        # The workers start with the first submission.
        futures = {pool.submit(_worker_run_pair, pair, settings): pair for pair in pairs}
    except (OSError, concurrent.futures.process.BrokenProcessPool) as error:
        _end_workers(pool, signal.SIGTERM)
        reason = error.strerror if isinstance(error, OSError) and error.strerror else str(error)
        raise PoolError(f"cannot start {workers} worker processes: {reason}") from None
    except BaseException:
        _end_workers(pool, _stop.signum or signal.SIGTERM)
        raise
    try:
        for future in concurrent.futures.as_completed(futures):
            pair = futures[future]
            with stop_deferred():
                result = _result_of(pair, future)
                finished[pair.position] = result
            yield pair, result
    except BaseException:  # Stopped, or the generator closed early
        with stop_deferred():
            # The pairs whose workers handed their results back before the stop are finished,
            # whether or not their turn in the loop above came.
            for future, pair in futures.items():
                if future.done() and not future.cancelled() and future.exception() is None:
                    finished.setdefault(pair.position, future.result())
            for future in futures:
                future.cancel()
            _end_workers(pool, _stop.signum or signal.SIGTERM)
        raise
    finally:
        pool.shutdown(wait=True, cancel_futures=True)


def _result_of(pair: Pair, future: concurrent.futures.Future[Result]) -> Result:
    try:
        return future.result()
    except Exception as error:
        return _failure(pair, error)


def _one_at_a_time(pairs: list[Pair], settings: RunSettings, finished: Finished) -> Generator[tuple[Pair, Result], None, None]:
    """Run the pairs' programs one pair at a time, and finish each pair while the next ones run.

    This process only waits while a pair's programs run; finishing a pair (reading its table,
    smoothing it for the peaks, recording its completion) takes a few milliseconds more of
    this process, so a thread of its own does it meanwhile. The results come in manifest
    order as they are finished; at most _FINISHING_AHEAD pairs wait for the thread (the first
    pairs, while it loads numpy; every pair when pictures are drawn), each holding its
    directory open.
    A pool of processes would only add its start and the hand-over of every pair and result.
    """
    with concurrent.futures.ThreadPoolExecutor(max_workers=1, thread_name_prefix="aratio-batch-finish") as finisher:
        finishing: collections.deque[tuple[Pair, concurrent.futures.Future[Result]]] = collections.deque()
        waiting: tuple[Pair, Callable[[], Result]] | None = None  # ran, not yet handed to the thread

        def hand_over() -> None:
            nonlocal waiting
            with stop_deferred():  # handed over once, whatever arrives meanwhile
                if waiting is not None:
                    pair, finish = waiting
                    finishing.append((pair, finisher.submit(finish)))
                    waiting = None

        def oldest() -> tuple[Pair, Result]:
            pair, future = finishing[0]
            future.exception()  # waits for the thread: a stop may come meanwhile
            with stop_deferred():
                result = _result_of(pair, future)
                finishing.popleft()
                finished[pair.position] = result
            return pair, result

        try:
            for pair in pairs:
                try:
                    finish = start_pair(pair, settings, started=hand_over)
                except Exception as error:
                    finish = functools.partial(_failure, pair, error)
                hand_over()  # when none of this pair's programs ran
                waiting = (pair, finish)
                while finishing and (finishing[0][1].done() or len(finishing) >= _FINISHING_AHEAD):
                    yield oldest()
            hand_over()
            while finishing:
                yield oldest()
        except Stopped:
            # The pairs whose programs ended by themselves are finished and reported with the
            # others; the stop comes once they are.
            hand_over()
            with stop_deferred():
                last = [oldest() for _ in range(len(finishing))]
            yield from last
            raise


_FINISHING_AHEAD = 16


def _end_workers(pool: concurrent.futures.ProcessPoolExecutor, signum: int, grace: float = 30.0) -> None:
    """Stop the workers as the signal would have: each kills its program's group and exits.

    A worker that is not gone after the grace period is killed.
    """
    import multiprocessing

    pool.shutdown(wait=False, cancel_futures=True)
    workers = multiprocessing.active_children()
    for worker in workers:
        if worker.pid is not None:
            with contextlib.suppress(ProcessLookupError):
                os.kill(worker.pid, signum)
    for worker in workers:
        worker.join(grace)
        if worker.is_alive():
            worker.kill()
            worker.join()
