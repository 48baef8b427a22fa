// Choosing NS, EW and UD among the inputs' channels: metadata, --channels
// patterns, --components mappings, and the refusals that name the option.

#include "convert/ChannelSelection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace aratio::convert {
namespace {

Trace trace(const std::string& file, const std::string& station, const std::string& code, Orientation orientation) {
    Trace t;
    t.file = file;
    t.network = "UT";
    t.station = station;
    t.channel = code;
    t.orientation = orientation;
    t.interval = 0.01;
    t.setSamples({1, 2, 3});
    return t;
}

// One file per channel, in the order given.
std::vector<Channel> perFile(const std::vector<Trace>& traces) {
    std::vector<std::vector<Trace>> files;
    for (const Trace& t : traces) files.push_back({t});
    return gatherChannels(files);
}

std::string chosenIds(const std::vector<Channel>& channels, const Selection& selection) {
    const auto chosen = chooseComponents(channels, selection);
    return chosen[0].id() + " " + chosen[1].id() + " " + chosen[2].id();
}

std::string refusal(const std::vector<Channel>& channels, const Selection& selection) {
    try {
        chooseComponents(channels, selection);
    } catch (const ConversionError& e) {
        return e.what();
    }
    return "accepted";
}

TEST(ChannelSelection, WildcardsMatchAsShellPatternsDo) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    for (const Case& c : {Case{"BH?", "BHN", true}, Case{"BH?", "BH", false}, Case{"*", "", true},
                          Case{"B*Z", "BHZ", true}, Case{"B*Z", "BHN", false}, Case{"*N*", "HNE", true},
                          Case{"", "", true}, Case{"", "X", false}, Case{"a*b*c", "aXbYbc", true}}) {
        EXPECT_EQ(wildcardMatch(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
    }
}

TEST(ChannelSelection, MetadataDecidesInAnyInputOrder) {
    const auto channels = perFile({trace("z.sac", "STA", "BHZ", Orientation::Vertical),
                                   trace("e.sac", "STA", "BHE", Orientation::EastWest),
                                   trace("n.sac", "STA", "BHN", Orientation::NorthSouth)});
    EXPECT_EQ(chosenIds(channels, {}), "UT.STA..BHN UT.STA..BHE UT.STA..BHZ");
}

TEST(ChannelSelection, ChannelsPicksOneStationOfSeveral) {
    std::vector<std::vector<Trace>> oneFile(1);
    for (const char* station : {"STN11", "STN12"}) {
        oneFile[0].push_back(trace("all.mseed", station, "BHE", Orientation::EastWest));
        oneFile[0].push_back(trace("all.mseed", station, "BHN", Orientation::NorthSouth));
        oneFile[0].push_back(trace("all.mseed", station, "BHZ", Orientation::Vertical));
        oneFile[0].push_back(trace("all.mseed", station, "LHZ", Orientation::Vertical));
    }
    const auto channels = gatherChannels(oneFile);
    EXPECT_EQ(chosenIds(channels, {"UT.STN12..BH?", {}}), "UT.STN12..BHN UT.STN12..BHE UT.STN12..BHZ");
    EXPECT_EQ(chosenIds(channels, {"*.STN11.*.BH*", {}}), "UT.STN11..BHN UT.STN11..BHE UT.STN11..BHZ");
    // Without a pick, two stations give two of every component.
    EXPECT_NE(refusal(channels, {}).find("two channels are"), std::string::npos);
    EXPECT_NE(refusal(channels, {}).find("--channels"), std::string::npos);
    EXPECT_NE(refusal(channels, {"XX.*.*.*", {}}).find("no channel matches --channels 'XX.*.*.*'"), std::string::npos);
}

TEST(ChannelSelection, ComponentsMapsCodesOrFilePositions) {
    const auto channels = perFile({trace("a", "STA", "BH1", Orientation::Unknown),
                                   trace("b", "STA", "BHZ", Orientation::Vertical),
                                   trace("c", "STA", "BH2", Orientation::Unknown)});
    EXPECT_EQ(chosenIds(channels, {"", {"BH1", "BH2", "BHZ"}}), "UT.STA..BH1 UT.STA..BH2 UT.STA..BHZ");
    EXPECT_EQ(chosenIds(channels, {"", {"3", "1", "2"}}), "UT.STA..BH2 UT.STA..BH1 UT.STA..BHZ");
}

TEST(ChannelSelection, UndecidableCasesAreRefusedNamingTheOption) {
    struct Case {
        const char* name;
        std::vector<Trace> traces;
        Selection selection;
        std::vector<std::string> says;
    };
    const Trace n = trace("n", "STA", "BHN", Orientation::NorthSouth);
    const Trace e = trace("e", "STA", "BHE", Orientation::EastWest);
    const Trace z = trace("z", "STA", "BHZ", Orientation::Vertical);
    Trace rotated = trace("r", "STA", "045", Orientation::Unknown);
    rotated.orientationNote = "azimuth 045";
    const std::vector<Case> cases = {
        {"channel 1", {trace("a", "STA", "BH1", Orientation::Unknown), e, z}, {}, {"BH1", "not known", "--components"}},
        {"rotated", {rotated, e, z}, {}, {"azimuth 045", "--components"}},
        {"two of one", {n, e, trace("n2", "STA", "HHN", Orientation::NorthSouth)}, {}, {"two channels are NS", "--components"}},
        {"one missing", {n, e}, {}, {"no UD component", "--components"}},
        {"position out of range", {n, e, z}, {"", {"1", "2", "4"}}, {"'4'", "no FILE 4"}},
        {"same twice", {n, e, z}, {"", {"1", "1", "3"}}, {"both NS and EW"}},
        {"code of several", {n, trace("n2", "STA", "BHN", Orientation::NorthSouth), z}, {"", {"BHN", "BHN", "BHZ"}}, {"several channels"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = refusal(perFile(c.traces), c.selection);
        for (const std::string& part : c.says) EXPECT_NE(message.find(part), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace aratio::convert
