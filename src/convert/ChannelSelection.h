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
    // or three entries, each a channel code (or NET.STA.LOC.CHA pattern) or a
    // file position, for NS, EW and UD in that order.
    std::string channels;
    std::vector<std::string> components;
    // --allow-mixed: components of different stations, sensors, locations
    // or networks may make one recording.
    bool allowMixed = false;
};

// The channels for NS, EW and UD.  Throws ConversionError naming the file
// concerned and the option that decides.
// The channels are taken by value so that the chosen ones move out of them.
std::array<Channel, 3> chooseComponents(std::vector<Channel> channels, const Selection& selection);

}  // namespace aratio::convert
