"""Running aratio for the pairs of a batch, each in its own directory, several at a time."""

from __future__ import annotations

import concurrent.futures
import concurrent.futures.process
import dataclasses
import functools
import multiprocessing
import os
import subprocess
from collections.abc import Callable, Iterator

import numpy as np
import numpy.typing as npt

from aratio_tools.manifest import Pair
from aratio_tools.pair_directory import (
    ERROR_REPORT,
    LINKS,
    PLOT,
    TABLE,
    TRANSCRIPT,
    PairDirectory,
    PairRefused,
    PairWriteError,
)
from aratio_tools.ratio_table import TableError, parse_table
from aratio_tools.smoothing import konno_ohmachi
from aratio_tools.transcript import ERROR, TABLE_WRITTEN, Result, classify

DEFAULT_BANDWIDTH = 40.0


class PoolError(Exception):
    """The worker processes could not be started."""


@dataclasses.dataclass(frozen=True)
class RunSettings:
    aratio: str
    outdir: str
    timeout: float
    plot: bool = False
    bandwidth: float = DEFAULT_BANDWIDTH


def run_pair(pair: Pair, settings: RunSettings) -> Result:
    """Run aratio for one pair in OUTDIR/NAME and tell how it ended."""
    result = Result(name=pair.name)
    try:
        with PairDirectory(settings.outdir, pair.name) as directory:
            directory.clear()
            return _run_in(directory, pair, settings, result)
    except PairRefused as refusal:
        result.error = str(refusal)
        result.refused = True
    except PairWriteError as failure:
        # What the run found stays beside the failure to keep its results.
        result.error = "; ".join(text for text in (result.error, str(failure)) if text)
        result.write_failed = True
    return result


def _run_in(directory: PairDirectory, pair: Pair, settings: RunSettings, result: Result) -> Result:
    # aratio creates a file that it is asked to open and that does not exist; through a link
    # that would put an empty file into the data directory. A missing file is therefore
    # reported here, in the pair's error report too, and aratio is not run for the pair.
    targets = (pair.file1, pair.file2)
    for target, given in zip(targets, (pair.given1, pair.given2)):
        try:
            os.stat(target)
        except FileNotFoundError:
            result.error = f"File '{given or target}' does not exist"
            try:
                with directory.create(ERROR_REPORT) as stream:
                    stream.write(f"{result.error}\n".encode())
            except OSError as error:
                raise PairWriteError(f"cannot write {directory.where(ERROR_REPORT)}: {error.strerror}") from None
            finally:
                directory.note_made(ERROR_REPORT)
            return result
        except OSError:
            pass  # aratio meets the same obstacle and reports it in its own words
    for link, target in zip(LINKS, targets):
        directory.link(link, os.path.abspath(target))
    directory.note_made(*LINKS)

    transcript_stream = directory.create(TRANSCRIPT)
    report_stream = directory.create(ERROR_REPORT)
    try:
        directory.note_made(TRANSCRIPT, ERROR_REPORT)
        # The two names as arguments: the same transcript and statuses as typed answers, and
        # standard input is not read. The run starts in the directory already open, not
        # in whatever its path names by then.
        process = subprocess.run(
            [settings.aratio, *LINKS],
            preexec_fn=functools.partial(os.fchdir, directory.fd),
            stdin=subprocess.DEVNULL,
            stdout=transcript_stream,
            stderr=report_stream,
            timeout=settings.timeout,
            check=False,
        )
    except subprocess.TimeoutExpired:
        result.error = f"aratio gave no result within {settings.timeout:g} s and was stopped"
        return result
    except OSError as error:
        result.error = f"cannot run {settings.aratio}: {error.strerror or error}"
        return result
    finally:
        transcript_stream.close()
        report_stream.close()
        # Whatever the run left is recorded as the batch's own, also when it was stopped.
        directory.note_made(TRANSCRIPT, ERROR_REPORT, TABLE)

    try:
        transcript = directory.read(TRANSCRIPT)
        report = directory.read(ERROR_REPORT)
    except OSError as error:
        raise PairWriteError(f"cannot read back {directory.where(TRANSCRIPT)}: {error.strerror}") from None
    ended = classify(process.returncode, transcript, report, directory.exists(TABLE))
    for field in dataclasses.fields(ended):
        if field.name != "name":
            setattr(result, field.name, getattr(ended, field.name))
    if result.outcome == TABLE_WRITTEN:
        _add_table_facts(result, directory, settings)
    return result


