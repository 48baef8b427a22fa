// Lognormal statistics of curves sampled at the same frequencies: at each
// point the median exp(mean ln x) and sigma_ln, the standard deviation of
// ln x with n - 1.  The curves are added one at a time into running sums, so
// a stack of any number of curves holds only the sums (Welford's update of
// the mean and the squared deviations, which keeps its accuracy where the
// spread is small against the mean).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace aratio::engine {

class LognormalStack {
public:
    // `points` values a curve (e.g. centres x columns, row major).
    explicit LognormalStack(std::size_t points);

    // Adds one curve.  A value that is not a positive finite number (a zero
    // spectrum's NaN ratio, say) takes no part at its point and is counted.
    // Throws std::invalid_argument for a curve of another size.
    void add(std::span<const double> curve);

    std::size_t curves() const { return curves_; }
    // How many values took part at each point, and how many were skipped.
    const std::vector<std::int64_t>& counts() const { return counts_; }
    std::int64_t skipped() const { return skipped_; }

    // exp(mean ln x) where at least one value took part, NaN elsewhere.
    std::vector<double> median() const;
    // The standard deviation of ln x with n - 1 where at least two values
    // took part, NaN elsewhere.
    std::vector<double> sigmaLn() const;

private:
    std::size_t curves_ = 0;
    std::int64_t skipped_ = 0;
    std::vector<std::int64_t> counts_;
    std::vector<double> mean_;
    std::vector<double> squares_;  // sum of squared deviations from the mean
};

}  // namespace aratio::engine
