"""Konno-Ohmachi smoothing of spectral ratios.

The window for a centre frequency fc and bandwidth b weighs the value at f by

    W(f, fc) = [ sin(b log10(f/fc)) / (b log10(f/fc)) ]^4,   W(fc, fc) = 1,

and the smoothed value at fc is sum(W A) / sum(W) over the rows. The window has the same
shape at every centre on a logarithmic frequency axis, so the smoothing is a convolution in
u = log10(f). Evaluated directly that costs rows x rows window values (16385 rows: 2.7e8),
so the values are spread onto a fine uniform grid in u, each split linearly between its two
nearest grid points, convolved with the sampled window by FFT, and read back at every row by
linear interpolation. The grid spacing is a thousandth of the window's main lobe (pi / b in
u), so the window as the grid sees it differs from the true one by a few 1e-6 of its peak:
the smoothed value is within 3e-5 of the direct sum (measured: at most 2e-5 for rough
ratios with gaps, b from 10 to 1500) wherever the weights add up to at least half the
weight of the centre row (always so at a row with a finite ratio).

Three cases are summed directly instead, row by row, which is exact:
- an undefined row whose neighbours lie beyond the main lobe (weights adding up to less
  than 1/2): the small errors of the grid would be divided by a small sum;
- a bandwidth so large that the grid would need more than 2^21 points (b above some 6600
  divided by the decades of frequency the table spans: about 1600 for a full table). The
  direct sum then costs rows x rows window values: a few seconds for a full table;
- a table and bandwidth for which the direct sum costs less than the grid (a full table
  above b = 750 or so, small tables at any bandwidth).
The whole window, not a truncated one, takes part either way.

The batch smooths a whole table per pair only to find the peaks, which at that resolution
would cost several times the tool's own run. konno_ohmachi_for_peaks uses a coarser grid
(250 points per lobe), offsets the blur that spreading and reading back put on the window
(a spread of h^2/3 in grid steps h: the sampled window W becomes W - W''/6), and where the
rows lie far apart on the logarithmic axis (the lowest frequencies, a few rows per lobe),
swaps the grid's weights of the rows within 6 lobes of the centre for exact ones: that is
where nearly all of the grid's error lies. It stays within 3e-5 of the direct sum (the tests
hold it to 1e-4) and keeps the grid, its window's transform, the sums of the weights and the
exact weights from one table to the next, since the tables of a survey share their
frequencies. The columns go through each step together (one count spreads them, one
transform each way, one gather reads them back), on a transform size of factors 2 and 3.

Rows without a finite ratio (NaN, infinities) take no part: they get no weight, and the
smoothed value there comes from their neighbours. The 0 Hz row and negative frequencies have
no logarithm: their smoothed value is NaN.
"""

from __future__ import annotations

from typing import cast

import numpy as np
from numpy.typing import NDArray

from aratio_tools.arrays import Floats, Mask

_GRID_POINTS_PER_LOBE = 1000
_PEAK_GRID_POINTS_PER_LOBE = 250
_MAX_GRID = 1 << 21
# Grids kept from one call of konno_ohmachi_for_peaks to the next (tables of one survey share
# their frequencies), and what makes a row sparse and which rows are near it.
_KEPT_GRIDS = 4
_KEPT_DENOMINATORS = 16  # sums of weights per grid, one for each pattern of undefined rows
_SPARSE_ROWS_PER_LOBE = 16
_NEAR_LOBES = 6
# Below this sum of weights (a row with a finite ratio weighs 1 itself) the grid's result is
# replaced by the direct sum.
_DIRECT_BELOW_WEIGHT = 0.5
# The direct sum is taken whenever it costs fewer window values than this many per point of
# the grid's transform. Measured on a full table of three columns: the direct sum 3.9 s of
# processor time, the grid 9 s at 4M points (b = 1000) and 0.17 s at 128K (b = 40).
_DIRECT_PER_GRID_POINT = 96
# Centre rows per block of the direct sum: the block's window values stay within some 30 MB.
_DIRECT_BLOCK_VALUES = 1 << 22


