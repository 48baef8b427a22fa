// One channel's evenly spaced samples as a recording format holds them, with
// the metadata the converter needs to name, orient, align and window it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace aratio::convert {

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
    // every format: 1/rate (miniSEED, K-NET, SAF), the shortest decimal that
    // rounds to the stored float32 (SAC), DT as written (PEER).
    double interval = 0.0;
    // The rate or interval as the file states it, for messages ("100 Hz").
    std::string rateText;

    // UTC time of the first sample in nanoseconds since 1970-01-01, where the
    // format records one (PEER does not).
    bool hasStart = false;
    std::int64_t startNs = 0;

    std::string unit;  // "counts", "gal", "g", "cm/s", "cm", or as the file says

    std::vector<double> samples;
};

// A recording that cannot be converted: file is the input it concerns (may be
// empty for a problem of the whole command), what says what is wrong in words
// a user can act on.
class ConversionError : public std::runtime_error {
public:
    ConversionError(std::string file, const std::string& what)
        : std::runtime_error(what), file_(std::move(file)) {}
    const std::string& file() const { return file_; }

private:
    std::string file_;
};

}  // namespace aratio::convert
