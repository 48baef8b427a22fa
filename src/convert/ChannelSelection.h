// From the channels of the inputs to the three components NS, EW and UD:
// --channels keeps the channels matching its patterns, then either
// --components maps inputs to the components explicitly or the channels'
// own orientation decides.  Whatever cannot be decided is refused, naming
// the option that decides it; nothing is guessed.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "convert/Trace.h"

namespace aratio::convert {

// One channel of one input: its continuous segments in time order (more
// than one where the recording has gaps or overlaps).
struct Channel {
    std::size_t filePosition = 0;  // 1 for the first FILE
    std::vector<Trace> segments;

    const Trace& first() const { return segments.front(); }
    // NET.STA.LOC.CHA, as --channels matches it.
    std::string id() const;
    std::size_t sampleCount() const;
};

// The traces read from each input, in the order the inputs were given,
// gathered into channels: a channel's segments share file and codes.
std::vector<Channel> gatherChannels(std::vector<std::vector<Trace>> tracesPerFile);

// True when the channel matches one of the comma-separated patterns.  A
// pattern NET.STA.LOC.CHA matches the codes part by part (LOC may be empty,
// as in UT.STN11..BH?); a pattern without a dot matches the channel code
// alone.  ? stands for one character, * for any run of them.
bool channelMatches(const Channel& channel, std::string_view patterns);
bool wildcardMatch(std::string_view pattern, std::string_view text);

struct Selection {
    // --channels as given (empty: every channel), and --components: nothing,
    // or three entries for NS, EW and UD in that order.  An entry that is a
    // whole number from 1 to the number of inputs is a file position; any
    // other entry is a channel code (or NET.STA.LOC.CHA pattern), where a
    // code of digits matches by value, so that PEER's azimuth 090 is also 90.
    std::string channels;
    std::vector<std::string> components;
    // --allow-mixed: components of different stations, sensors, locations
    // or networks may make one recording.
    bool allowMixed = false;
};

// The channels for NS, EW and UD.  Throws ConversionError naming the file
// concerned and the option that decides, and, unless allowMixed, for
// components of different networks, stations, locations or sensors (see
// sensorOf), naming the two that differ.  An undefined code against a
// defined one is no difference: it says nothing either way.
// The channels are taken by value so that the chosen ones move out of them.
std::array<Channel, 3> chooseComponents(std::vector<Channel> channels, const Selection& selection);

// The sensor a channel code names, or empty where it names none: KiK-net's
// trailing digit (NS1 borehole, NS2 surface) or a SEED code's band and
// instrument letters (HH of HHZ; HN of HNZ, an accelerometer beside it).
std::string sensorOf(std::string_view channelCode);

}  // namespace aratio::convert
