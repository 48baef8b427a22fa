// Choosing NS, EW and UD among the inputs' channels: metadata, --channels
// patterns, --components mappings, and the refusals that name the option.

#include "convert/ChannelSelection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace aratio::convert {
namespace {

// Builds the least a selection needs: metadata and three samples at 100 Hz. The location stays
// undefined, so ids show two dots in a row, as in UT.STA..BHN.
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
    // Each trace gets an inner vector of its own, so the nth trace is FILE n, counted from 1. The
    // position cases below depend on this: two traces in one vector would shift the meaning of "2"
    // and "3".
    std::vector<std::vector<Trace>> files;
    for (const Trace& t : traces) files.push_back({t});
    return gatherChannels(files);
}

// Indexes 0, 1 and 2 of the choice are NS, EW and UD, so the string shows which channels were
// taken and for which component. A refusal is not caught here; the exception leaves the test and
// fails it.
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
    // Reached when nothing was thrown. The word contains none of the message parts searched for,
    // so a case accepted by mistake fails at find().
    return "accepted";
}

TEST(ChannelSelection, WildcardsMatchAsShellPatternsDo) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    // A question mark takes exactly one character, so BH? does not match BH, while a star may take
    // none. In a*b*c against aXbYbc the second star can take "Yb", so the matcher may not give up
    // at the first character after b that is not c.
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
    // One file with eight channels, four for each station. LHZ is a second vertical channel at
    // both, so naming the station alone would still leave two UD candidates; the BH? part of the
    // pattern drops it.
    std::vector<std::vector<Trace>> oneFile(1);
    for (const char* station : {"STN11", "STN12"}) {
        oneFile[0].push_back(trace("all.mseed", station, "BHE", Orientation::EastWest));
        oneFile[0].push_back(trace("all.mseed", station, "BHN", Orientation::NorthSouth));
        oneFile[0].push_back(trace("all.mseed", station, "BHZ", Orientation::Vertical));
        oneFile[0].push_back(trace("all.mseed", station, "LHZ", Orientation::Vertical));
    }
    const auto channels = gatherChannels(oneFile);
    // The pattern covers the whole id: network, station, location, channel. An undefined location
    // is an empty part, written as nothing between two dots, as here, or matched by a star, as in
    // the next check.
    EXPECT_EQ(chosenIds(channels, {"UT.STN12..BH?", {}}), "UT.STN12..BHN UT.STN12..BHE UT.STN12..BHZ");
    EXPECT_EQ(chosenIds(channels, {"*.STN11.*.BH*", {}}), "UT.STN11..BHN UT.STN11..BHE UT.STN11..BHZ");
    // Without a pick, two stations give two of every component.
    EXPECT_NE(refusal(channels, {}).find("two channels are"), std::string::npos);
    EXPECT_NE(refusal(channels, {}).find("--channels"), std::string::npos);
    EXPECT_NE(refusal(channels, {"XX.*.*.*", {}}).find("no channel matches --channels 'XX.*.*.*'"), std::string::npos);
}

TEST(ChannelSelection, ComponentsMapsCodesOrFilePositions) {
    // BH1 and BH2 have no known orientation, so the mapping has to supply it. By position the
    // inputs are 1 for BH1, 2 for BHZ and 3 for BH2, which is why 3,1,2 gives BH2, BH1 and BHZ.
    const auto channels = perFile({trace("a", "STA", "BH1", Orientation::Unknown),
                                   trace("b", "STA", "BHZ", Orientation::Vertical),
                                   trace("c", "STA", "BH2", Orientation::Unknown)});
    EXPECT_EQ(chosenIds(channels, {"", {"BH1", "BH2", "BHZ"}}), "UT.STA..BH1 UT.STA..BH2 UT.STA..BHZ");
    EXPECT_EQ(chosenIds(channels, {"", {"3", "1", "2"}}), "UT.STA..BH2 UT.STA..BH1 UT.STA..BHZ");
}