def smoothed_peaks(frequency: npt.NDArray[np.float64], smoothed: npt.NDArray[np.float64]) -> list[float | None]:
    """The frequency of the largest smoothed ratio of each component above 0 Hz (None: no such ratio)."""
    usable = np.isfinite(frequency) & (frequency > 0)
    peaks: list[float | None] = []
    for column in range(smoothed.shape[1]):
        values = np.where(usable & np.isfinite(smoothed[:, column]), smoothed[:, column], -np.inf)
        row = int(np.argmax(values))
        peaks.append(float(frequency[row]) if np.isfinite(values[row]) else None)
    return peaks


def _add_table_facts(result: Result, directory: PairDirectory, settings: RunSettings) -> None:
    try:
        table = parse_table(directory.read(TABLE))
    except TableError as error:
        result.outcome = ERROR
        result.error = f"{directory.where(TABLE)}: {error}"
        return
    except OSError as error:
        result.outcome = ERROR
        result.error = f"cannot read {directory.where(TABLE)}: {error.strerror}"
        return
    smoothed = konno_ohmachi(table.frequency, table.ratios, settings.bandwidth)
    peaks = smoothed_peaks(table.frequency, smoothed)
    shown = ["" if peak is None else f"{peak:.10g}" for peak in peaks]
    result.peaks = (shown[0], shown[1], shown[2])
    if settings.plot:
        from aratio_tools.plotting import figure

        try:
            drawing = figure(table, smoothed=smoothed, bandwidth=settings.bandwidth, title=result.name)
            with directory.replace(PLOT) as stream:
                drawing.savefig(stream, format="png")
        except ValueError as error:
            # The table stands; only the picture is missing, and the summary says why.
            result.error = f"no plot: {error}"
        directory.note_made(PLOT)


def run_batch(
    pairs: list[Pair],
    settings: RunSettings,
    jobs: int,
    progress: Callable[[int, int, int], None] | None = None,
    report: Callable[[Result], None] | None = None,
) -> list[Result]:
    """Run the pairs, jobs at a time; results in manifest order.

    report sees each result as it comes; PoolError when the worker processes cannot start.
    """
    results: dict[int, Result] = {}
    failed = 0
    for pair, result in _finished_pairs(pairs, settings, jobs):
        results[pair.position] = result
        failed += result.outcome != TABLE_WRITTEN
        if report:
            report(result)
        if progress:
            progress(len(results), len(pairs), failed)
    return [results[pair.position] for pair in pairs]


def _failure(pair: Pair, error: BaseException) -> Result:
    return Result(name=pair.name, error=f"aratio-batch failed on this pair: {error!r}")


def _finished_pairs(pairs: list[Pair], settings: RunSettings, jobs: int) -> Iterator[tuple[Pair, Result]]:
    """Yield (pair, result) as the pairs finish; a fault of this program stays with its pair."""
    workers = min(jobs, len(pairs))
    if workers <= 1:
        # One pair at a time needs no pool: its worker start and the hand-over of every pair
        # and result would only add to each run.
        for pair in pairs:
            try:
                yield pair, run_pair(pair, settings)
            except Exception as error:
                yield pair, _failure(pair, error)
        return
    # Processes, not threads: the table reading and the plots are Python work, and matplotlib
    # is not safe to drive from several threads.
    pool = concurrent.futures.ProcessPoolExecutor(max_workers=workers)
    try:
        # The workers start with the first submission.
        futures = {pool.submit(run_pair, pair, settings): pair for pair in pairs}
    except (OSError, concurrent.futures.process.BrokenProcessPool) as error:
        _stop(pool)
        reason = error.strerror if isinstance(error, OSError) and error.strerror else str(error)
        raise PoolError(f"cannot start {workers} worker processes: {reason}") from None
    try:
        for future in concurrent.futures.as_completed(futures):
            pair = futures[future]
            try:
                yield pair, future.result()
            except Exception as error:
                yield pair, _failure(pair, error)
    except (KeyboardInterrupt, GeneratorExit):
        for future in futures:
            future.cancel()
        raise
    finally:
        pool.shutdown(wait=True, cancel_futures=True)


def _stop(pool: concurrent.futures.ProcessPoolExecutor) -> None:
    # The workers that did start wait for work that never comes, and the interpreter would
    # wait for them at its exit: end them.
    pool.shutdown(wait=False, cancel_futures=True)
    for worker in multiprocessing.active_children():
        worker.terminate()
        worker.join()
