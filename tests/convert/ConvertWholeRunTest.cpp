// Whole runs of the real aratio-convert in temporary directories: statuses,
// messages, the files left behind, and aratio reading what it wrote.

#include <gtest/gtest.h>

#include <limits>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "convert/support/RecordingWriters.h"
#include "support/ProcessRunner.h"

#ifndef ARATIO_CONVERT_EXE
#error "ARATIO_CONVERT_EXE must name the aratio-convert executable under test"
#endif

namespace aratio::convert {
namespace {

using aratio::testing::ProcessResult;
using aratio::testing::RunOptions;
using aratio::testing::TempDir;
using namespace aratio::convert::testing;

// Runs the real converter through the runner made for aratio by naming another executable. File
// names in the arguments are relative to dir, where the run also leaves its output. The timeout
// keeps a run that hangs, on a pipe for example, from blocking the suite.
ProcessResult convert(const TempDir& dir, std::vector<std::string> arguments) {
    RunOptions options;
    options.arguments = std::move(arguments);
    options.executable = ARATIO_CONVERT_EXE;
    options.timeoutSeconds = 120;
    return aratio::testing::runAratio(dir.path(), "", options);
}

// No executable is named, so the runner's default is used, with the two waveform files as
// arguments. Callers then find the table of ratios in dir as ARatio.csv.
ProcessResult aratioPair(const TempDir& dir, const std::string& one, const std::string& two) {
    RunOptions options;
    options.arguments = {one, two};
    options.timeoutSeconds = 120;
    return aratio::testing::runAratio(dir.path(), "", options);
}

// A set of bare names, so the order in which the directory is read does not matter. Comparing the
// whole set also finds a temporary file left behind, hidden ones included.
std::set<std::string> listing(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
    return names;
}

// Cuts off the header line. Without a newline find() gives npos, npos + 1 is 0, and the text comes
// back whole.
std::string rows(const std::string& text) { return text.substr(text.find('\n') + 1); }

// The interval aratio took: the last number of its "NT1 and DT1=" line.
double aratioInterval(const std::string& transcript) {
    // Takes the text after DT1= to the end of its line, which holds the count and then the
    // interval; the count is read just to step over it.
    const std::size_t at = transcript.find("DT1=");
    std::istringstream line(transcript.substr(at + 4, transcript.find('\n', at) - at - 4));
    std::string count, interval;
    line >> count >> interval;
    // strtod gives the double nearest to the printed text. The callers compare it exactly with
    // 0.01 or 1.0 / 60, so the transcript must carry enough digits.
    return std::strtod(interval.c_str(), nullptr);
}

// Three components of one station at 100 Hz, each of whole counts summing to
// zero, so that removing a mean changes nothing.
std::vector<TestChannel> station(const std::string& name, std::size_t count, unsigned seed) {
    std::vector<TestChannel> channels(3);
    // This order fixes the indexes the tests use: 0 is NS, 1 is EW, 2 is UD.
    const char* codes[] = {"HHN", "HHE", "HHZ"};
    for (std::size_t k = 0; k < 3; ++k) {
        channels[k].network = "UT";
        channels[k].station = name;
        channels[k].channel = codes[k];
        channels[k].startNs = exampleStartNs;
        // Consecutive seeds are meant to give the components different samples, so that a swap
        // shows. Two stations built with one seed hold the same samples, which the mixing test
        // uses.
        channels[k].samples = testSamples(count, seed + static_cast<unsigned>(k));
        const double sum = std::accumulate(channels[k].samples.begin(), channels[k].samples.end(), 0.0);
        // For samples 3, -1, 4 the sum is 6 and the last one becomes -2, which brings the total to
        // 0.
        channels[k].samples.back() -= sum;
    }
    return channels;
}

TEST(ConvertWholeRun, HelpVersionAndCommandLineErrors) {
    TempDir dir;
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string outStart;
        std::string err;
    };
    const std::string usage = "Usage: aratio-convert [options] -o OUT FILE...\n";
    // The err column is the complete text. Errors of the command line end with the usage; the last
    // row is a good command line whose input cannot be opened, so its message stands alone.
    for (const Case& c : std::vector<Case>{
             {{"--help"}, 0, usage, ""},
             {{"-h", "--bogus"}, 0, usage, ""},
             {{"--version"}, 0, std::string("aratio-convert ") + ARATIO_PROJECT_VERSION + "\n", ""},
             {{"--bogus", "--help"}, 2, "", "aratio-convert: unknown option '--bogus'\n" + usage},
             {{"-o", "out.txt"}, 2, "", "aratio-convert: no input FILE given\n" + usage},
             {{"a.mseed"}, 2, "", "aratio-convert: -o OUT is needed (or --info to see what the inputs hold)\n" + usage},
             {{"-o", "x", "--length", "12x", "a"}, 2, "", "aratio-convert: --length takes a whole number of samples, not '12x'\n" + usage},
             {{"-o", "x", "--format=segy", "a"}, 2, "", "aratio-convert: --format takes one of mseed, sac, knet, saf, peer, not 'segy'\n" + usage},
             {{"-o", "x", "--length", "5", "--duration", "1", "a"}, 2, "", "aratio-convert: give --length or --duration, not both\n" + usage},
             {{"-o", "x", "--", "--help"}, 2, "", "aratio-convert: --help: cannot open: No such file or directory\n"},
         }) {
        const ProcessResult r = convert(dir, c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments[0];
        EXPECT_TRUE(r.out.starts_with(c.outStart)) << r.out;
        // Any text starts with an empty prefix, so rows that expect no output need this check of
        // their own.
        if (c.outStart.empty()) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(listing(dir).empty());
}

TEST(ConvertWholeRun, MiniseedOfThreeChannelsConvertsToAFileAratioReads) {
    TempDir dir;
    const auto channels = station("STN11", 5000, 1);
    dir.write("day.mseed", mseedFile(channels, MseedEncoding::Steim2));
    // The start is 1 s after the recording's, which is sample 100 at 100 Hz, and 4096 samples from
    // there end at sample 4195 of 5000.
    const ProcessResult r = convert(dir, {"--length", "4096", "--start", "2017-05-04T05:31:01", "-o", "stn11.txt", "day.mseed"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string text = dir.read("stn11.txt");
    EXPECT_TRUE(text.starts_with("STN11 2017-05-04T05:31:01.000000Z dt=0.01 counts\n0 ")) << text.substr(0, 80);
    std::istringstream in(rows(text));
    std::size_t count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        std::istringstream fields(line);
        double t, ns, ew, ud;
        fields >> t >> ns >> ew >> ud;
        // Exact equality holds because the samples are whole counts and neither a scale nor a mean
        // is applied. The index skips the 100 samples before the window.
        ASSERT_EQ(ns, channels[0].samples[100 + count]);
        ASSERT_EQ(ew, channels[1].samples[100 + count]);
        ASSERT_EQ(ud, channels[2].samples[100 + count]);
    }
    EXPECT_EQ(count, 4096u);
    EXPECT_EQ(listing(dir), (std::set<std::string>{"day.mseed", "stn11.txt"}));

    // The same file on both sides makes the ratio 1 in the three components, so the table's first
    // row is known beforehand.
    const ProcessResult pair = aratioPair(dir, "stn11.txt", "stn11.txt");
    EXPECT_EQ(pair.status, 0) << pair.out;
    EXPECT_EQ(aratioInterval(pair.out), 0.01) << pair.out;
    EXPECT_NE(dir.read("ARatio.csv").find("  0.0000,  0.1000E+01,  0.1000E+01,  0.1000E+01,"), std::string::npos);
}

TEST(ConvertWholeRun, SacAndMiniseedOfOneRecordConvertToFilesAratioTakesAsAPair) {
    TempDir dir;
    const auto channels = station("STN11", 4096, 3);
    dir.write("rec.mseed", mseedFile(channels, MseedEncoding::Steim1));
    // SAC files in both byte orders, given in another order than NS EW UD.
    dir.write("rec.z", sacFile(channels[2], {ByteOrder::Big}));
    dir.write("rec.n", sacFile(channels[0], {ByteOrder::Little}));
    dir.write("rec.e", sacFile(channels[1], {ByteOrder::Big}));
    ASSERT_EQ(convert(dir, {"-o", "from-mseed.txt", "rec.mseed"}).status, 0);
    const ProcessResult sac = convert(dir, {"-o", "from-sac.txt", "rec.z", "rec.n", "rec.e"});
    ASSERT_EQ(sac.status, 0) << sac.err;
    // The whole files are compared, header included: both formats have to yield the same station,
    // start, interval and unit as well as the same samples.
    EXPECT_EQ(dir.read("from-sac.txt"), dir.read("from-mseed.txt"));

    const ProcessResult pair = aratioPair(dir, "from-mseed.txt", "from-sac.txt");
    EXPECT_EQ(pair.status, 0) << pair.out;
    EXPECT_EQ(aratioInterval(pair.out), 0.01) << pair.out;
    EXPECT_NE(pair.out.find("Fourier Amplitude Ratios are stored"), std::string::npos) << pair.out;
    // 0.0244 is the first frequency above zero, 100 Hz / 4096.
    EXPECT_NE(dir.read("ARatio.csv").find("  0.0244,  0.1000E+01,  0.1000E+01,  0.1000E+01,"), std::string::npos);
}

// At 60 Hz a SAC delta is the float32 0.016666668, not 1/60; the pair of a
// record converted from SAC and one from miniSEED must still state one
// interval, or aratio refuses the pair.  The two records hold different
// samples, so the table is a real ratio and not a column of ones.
TEST(ConvertWholeRun, SacAndMiniseedAtSixtyHertzMakeAPairAratioTakes) {
    TempDir dir;
    auto one = station("STN60", 4200, 21);
    auto two = station("STN61", 4200, 31);
    // Pointers, since a list of the vectors themselves would hold copies and the new rate would be
    // lost. The rate changes the time scale and leaves the samples alone.
    for (auto* channels : {&one, &two}) {
        for (TestChannel& channel : *channels) channel.rate = 60.0;
    }
    dir.write("one.n", sacFile(one[0]));
    dir.write("one.e", sacFile(one[1], {ByteOrder::Big}));
    dir.write("one.z", sacFile(one[2]));
    dir.write("two.mseed", mseedFile(two, MseedEncoding::Steim2));
    const ProcessResult sac = convert(dir, {"--length", "4096", "-o", "one.txt", "one.n", "one.e", "one.z"});
    ASSERT_EQ(sac.status, 0) << sac.err;
    const ProcessResult mseed = convert(dir, {"--length", "4096", "-o", "two.txt", "two.mseed"});
    ASSERT_EQ(mseed.status, 0) << mseed.err;
    // This is 1/60 in its shortest decimal form that reads back to the same double. The float32
    // delta taken as it stands would print as a different number, and the two headers would
    // disagree.
    EXPECT_TRUE(dir.read("one.txt").starts_with("STN60 2017-05-04T05:31:00.000000Z dt=0.016666666666666666 counts\n"))
        << dir.read("one.txt").substr(0, 80);
    EXPECT_TRUE(dir.read("two.txt").starts_with("STN61 2017-05-04T05:31:00.000000Z dt=0.016666666666666666 counts\n"))
        << dir.read("two.txt").substr(0, 80);

    const ProcessResult pair = aratioPair(dir, "one.txt", "two.txt");
    EXPECT_EQ(pair.status, 0) << pair.out;
    // aratio has to arrive at the very same double, so the text may not lose digits on the way.
    EXPECT_EQ(aratioInterval(pair.out), 1.0 / 60) << pair.out;
    EXPECT_NE(pair.out.find("Fourier Amplitude Ratios are stored"), std::string::npos) << pair.out;
    const std::string table = dir.read("ARatio.csv");
    // The first row past zero frequency is at 60/4096 Hz.
    EXPECT_NE(table.find("\n  0.0146,"), std::string::npos) << table.substr(0, 200);
    EXPECT_EQ(listing(dir), (std::set<std::string>{"one.n", "one.e", "one.z", "two.mseed", "one.txt", "two.txt", "ARatio.csv"}));
}

// An input that is not a regular file is read only as far as needed: a
// recording arriving through a named pipe converts as the file does, and an
// endless device is refused from its first bytes instead of being read until
// memory runs out.
TEST(ConvertWholeRun, InputsThroughPipesAndDevicesAreReadOnlyAsFarAsNeeded) {
    TempDir dir;
    dir.write("rec.mseed", mseedFile(station("STN11", 3000, 3), MseedEncoding::Steim2));
    ASSERT_EQ(convert(dir, {"-o", "from-file.txt", "rec.mseed"}).status, 0);
    ASSERT_EQ(::mkfifo((dir / "in.pipe").c_str(), 0600), 0);
    const std::string source = (dir / "rec.mseed").string();
    const std::string pipe = (dir / "in.pipe").string();
    // Opening a named pipe for writing waits until someone opens it for reading, so the writer has
    // to be a process of its own that runs beside the converter.
    const pid_t writer = ::fork();
    // The child keeps to system calls and leaves with _exit, so it neither runs the test program's
    // exit work nor flushes output buffers copied from the parent.
    if (writer == 0) {
        const int in = ::open(source.c_str(), O_RDONLY);
        const int out = ::open(pipe.c_str(), O_WRONLY);
        char buffer[4096];
        for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) {
            if (::write(out, buffer, static_cast<std::size_t>(n)) != n) ::_exit(1);
        }
        ::_exit(0);
    }
    const ProcessResult piped = convert(dir, {"-o", "from-pipe.txt", "in.pipe"});
    // The child is collected before the assertion, which could leave the function and let it
    // linger.
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(dir.read("from-pipe.txt"), dir.read("from-file.txt"));

    // The device has no end and its bytes fit no known format, so that the run finishes at all is
    // part of what is tested.
    const ProcessResult endless = convert(dir, {"-o", "out.txt", "/dev/zero"});
    EXPECT_EQ(endless.status, 2);
    EXPECT_EQ(endless.err, "aratio-convert: /dev/zero: not in a format the converter knows (mseed, sac, knet, saf, peer); "
                           "force one with --format NAME\n");
    EXPECT_FALSE(dir.exists("out.txt"));
}

TEST(ConvertWholeRun, TheSameSamplesInEveryFormatConvertToTheSameRows) {
    TempDir dir;
    const auto c = station("STN11", 3000, 5);
    dir.write("m", mseedFile(c, MseedEncoding::Int32));
    dir.write("s1", sacFile(c[0], {ByteOrder::Little}));
    dir.write("s2", sacFile(c[1], {ByteOrder::Little}));
    // Its header is written with other options than the first two files', and the samples have to
    // come out the same.
    dir.write("s3", sacFile(c[2], {ByteOrder::Little, false, -12345.0f, -12345.0f, 7}));
    dir.write("k1", knetFile(c[0], "N-S"));
    dir.write("k2", knetFile(c[1], "E-W"));
    dir.write("k3", knetFile(c[2], "U-D"));
    // The letters have to be listed in the same order as the channels, here V, N, E; the converter
    // sorts them into NS, EW, UD.
    dir.write("f", safFile({c[2], c[0], c[1]}, {'V', 'N', 'E'}));
    // The interval is spelled .0100, .01 and 0.010 in the three files, which must be taken as one
    // and the same.
    dir.write("p1", peerFile(c[0], "000", ".0100"));
    dir.write("p2", peerFile(c[1], "090", ".01"));
    dir.write("p3", peerFile(c[2], "UP", "0.010", true));
    const std::vector<std::vector<std::string>> inputs = {{"m"}, {"s1", "s2", "s3"}, {"k3", "k2", "k1"}, {"f"}, {"p1", "p2", "p3"}};
    std::string expected;
    for (const auto& files : inputs) {
        std::vector<std::string> arguments = {"-o", "out.txt"};
        arguments.insert(arguments.end(), files.begin(), files.end());
        const ProcessResult r = convert(dir, arguments);
        ASSERT_EQ(r.status, 0) << files[0] << ": " << r.err;
        const std::string converted = rows(dir.read("out.txt"));
        // The miniSEED input, first in the list, sets the rows that the others are measured
        // against. Headers are left out because they differ by format: PEER has no start time, for
        // one, and its unit is g.
        if (expected.empty()) expected = converted;
        EXPECT_EQ(converted, expected) << files[0];
    }
    // Guards against a hollow pass: five empty results would equal each other too.
    EXPECT_TRUE(expected.starts_with("0 ")) << expected.substr(0, 60);
}

TEST(ConvertWholeRun, RefusalsNameTheFileAndWhatIsWrong) {
    TempDir dir;
    auto c = station("STN11", 40000, 7);
    dir.write("long.mseed", mseedFile(c, MseedEncoding::Steim2));
    dir.write("notes.txt", "time NS EW UD\n0 1 2 3\n");
    // EW and UD hold 30 s; NS holds 0-10 s and 15-30 s.
    std::vector<TestChannel> withGap = station("STN12", 3000, 8);
    // Copied before the original is shortened, since it needs the samples from 1500 on. The start
    // moves by 1500 samples of 10 ms, which is 15 s, and the same number is erased from the front,
    // so that each remaining sample keeps its time.
    TestChannel later = withGap[0];
    later.startNs += 1500 * 10000000LL;
    later.samples.erase(later.samples.begin(), later.samples.begin() + 1500);
    // 1000 samples are 10 s, which leaves 10 s to 15 s without NS data. The later piece is added
    // as a further entry with the same channel id.
    withGap[0].samples.resize(1000);
    withGap.push_back(later);
    dir.write("gap.mseed", mseedFile(withGap, MseedEncoding::Steim2));
    dir.write("one.sac", sacFile(c[0]));
    // A KiK-net station's borehole NS with its surface EW and UD.
    auto kik = station("ISKH01", 2000, 9);
    // The direction codes 1 and 5 come out as NS1, in the borehole, and EW2, at the surface, which
    // is the clash of sensors expected below.
    dir.write("X.NS1", knetFile(kik[0], "1"));
    dir.write("X.EW2", knetFile(kik[1], "5"));
    dir.write("X.UD2", knetFile(kik[2], "6"));
    dir.write("Y.NS1", knetFile(kik[0], "1"));
    // The same station's components a minute apart.
    auto apart = station("STN13", 1000, 10);
    apart[1].startNs += 60'000'000'000;
    dir.write("a.n", sacFile(apart[0]));
    dir.write("a.e", sacFile(apart[1]));
    dir.write("a.z", sacFile(apart[2]));
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    // The err text is compared as a prefix, and the row that forces sac checks no more than the
    // file name. For clashing sensors and duplicates the message opens with the later file of the
    // pair, X.EW2 or Y.NS1. The last row needs --allow-mixed, because without it the same three
    // files are refused for their sensors and --scale is not reached.
    for (const Case& k : std::vector<Case>{
             {{"-o", "out", "notes.txt"},
              "aratio-convert: notes.txt: not in a format the converter knows (mseed, sac, knet, saf, peer); force one with --format NAME\n"},
             {{"-o", "out", "long.mseed"},
              "aratio-convert: long.mseed: the window holds 40000 samples, more than the 32768 aratio reads; the common span "
              "is 2017-05-04T05:31:00.000000Z to 2017-05-04T05:37:39.990000Z (40000 samples at 0.01 s); choose a window "
              "with --length 32768 (or --duration) and --start\n"},
             {{"-o", "out", "--channels", "*.*.*.HHE", "long.mseed"},
              "aratio-convert: long.mseed: no NS component among the channels (UT.STN11..HHE); give all three, or map the "
              "inputs with --components\n"},
             {{"-o", "out", "--length", "1500", "gap.mseed"},
              "aratio-convert: gap.mseed: channel UT.STN12..HHN has a gap at 2017-05-04T05:31:10.000000Z, inside the "
              "window; choose a window clear of it with --start and --length\n"},
             {{"-o", "out", "--format", "sac", "long.mseed"}, "aratio-convert: long.mseed: "},
             {{"-o", "out", "X.NS1", "X.EW2", "X.UD2"},
              "aratio-convert: X.EW2: the components come from different sensors: NS .ISKH01..NS1 (X.NS1) (borehole) and EW "
              ".ISKH01..EW2 (X.EW2) (surface); choose the three with --channels or --components, or give --allow-mixed to "
              "make one record of them anyway\n"},
             {{"-o", "out", "X.NS1", "Y.NS1", "X.UD2"},
              "aratio-convert: Y.NS1: two channels are NS: .ISKH01..NS1 (X.NS1) and .ISKH01..NS1 (Y.NS1); pick with "
              "--channels or map the inputs with --components\n"},
             {{"-o", "out", "a.n", "a.e", "a.z"},
              "aratio-convert: a.n: the components do not overlap in time: NS UT.STN13..HHN (a.n) ends "
              "2017-05-04T05:31:09.990000Z, before EW UT.STN13..HHE (a.e) starts 2017-05-04T05:32:00.000000Z\n"},
             {{"-o", "out", "--length", "1", "long.mseed"},
              "aratio-convert: long.mseed: the window holds 1 sample; aratio needs at least 2 (see --length, --duration)\n"},
             {{"-o", "out", "--scale", "400", "--unit", "m/s/s", "--allow-mixed", "X.NS1", "X.EW2", "X.UD2"},
              "aratio-convert: X.NS1: --scale divides counts by a sensitivity in counts per unit, but NS .ISKH01..NS1 "
              "(X.NS1) is in gal already; leave out --scale and --unit\n"},
         }) {
        const ProcessResult r = convert(dir, k.arguments);
        EXPECT_EQ(r.status, 2) << k.err;
        EXPECT_TRUE(r.err.starts_with(k.err)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Outside the window the gap does not matter.
    EXPECT_EQ(convert(dir, {"-o", "out", "--length", "1000", "gap.mseed"}).status, 0);
}

TEST(ConvertWholeRun, AFailedConversionLeavesOutAsItWasAndNoOtherFile) {
    TempDir dir;
    const auto c = station("STN11", 40000, 9);
    dir.write("long.mseed", mseedFile(c, MseedEncoding::Steim2));
    std::string cut = mseedFile(c, MseedEncoding::Steim2);
    // Takes 300 bytes off the end. The window of 100 samples lies at the front of the file, far
    // from the damage, and the conversion is still refused.
    cut.resize(cut.size() - 300);
    dir.write("cut.mseed", cut);
    dir.write("out.txt", "the old file\n");
    // Taken with the inputs and the old OUT in place, so equality afterwards means that no file
    // was added or lost.
    const auto before = listing(dir);
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"-o", "out.txt", "long.mseed"},                           // too long
             {"-o", "out.txt", "--length", "100", "cut.mseed"},         // damaged
             {"-o", "long.mseed", "--length", "100", "long.mseed"},     // OUT is the input
             {"-o", "out.txt", "--length", "100", "missing.mseed"}}) {  // no such input
        const ProcessResult r = convert(dir, arguments);
        EXPECT_EQ(r.status, 2) << arguments.back();
        EXPECT_EQ(dir.read("out.txt"), "the old file\n");
        EXPECT_EQ(listing(dir), before) << r.err;
    }
    // Naming the input as OUT must not touch it, so it is compared byte by byte with freshly made
    // content.
    EXPECT_EQ(dir.read("long.mseed"), mseedFile(c, MseedEncoding::Steim2));
    // A conversion that succeeds replaces OUT and leaves nothing else.
    EXPECT_EQ(convert(dir, {"-o", "out.txt", "--length", "100", "long.mseed"}).status, 0);
    // Still the same names, because out.txt existed before; that it was replaced shows in its
    // first line.
    EXPECT_EQ(listing(dir), before);
    EXPECT_TRUE(dir.read("out.txt").starts_with("STN11 "));
}

TEST(ConvertWholeRun, InfoDescribesAndWritesNothingAndADashWritesToStandardOutput) {
    TempDir dir;
    const auto c = station("STN11", 500, 11);
    dir.write("rec.mseed", mseedFile(c, MseedEncoding::Float32));
    const ProcessResult info = convert(dir, {"--info", "rec.mseed"});
    EXPECT_EQ(info.status, 0);
    // The last of 500 samples is at 499 x 0.01 s, hence the span's end at 4.99 s. Channels are
    // listed as HHE, HHN, HHZ, while the components line keeps the order NS, EW, UD.
    EXPECT_EQ(info.out,
              "FILE 1: rec.mseed (mseed)\n"
              "  UT.STN11..HHE  EW  100 Hz  dt=0.01  2017-05-04T05:31:00.000000Z  500 samples  counts\n"
              "  UT.STN11..HHN  NS  100 Hz  dt=0.01  2017-05-04T05:31:00.000000Z  500 samples  counts\n"
              "  UT.STN11..HHZ  UD  100 Hz  dt=0.01  2017-05-04T05:31:00.000000Z  500 samples  counts\n"
              "components: NS UT.STN11..HHN (rec.mseed), EW UT.STN11..HHE (rec.mseed), UD UT.STN11..HHZ (rec.mseed)\n"
              "common span: 2017-05-04T05:31:00.000000Z to 2017-05-04T05:31:04.990000Z (500 samples at 0.01 s)\n");
    EXPECT_EQ(listing(dir), (std::set<std::string>{"rec.mseed"}));

    const ProcessResult out = convert(dir, {"-o", "-", "--demean", "rec.mseed"});
    EXPECT_EQ(out.status, 0);
    EXPECT_TRUE(out.out.starts_with("STN11 2017-05-04T05:31:00.000000Z dt=0.01 counts\n0 ")) << out.out.substr(0, 80);
    // 500 rows and the header. The listing checked next shows that the dash was not taken for a
    // file name.
    EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\n'), 501);
    EXPECT_EQ(listing(dir), (std::set<std::string>{"rec.mseed"}));
}

// What the refusals above leave open: mixes the user asks for, codes,
// scaled counts and units, each checked by the header it writes and the
// first row.
TEST(ConvertWholeRun, MixesAskedForAzimuthCodesScaleAndUnitsConvert) {
    TempDir dir;
    auto c = station("STN11", 1000, 21);
    // The same seed as STN11, so both hold equal samples and row(), which reads c, also fits the
    // mix of the two stations.
    auto other = station("STN12", 1000, 21);
    dir.write("n.sac", sacFile(c[0]));
    dir.write("e.sac", sacFile(other[1]));
    dir.write("z.sac", sacFile(other[2]));
    dir.write("p1", peerFile(c[0], "360", ".0100"));
    dir.write("p2", peerFile(c[1], "090", ".0100"));
    dir.write("p3", peerFile(c[2], "UP", ".0100"));
    dir.write("rec.mseed", mseedFile(c, MseedEncoding::Int32));
    // The unit is the UTF-8 micro sign followed by m/s, which comes out as um_s. The second
    // hexadecimal escape ends at the m because that is not a hexadecimal digit.
    dir.write("f.saf", safFile({c[2], c[0], c[1]}, {'V', 'N', 'E'}, "\xC2\xB5m/s"));
    // Builds the expected row from the source samples: each component divided by its own factor,
    // with 1 for no scaling.
    const auto row = [&c](std::size_t i, double fns, double few, double fud) {
        std::ostringstream text;
        text << c[0].samples[i] / fns << ' ' << c[1].samples[i] / few << ' ' << c[2].samples[i] / fud;
        return text.str();
    };
    struct Case {
        std::vector<std::string> arguments;
        std::string header;
        std::string firstRow;
    };
    // A start of 0.05 s is sample 5, hence row(5, ...), while the row's time still begins at 0.
    // The PEER files given as p3, p2, p1 are sorted out by their codes and have no start time to
    // print.
    for (const Case& k : std::vector<Case>{
             // The header's station is the NS component's.
             {{"--allow-mixed", "n.sac", "e.sac", "z.sac"}, "STN11 2017-05-04T05:31:00.000000Z dt=0.01 counts", "0 " + row(0, 1, 1, 1)},
             {{"--components", "360,90,UP", "p3", "p2", "p1"}, "STN11 start-unknown dt=0.01 g", "0 " + row(0, 1, 1, 1)},
             {{"--scale", "2", "--unit", "m/s", "rec.mseed"}, "STN11 2017-05-04T05:31:00.000000Z dt=0.01 m_s", "0 " + row(0, 2, 2, 2)},
             {{"--scale", "4e8,5e8,3.2e8", "--unit", "m/s", "--start", "0.05", "rec.mseed"},
              "STN11 2017-05-04T05:31:00.050000Z dt=0.01 m_s", "0 " + row(5, 4e8, 5e8, 3.2e8)},
             {{"f.saf"}, "STN11 2017-05-04T05:31:00.000000Z dt=0.01 um_s", "0 " + row(0, 1, 1, 1)},
         }) {
        std::vector<std::string> arguments = {"-o", "out.txt"};
        arguments.insert(arguments.end(), k.arguments.begin(), k.arguments.end());
        const ProcessResult r = convert(dir, arguments);
        ASSERT_EQ(r.status, 0) << k.arguments[0] << ": " << r.err;
        std::istringstream text(dir.read("out.txt"));
        std::string header, first;
        std::getline(text, header);
        std::getline(text, first);
        EXPECT_EQ(header, k.header) << k.arguments[0];
        // The row as read back: the converter writes the fewest digits.
        std::istringstream got(first), want(k.firstRow);
        for (int field = 0; field < 4; ++field) {
            // Zero is what stays if a field is missing, so a short row shows up as a mismatch
            // wherever the other side is not zero.
            double a = 0, b = 0;
            got >> a;
            want >> b;
            EXPECT_EQ(a, b) << k.arguments[0] << ": " << first << " / " << k.firstRow;
        }
    }
}

// --info gives every format the same layout: the rate in hertz, the interval
// the waveform file's dt= carries, seconds without float noise.
TEST(ConvertWholeRun, InfoWritesOneLayoutForEveryFormat) {
    TempDir dir;
    auto c = station("STN11", 3000, 23);
    for (auto& channel : c) channel.rate = 50.0;
    dir.write("m", mseedFile(c, MseedEncoding::Int32));
    dir.write("s", sacFile(c[0]));
    dir.write("k.NS", knetFile(c[0], "N-S"));
    dir.write("f", safFile({c[2], c[0], c[1]}, {'V', 'N', 'E'}));
    dir.write("p1", peerFile(c[0], "000", ".0200"));
    dir.write("p2", peerFile(c[1], "090", ".02"));
    // An azimuth of 045 is neither NS nor EW, so it takes --components 1,2,3 to make this file the
    // UD component. The description still calls its orientation unknown.
    dir.write("p3", peerFile(c[2], "045", "0.020"));
    const std::string start = "2017-05-04T05:31:00.000000Z";
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    // For an input with one component the expected text ends after the channel line; what --info
    // says next is not compared. The PEER span counts from 0 s for want of a start time and ends
    // at 2999 x 0.02 s = 59.98 s.
    for (const Case& k : std::vector<Case>{
             {{"m"}, "FILE 1: m (mseed)\n  UT.STN11..HHE  EW  50 Hz  dt=0.02  " + start + "  3000 samples  counts\n"},
             {{"s"}, "FILE 1: s (sac)\n  UT.STN11..HHN  NS  50 Hz  dt=0.02  " + start + "  3000 samples  counts\n"},
             {{"k.NS"}, "FILE 1: k.NS (knet)\n  .STN11..NS  NS  50 Hz  dt=0.02  " + start + "  3000 samples  gal\n"},
             {{"f"}, "FILE 1: f (saf)\n  .STN11..V  UD  50 Hz  dt=0.02  " + start + "  3000 samples  counts\n"
                     "  .STN11..N  NS  50 Hz  dt=0.02  " + start + "  3000 samples  counts\n"
                     "  .STN11..E  EW  50 Hz  dt=0.02  " + start + "  3000 samples  counts\n"
                     "components: NS .STN11..N (f), EW .STN11..E (f), UD .STN11..V (f)\n"
                     "common span: " + start + " to 2017-05-04T05:31:59.980000Z (3000 samples at 0.02 s)\n"},
             {{"--components", "1,2,3", "p1", "p2", "p3"},
              "FILE 1: p1 (peer)\n  .STN11..000  NS  50 Hz  dt=0.02  no start time  3000 samples  g\n"
              "FILE 2: p2 (peer)\n  .STN11..090  EW  50 Hz  dt=0.02  no start time  3000 samples  g\n"
              "FILE 3: p3 (peer)\n  .STN11..045  orientation unknown (azimuth 045)  50 Hz  dt=0.02  no start time  3000 samples  g\n"
              "components: NS .STN11..000 (p1), EW .STN11..090 (p2), UD .STN11..045 (p3)\n"
              "common span: 0 s to 59.98 s (3000 samples at 0.02 s)\n"},
         }) {
        std::vector<std::string> arguments = {"--info"};
        arguments.insert(arguments.end(), k.arguments.begin(), k.arguments.end());
        const ProcessResult r = convert(dir, arguments);
        EXPECT_EQ(r.status, 0) << k.arguments[0];
        EXPECT_TRUE(r.out.starts_with(k.out)) << r.out;
    }
}

// -o naming a device or a named pipe writes into it, once the conversion has
// succeeded; a refusal writes nothing; a symbolic link is never renamed over.
TEST(ConvertWholeRun, OutIntoDevicesAndPipesAndNeverOverALink) {
    TempDir dir;
    const auto c = station("STN11", 100, 25);
    dir.write("rec.mseed", mseedFile(c, MseedEncoding::Int32));
    ASSERT_EQ(convert(dir, {"-o", "expected.txt", "rec.mseed"}).status, 0);
    const std::string expected = dir.read("expected.txt");
    ASSERT_LT(expected.size(), 60000u);  // fits in the pipe, which nobody drains during the run

    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // Opened for reading and writing, the pipe never waits for a writer and
    // never reads as ended.
    const int pipeFd = ::open((dir / "pipe").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipeFd, 0);
    // The descriptor is non-blocking, so read() on an emptied pipe returns -1 and ends the loop
    // instead of waiting.
    const auto drain = [pipeFd] {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeFd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    };
    // A character device: one of our own where we may make one (as root),
    // else /dev/null, which without root the converter could not replace.
    std::string device = "/dev/null";
    if (::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) device = (dir / "null").string();
    // One link leads to an existing file, the other to a name that does not exist; both must be
    // refused, and neither replaced nor written through.
    std::filesystem::create_symlink("expected.txt", dir / "link.txt");
    std::filesystem::create_symlink("nowhere.txt", dir / "dangling.txt");

    ProcessResult r = convert(dir, {"-o", "pipe", "rec.mseed"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(drain(), expected);
    // Asks for 1000 of 100 samples. The pipe has to stay empty, so nothing may be written before
    // the window is checked.
    r = convert(dir, {"-o", "pipe", "--length", "1000", "rec.mseed"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(drain(), "");
    r = convert(dir, {"-o", device, "rec.mseed"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Standard output of the run is a pipe, where /dev/stdout leads: named
    // through a link of our own, so that a converter that renamed over it
    // would replace that link and not the system's.
    std::filesystem::create_symlink("/dev/stdout", dir / "stdout");
    r = convert(dir, {"-o", "stdout", "rec.mseed"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    for (const char* link : {"link.txt", "dangling.txt"}) {
        r = convert(dir, {"-o", link, "rec.mseed"});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.starts_with(std::string("aratio-convert: ") + link + ": is a symbolic link")) << r.err;
        EXPECT_TRUE(std::filesystem::is_symlink(dir / link)) << link;
    }
    ::close(pipeFd);

    struct stat info {};
    // A converter that put OUT in place by renaming a finished file over it would leave a regular
    // file here.
    ASSERT_EQ(::stat((dir / "pipe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(::stat(device.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << device;
    std::set<std::string> left = listing(dir);
    // The node exists just where mknod succeeded, and erasing a name that is not in the set does
    // nothing. The list below has no nowhere.txt, which writing through the dangling link would
    // have made.
    left.erase("null");
    EXPECT_EQ(left, (std::set<std::string>{"dangling.txt", "expected.txt", "link.txt", "pipe", "rec.mseed", "stdout"}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "stdout"));
}

// A glob of thousands of inputs with two NS components among them is
// refused from the headers, with few descriptors open at any time.
TEST(ConvertWholeRun, ThousandsOfInputsAreRefusedByTheirHeaders) {
    TempDir dir;
    auto c = station("STN11", 50, 27);
    std::vector<std::string> arguments = {"-o", "out.txt"};
    constexpr int files = 2000;
    for (int f = 0; f < files; ++f) {
        char name[32];
        // By f % 3 file 3 would be HHN of STN11 again. Taking it from STN12 makes r0000 and r0003
        // the first two NS channels, the pair the message has to name.
        std::snprintf(name, sizeof name, "r%04d.sac", f);
        // Every component once, then the NS component of a second station,
        // then more of the first station's.
        TestChannel channel = f == 3 ? station("STN12", 50, 27)[0] : c[static_cast<std::size_t>(f % 3)];
        // A sample that is not a number in every file: a run that decoded
        // samples before deciding the components would refuse that instead.
        channel.samples[10] = std::numeric_limits<double>::quiet_NaN();
        dir.write(name, sacFile(channel));
        arguments.emplace_back(name);
    }
    // The limit the run inherits: far fewer descriptors than inputs.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Just the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    struct rlimit few = saved;
    few.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    const ProcessResult r = convert(dir, arguments);
    // Put back before the results are checked, so that a failing check cannot leave later tests
    // with 64 descriptors.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(r.status, 2);
    // Naming the duplicate and not the bad sample shows that the choice was made from the headers.
    EXPECT_EQ(r.err,
              "aratio-convert: r0003.sac: two channels are NS: UT.STN11..HHN (r0000.sac) and UT.STN12..HHN (r0003.sac); "
              "pick with --channels or map the inputs with --components\n");
    EXPECT_FALSE(dir.exists("out.txt"));
}

// The converter guide's end-to-end example (doc/convert.md): the worked
// example's base record as miniSEED and its site record as SAC (examples/mseed,
// examples/sac) convert to the worked example's samples, and aratio takes the
// two as a pair.
TEST(ConvertWholeRun, TheExampleRecordingsConvertToTheWorkedExamplesPair) {
    TempDir dir;
    const std::filesystem::path examples = ARATIO_EXAMPLES_DIR;
    ASSERT_EQ(convert(dir, {"-o", "base.txt", (examples / "mseed/base.mseed").string()}).status, 0);
    // The recordings lie outside dir, so their paths are joined to the examples directory. The SAC
    // files go in as Z, N, E and are sorted by orientation.
    const ProcessResult site = convert(dir, {"-o", "site.txt", (examples / "sac/site.BHZ.sac").string(),
                                             (examples / "sac/site.BHN.sac").string(), (examples / "sac/site.BHE.sac").string()});
    ASSERT_EQ(site.status, 0) << site.err;
    EXPECT_TRUE(dir.read("base.txt").starts_with("BASE 2017-05-04T05:31:00.000000Z dt=0.01 counts\n"));
    EXPECT_TRUE(dir.read("site.txt").starts_with("SITE 2017-05-04T05:31:00.000000Z dt=0.01 counts\n"));
    for (const char* name : {"base.txt", "site.txt"}) {
        std::ifstream original(examples / name);
        std::istringstream converted(dir.read(name));
        std::string line, header;
        std::getline(original, header);
        std::getline(converted, header);
        std::size_t count = 0;
        while (std::getline(original, line)) {
            std::istringstream want(line);
            std::string got;
            ASSERT_TRUE(std::getline(converted, got));
            std::istringstream have(got);
            double t0, t1, a0, a1;
            want >> t0;
            have >> t1;
            // The converted time has to equal the row number times 0.01 as a double, so it may not
            // be made by adding up the interval, which would gather rounding errors.
            ASSERT_EQ(t1, static_cast<double>(count) * 0.01);
            for (int k = 0; k < 3; ++k) {
                want >> a0;
                have >> a1;
                // SAC holds float32: the site values come back rounded to it.
                ASSERT_EQ(a1, name == std::string("base.txt") ? a0 : static_cast<double>(static_cast<float>(a0))) << line;
            }
            ++count;
        }
        // Also catches an original that could not be opened, for which the loop would not run at
        // all.
        EXPECT_EQ(count, 4096u);
    }
    const ProcessResult pair = aratioPair(dir, "base.txt", "site.txt");
    EXPECT_EQ(pair.status, 0);
    EXPECT_NE(pair.out.find("Fourier Amplitude Ratios are stored"), std::string::npos) << pair.out;
}

}  // namespace
}  // namespace aratio::convert