TEST(ChannelSelection, CodesPositionsAndMixesThatAreAccepted) {
    struct Case {
        const char* name;
        std::vector<Trace> traces;
        Selection selection;
        const char* chosen;
    };
    const Trace n = trace("n", "STA", "BHN", Orientation::NorthSouth);
    const Trace e = trace("e", "STA", "BHE", Orientation::EastWest);
    const Trace z = trace("z", "STA", "BHZ", Orientation::Vertical);
    // An empty network or location counts as undefined and not as a different value. So UT beside
    // an empty network, and location 00 beside an empty one, still make one record.
    Trace noNetwork = e;
    noNetwork.network = "";
    Trace atLocation00 = z;
    atLocation00.location = "00";
    // Differs from n and e in the station and also in the leading letters, HN against BH, so
    // allowing mixes has to lift the station check and the sensor check together.
    const Trace elsewhere = trace("z2", "OTHER", "HNZ", Orientation::Vertical);
    // PEER's azimuth fields, as its reader keeps them.
    const Trace north = trace("p1", "STA", "360", Orientation::NorthSouth);
    const Trace east = trace("p2", "STA", "090", Orientation::EastWest);
    const Trace up = trace("p3", "STA", "UP", Orientation::Vertical);
    // A Selection lists channels, components, allowMixed. With three inputs 360 and 90 cannot be
    // positions, so they are looked up as codes, and 90 finds 090. NOR, EAS and VER begin with
    // three different letter pairs, yet are not taken for different sensors. The pattern *.*.*.1
    // cannot be read as a position, so it picks the second file, whose code is 1.
    for (const Case& c : std::vector<Case>{
             {"undefined network and location say nothing", {n, noNetwork, atLocation00}, {}, "UT.STA..BHN .STA..BHE UT.STA.00.BHZ"},
             {"--allow-mixed", {n, e, elsewhere}, {"", {}, true}, "UT.STA..BHN UT.STA..BHE UT.OTHER..HNZ"},
             {"three-letter codes that are no SEED sensor's",
              {trace("a", "STA", "NOR", Orientation::Unknown), trace("b", "STA", "EAS", Orientation::Unknown),
               trace("c", "STA", "VER", Orientation::Unknown)},
              {"", {"NOR", "EAS", "VER"}},
              "UT.STA..NOR UT.STA..EAS UT.STA..VER"},
             {"PEER azimuths beyond the file positions", {up, east, north}, {"", {"360", "90", "UP"}}, "UT.STA..360 UT.STA..090 UT.STA..UP"},
             {"azimuths as written", {up, east, north}, {"", {"360", "090", "UP"}}, "UT.STA..360 UT.STA..090 UT.STA..UP"},
             {"positions before codes", {up, east, north}, {"", {"3", "2", "1"}}, "UT.STA..360 UT.STA..090 UT.STA..UP"},
             {"a code that is also a position, by a pattern",
              {trace("a", "STA", "2", Orientation::Unknown), trace("b", "STA", "1", Orientation::Unknown), z},
              {"", {"*.*.*.1", "*.*.*.2", "BHZ"}},
              "UT.STA..1 UT.STA..2 UT.STA..BHZ"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chosenIds(perFile(c.traces), c.selection), c.chosen);
    }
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
    Trace otherNetwork = e;
    otherNetwork.network = "XX";
    Trace otherLocation = z;
    otherLocation.location = "10";
    // NS is at location 00, UD at 10, and EW has none. EW agrees with both, so the conflict shows
    // only when NS is compared with UD, the pair the message names.
    Trace atLocation00 = n;
    atLocation00.location = "00";
    // Where two things are wrong, the expected text fixes which is told: n, e and n2 give two NS
    // and no UD, and the duplicate is reported. FILE numbers still count the inputs as given after
    // --channels has filtered them, so 3 means FILE 3 and is refused as left out. Mapping with
    // --components does not lift the station check.
    const std::vector<Case> cases = {
        {"channel 1", {trace("a", "STA", "BH1", Orientation::Unknown), e, z}, {}, {"BH1", "not known", "--components"}},
        {"same channel in two files",
         {trace("a.NS1", "ISKH01", "NS1", Orientation::NorthSouth), trace("b.NS1", "ISKH01", "NS1", Orientation::NorthSouth), e},
         {},
         {"two channels are NS: UT.ISKH01..NS1 (a.NS1) and UT.ISKH01..NS1 (b.NS1)"}},
        {"two stations", {n, e, trace("z2", "OTHER", "BHZ", Orientation::Vertical)}, {},
         {"different stations: NS UT.STA..BHN (n) and UD UT.OTHER..BHZ (z2)", "--allow-mixed"}},
        {"two networks", {n, otherNetwork, z}, {}, {"different networks: NS UT.STA..BHN (n) and EW XX.STA..BHE (e)"}},
        {"two locations", {atLocation00, e, otherLocation}, {}, {"different locations: NS UT.STA.00.BHN (n) and UD UT.STA.10.BHZ (z)"}},
        {"KiK-net borehole with surface",
         {trace("X.NS1", "STA", "NS1", Orientation::NorthSouth), trace("X.EW2", "STA", "EW2", Orientation::EastWest),
          trace("X.UD2", "STA", "UD2", Orientation::Vertical)},
         {},
         {"different sensors: NS UT.STA..NS1 (X.NS1) (borehole) and EW UT.STA..EW2 (X.EW2) (surface)", "--allow-mixed"}},
        {"seismometer with accelerometer", {n, trace("e2", "STA", "HNE", Orientation::EastWest), z}, {},
         {"different sensors: NS UT.STA..BHN (n) and EW UT.STA..HNE (e2)"}},
        {"mixed through --components", {n, e, trace("z2", "OTHER", "BHZ", Orientation::Vertical)}, {"", {"1", "2", "3"}},
         {"different stations"}},
        // FILE 1 holds code 2 and FILE 2 code 1: "1" could mean either.
        {"position that is another file's code",
         {trace("a", "STA", "2", Orientation::Unknown), trace("b", "STA", "1", Orientation::Unknown), z},
         {"", {"1", "2", "3"}},
         {"'1' for NS is FILE 1, UT.STA..2 (a), and also the channel code of UT.STA..1 (b)", "'*.*.*.1'"}},
        {"number beyond the files and the codes", {n, e, z}, {"", {"360", "90", "UP"}}, {"'360'", "no FILE 360 and no channel code 360"}},
        {"rotated", {rotated, e, z}, {}, {"azimuth 045", "--components"}},
        {"two of one", {n, e, trace("n2", "STA", "HHN", Orientation::NorthSouth)}, {}, {"two channels are NS", "--components"}},
        {"one missing", {n, e}, {}, {"no UD component", "--components"}},
        {"position out of range", {n, e, z}, {"", {"1", "2", "4"}}, {"'4'", "no FILE 4"}},
        {"position of a file --channels leaves out", {n, e, z}, {"BHN,BHE", {"1", "2", "3"}}, {"'3' for UD", "--channels keeps none of FILE 3"}},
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
