// Writes the converter benchmark's inputs with the tests' recording writers:
// one hour of three channels at 100 samples per second as one Steim-2
// miniSEED file (4096-byte records) and as three SAC files.
//
//   build-bench/bench/make_recordings DIRECTORY
//
// writes DIRECTORY/hour.mseed and DIRECTORY/hour.BH{N,E,Z}.sac.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert/support/RecordingWriters.h"

using namespace aratio::convert::testing;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    constexpr std::size_t hour = 360000;
    std::vector<TestChannel> channels(3);
    const char* codes[] = {"BHN", "BHE", "BHZ"};
    for (std::size_t k = 0; k < 3; ++k) {
        channels[k].network = "UT";
        channels[k].station = "STN11";
        channels[k].channel = codes[k];
        channels[k].startNs = exampleStartNs;
        channels[k].samples = testSamples(hour, static_cast<unsigned>(k));
    }
    std::ofstream(directory / "hour.mseed", std::ios::binary) << mseedFile(channels, MseedEncoding::Steim2, 4096);
    for (std::size_t k = 0; k < 3; ++k) {
        std::ofstream(directory / ("hour." + std::string(codes[k]) + ".sac"), std::ios::binary) << sacFile(channels[k]);
    }
    return 0;
}
