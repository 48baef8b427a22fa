// ARatio.csv of two records, in memory: byte for byte the table that aratio
// writes for the pair once each record is converted to a waveform file, with
// the core's own transform, division and layout.  Where aratio would write no
// table, RatioRefused carries the core's reason.
#pragma once

#include <span>
#include <stdexcept>
#include <string>

namespace aratio::engine {

class RatioRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `values1` and `values2` hold n rows of NS EW UD (row major) at the given
// intervals.  Refuses (RatioRefused) counts or intervals that differ (the
// intervals compared exactly, as aratio compares them) and records of more
// than 32768 samples; throws std::invalid_argument for fewer than 2 samples.
std::string ratioTableText(std::span<const double> values1, double interval1, std::span<const double> values2,
                           double interval2);

}  // namespace aratio::engine
