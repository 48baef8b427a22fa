"""Konno-Ohmachi smoothing of spectral ratios.

The window for a centre frequency fc and bandwidth b weighs the value at f by

    W(f, fc) = [ sin(b log10(f/fc)) / (b log10(f/fc)) ]^4,   W(fc, fc) = 1,

and the smoothed value at fc is sum(W A) / sum(W) over the rows. The window has the same
shape at every centre on a logarithmic frequency axis, so the smoothing is a convolution in
u = log10(f). Evaluated directly that costs rows x rows window values (16385 rows: 2.7e8),
so the values are spread onto a fine uniform grid in u, each split linearly between its two
nearest grid points, convolved with the sampled window by FFT, and read back at every row by
linear interpolation. The grid spacing is a thousandth of the window's main lobe (pi / b in
u), so the error against the direct sum is of order (pi / 1000)^2: about 1e-6 of the value,
a few 1e-5 at an undefined row filled from distant neighbours. The whole window, not a
truncated one, takes part.

Rows without a finite ratio (NaN, infinities) take no part: they get no weight, and the
smoothed value there comes from their neighbours. The 0 Hz row and negative frequencies have
no logarithm: their smoothed value is NaN.
"""

from __future__ import annotations

import numpy as np

_GRID_POINTS_PER_LOBE = 1000
_MAX_GRID = 1 << 21


def konno_ohmachi(frequency: np.ndarray, values: np.ndarray, bandwidth: float) -> np.ndarray:
    """Smooth each column of values (rows x columns, or one series) over frequency (Hz)."""
    if not bandwidth > 0:
        raise ValueError("the bandwidth must be a positive number")
    frequency = np.asarray(frequency, dtype=np.float64)
    values = np.asarray(values, dtype=np.float64)
    single = values.ndim == 1
    columns = values.reshape(len(frequency), -1)
    smoothed = np.full(columns.shape, np.nan)

    usable = np.isfinite(frequency) & (frequency > 0)
    if usable.any():
        u = np.log10(frequency[usable])
        grid = _LogGrid(u, bandwidth)
        for column in range(columns.shape[1]):
            smoothed[usable, column] = grid.smooth(columns[usable, column])
    return smoothed[:, 0] if single else smoothed


class _LogGrid:
    def __init__(self, u: np.ndarray, bandwidth: float) -> None:
        lobe = np.pi / bandwidth
        span = float(u.max() - u.min())
        points = int(np.ceil(span / (lobe / _GRID_POINTS_PER_LOBE))) + 2
        points = min(max(points, 2), _MAX_GRID)
        self.step = max(span / (points - 2), lobe / _GRID_POINTS_PER_LOBE) if span > 0 else lobe / _GRID_POINTS_PER_LOBE
        self.points = points
        position = (u - u.min()) / self.step
        self.lower = np.minimum(np.floor(position).astype(np.int64), points - 2)
        self.fraction = position - self.lower

        # Linear convolution of two sequences of `points` needs 2 * points - 1 samples.
        self.fft_size = 1 << int(2 * points - 1).bit_length()
        offsets = np.arange(self.fft_size, dtype=np.float64)
        offsets[offsets >= self.fft_size // 2] -= self.fft_size  # negative lags wrap around
        x = bandwidth * offsets * self.step
        window = np.sinc(x / np.pi) ** 4  # np.sinc(t) = sin(pi t) / (pi t), 1 at 0
        self.window_spectrum = np.fft.rfft(window)
        self._denominators: dict[bytes, np.ndarray] = {}

    def _spread(self, weights: np.ndarray) -> np.ndarray:
        grid = np.bincount(self.lower, weights * (1.0 - self.fraction), minlength=self.fft_size)
        grid += np.bincount(self.lower + 1, weights * self.fraction, minlength=self.fft_size)
        return grid

    def _convolve_and_read(self, grid: np.ndarray) -> np.ndarray:
        convolved = np.fft.irfft(np.fft.rfft(grid) * self.window_spectrum, n=self.fft_size)
        return convolved[self.lower] * (1.0 - self.fraction) + convolved[self.lower + 1] * self.fraction

    def smooth(self, values: np.ndarray) -> np.ndarray:
        finite = np.isfinite(values)
        numerator = self._convolve_and_read(self._spread(np.where(finite, values, 0.0)))
        # Components usually share their gaps (or have none): the weight sums are reused.
        key = np.packbits(finite).tobytes()
        denominator = self._denominators.get(key)
        if denominator is None:
            denominator = self._convolve_and_read(self._spread(finite.astype(np.float64)))
            self._denominators[key] = denominator
        with np.errstate(divide="ignore", invalid="ignore"):
            # Far from every finite value the weights are rounding noise: no value there.
            return np.where(denominator > 1e-9, numerator / denominator, np.nan)
