// Writes the worked example's records in the field's formats, with the
// tests' own writers: examples/base.txt as one miniSEED file of three
// Steim-2 channels (station BASE) and examples/site.txt as three SAC files
// (station SITE, float32 samples), both starting 2017-05-04T05:31:00 at 100
// samples per second.  The files are committed; rerun after changing the
// example:
//
//   build/tests/aratio_convert_write_examples examples
//
// (the argument is the examples directory; mseed/ and sac/ are written in it).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "convert/support/RecordingWriters.h"

using namespace aratio::convert::testing;

namespace {

// The three component columns of a waveform file.
std::vector<TestChannel> readExample(const std::filesystem::path& path, const std::string& station) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // the header
    std::vector<TestChannel> channels(3);
    const char* codes[] = {"BHN", "BHE", "BHZ"};
    for (std::size_t k = 0; k < 3; ++k) {
        channels[k].network = "XX";
        channels[k].station = station;
        channels[k].channel = codes[k];
        channels[k].startNs = exampleStartNs;
    }
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double time, ns, ew, ud;
        if (!(fields >> time >> ns >> ew >> ud)) break;
        channels[0].samples.push_back(ns);
        channels[1].samples.push_back(ew);
        channels[2].samples.push_back(ud);
    }
    return channels;
}

void write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s EXAMPLES-DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::filesystem::path examples = argv[1];
    const auto base = readExample(examples / "base.txt", "BASE");
    const auto site = readExample(examples / "site.txt", "SITE");
    if (base[0].samples.size() != 4096 || site[0].samples.size() != 4096) {
        std::fprintf(stderr, "%s: base.txt and site.txt must hold 4096 rows each\n", argv[0]);
        return 1;
    }
    write(examples / "mseed" / "base.mseed", mseedFile(base, MseedEncoding::Steim2, 4096));
    write(examples / "sac" / "site.BHN.sac", sacFile(site[0]));
    write(examples / "sac" / "site.BHE.sac", sacFile(site[1]));
    write(examples / "sac" / "site.BHZ.sac", sacFile(site[2]));
    return 0;
}
