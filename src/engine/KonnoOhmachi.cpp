#include "engine/KonnoOhmachi.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "spectral/VectorLanes.h"

namespace aratio::engine {

namespace {

// The sums are a product of the weights (centres x frequencies) by the
// values (frequencies x columns).  The frequencies are taken a tile at a
// time, so that the tile of values stays in the processor's cache while
// every centre passes over it; the centres four at a time, whose weights
// for the tile are evaluated once into a small buffer.  Each sum still adds
// its terms in the order of the frequencies.
constexpr std::size_t rowTile = 256;
constexpr std::size_t centreBlock = 4;

// The window at x = b log10(f/fc) with the exact sine: near the centre.
double nearWindow(double x) {
    if (x == 0.0) return 1.0;
    const double s = std::sin(x) / x;
    const double s2 = s * s;
    return s2 * s2;
}

// Four centres and `vectors` x width columns: the accumulators live in
// registers across the tile (8 of the 16 vector registers, with two for the
// values of a row and one for a weight; three vectors a row, measured, were
// slower).  `w` holds the four centres' weights, `wStride` apart.
constexpr std::size_t vectors = 2;
// A multiple of the columns of a block on either path (2 x 2 lanes, 2 x 4).
constexpr std::size_t columnBlock = 8;

template <class L>
ARATIO_LANE_INLINE void fourCentres(const double* w, std::size_t wStride, const double* b, std::size_t bStride,
                                    std::size_t tile, double* out, std::size_t outStride) {
    L acc[centreBlock][vectors];
    for (std::size_t c = 0; c < centreBlock; ++c) {
        for (std::size_t v = 0; v < vectors; ++v) acc[c][v] = L::load(out + c * outStride + v * L::width);
    }
    for (std::size_t k = 0; k < tile; ++k) {
        const double* row = b + k * bStride;
        L values[vectors];
        for (std::size_t v = 0; v < vectors; ++v) values[v] = L::load(row + v * L::width);
        for (std::size_t c = 0; c < centreBlock; ++c) {
            const L weight = L::broadcast(w[c * wStride + k]);
            for (std::size_t v = 0; v < vectors; ++v) acc[c][v] = acc[c][v] + weight * values[v];
        }
    }
    for (std::size_t c = 0; c < centreBlock; ++c) {
        for (std::size_t v = 0; v < vectors; ++v) acc[c][v].store(out + c * outStride + v * L::width);
    }
}

// out[c][j] += sum over the tile's rows k of w[c][k] b[k][j], k in order,
// for `centres` centres and `columns` columns.
template <class L>
ARATIO_LANE_INLINE void multiplyTile(const double* w, std::size_t centres, const double* b, std::size_t columns,
                                     std::size_t tile, double* out) {
    constexpr std::size_t span = vectors * L::width;
    std::size_t j = 0;
    if (centres == centreBlock) {
        for (; j + span <= columns; j += span) fourCentres<L>(w, rowTile, b + j, columns, tile, out + j, columns);
    }
    for (std::size_t c = 0; c < centres; ++c) {
        for (std::size_t jj = j; jj < columns; ++jj) {
            double acc = out[c * columns + jj];
            for (std::size_t k = 0; k < tile; ++k) acc = acc + w[c * rowTile + k] * b[k * columns + jj];
            out[c * columns + jj] = acc;
        }
    }
}

void multiplyTileScalar(const double* w, std::size_t centres, const double* b, std::size_t columns, std::size_t tile,
                        double* out) {
    for (std::size_t c = 0; c < centres; ++c) {
        for (std::size_t j = 0; j < columns; ++j) {
            double acc = out[c * columns + j];
            for (std::size_t k = 0; k < tile; ++k) acc = acc + w[c * rowTile + k] * b[k * columns + j];
            out[c * columns + j] = acc;
        }
    }
}

void multiplyTileSse2(const double* w, std::size_t centres, const double* b, std::size_t columns, std::size_t tile,
                      double* out) {
    multiplyTile<lanes::Lanes2>(w, centres, b, columns, tile, out);
}

#if ARATIO_VECTOR_AVX
ARATIO_AVX_FUNCTION void multiplyTileAvx(const double* w, std::size_t centres, const double* b, std::size_t columns,
                                         std::size_t tile, double* out) {
    multiplyTile<lanes::Lanes4>(w, centres, b, columns, tile, out);
}
#endif

}  // namespace

KonnoOhmachi::KonnoOhmachi(std::span<const double> frequency, std::span<const double> centres, double bandwidth,
                           bool keepWeights)
    : rows_(frequency.size()), centres_(centres.size()), bandwidth_(bandwidth) {
    if (!(bandwidth > 0.0) || !std::isfinite(bandwidth)) {
        throw std::invalid_argument("the Konno-Ohmachi bandwidth must be a positive number, not " +
                                    std::to_string(bandwidth));
    }
    double highest = 0.0;
    for (std::size_t r = 0; r < frequency.size(); ++r) {
        const double f = frequency[r];
        if (!(f > 0.0) || !std::isfinite(f)) continue;
        const double u = std::log10(f);
        usable_.push_back(r);
        logs_.push_back(u);
        sines_.push_back(std::sin(bandwidth * u));
        cosines_.push_back(std::cos(bandwidth * u));
        if (f > highest) highest = f;
    }
    for (std::size_t c = 0; c < centres.size(); ++c) {
        const double fc = centres[c];
        if (!(fc > 0.0) || !(fc <= highest)) continue;
        const double u = std::log10(fc);
        active_.push_back(c);
        centreLogs_.push_back(u);
        centreSines_.push_back(std::sin(bandwidth * u));
        centreCosines_.push_back(std::cos(bandwidth * u));
    }
    usableInOneRun_ = true;
    for (std::size_t k = 0; k < usable_.size(); ++k) usableInOneRun_ = usableInOneRun_ && usable_[k] == usable_[0] + k;
    if (!keepWeights) return;
    const std::size_t used = usable_.size();
    const std::size_t active = active_.size();
    const std::size_t tiles = (used + rowTile - 1) / rowTile;
    kept_ = HugePageArray(tiles * active * rowTile);
    weightSums_.assign(active, 0.0);
    for (std::size_t t = 0; t < tiles; ++t) {
        const std::size_t first = t * rowTile;
        const std::size_t last = std::min(used, first + rowTile);
        for (std::size_t a = 0; a < active; ++a) {
            double* w = kept_.data() + (t * active + a) * rowTile;
            weightsOf(a, first, last, w);
            // Added in the order of the rows, as the sums add a column of ones.
            for (std::size_t k = 0; k < last - first; ++k) weightSums_[a] = weightSums_[a] + w[k];
        }
    }
}

// The weights of the active centre `active` for the usable rows [first, last).
void KonnoOhmachi::weightsOf(std::size_t active, std::size_t first, std::size_t last, double* into) const {
    const double logCentre = centreLogs_[active];
    const double sc = centreSines_[active];
    const double cc = centreCosines_[active];
    const double b = bandwidth_;
    for (std::size_t k = first; k < last; ++k) {
        const double x = b * (logs_[k] - logCentre);
        const double s = (sines_[k] * cc - cosines_[k] * sc) / (x == 0.0 ? 1.0 : x);
        const double s2 = s * s;
        into[k - first] = s2 * s2;
    }
    // The rows near the centre (a bisection would need the rows sorted,
    // which nothing promises; this pass is a comparison a row).
    for (std::size_t k = first; k < last; ++k) {
        const double x = b * (logs_[k] - logCentre);
        if (std::fabs(x) < 1.0) into[k - first] = nearWindow(x);
    }
}

std::vector<double> KonnoOhmachi::smooth(std::span<const double> values, std::size_t columns) const {
    return smooth(values, columns, fastestVectorPath());
}

std::vector<double> KonnoOhmachi::smooth(std::span<const double> values, std::size_t columns, VectorPath path) const {
    if (columns == 0 || values.size() != rows_ * columns) {
        throw std::invalid_argument("the values to smooth hold " + std::to_string(values.size()) + " numbers, not " +
                                    std::to_string(rows_) + " rows of " + std::to_string(columns));
    }
    std::vector<double> smoothed(centres_ * columns, std::numeric_limits<double>::quiet_NaN());
    const std::size_t used = usable_.size();
    if (active_.empty() || used == 0) return smoothed;

    // The terms: the values, a value that is not finite as 0, then the
    // divisors' columns: none when the weights are kept and every value is
    // finite (each centre's sum of weights is kept too), one of ones when
    // every value is finite (the usual spectrum), else one per column
    // marking its finite values.  w x 1 is w and w x 0 adds nothing, so each
    // divisor is the sum of the weights of its column's finite values, added
    // in the same order.
    bool allFinite = true;
    for (const std::size_t r : usable_) {
        for (std::size_t j = 0; j < columns; ++j) allFinite = allFinite && std::isfinite(values[r * columns + j]);
    }
    const bool keptSums = allFinite && !kept_.empty();
    const std::size_t divisors = keptSums ? 0 : allFinite ? 1 : columns;
    // Padded with columns of zeros to whole blocks of every path, so that no
    // column is left to a slower loop.
    const std::size_t width = (columns + divisors + columnBlock - 1) / columnBlock * columnBlock;
    // Where the values are already the terms (every one finite, no divisor
    // column, whole blocks, the rows that take part one after the other, as
    // a spectrum's are after its 0 Hz row), they are summed where they lie:
    // a block of windows' spectra is megabytes that need no copy.
    const bool inPlace = keptSums && width == columns && usableInOneRun_;
    std::vector<double> terms(inPlace ? 0 : used * width, 0.0);
    const double* const termRows = inPlace ? values.data() + usable_[0] * columns : terms.data();
    for (std::size_t k = 0; !inPlace && k < used; ++k) {
        const double* row = values.data() + usable_[k] * columns;
        double* term = terms.data() + k * width;
        for (std::size_t j = 0; j < columns; ++j) {
            const bool finite = std::isfinite(row[j]);
            term[j] = finite ? row[j] : 0.0;
            if (!allFinite) term[columns + j] = finite ? 1.0 : 0.0;
        }
        if (divisors == 1) term[columns] = 1.0;
    }

    void (*multiply)(const double*, std::size_t, const double*, std::size_t, std::size_t, double*) = multiplyTileScalar;
    if (path == VectorPath::sse2 && vectorPathAvailable(VectorPath::sse2)) multiply = multiplyTileSse2;
#if ARATIO_VECTOR_AVX
    if (path == VectorPath::avx && vectorPathAvailable(VectorPath::avx)) multiply = multiplyTileAvx;
#endif

    const std::size_t active = active_.size();
    std::vector<double> sums(active * width, 0.0);
    std::vector<double> weights(kept_.empty() ? centreBlock * rowTile : 0);
    for (std::size_t first = 0; first < used; first += rowTile) {
        const std::size_t last = std::min(used, first + rowTile);
        for (std::size_t a = 0; a < active; a += centreBlock) {
            const std::size_t block = std::min(centreBlock, active - a);
            const double* w = weights.data();
            if (kept_.empty()) {
                for (std::size_t c = 0; c < block; ++c) weightsOf(a + c, first, last, weights.data() + c * rowTile);
            } else {
                w = kept_.data() + ((first / rowTile) * active + a) * rowTile;
            }
            multiply(w, block, termRows + first * width, width, last - first, sums.data() + a * width);
        }
    }

    for (std::size_t a = 0; a < active; ++a) {
        const double* sum = sums.data() + a * width;
        double* out = smoothed.data() + active_[a] * columns;
        for (std::size_t j = 0; j < columns; ++j) {
            const double divisor = keptSums ? weightSums_[a] : sum[columns + (allFinite ? 0 : j)];
            if (divisor > 0.0) out[j] = sum[j] / divisor;
        }
    }
    return smoothed;
}

}  // namespace aratio::engine