def konno_ohmachi_for_peaks(frequency: Floats, values: Floats, bandwidth: float) -> Floats:
    """As konno_ohmachi, within 1e-4 of the direct sum, at a fraction of the cost for a series of tables."""
    if not bandwidth > 0:
        raise ValueError("the bandwidth must be a positive number")
    frequency = np.asarray(frequency, dtype=np.float64)
    values = np.asarray(values, dtype=np.float64)
    kept = next((entry for entry in _kept if entry.matches(frequency, bandwidth)), None)
    if kept is None:
        usable = np.isfinite(frequency) & (frequency > 0)
        if not usable.any():
            return konno_ohmachi(frequency, values, bandwidth)
        grid = _LogGrid(np.log10(frequency[usable]), bandwidth, _PEAK_GRID_POINTS_PER_LOBE, sharpen=True)
        if not grid.fits:
            return konno_ohmachi(frequency, values, bandwidth)
        if len(_kept) >= _KEPT_GRIDS:
            _kept.clear()
        kept = _KeptGrid(frequency, bandwidth, usable, grid)
        _kept.append(kept)
    single = values.ndim == 1
    columns = values.reshape(len(frequency), -1)
    # The grid takes each column as a row of its own, and so are they returned (transposed
    # back without a copy): each column's values lie together, as the peaks are sought.
    smoothed = np.empty(columns.shape[::-1])
    if isinstance(kept.usable, slice):
        smoothed[:, : kept.usable.start] = np.nan
    else:
        smoothed.fill(np.nan)
    smoothed[:, kept.usable] = kept.grid.smooth_columns(np.ascontiguousarray(columns[kept.usable].T))
    result: Floats = smoothed[0] if single else smoothed.T
    return result


class _KeptGrid:
    """A grid kept for the tables to come, with the frequencies and bandwidth it was laid out for."""

    def __init__(self, frequency: Floats, bandwidth: float, usable: Mask, grid: _LogGrid) -> None:
        self.frequency = frequency.tobytes()
        self.bandwidth = bandwidth
        # The usable rows are those from the first one on in nearly every table (only 0 Hz
        # has no logarithm): a slice then, which takes them without a copy by mask.
        first = int(np.argmax(usable))
        self.usable: Mask | slice = slice(first, None) if usable[first:].all() else usable
        self.grid = grid

    def matches(self, frequency: Floats, bandwidth: float) -> bool:
        return bandwidth == self.bandwidth and frequency.tobytes() == self.frequency


_kept: list[_KeptGrid] = []


def konno_ohmachi(frequency: Floats, values: Floats, bandwidth: float) -> Floats:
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
        block = columns[usable]
        grid = _LogGrid(u, bandwidth)
        if not grid.fits or len(u) * len(u) <= _DIRECT_PER_GRID_POINT * grid.fft_size:
            smoothed[usable] = _direct_sum(u, block, bandwidth, np.arange(len(u)))
        else:
            for column in range(block.shape[1]):
                result, weight = grid.smooth(block[:, column])
                direct = np.flatnonzero(~(weight >= _DIRECT_BELOW_WEIGHT))
                if len(direct):
                    result[direct] = _direct_sum(u, block[:, column : column + 1], bandwidth, direct)[:, 0]
                smoothed[usable, column] = result
    return smoothed[:, 0] if single else smoothed


