// Alignment of the components' starts, the window options, and gaps: whole
// samples are dropped, anything that would need interpolation is refused.

#include "convert/Window.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "convert/UtcTime.h"

namespace aratio::convert {
namespace {

// Builds three-component recordings in memory, finds the span their channels share with
// commonSpan, cuts a window from it with cutWindow, and checks either the resulting samples or the
// exact wording of the refusal. Sample values double as sample numbers, so the first and last
// value of a cut window show which samples were taken. The helpers build on each other: segment
// makes a trace, components and plain group traces into channels, and refusal turns a thrown
// ConversionError into text to search. A last test covers reading and writing the UTC times that
// appear in start options and messages.
constexpr std::int64_t t0 = 1493875860LL * 1000000000LL;  // 2017-05-04T05:31:00Z
// One sample at 100 Hz in nanoseconds. It has to agree with the interval of 0.01 s set in segment,
// or offsets given as multiples of it would no longer be whole samples.
constexpr std::int64_t tenMs = 10000000;

// A segment at 100 Hz whose sample i holds first + i.
Trace segment(const std::string& code, Orientation orientation, std::int64_t startNs, std::size_t count, double first = 0) {
    Trace t;
    t.file = code + ".mseed";
    t.network = "UT";
    t.station = "STN";
    t.channel = code;
    t.orientation = orientation;
    t.interval = 0.01;
    t.rateText = "100 Hz";
    t.hasStart = true;
    t.startNs = startNs;
    t.unit = "counts";
    std::vector<double> samples(static_cast<std::size_t>(count));
    // Whole numbers of this size are exact in a double, so the tests can compare values with
    // EXPECT_EQ and need no tolerance.
    std::iota(samples.begin(), samples.end(), first);
    t.setSamples(std::move(samples));
    return t;
}

// The order NS, EW, UD is also the order of Waveform::values, which is why the tests read NS from
// values[0] and UD from values[2].
std::array<Channel, 3> components(std::vector<Trace> ns, std::vector<Trace> ew, std::vector<Trace> ud) {
    return {Channel{1, std::move(ns)}, Channel{2, std::move(ew)}, Channel{3, std::move(ud)}};
}

// The offsets are nanoseconds relative to NS, which stays at t0; a positive one makes that
// component start later.
std::array<Channel, 3> plain(std::size_t count, std::int64_t ewOffsetNs = 0, std::int64_t udOffsetNs = 0) {
    return components({segment("BHN", Orientation::NorthSouth, t0, count)},
                      {segment("BHE", Orientation::EastWest, t0 + ewOffsetNs, count)},
                      {segment("BHZ", Orientation::Vertical, t0 + udOffsetNs, count)});
}

// Both calls run inside the try, so a refusal is caught whether the span or the window raises it.
// An exception of another type passes through and fails the test.
std::string refusal(const std::array<Channel, 3>& c, const WindowRequest& request = {}) {
    try {
        cutWindow(c, commonSpan(c), request);
    } catch (const ConversionError& e) {
        return e.what();
    }
    return "accepted";
}

TEST(Window, WholeSampleOffsetsAreAlignedByDroppingSamples) {
    // EW starts 3 samples late, UD 2 samples late plus 0.9 % of a sample
    // (a clock that keeps 0.1 ms): both aligned on EW's start.
    const auto c = plain(100, 3 * tenMs, 2 * tenMs + 90000);
    const CommonSpan span = commonSpan(c);
    EXPECT_EQ(span.startNs, t0 + 3 * tenMs);
    // NS covers samples 0 to 99, EW 3 to 102 and UD about 2 to 101, so the shared part is 3 to 99,
    // which is 97 samples.
    EXPECT_EQ(span.samples, 97);
    const Waveform w = cutWindow(c, span, {});
    EXPECT_EQ(w.startNs, t0 + 3 * tenMs);
    ASSERT_EQ(w.values[0].size(), 97u);
    EXPECT_EQ(w.values[0].front(), 3.0);  // NS dropped its first 3 samples
    EXPECT_EQ(w.values[1].front(), 0.0);
    EXPECT_EQ(w.values[2].front(), 1.0);  // UD dropped 1
    EXPECT_EQ(w.values[2].back(), 97.0);
}

TEST(Window, OffsetsThatWouldNeedInterpolationAreRefused) {
    // The offsets are 0.5, 1.02 and 2.985 samples, so the last two miss a whole sample by only
    // 0.02 and 0.015. With the 0.009 accepted in the test above, they bracket the tolerance from
    // both sides.
    for (const std::int64_t offset : {tenMs / 2, tenMs + 200000, 3 * tenMs - 150000}) {
        const std::string message = refusal(plain(100, offset));
        EXPECT_NE(message.find("samples apart"), std::string::npos) << message;
        EXPECT_NE(message.find("interpolation"), std::string::npos) << message;
    }
}

TEST(Window, DifferentRatesAreRefusedNamingBoth) {
    auto c = plain(100);
    // The interval and its text are separate fields, so both are changed; the refusal quotes the
    // text.
    c[1].segments[0].interval = 0.02;
    c[1].segments[0].rateText = "50 Hz";
    const std::string message = refusal(c);
    EXPECT_NE(message.find("NS UT.STN..BHN (BHN.mseed) 100 Hz"), std::string::npos) << message;
    EXPECT_NE(message.find("EW UT.STN..BHE (BHE.mseed) 50 Hz"), std::string::npos) << message;
}

TEST(Window, StartLengthAndDurationPickTheWindow) {
    const auto c = plain(1000);
    const CommonSpan span = commonSpan(c);
    struct Case {
        WindowRequest request;
        // Serves as value and as sample number: 250 is both the first UD sample expected and the
        // offset of the window's start from t0, 2.5 s.
        std::int64_t firstValue;
        std::size_t count;
    };
    // Requests are filled by position: start, length in samples, duration in seconds, demean. A
    // start may be seconds into the span or a UTC time: 05:31:01.5 is 1.5 s after t0, hence sample
    // 150, and 2.0 s make 200 samples. A start at 9.98 s leaves samples 998 and 999, just the
    // minimum of two.
    for (const Case& k : {Case{{"2.5", 100, std::nullopt, false}, 250, 100},
                          Case{{"2017-05-04T05:31:01.5", std::nullopt, 2.0, false}, 150, 200},
                          Case{{"2017-05-04T05:31:09.98Z", std::nullopt, std::nullopt, false}, 998, 2},
                          Case{{"", 1000, std::nullopt, false}, 0, 1000}}) {
        const Waveform w = cutWindow(c, span, k.request);
        ASSERT_EQ(w.values[2].size(), k.count) << k.request.start;
        EXPECT_EQ(w.values[2].front(), static_cast<double>(k.firstValue)) << k.request.start;
        EXPECT_EQ(w.startNs, t0 + k.firstValue * tenMs) << k.request.start;
    }
    struct Refused {
        WindowRequest request;
        const char* says;
    };
    // The rows sit close to the limits: 2.505 s is sample 250.5, 10 s is sample 1000 where the
    // last is 999, 9 s plus 101 samples would need samples 900 to 1000, and 0.015 s is 1.5
    // samples.
    for (const Refused& r : {Refused{{"2.505", std::nullopt, std::nullopt, false}, "falls between samples"},
                             Refused{{"10", std::nullopt, std::nullopt, false}, "outside the common span"},
                             Refused{{"2017-05-04T05:30:59", std::nullopt, std::nullopt, false}, "outside the common span"},
                             Refused{{"9", 101, std::nullopt, false}, "goes past the end of the common span"},
                             Refused{{"", std::nullopt, 0.015, false}, "not a whole number of samples"},
                             Refused{{"", 1, std::nullopt, false}, "at least 2"},
                             Refused{{"soon", std::nullopt, std::nullopt, false}, "--start takes"}}) {
        EXPECT_NE(refusal(c, r.request).find(r.says), std::string::npos) << r.request.start << ": " << refusal(c, r.request);
    }
}

TEST(Window, AtMost32768SamplesAndTheRefusalGivesTheSpanAndTheOption) {
    EXPECT_EQ(refusal(plain(32768)), "accepted");
    const std::string message = refusal(plain(32769));
    // The end of the span is the time of its last sample, not one interval later: sample 32768
    // lies 327.68 s after 05:31:00, at 05:36:27.68.
    EXPECT_NE(message.find("32769 samples, more than the 32768"), std::string::npos) << message;
    EXPECT_NE(message.find("2017-05-04T05:31:00.000000Z to 2017-05-04T05:36:27.680000Z (32769 samples at 0.01 s)"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("--length 32768"), std::string::npos) << message;
    // The limit holds for the window, not for the span: 40000 samples are accepted once the
    // request cuts them to 32768, here by length and next by duration, 327.68 s at 0.01 s.
    EXPECT_EQ(refusal(plain(40000), {"", 32768, std::nullopt, false}), "accepted");
    EXPECT_EQ(refusal(plain(40000), {"", std::nullopt, 327.68, false}), "accepted");
    EXPECT_NE(refusal(plain(40000), {"", 32769, std::nullopt, false}).find("more than the 32768"), std::string::npos);
}

TEST(Window, AGapInsideTheWindowIsRefusedWithItsTimeOneOutsideIsIgnored) {
    // NS: samples 0-499, then a gap of 50 samples, then 550-999.
    const auto c = components({segment("BHN", Orientation::NorthSouth, t0, 500),
                               segment("BHN", Orientation::NorthSouth, t0 + 550 * tenMs, 450, 550)},
                              {segment("BHE", Orientation::EastWest, t0, 1000)},
                              {segment("BHZ", Orientation::Vertical, t0, 1000)});
    const std::string message = refusal(c);
    // The gap is dated by its first missing sample: number 500, 5 s after the start.
    EXPECT_NE(message.find("channel UT.STN..BHN has a gap at 2017-05-04T05:31:05.000000Z"), std::string::npos) << message;
    EXPECT_NE(message.find("inside the window"), std::string::npos) << message;
    // A window starting in the gap names the window's start.
    EXPECT_NE(refusal(c, {"5.2", 10, std::nullopt, false}).find("gap at 2017-05-04T05:31:05.200000Z"), std::string::npos);
    // Windows before or after the gap are converted.
    const Waveform before = cutWindow(c, commonSpan(c), {"", 500, std::nullopt, false});
    // Exactly the 500 samples ahead of the gap; one more would reach into it.
    EXPECT_EQ(before.values[0].back(), 499.0);
    // 5.5 s is sample 550, the first after the gap, and 450 samples run to the end of the record.
    const Waveform after = cutWindow(c, commonSpan(c), {"5.5", 450, std::nullopt, false});
    EXPECT_EQ(after.values[0].front(), 550.0);
    EXPECT_EQ(after.values[0].back(), 999.0);
}

TEST(Window, AnOverlapInsideTheWindowIsRefusedWithItsTime) {
    // The second segment starts at sample 480 while the first runs to 499. Both hold the same
    // values there, yet the overlap is still refused, dated by sample 480 at 4.8 s.
    const auto c = components({segment("BHN", Orientation::NorthSouth, t0, 500),
                               segment("BHN", Orientation::NorthSouth, t0 + 480 * tenMs, 520, 480)},
                              {segment("BHE", Orientation::EastWest, t0, 1000)},
                              {segment("BHZ", Orientation::Vertical, t0, 1000)});
    EXPECT_NE(refusal(c).find("has an overlap at 2017-05-04T05:31:04.800000Z"), std::string::npos) << refusal(c);
}

// The same segment at another rate (its samples still first + i).
Trace atRate(Trace t, double rate, const std::string& text) {
    // The trace is taken by value, so the caller's segment keeps its own rate.
    t.interval = 1.0 / rate;
    t.rateText = text;
    return t;
}

TEST(Window, TheSpanReachesToTheLatestEndOfEachChannel) {
    // NS holds 4096 samples and, appended after them, a record of 300 over
    // its 10th to 13th seconds: the channel still reaches 40.95 s.
    const auto c = components({segment("BHN", Orientation::NorthSouth, t0, 4096),
                               segment("BHN", Orientation::NorthSouth, t0 + 1000 * tenMs, 300, 1000)},
                              {segment("BHE", Orientation::EastWest, t0, 4096)},
                              {segment("BHZ", Orientation::Vertical, t0 + 96 * tenMs, 4000)});
    const CommonSpan span = commonSpan(c);
    EXPECT_EQ(span.startNs, t0 + 96 * tenMs);
    // UD runs from sample 96 to 4095 and NS also reaches 4095, which gives 4000. Taking the end of
    // the segment listed last for NS, sample 1299, would give only 1204.
    EXPECT_EQ(span.samples, 4000);
}

TEST(Window, AWindowTakesOneSegmentAtTheSpansRateOnItsGridOrIsRefused) {
    // Start and first value are the same number, so each sample's value is its place on the common
    // grid, whichever piece it comes from.
    const auto ns = [](std::int64_t startSamples, std::size_t count) {
        return segment("BHN", Orientation::NorthSouth, t0 + startSamples * tenMs, count, static_cast<double>(startSamples));
    };
    // NS in pieces; EW and UD whole.
    const std::vector<Trace> appended = {ns(0, 4096), ns(1000, 300)};
    // The middle record starts on the grid and drifts by only about a hundredth of a sample over
    // its length, so its start alone does not give it away; its rate does.
    const std::vector<Trace> fasterRecord = {ns(0, 1000), atRate(ns(1000, 100), 100.01, "100.01 Hz"), ns(1100, 2900)};
    std::vector<Trace> halfSampleLate = {ns(0, 1000), ns(1000, 3096)};
    // Moves the second piece to sample 1000.5. A window coming from the first piece meets a gap at
    // sample 1000, while one wholly inside the second is refused for being off the grid.
    halfSampleLate[1].startNs += tenMs / 2;
    // Samples 100 to 499 are held twice. A window from sample 200 starts after the overlap began,
    // so the message gives the window's start instead.
    const std::vector<Trace> overlapBefore = {ns(0, 500), ns(100, 3996)};
    // The odd rate comes first here, which shows that the span's rate is not simply that of the
    // first NS segment: windows after it are accepted.
    const std::vector<Trace> fasterFirst = {atRate(ns(0, 50), 100.01, "100.01 Hz"), ns(50, 4046)};
    struct Case {
        const char* name;
        // A reference, so the vectors have to be named locals that outlive the cases; a temporary
        // written in the table would be gone before the loop runs.
        const std::vector<Trace>& segments;
        // Accepted cases must give a length, because the loop below dereferences it.
        WindowRequest request;
        std::string says;     // how the refusal goes on after "channel UT.STN..BHN "; empty when accepted
        double firstValue;    // accepted: NS's first sample
    };
    const std::string inside = ", inside the window; choose a window clear of it with --start and --length";
    const std::vector<Case> cases = {
        {"the whole span over an appended record", appended, {}, "has an overlap at 2017-05-04T05:31:10.000000Z" + inside, 0},
        {"before the appended record", appended, {"", 1000, std::nullopt, false}, "", 0},
        {"from where it ends", appended, {"13", 2796, std::nullopt, false}, "", 1300},
        {"starting inside it", appended, {"11", 100, std::nullopt, false}, "has an overlap at 2017-05-04T05:31:11.000000Z" + inside, 0},
        {"across a record at 100.01 Hz", fasterRecord, {"5", 1000, std::nullopt, false},
         "changes its sample rate to 100.01 Hz at 2017-05-04T05:31:10.000000Z" + inside, 0},
        {"inside a record at 100.01 Hz", fasterRecord, {"10.5", 20, std::nullopt, false},
         "changes its sample rate to 100.01 Hz at 2017-05-04T05:31:10.500000Z" + inside, 0},
        {"before a record at 100.01 Hz", fasterRecord, {"", 1000, std::nullopt, false}, "", 0},
        {"after a record at 100.01 Hz", fasterRecord, {"11", 2900, std::nullopt, false}, "", 1100},
        {"across samples half a sample late", halfSampleLate, {"5", 1000, std::nullopt, false},
         "has a gap at 2017-05-04T05:31:10.000000Z" + inside, 0},
        {"inside samples half a sample late", halfSampleLate, {"12", 100, std::nullopt, false},
         "resumes at 2017-05-04T05:31:10.005000Z, 0.5 of a sample off the grid of the common span (aligning it would "
         "need interpolation)" + inside, 0},
        {"inside an overlap that began before", overlapBefore, {"2", 100, std::nullopt, false},
         "has an overlap at 2017-05-04T05:31:02.000000Z" + inside, 0},
        {"after a first record at 100.01 Hz", fasterFirst, {"1", 1000, std::nullopt, false}, "", 100},
        {"over a first record at 100.01 Hz", fasterFirst, {"", 100, std::nullopt, false},
         "changes its sample rate to 100.01 Hz at 2017-05-04T05:31:00.000000Z" + inside, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto c = components(k.segments, {segment("BHE", Orientation::EastWest, t0, 4096)},
                                  {segment("BHZ", Orientation::Vertical, t0, 4096)});
        if (!k.says.empty()) {
            // Compares the whole message, not a part of it, so a change of wording in cutWindow
            // has to be carried over here.
            EXPECT_EQ(refusal(c, k.request), "channel UT.STN..BHN " + k.says);
            continue;
        }
        const Waveform w = cutWindow(c, commonSpan(c), k.request);
        // Stops the test on a wrong size, since front and back on an empty vector are undefined.
        ASSERT_EQ(w.values[0].size(), static_cast<std::size_t>(*k.request.length));
        EXPECT_EQ(w.values[0].front(), k.firstValue);
        // With values equal to grid positions, the last one shows that the window ran on without a
        // shift: from 1300, 2796 samples end at 4095.
        EXPECT_EQ(w.values[0].back(), k.firstValue + static_cast<double>(*k.request.length - 1));
    }
}

TEST(Window, DemeanRemovesEachComponentsMeanOverTheWindow) {
    const auto c = plain(100);
    // The mean is that of the 11 samples cut, not of the record; with the record's mean of 49.5
    // the first value would be -39.5.
    const Waveform w = cutWindow(c, commonSpan(c), {"0.1", 11, std::nullopt, true});
    EXPECT_EQ(w.values[0].front(), -5.0);  // samples 10..20, mean 15
    EXPECT_EQ(w.values[0].back(), 5.0);
}

TEST(Window, ASampleThatIsNotFiniteIsRefused) {
    auto c = plain(100);
    std::vector<double> samples = c[2].segments[0].allSamples();
    samples[40] = std::numeric_limits<double>::quiet_NaN();
    c[2].segments[0].setSamples(std::move(samples));
    EXPECT_NE(refusal(c).find("not a finite number at 2017-05-04T05:31:00.400000Z"), std::string::npos) << refusal(c);
    // Only samples inside the window are checked: 0.5 s starts at sample 50, past the bad one at
    // 40.
    EXPECT_EQ(refusal(c, {"0.5", 10, std::nullopt, false}), "accepted");
}

TEST(UtcTime, IsoTimesReadAndWrittenBack) {
    // A time without Z is read as UTC too, not as local time.
    EXPECT_EQ(parseUtc("2017-05-04T05:31:00"), t0);
    EXPECT_EQ(parseUtc("2017-05-04 05:31"), t0);
    EXPECT_EQ(parseUtc("2017-05-04T05:31:00.123456789Z"), t0 + 123456789);
    // In turn: no time of day, a 29 February in a year that is not a leap year, hour 24, a point
    // with no digits after it, plain seconds, and ten decimals where nanoseconds allow nine.
    for (const char* bad : {"2017-05-04", "2017-02-29T00:00:00", "2017-05-04T24:00:00", "2017-05-04T05:31:00.", "327.68",
                            "2017-05-04T05:31:00.1234567891"}) {
        EXPECT_FALSE(parseUtc(bad)) << bad;
    }
    // Six decimals are written when the time is a whole number of microseconds, nine when it is
    // not.
    EXPECT_EQ(formatUtc(t0 + 123456000), "2017-05-04T05:31:00.123456Z");
    EXPECT_EQ(formatUtc(t0 + 123456789), "2017-05-04T05:31:00.123456789Z");
    // Before 1970 the second has to be rounded down, not towards zero: -1000 ns is second -1 plus
    // 0.999999 s.
    EXPECT_EQ(formatUtc(-1000), "1969-12-31T23:59:59.999999Z");
}

}  // namespace
}  // namespace aratio::convert
