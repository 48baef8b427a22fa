#include "engine/KonnoOhmachi.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace aratio::engine {

namespace {

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

double window(double logRatio, double bandwidth) {
    const double x = bandwidth * logRatio;
    if (x == 0.0) return 1.0;
    const double s = std::sin(x) / x;
    const double s2 = s * s;
    return s2 * s2;
}

}  // namespace

KonnoOhmachi::KonnoOhmachi(std::span<const double> frequency, std::span<const double> centres, double bandwidth)
    : rows_(frequency.size()), centres_(centres.size()), weightsOf_(centres.size(), none) {
    if (!(bandwidth > 0.0) || !std::isfinite(bandwidth)) {
        throw std::invalid_argument("the Konno-Ohmachi bandwidth must be a positive number, not " +
                                    std::to_string(bandwidth));
    }
    double highest = 0.0;
    std::vector<double> logs;
    for (std::size_t r = 0; r < frequency.size(); ++r) {
        const double f = frequency[r];
        if (!(f > 0.0) || !std::isfinite(f)) continue;
        usable_.push_back(r);
        logs.push_back(std::log10(f));
        if (f > highest) highest = f;
    }
    std::size_t withValues = 0;
    for (const double fc : centres) withValues += fc > 0.0 && fc <= highest ? 1 : 0;
    weights_.reserve(withValues * usable_.size());
    for (std::size_t c = 0; c < centres.size(); ++c) {
        const double fc = centres[c];
        if (!(fc > 0.0) || !(fc <= highest)) continue;
        weightsOf_[c] = weights_.size();
        const double logCentre = std::log10(fc);
        for (const double u : logs) weights_.push_back(window(u - logCentre, bandwidth));
    }
}

std::vector<double> KonnoOhmachi::smooth(std::span<const double> values, std::size_t columns) const {
    if (columns == 0 || values.size() != rows_ * columns) {
        throw std::invalid_argument("the values to smooth hold " + std::to_string(values.size()) + " numbers, not " +
                                    std::to_string(rows_) + " rows of " + std::to_string(columns));
    }
    std::vector<double> smoothed(centres_ * columns, std::numeric_limits<double>::quiet_NaN());
    // A value that is not finite gets no weight, so the sum of the weights
    // is kept per column; with every value finite (the usual spectrum) the
    // columns share it.
    bool allFinite = true;
    for (const std::size_t r : usable_) {
        for (std::size_t j = 0; j < columns; ++j) allFinite = allFinite && std::isfinite(values[r * columns + j]);
    }
    std::vector<double> numerator(columns);
    std::vector<double> denominator(columns);
    for (std::size_t c = 0; c < centres_; ++c) {
        if (weightsOf_[c] == none) continue;
        const double* w = weights_.data() + weightsOf_[c];
        std::fill(numerator.begin(), numerator.end(), 0.0);
        std::fill(denominator.begin(), denominator.end(), 0.0);
        if (allFinite) {
            double sum = 0.0;
            for (std::size_t k = 0; k < usable_.size(); ++k) {
                const double* row = values.data() + usable_[k] * columns;
                for (std::size_t j = 0; j < columns; ++j) numerator[j] += w[k] * row[j];
                sum += w[k];
            }
            std::fill(denominator.begin(), denominator.end(), sum);
        } else {
            for (std::size_t k = 0; k < usable_.size(); ++k) {
                const double* row = values.data() + usable_[k] * columns;
                for (std::size_t j = 0; j < columns; ++j) {
                    if (!std::isfinite(row[j])) continue;
                    numerator[j] += w[k] * row[j];
                    denominator[j] += w[k];
                }
            }
        }
        for (std::size_t j = 0; j < columns; ++j) {
            if (denominator[j] > 0.0) smoothed[c * columns + j] = numerator[j] / denominator[j];
        }
    }
    return smoothed;
}

}  // namespace aratio::engine
