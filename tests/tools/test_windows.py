import pytest

from aratio_tools.windows import WindowError, WindowRequest, parse_request, step, window_names, window_starts


@pytest.mark.parametrize(
    "total, count, length, overlap",
    [
        (40960, None, 4096, 0),  # exactly ten windows
        (40961 + 4094, None, 4096, 0),  # a tail one sample short of another window
        (100000, None, 4096, 50),
        (100000, 7, 4096, 50),
        (4096, None, 4096, 0),  # one window, the whole record
        (5000, None, 1000, 90),
        (12345, None, 1000, 33.3),  # a step that is not whole: rounded
        (10, None, 3, 99),  # an overlap leaving less than a sample: the step is one sample
    ],
)
def test_windows_cover_the_record_without_gaps_and_end_within_it(total, count, length, overlap):
    request = WindowRequest(count, length, overlap)
    starts = window_starts(total, request)
    stride = step(length, overlap)

    assert starts[0] == 0
    assert stride == max(1, round(length * (1 - overlap / 100)))
    assert all(later - earlier == stride for earlier, later in zip(starts, starts[1:]))
    assert starts[-1] + length <= total  # the last window ends within the record
    covered = set()
    for start in starts:
        covered.update(range(start, start + length))
    assert covered == set(range(starts[-1] + length))  # no gap between consecutive windows
    if count is None:
        # All that fit: what is left after the last one could not hold another.
        assert starts[-1] + stride + length > total
    else:
        assert len(starts) == count


@pytest.mark.parametrize(
    "total, request_, message",
    [
        (4095, WindowRequest(None, 4096), "fewer than one window of 4096"),
        (40959, WindowRequest(10, 4096), "hold 9 windows of 4096 samples (a step of 4096), fewer than the 10"),
        (10000, WindowRequest(None, 100, 100.0), "overlap"),
    ],
)
def test_windows_that_do_not_fit_are_refused(total, request_, message):
    with pytest.raises(WindowError, match=message.replace("(", r"\(").replace(")", r"\)")):
        window_starts(total, request_)


def test_window_names_sort_in_order():
    assert window_names(3) == ["w000", "w001", "w002"]
    names = window_names(1001)
    assert names[-1] == "w1000" and names[0] == "w0000" and sorted(names) == names


@pytest.mark.parametrize(
    "cells, expected",
    [
        (("all", "4096", ""), WindowRequest(None, 4096, 0.0)),
        (("ALL", "4096", "50"), WindowRequest(None, 4096, 50.0)),
        (("12", "2048", "25 %"), WindowRequest(12, 2048, 25.0)),
        (("0", "4096", ""), "windows '0'"),
        (("some", "4096", ""), "windows 'some'"),
        (("3", "", ""), "needs the window's length"),
        (("3", "4096.0", ""), "length '4096.0'"),
        (("3", "4096", "100"), "overlap '100'"),
        (("3", "4096", "-5"), "overlap '-5'"),
        (("3", "4096", "nan"), "overlap 'nan'"),
        (("3", "4096", "\u0665"), "overlap"),  # a digit, but not an ASCII one
    ],
)
def test_a_rows_request_is_read_or_refused(cells, expected):
    if isinstance(expected, WindowRequest):
        assert parse_request(*cells) == expected
    else:
        with pytest.raises(WindowError, match=expected):
            parse_request(*cells)
