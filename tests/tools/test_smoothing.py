import numpy as np
import pytest

from aratio_tools.smoothing import konno_ohmachi, konno_ohmachi_for_peaks


def direct_konno_ohmachi(frequency, values, bandwidth):
    """The smoothing straight from its definition: every row weighs every other row."""
    result = np.full(len(frequency), np.nan)
    usable = (frequency > 0) & np.isfinite(values)
    for row, centre in enumerate(frequency):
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