def _direct_sum(u: Floats, values: Floats, bandwidth: float, centres: NDArray[np.intp]) -> Floats:
    """The smoothed values (rows x columns) at the centre rows, summed from the definition;
    the window values are shared by the columns."""
    finite = np.isfinite(values)
    weighted = np.hstack([np.where(finite, values, 0.0), finite.astype(np.float64)])
    columns = values.shape[1]
    result = np.full((len(centres), columns), np.nan)
    block = max(1, _DIRECT_BLOCK_VALUES // len(u))
    for start in range(0, len(centres), block):
        rows = centres[start : start + block]
        x = np.subtract(u[None, :], u[rows, None])
        x *= bandwidth
        window = np.sin(x)
        centre = x == 0
        x[centre] = 1.0
        window /= x
        window *= window
        window *= window
        window[centre] = 1.0
        sums = window @ weighted
        with np.errstate(divide="ignore", invalid="ignore"):
            result[start : start + block] = np.where(sums[:, columns:] > 0, sums[:, :columns] / sums[:, columns:], np.nan)
    return result


class _LogGrid:
    """The grid in u = log10(f) for a bandwidth; laid out only when first used, since the size
    alone decides whether it is used at all."""

    def __init__(self, u: Floats, bandwidth: float, points_per_lobe: int = _GRID_POINTS_PER_LOBE,
                 sharpen: bool = False) -> None:
        self._u = u
        self._bandwidth = bandwidth
        self._sharpen = sharpen
        self._near: _NearRows | None = None
        self.step = np.pi / bandwidth / points_per_lobe
        self.points = max(int(np.ceil(float(u.max() - u.min()) / self.step)) + 2, 2)
        # Past this the grid would be too large to hold: the direct sum takes over.
        self.fits = self.points <= _MAX_GRID
        # Linear convolution of two sequences of `points` needs 2 * points - 1 samples. The
        # coarse grid, transformed for every table, takes the smallest even size with no prime
        # factor but 2 and 3: up to a sixth smaller than a power of two, and transformed as
        # fast per point (sizes with factors of 5 measured slower: 27000 points took 6 %
        # longer than 27648).
        self.fft_size = _small_primes_size(2 * self.points - 1) if sharpen else 1 << int(2 * self.points - 1).bit_length()
        self._window_spectrum: NDArray[np.complex128] | None = None
        self._denominators: dict[bytes, Floats] = {}
        # For smooth_columns, by the number of columns: the grid points of every value of
        # the columns laid end to end, each column's transform after the previous one's.
        self._spread_points: dict[int, NDArray[np.intp]] = {}
        self._real_spectrum: Floats | None = None
        self._shares: Floats  # 1 - fraction and fraction, one above the other; set with the above
        # The weight sums by the rows they come from (a packed mask), kept across tables.
        self._kept_denominators: dict[bytes, Floats] = {}
        # Each u between grid points lower and lower + 1, at fraction of the way; set by _prepare.
        self.lower: NDArray[np.int64]
        self.fraction: Floats

    def _prepare(self) -> NDArray[np.complex128]:
        if self._window_spectrum is None:
            position = (self._u - self._u.min()) / self.step
            self.lower = np.minimum(np.floor(position).astype(np.int64), self.points - 2)
            self.fraction = position - self.lower
            offsets = np.arange(self.fft_size, dtype=np.float64)
            offsets[offsets >= self.fft_size // 2] -= self.fft_size  # negative lags wrap around
            x = self._bandwidth * offsets * self.step
            window = np.sinc(x / np.pi) ** 4  # np.sinc(t) = sin(pi t) / (pi t), 1 at 0
            if self._sharpen:
                window = window - (np.roll(window, -1) - 2 * window + np.roll(window, 1)) / 6
            self._window = window
            self._window_spectrum = np.fft.rfft(window)
        return self._window_spectrum

    def _spread(self, weights: Floats) -> Floats:
        grid = np.bincount(self.lower, weights * (1.0 - self.fraction), minlength=self.fft_size)
        grid += np.bincount(self.lower + 1, weights * self.fraction, minlength=self.fft_size)
        return cast(Floats, grid)  # counts with weights are float64; numpy's annotation says integers

    def _convolve_and_read(self, grid: Floats) -> Floats:
        convolved = np.fft.irfft(np.fft.rfft(grid) * self._prepare(), n=self.fft_size)
        read: Floats = convolved[self.lower] * (1.0 - self.fraction) + convolved[self.lower + 1] * self.fraction
        return read

    def _near_sparse_rows(self) -> tuple[NDArray[np.intp], NDArray[np.intp], Floats]:
        """The rows lying far apart on the logarithmic axis (the lowest frequencies), and for
        each, the rows within _NEAR_LOBES lobes: (centre, row, exact weight - grid weight).

        There the grid errs most, nearly all of it on the near rows, whose exact weights
        are cheap to take: the sums swap the grid's weights of those rows for exact ones.
        """
        u, bandwidth = self._u, self._bandwidth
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
                grid += row_share * centre_share * self._window[(centre_point - row_point) % self.fft_size]
        return owner, rows, exact - grid

    def smooth(self, values: Floats) -> tuple[Floats, Floats]:
        """The smoothed values and the sum of the weights behind each."""
        self._prepare()
        finite = np.isfinite(values)
        numerator = self._convolve_and_read(self._spread(np.where(finite, values, 0.0)))
        # Components usually share their gaps (or have none): the weight sums are reused.
        key = np.packbits(finite).tobytes()
        denominator = self._denominators.get(key)
        if denominator is None:
            denominator = self._convolve_and_read(self._spread(finite.astype(np.float64)))
            self._denominators[key] = denominator
        with np.errstate(divide="ignore", invalid="ignore"):
            return numerator / denominator, denominator

    def smooth_columns(self, values: Floats) -> Floats:
        """Each row of values (columns x rows) smoothed, the grid's weights of the rows near
        sparse ones swapped for exact ones; NaN where the weights add up to nothing.

        The columns share every step: one count spreads them all onto their grids, one
        transform each way convolves them, one gather reads them back."""
        columns, rows = values.shape
        # A sum of all the values is finite only when every value is: the common case makes
        # no mask. (A sum that overflows merely takes the longer way.)
        with np.errstate(over="ignore"):
            finite = None if np.isfinite(np.sum(values)) else np.isfinite(values)
        weighted = values if finite is None else np.where(finite, values, 0.0)
        numerator = self._convolve_columns(weighted)
        near = self._near_rows()
        if len(near.centres):
            numerator[:, near.centres] += near.changes(weighted)
        # Components usually share their gaps (or have none): the weight sums are kept.
        if finite is None:
            numerator /= self._kept_denominator(None)
        else:
            for column in range(columns):
                numerator[column] /= self._kept_denominator(finite[column])
        return numerator

    def _near_rows(self) -> _NearRows:
        if self._near is None:
            self._prepare()
            self._near = _NearRows(*self._near_sparse_rows())
        return self._near

    def _convolve_columns(self, values: Floats) -> Floats:
        """The values (columns x rows) spread onto the grid, convolved with the window and read
        back at the rows."""
        columns, rows = values.shape
        window_spectrum = self._prepare_real()
        points = self._spread_points.get(columns)
        if points is None:
            # Every value's two grid points, the columns' grids laid end to end.
            lower = self.lower.astype(np.intp)
            starts = np.arange(0, columns * self.fft_size, self.fft_size)[:, None, None]
            points = np.stack([lower, lower + 1])[None, :, :] + starts
            self._spread_points[columns] = points
        shares = np.multiply(values[:, None, :], self._shares)
        grid = np.bincount(points.ravel(), shares.ravel(), columns * self.fft_size).reshape(columns, self.fft_size)
        spectrum = np.fft.rfft(grid, axis=-1)
        spectrum *= window_spectrum
        read = np.fft.irfft(spectrum, n=self.fft_size, axis=-1).ravel().take(points)
        read *= self._shares
        result: Floats = read[:, 0]
        result += read[:, 1]
        return result

    def _prepare_real(self) -> Floats:
        """The window's transform, real since the window is even; with the spreading's shares."""
        if self._real_spectrum is None:
            self._real_spectrum = np.ascontiguousarray(self._prepare().real)
            self._shares = np.stack([1.0 - self.fraction, self.fraction])
        return self._real_spectrum

    def _kept_denominator(self, finite: Mask | None) -> Floats:
        """The sum of the weights at each row from the rows with a finite value (all when None),
        NaN where it is only rounding noise; kept for the tables to come."""
        key = b"" if finite is None or finite.all() else np.packbits(finite).tobytes()
        denominator = self._kept_denominators.get(key)
        if denominator is None:
            weight = np.ones(len(self._u)) if finite is None else finite.astype(np.float64)
            denominator = self._convolve_columns(weight[None, :])[0]
            near = self._near_rows()
            if len(near.centres):
                denominator[near.centres] += near.changes(weight[None, :])[0]
            # Far from every finite value the weights are rounding noise: no value there.
            denominator[~(denominator > 1e-9)] = np.nan
            if len(self._kept_denominators) >= _KEPT_DENOMINATORS:
                self._kept_denominators.clear()
            self._kept_denominators[key] = denominator
        return denominator


class _NearRows:
    """What swapping the grid's weights of the rows near sparse ones for exact ones adds to the
    sums at the sparse rows (the centres)."""

    def __init__(self, owner: NDArray[np.intp], rows: NDArray[np.intp], change: Floats) -> None:
        starts = np.flatnonzero(np.r_[True, owner[1:] != owner[:-1]]) if len(owner) else np.zeros(0, np.intp)
        self.centres = owner[starts]
        self._first = int(rows.min()) if len(rows) else 0
        self._stop = int(rows.max()) + 1 if len(rows) else 0
        # The sparse rows are the lowest ones of a table, and the rows near them a band above:
        # a small dense matrix (rows x centres) then takes the changes in one product.
        # Otherwise (sparse rows scattered over a wide span) they are summed pair by pair.
        self._matrix: Floats | None = None
        if len(self.centres) * (self._stop - self._first) <= 4 * len(owner):
            self._matrix = np.zeros((self._stop - self._first, len(self.centres)))
            np.add.at(self._matrix, (rows - self._first, np.searchsorted(self.centres, owner)), change)
        self._rows, self._change, self._starts = rows, change, starts

    def changes(self, values: Floats) -> Floats:
        """The changes (columns x centres) for values (columns x rows), 0 at undefined rows."""
        if self._matrix is not None:
            return cast(Floats, values[:, self._first : self._stop] @ self._matrix)
        return cast(Floats, np.add.reduceat(np.multiply(values[:, self._rows], self._change), self._starts, axis=1))


def _small_primes_size(least: int) -> int:
    """The smallest even number from least on whose only prime factors are 2 and 3."""
    best = 1 << int(least).bit_length()
    threes = 1
    while threes < best:
        size = threes * 2
        while size < least:
            size *= 2
        best = min(best, size)
        threes *= 3
    return best
