/*
 * Gives a trace samples held in memory, and reads ranges from whichever source a trace has after
 * checking them against sampleCount.
 */
#include "convert/Trace.h"

#include <algorithm>

namespace aratio::convert {

namespace {

class SamplesInMemory final : public SampleSource {
public:
    explicit SamplesInMemory(std::vector<double> values) : values_(std::move(values)) {}
    void read(std::int64_t first, std::int64_t count, double* into) const override {
        // No bounds check here: the caller must keep the range inside values_, as
        // Trace::readSamples does.
        std::copy_n(values_.begin() + first, count, into);
    }

private:
    std::vector<double> values_;
};

}  // namespace

void Trace::setSamples(std::vector<double> values) {
    // Counted before the move below empties the vector.
    sampleCount = static_cast<std::int64_t>(values.size());
    source = std::make_shared<SamplesInMemory>(std::move(values));
}

std::vector<double> Trace::readSamples(std::int64_t first, std::int64_t count) const {
    // Written as a subtraction because first + count could overflow.
    if (first < 0 || count < 0 || first > sampleCount || count > sampleCount - first) {
        throw std::out_of_range("Trace::readSamples: the range leaves the trace");
    }
    std::vector<double> values(static_cast<std::size_t>(count));
    if (count > 0) source->read(first, count, values.data());
    return values;
}

}  // namespace aratio::convert
