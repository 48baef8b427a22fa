// Writes the converter benchmark's inputs with the tests' recording writers:
// three channels at 100 samples per second, a day of them (8,640,000 samples
// a channel) and its first hour, as Steim-2 miniSEED and as SAC.
//
//   build-bench/bench/make_recordings DIRECTORY
//
// writes into DIRECTORY
//   day.mseed            the day, one channel after the other, 4096-byte records
//   day-512.mseed        the day in 512-byte records, as day volumes often are
//   hour.mseed           the first hour, 4096-byte records
//   day.BH{N,E,Z}.sac    the day, one SAC file a channel
//
// The samples are the tests' own, scaled down to the size of a quiet
// station's counts, so that Steim-2 packs them as densely as real noise
// (about two bytes a sample: the day file is some 53 MB).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert/support/RecordingWriters.h"

using namespace aratio::convert::testing;

namespace {

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out.flush()) {
        std::fprintf(stderr, "make_recordings: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    constexpr std::size_t day = 24 * 3600 * 100;
    constexpr std::size_t hour = 3600 * 100;
    std::vector<TestChannel> channels(3);
    const char* codes[] = {"BHN", "BHE", "BHZ"};
    for (std::size_t k = 0; k < 3; ++k) {
        channels[k].network = "UT";
        channels[k].station = "STN11";
        channels[k].channel = codes[k];
        channels[k].startNs = exampleStartNs;
        channels[k].samples = testSamples(day, static_cast<unsigned>(k));
        // Plus zero: no negative zero, which SAC would keep and Steim cannot.
        for (double& v : channels[k].samples) v = std::round(v / 32.0) + 0.0;
    }
    writeFile(directory / "day.mseed", mseedFile(channels, MseedEncoding::Steim2, 4096));
    writeFile(directory / "day-512.mseed", mseedFile(channels, MseedEncoding::Steim2, 512));
    for (std::size_t k = 0; k < 3; ++k) {
        writeFile(directory / ("day." + std::string(codes[k]) + ".sac"), sacFile(channels[k]));
    }
    for (TestChannel& channel : channels) channel.samples.resize(hour);
    writeFile(directory / "hour.mseed", mseedFile(channels, MseedEncoding::Steim2, 4096));
    return 0;
}
