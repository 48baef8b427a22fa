// Recordings in the field's formats, written by the tests themselves: SAC in
// either byte order, K-NET/KiK-net ASCII, SESAME ASCII, PEER NGA text, and
// miniSEED packed by libmseed.  Each function returns the bytes of one file;
// the tests damage them as they need.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace aratio::convert::testing {

// One channel as a test means it: the codes, the rate, the UTC start and the
// samples.  Each writer takes what its format holds of it.
struct TestChannel {
    std::string network = "XX";
    std::string station = "STN";
    std::string location = "";
    std::string channel = "BHN";
    double rate = 100.0;        // samples per second
    std::int64_t startNs = 0;   // UTC, nanoseconds since 1970-01-01
    std::vector<double> samples;
};

// 2017-05-04T05:31:00 UTC, a start the tests share.
inline constexpr std::int64_t exampleStartNs = 1493875860LL * 1000000000LL;

// SAC binary, version 6 (or 7 with the double-precision footer).  delta is
// the float32 of 1/rate; kcmpnm holds channel, kstnm station, knetwk network.
// cmpaz/cmpinc are written when given (the undefined -12345 otherwise).
enum class ByteOrder { Little, Big };
struct SacOptions {
    ByteOrder order = ByteOrder::Little;
    bool hasAzimuth = false;
    float cmpaz = -12345.0f;
    float cmpinc = -12345.0f;
    int version = 6;
};
std::string sacFile(const TestChannel& channel, const SacOptions& options = {});

// K-NET / KiK-net ASCII: 17 header lines, Record Time in Japan time (UTC+9,
// 15 s of trigger delay not modelled), the samples as integer counts 8 a line.
// dir is the Dir. field (N-S, E-W, U-D, or 1..6 for KiK-net); scaleFactor as
// the file writes it, e.g. "7845(gal)/8223790".
std::string knetFile(const TestChannel& channel, const std::string& dir,
                     const std::string& scaleFactor = "1(gal)/1");

// SESAME ASCII: three channels with the ids given (V, N or E) in column order.
// The channels share rate, start and count (those of the first).
std::string safFile(const std::array<TestChannel, 3>& channels, const std::array<char, 3>& ids,
                    const std::string& units = "counts");

// PEER NGA: the azimuth field as written ("000", "090", "UP", "045"), DT as
// written (e.g. ".0100"), the values 5 a line in E format with enough digits
// to read back exactly.  oldStyle writes the "NPTS, DT" line of older files.
std::string peerFile(const TestChannel& channel, const std::string& azimuth, const std::string& dt,
                     bool oldStyle = false);

// miniSEED version 2 packed by libmseed, every channel in turn, in records of
// recordLength bytes.  Integer encodings round the samples to int32.  The
// records are big-endian unless little is asked for; with blockette1001 each
// record carries blockette 1001, which keeps the start to the microsecond
// (the fixed header alone keeps 100 microseconds).
enum class MseedEncoding { Steim1, Steim2, Int32, Float32, Float64 };
struct MseedOptions {
    ByteOrder order = ByteOrder::Big;
    bool blockette1001 = false;
};
std::string mseedFile(std::span<const TestChannel> channels, MseedEncoding encoding, int recordLength = 512,
                      const MseedOptions& options = {});

// Samples a test can check: a deterministic mix of a few sinusoids and
// pseudo-random counts, as integers within +/- 2^20.
std::vector<double> testSamples(std::size_t count, unsigned seed);

// The shortest decimal text that reads back as the given float32.
std::string shortestFloat(float value);

// UTC nanoseconds for a calendar time (proleptic Gregorian).
std::int64_t utcNs(int year, int month, int day, int hour, int minute, int second, std::int64_t ns = 0);

}  // namespace aratio::convert::testing
