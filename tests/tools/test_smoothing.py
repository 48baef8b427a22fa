import numpy as np
import pytest

from aratio_tools.smoothing import konno_ohmachi, konno_ohmachi_for_peaks


def direct_konno_ohmachi(frequency, values, bandwidth, rows=None):
    """The smoothing straight from its definition: every row weighs every other row.
    Only the given rows are evaluated (all when None); the others stay NaN."""
    result = np.full(len(frequency), np.nan)
    usable = (frequency > 0) & np.isfinite(values)
    for row in range(len(frequency)) if rows is None else rows:
        centre = frequency[row]
        if not centre > 0:
            continue
        x = bandwidth * np.log10(frequency[usable] / centre)
        with np.errstate(invalid="ignore", divide="ignore"):
            weight = (np.sin(x) / x) ** 4
        weight[x == 0] = 1.0
        result[row] = np.sum(weight * values[usable]) / np.sum(weight)
    return result


# The plots' smoothing, and the batch's coarser one for the peaks (run twice: its kept grid too).
@pytest.mark.parametrize("smooth", [konno_ohmachi, konno_ohmachi_for_peaks, konno_ohmachi_for_peaks])
@pytest.mark.parametrize("bandwidth", [10.0, 40.0, 120.0])
def test_matches_the_direct_evaluation_on_a_small_table(bandwidth, smooth):
    rng = np.random.default_rng(11)
    rows = 400
    frequency = np.arange(rows) * 0.1220703125  # a 4096-point record at 0.002 s, first rows
    values = np.exp(rng.normal(size=(rows, 3)))  # ratios spread over two decades
    values[rng.random((rows, 3)) < 0.08] = np.nan  # undefined ratios
    values[5, 1] = np.inf
    values[:, 2] = np.linspace(0.5, 4.0, rows)  # a smooth column

    smoothed = smooth(frequency, values, bandwidth)

    assert smoothed.shape == values.shape
    assert np.all(np.isnan(smoothed[0]))  # 0 Hz: no logarithm, no value
    for column in range(3):
        expected = direct_konno_ohmachi(frequency, values[:, column], bandwidth)
        np.testing.assert_allclose(smoothed[1:, column], expected[1:], rtol=1e-4)


@pytest.mark.parametrize(
    "bandwidth",
    [
        20.0, 40.0, 100.0,  # the grid, as commonly used
        400.0, 700.0,  # the grid near the largest size it is used at, with its narrowest window
        1000.0,  # the direct sum from here on: cheaper than the grid for a full table
        5000.0, 1e5,  # beyond what the grid can hold
    ],
)  # fmt: skip
def test_a_full_table_with_gaps_matches_the_direct_evaluation_at_any_bandwidth(bandwidth):
    # A full table (32768 samples at 0.005 s) of rough ratios with scattered undefined rows
    # and long gaps, where a row's value comes only from distant neighbours.
    rng = np.random.default_rng(23)
    rows = 16385
    frequency = np.arange(rows) * (1 / (32768 * 0.005))
    values = np.exp(rng.normal(size=rows))
    values[rng.random(rows) < 0.05] = np.nan
    for start in (300, 5000, 12000):
        values[start : start + 60] = np.nan
    checked = np.unique(np.concatenate([np.arange(1, rows, 97), np.flatnonzero(np.isnan(values))[::3], [1, rows - 1]]))

    smoothed = konno_ohmachi(frequency, values, bandwidth)

    expected = direct_konno_ohmachi(frequency, values, bandwidth, checked)
    np.testing.assert_allclose(smoothed[checked], expected[checked], rtol=3e-5)


@pytest.mark.parametrize("bandwidth", [40.0, 400.0])
def test_the_peaks_smoothing_of_full_tables_sharing_a_grid_matches_the_direct_evaluation(bandwidth):
    # Two tables of one survey, smoothed in turn on the kept grid: every ratio defined in the
    # first; in the second, one component with undefined rows and gaps among two without.
    rng = np.random.default_rng(31)
    rows = 16385
    frequency = np.arange(rows) * (1 / (32768 * 0.01))
    complete = np.exp(rng.normal(size=(rows, 3)))
    gappy = np.exp(rng.normal(size=(rows, 3)))
    gappy[rng.random(rows) < 0.05, 1] = np.nan
    gappy[2:40, 1] = np.nan  # the sparse lowest rows
    gappy[7000:7100, 1] = np.nan
    undefined = np.flatnonzero(np.isnan(gappy[:, 1]))
    checked = np.unique(np.concatenate([np.arange(1, 200), np.arange(200, rows, 173), undefined[::5]]))

    for values in (complete, gappy):
        smoothed = konno_ohmachi_for_peaks(frequency, values, bandwidth)

        assert np.all(np.isnan(smoothed[0]))
        for column in range(3):
            expected = direct_konno_ohmachi(frequency, values[:, column], bandwidth, checked)
            np.testing.assert_allclose(smoothed[checked, column], expected[checked], rtol=1e-4)


def test_constant_ratios_stay_constant_and_gaps_are_filled_from_neighbours():
    frequency = np.arange(2049) * 0.5
    values = np.full(2049, 3.0)
    values[100:110] = np.nan
    smoothed = konno_ohmachi(frequency, values, 40.0)
    np.testing.assert_allclose(smoothed[1:], 3.0, rtol=1e-9)


def test_a_column_without_any_value_stays_undefined():
    frequency = np.arange(65) * 1.0
    smoothed = konno_ohmachi(frequency, np.full((65, 3), np.nan), 40.0)
    assert np.all(np.isnan(smoothed))


@pytest.mark.parametrize("bandwidth", [0.0, -1.0, float("nan")])
def test_refuses_a_bandwidth_that_is_not_positive(bandwidth):
    with pytest.raises(ValueError):
        konno_ohmachi(np.arange(8.0), np.ones(8), bandwidth)
