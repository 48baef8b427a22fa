"""How one run of aratio ended, told from its exit status and console transcript."""

from __future__ import annotations

import dataclasses
import re

SUMMARY_COLUMNS = (
    "name", "status", "outcome", "nt1", "dt1", "nt2", "dt2", "nf",
    "peak_hz_comp1", "peak_hz_comp2", "peak_hz_comp3", "error",
    # An H/V row's figures (see hv_rows), empty for a pair: added last, so that a reader of
    # the columns before them reads them as it did.
    "hv_f0_hz", "hv_a0", "hv_sigma_f", "hv_reliable", "hv_clear",
)  # fmt: skip
HV_COLUMNS = SUMMARY_COLUMNS[-5:]

TABLE_WRITTEN = "table written"
AMPLIFICATION_WRITTEN = "amplification written"  # a window of a windowed row
HV_WRITTEN = "hv written"  # an H/V row's curve
HV_REFUSED = "hv refused"  # a recording from which no H/V can be made (too short, no vertical spectrum)
# The outcomes of a pair that did its work: the others are failures (status 1).
SUCCEEDED = (TABLE_WRITTEN, AMPLIFICATION_WRITTEN, HV_WRITTEN)
COUNTS_DIFFER = "counts differ"
INTERVALS_DIFFER = "intervals differ"
RECORD_TOO_LONG = "record too long"
CONVERSION_REFUSED = "conversion refused"
ERROR = "error"
NO_PLOT = "no plot: "  # how a pair's error begins when only its picture is missing

# The transcript records that tell how a run ended (every record ends with CR LF). Each
# report record opens with the blank that the tool's free-form records begin with; several
# texts bring a blank of their own.
_COUNTS_LINE = re.compile(rb"^ NT([12]) and DT\1=\s*(-?\d+)\s+(\S+)\s*$")
_LENGTH_LINE = re.compile(rb"^  IF1,NF=\s*(-?\d+)\s+(-?\d+)\s*$")
_WARNING_LINE = b"  if NT1.ne.NT2 or DT1.ne.DT2, then stop!!"
_TOO_LONG_LINE = b"  NT>2**15 !!!!!"
_TABLE_LINE = b' Fourier Amplitude Ratios are stored in "ARatio.csv"'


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
    hv: tuple[str, str, str, str, str] = ("", "", "", "", "")  # f0, A0, sigma_f, reliable, clear of an H/V row
    # The batch could not write (or clear) the pair's results: the whole batch then ends
    # with status 2, as for any results that cannot be written.
    write_failed: bool = False
    # Something not the batch's own is in the way of the pair's results: it did not run.
    refused: bool = False

    def row(self) -> list[str]:
        status = "" if self.status is None else str(self.status)
        figures = [self.nt1, self.dt1, self.nt2, self.dt2, self.nf, *self.peaks]
        return [self.name, status, self.outcome, *figures, self.error, *self.hv]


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
        result.error = report_text(report) or ended_text("aratio", status)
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


def report_text(report: bytes) -> str:
    """An error report's lines in one field, joined by '; '.

    aratio's two lines: the location line names the step and the file (file1 or file2, the
    links), the message line what went wrong; aratio-convert's line names the recording.
    """
    lines = [line.strip() for line in report.decode("utf-8", errors="replace").splitlines()]
    return "; ".join(line for line in lines if line)


def ended_text(program: str, status: int) -> str:
    if status < 0:
        return f"{program} ended by signal {-status}"
    return f"{program} ended with status {status}"
