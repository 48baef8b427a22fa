// One channel's evenly spaced samples as a recording format holds them, with
// the metadata the converter needs to name, orient, align and window it.  The
// samples themselves are decoded only when asked for, a range at a time, so
// that a window of a day-long recording costs the window.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace aratio::convert {

// Where a trace's samples come from: decodes samples [first, first + count)
// of the trace into `into`.  Throws ConversionError naming the file when the
// samples cannot be had (a damaged record, a read the system refuses).
class SampleSource {
public:
    virtual ~SampleSource() = default;
    virtual void read(std::int64_t first, std::int64_t count, double* into) const = 0;
};

// Which way a component points, as its metadata says.  Unknown covers
// horizontals whose azimuth is not stated (SEED channels 1 and 2) and rotated
// ones (an azimuth of 45 degrees): those need an explicit mapping.
enum class Orientation { Unknown, NorthSouth, EastWest, Vertical };

struct Trace {
    std::string file;  // the input it came from, as given, for messages

    // The codes that identify the channel, as far as the format has them
    // (empty where it has none).  channel is what --channels and --components
    // match: the SEED channel code (BHN), SAC kcmpnm, K-NET/KiK-net the file's
    // extension (NS, EW1), SAF the CHn_ID (N), PEER the azimuth field (090).
    std::string network;
    std::string station;
    std::string location;
    std::string channel;

    Orientation orientation = Orientation::Unknown;
    // Why the orientation is unknown, for the refusal (e.g. "azimuth 045").
    std::string orientationNote;

    // Seconds between samples, derived so that one rate gives one double in
    // every format: 1/rate (miniSEED, K-NET, SAF); for SAC 1/rate where the
    // stored float32 is that of a whole rate (or itself a whole number of
    // seconds), else the shortest decimal that rounds to it; DT as written
    // (PEER).
    double interval = 0.0;
    // The rate or interval as the file states it, for messages ("100 Hz").
    std::string rateText;

    // UTC time of the first sample in nanoseconds since 1970-01-01, where the
    // format records one (PEER does not).
    bool hasStart = false;
    std::int64_t startNs = 0;

    std::string unit;  // "counts", "gal", "g", "cm/s", "cm", or as the file says

    std::int64_t sampleCount = 0;
    std::shared_ptr<const SampleSource> source;

    // Samples decoded already (a format read whole) become the source.
    void setSamples(std::vector<double> values);
    // Samples [first, first + count); the range must lie inside the trace.
    std::vector<double> readSamples(std::int64_t first, std::int64_t count) const;
    std::vector<double> allSamples() const { return readSamples(0, sampleCount); }
};

// A recording that cannot be converted: file is the input it concerns (may be
// empty for a problem of the whole command), what says what is wrong in words
// a user can act on.
class ConversionError : public std::runtime_error {
public:
    ConversionError(std::string file, const std::string& what)
        : std::runtime_error(what), file_(std::move(file)) {}
    // A failure to read the file rather than a refusal of what it holds: the
    // system's error (0 where the file changed or shrank while it was read).
    // The same recording may convert the next time, so a caller that keeps
    // refusals as final results must not keep this one.
    static ConversionError inputOutput(std::string file, const std::string& what, int systemError) {
        ConversionError error(std::move(file), what);
        error.inputOutput_ = true;
        error.systemError_ = systemError;
        return error;
    }
    const std::string& file() const { return file_; }
    bool inputOutput() const { return inputOutput_; }
    int systemError() const { return systemError_; }

private:
    std::string file_;
    bool inputOutput_ = false;
    int systemError_ = 0;
};

}  // namespace aratio::convert
