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

The batch smooths a whole table per pair only to find the peaks, which at that resolution
would cost several times the tool's own run. konno_ohmachi_for_peaks uses a coarser grid
(250 points per lobe), offsets the blur that spreading and reading back put on the window
(a spread of h^2/3 in grid steps h: the sampled window W becomes W - W''/6), and where the
rows lie far apart on the logarithmic axis (the lowest frequencies, a few rows per lobe),
swaps the grid's weights of the rows within 6 lobes of the centre for exact ones: that is
where nearly all of the grid's error lies. It stays within 3e-5 of the direct sum (the tests
hold it to 1e-4) and keeps the grid and its window's transform from one table to the next,
since the tables of a survey share their frequencies.

Rows without a finite ratio (NaN, infinities) take no part: they get no weight, and the
smoothed value there comes from their neighbours. The 0 Hz row and negative frequencies have
no logarithm: their smoothed value is NaN.
"""

from __future__ import annotations

from typing import cast

import numpy as np
import numpy.typing as npt

Floats = npt.NDArray[np.float64]
Indices = npt.NDArray[np.int64]

_GRID_POINTS_PER_LOBE = 1000
_PEAK_GRID_POINTS_PER_LOBE = 250
_MAX_GRID = 1 << 21
_KEPT_GRIDS = 4
_SPARSE_ROWS_PER_LOBE = 16
_NEAR_LOBES = 6


def konno_ohmachi_for_peaks(frequency: npt.ArrayLike, values: npt.ArrayLike, bandwidth: float) -> Floats:
    """As konno_ohmachi, within 1e-4 of the direct sum, at a fraction of the cost for a series of tables."""
    return konno_ohmachi(frequency, values, bandwidth, _PEAK_GRID_POINTS_PER_LOBE, sharpen=True, keep=True)


_kept: dict[tuple[bytes, float, int, bool], _LogGrid] = {}


def konno_ohmachi(
    frequency: npt.ArrayLike,
    values: npt.ArrayLike,
    bandwidth: float,
    points_per_lobe: int = _GRID_POINTS_PER_LOBE,
    sharpen: bool = False,
    keep: bool = False,
) -> Floats:
    """Smooth each column of values (rows x columns, or one series) over frequency (Hz).

    sharpen offsets the grid's blur of the window; keep keeps the grid for the next call
    with the same frequencies.
    """
    if not bandwidth > 0:
        raise ValueError("the bandwidth must be a positive number")
    hertz: Floats = np.asarray(frequency, dtype=np.float64)
    given: Floats = np.asarray(values, dtype=np.float64)
    single = given.ndim == 1
    columns = given.reshape(len(hertz), -1)
    smoothed: Floats = np.full(columns.shape, np.nan)

    usable = np.isfinite(hertz) & (hertz > 0)
    if usable.any():
        u: Floats = np.log10(hertz[usable])
        key = (u.tobytes(), bandwidth, points_per_lobe, sharpen)
        grid = _kept.get(key) if keep else None
        if grid is None:
            grid = _LogGrid(u, bandwidth, points_per_lobe, sharpen)
            if keep:
                if len(_kept) >= _KEPT_GRIDS:
                    _kept.clear()
                _kept[key] = grid
        for column in range(columns.shape[1]):
            smoothed[usable, column] = grid.smooth(columns[usable, column], exact_near_sparse_rows=sharpen)
    return smoothed[:, 0] if single else smoothed


class _LogGrid:
    def __init__(self, u: Floats, bandwidth: float, points_per_lobe: int, sharpen: bool) -> None:
        lobe = np.pi / bandwidth
        span = float(u.max() - u.min())
        points = int(np.ceil(span / (lobe / points_per_lobe))) + 2
        points = min(max(points, 2), _MAX_GRID)
        self.step = max(span / (points - 2), lobe / points_per_lobe) if span > 0 else lobe / points_per_lobe
        self.points = points
        position = (u - u.min()) / self.step
        self.lower: Indices = np.minimum(np.floor(position).astype(np.int64), points - 2)
        self.fraction: Floats = position - self.lower

        # Linear convolution of two sequences of `points` needs 2 * points - 1 samples.
        self.fft_size = 1 << int(2 * points - 1).bit_length()
        offsets = np.arange(self.fft_size, dtype=np.float64)
        offsets[offsets >= self.fft_size // 2] -= self.fft_size  # negative lags wrap around
        x = bandwidth * offsets * self.step
        window = cast(Floats, np.sinc(x / np.pi) ** 4)  # np.sinc(t) = sin(pi t) / (pi t), 1 at 0
        if sharpen:
            window = window - (np.roll(window, -1) - 2 * window + np.roll(window, 1)) / 6
        self.window = window
        self.window_spectrum = np.fft.rfft(window)
        self._denominators: dict[bytes, Floats] = {}
        self._near = self._near_sparse_rows(u, bandwidth)

    def _spread(self, weights: Floats) -> Floats:
        # With weights, bincount sums them as doubles.
        lower = cast(Floats, np.bincount(self.lower, weights * (1.0 - self.fraction), minlength=self.fft_size))
        upper = cast(Floats, np.bincount(self.lower + 1, weights * self.fraction, minlength=self.fft_size))
        return lower + upper

    def _convolve_and_read(self, grid: Floats) -> Floats:
        convolved: Floats = np.fft.irfft(np.fft.rfft(grid) * self.window_spectrum, n=self.fft_size)
        read: Floats = convolved[self.lower] * (1.0 - self.fraction) + convolved[self.lower + 1] * self.fraction
        return read

    def _near_sparse_rows(self, u: Floats, bandwidth: float) -> tuple[Indices, Indices, Floats, Floats]:
        """The rows lying far apart on the logarithmic axis (the lowest frequencies), and for
        each, the rows within _NEAR_LOBES lobes: (centre, row, exact weight, grid weight).

        There the grid errs most, nearly all of it on the near rows, whose exact weights
        are cheap to take: the sums swap the grid's weights of those rows for exact ones.
        """
        lobe = np.pi / bandwidth
        spacing = np.diff(u)
        gaps = np.maximum(np.r_[spacing, 0.0], np.r_[0.0, spacing]) if len(u) > 1 else np.zeros(len(u))
        centres = np.flatnonzero(gaps > lobe / _SPARSE_ROWS_PER_LOBE)
        first = np.searchsorted(u, u[centres] - _NEAR_LOBES * lobe, side="left")
        last = np.searchsorted(u, u[centres] + _NEAR_LOBES * lobe, side="right")
        counts = last - first
        owner = np.repeat(centres, counts)
        rows = np.arange(counts.sum()) - np.repeat(np.cumsum(counts) - counts, counts) + np.repeat(first, counts)
        exact = np.sinc(bandwidth * (u[rows] - u[owner]) / np.pi) ** 4
        # What the grid gives a row's value at a centre: spread to its two grid points,
        # convolved with the sampled window, read back from the centre's two grid points.
        grid = np.zeros(len(rows))
        for row_point, row_share in ((self.lower[rows], 1.0 - self.fraction[rows]), (self.lower[rows] + 1, self.fraction[rows])):
            for centre_point, centre_share in (
                (self.lower[owner], 1.0 - self.fraction[owner]), (self.lower[owner] + 1, self.fraction[owner])
            ):  # fmt: skip
                grid += row_share * centre_share * self.window[(centre_point - row_point) % self.fft_size]
        return owner, rows, exact, grid

    def smooth(self, values: Floats, exact_near_sparse_rows: bool = False) -> Floats:
        finite = np.isfinite(values)
        numerator = self._convolve_and_read(self._spread(np.where(finite, values, 0.0)))
        # Components usually share their gaps (or have none): the weight sums are reused.
        key = np.packbits(finite).tobytes()
        denominator = self._denominators.get(key)
        if denominator is None:
            denominator = self._convolve_and_read(self._spread(finite.astype(np.float64)))
            self._denominators[key] = denominator
        if exact_near_sparse_rows and len(self._near[0]):
            owner, rows, exact, grid = self._near
            usable = finite[rows]
            change = np.where(usable, exact - grid, 0.0)
            numerator = numerator + np.bincount(owner, change * np.where(usable, values[rows], 0.0), len(values))
            denominator = denominator + np.bincount(owner, change, len(values))
        with np.errstate(divide="ignore", invalid="ignore"):
            # Far from every finite value the weights are rounding noise: no value there.
            result: Floats = np.where(denominator > 1e-9, numerator / denominator, np.nan)
        return result
