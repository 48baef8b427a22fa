/*
 * Turns the traces read from the inputs into channels and picks the three that become NS, EW and
 * UD. gatherChannels groups the traces file by file; chooseComponents then filters the channels by
 * pattern and assigns them, either from explicit entries or from the orientation of each channel's
 * first segment. Both ways end in refuseMixed, which compares the codes of the chosen three.
 * Whatever stays ambiguous or missing is thrown as a ConversionError.
 */
#include "convert/ChannelSelection.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace aratio::convert {

namespace {

// The position in this array is the component's index throughout: entry k of --components,
// chosen[k] and found[k] all belong to name k.
constexpr std::array<std::string_view, 3> componentNames = {"NS", "EW", "UD"};

std::string describe(const Channel& channel) {
    return channel.id() + " (" + channel.first().file + ")";
}

// Empty parts are kept, so "UT.STN11..BH?" gives four parts with an empty third one, and an empty
// text gives a single empty part. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

bool matchesOne(const Channel& channel, std::string_view pattern) {
    const Trace& t = channel.first();
    if (pattern.find('.') == std::string_view::npos) return wildcardMatch(pattern, t.channel);
    const std::vector<std::string_view> parts = split(pattern, '.');
    // A dotted pattern needs exactly three dots; "STN11.HHZ" has two parts and therefore matches
    // nothing.
    if (parts.size() != 4) return false;
    return wildcardMatch(parts[0], t.network) && wildcardMatch(parts[1], t.station) &&
           wildcardMatch(parts[2], t.location) && wildcardMatch(parts[3], t.channel);
}

// The whole number an entry or a channel code is written as (090 is 90), or
// nothing when it is not digits alone.
std::optional<std::size_t> wholeNumber(std::string_view text) {
    std::size_t value = 0;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits too many for size_t count as no number, so such an entry is compared as a text
    // pattern instead.
    if (result.ec != std::errc{}) return std::nullopt;
    return value;
}

// An entry of --components read as a channel code: a pattern with dots
// matches the codes part by part; a number matches a code of digits by value
// (PEER writes 90 as 090); anything else matches the channel code.
bool entryNamesCode(std::string_view entry, const Channel& channel) {
    if (entry.find('.') != std::string_view::npos) return channelMatches(channel, entry);
    const auto number = wholeNumber(entry);
    // A channel code that is not all digits yields an empty optional, which never equals the
    // number held here; 90 thus matches 090 but not HHZ.
    if (number) return wholeNumber(channel.first().channel) == number;
    return wildcardMatch(entry, channel.first().channel);
}

std::string firstFile(const std::vector<Channel>& channels) {
    return channels.empty() ? std::string() : channels.front().first().file;
}

// What tells two components apart as coming from different places or
// instruments, in the order a message names the first difference.
struct Provenance {
    const char* what;  // "stations"
    // A plain function pointer, so that refuseMixed can recognize the sensor row by comparing it
    // with sensorCodeOf.
    std::string (*of)(const Channel&);
};

std::string networkOf(const Channel& c) { return c.first().network; }
std::string stationOf(const Channel& c) { return c.first().station; }
std::string locationOf(const Channel& c) { return c.first().location; }
std::string sensorCodeOf(const Channel& c) { return sensorOf(c.first().channel); }

// KiK-net's sensor digits in words; a SEED code shows its own.
std::string sensorWords(const std::string& sensor) {
    if (sensor == "1") return " (borehole)";
    if (sensor == "2") return " (surface)";
    return "";
}

// Components of two stations, or a KiK-net borehole sensor beside a surface
// one, make a record of nothing real: refused unless the user says so.
void refuseMixed(const std::array<Channel, 3>& chosen, const Selection& selection) {
    // With mixing allowed, none of the four comparisons is made.
    if (selection.allowMixed) return;
    static constexpr Provenance provenances[] = {
        {"networks", networkOf}, {"stations", stationOf}, {"locations", locationOf}, {"sensors", sensorCodeOf}};
    // The rows run from network to sensor and the first difference throws, so components differing
    // in both station and sensor are reported as different stations.
    for (const Provenance& provenance : provenances) {
        for (std::size_t a = 0; a < 3; ++a) {
            // All three pairs are needed because an empty code is skipped: with sensors "", "1"
            // and "2", comparing the first component with the others finds nothing, and only the
            // second against the third shows the difference.
            for (std::size_t b = a + 1; b < 3; ++b) {
                const std::string one = provenance.of(chosen[a]);
                const std::string other = provenance.of(chosen[b]);
                if (one.empty() || other.empty() || one == other) continue;
                const bool sensors = provenance.of == sensorCodeOf;
                const auto words = [sensors](const std::string& code) { return sensors ? sensorWords(code) : ""; };
                throw ConversionError(chosen[b].first().file,
                                      std::string("the components come from different ") + provenance.what + ": " +
                                          std::string(componentNames[a]) + " " + describe(chosen[a]) +
                                          words(one) + " and " +
                                          std::string(componentNames[b]) + " " + describe(chosen[b]) +
                                          words(other) +
                                          "; choose the three with --channels or --components, or give "
                                          "--allow-mixed to make one record of them anyway");
            }
        }
    }
}

}  // namespace

std::string Channel::id() const {
    const Trace& t = first();
    return t.network + "." + t.station + "." + t.location + "." + t.channel;
}

// Adds up the samples present in the segments; the time missing in a gap is not counted.
std::size_t Channel::sampleCount() const {
    std::size_t count = 0;
    for (const Trace& segment : segments) count += static_cast<std::size_t>(segment.sampleCount);
    return count;
}

std::string sensorOf(std::string_view code) {
    const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    // Tested before the general form below, which NS1 and EW1 would also fit: there they would
    // give "NS" and "EW" and look like two sensors, while here both give "1".
    if (code.size() == 3 && (code.starts_with("NS") || code.starts_with("EW") || code.starts_with("UD")) &&
        (code[2] == '1' || code[2] == '2')) {
        return std::string(code.substr(2));
    }
    // A SEED code of a three-component sensor: band, instrument, then the
    // orientation N, E, Z or 1, 2, 3.  Other three-letter codes (a SAC
    // kcmpnm of VER or NOR) say nothing of a sensor.
    if (code.size() == 3 && upper(code[0]) && upper(code[1]) &&
        std::string_view("NEZ123").find(code[2]) != std::string_view::npos) {
        // Dropping the orientation letter makes HHN, HHE and HHZ all yield "HH", so the three axes
        // of one sensor compare equal, while HNZ yields "HN".
        return std::string(code.substr(0, 2));
    }
    // An empty result makes refuseMixed skip the comparison for this channel.
    return {};
}

// Must cover the whole text, not just a part of it. For "B*Z" against "BHZZ", the star first takes
// nothing, then grows to "H"; Z matches the first Z but a character is left over, so the star
// grows to "HZ" and the last Z completes the match.
bool wildcardMatch(std::string_view pattern, std::string_view text) {
    // Iterative matching with one backtracking point for the last '*'.
    std::size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star starts out matching nothing; its place and the text position are remembered
            // so that it can be widened later.
            starP = p++;
            starT = t;
        } else if (starP != std::string_view::npos) {
            // On a mismatch the latest star takes one more character and the pattern resumes just
            // after it. Earlier stars need no retry, since a later star can absorb whatever they
            // would have.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Text is used up here; anything left in the pattern other than stars still needs a character,
    // so it is no match.
    return p == pattern.size();
}

bool channelMatches(const Channel& channel, std::string_view patterns) {
    for (std::string_view pattern : split(patterns, ',')) {
        // Empty patterns, as from a trailing comma in "HHZ,", are passed over; otherwise they
        // would match a channel whose code is empty.
        if (!pattern.empty() && matchesOne(channel, pattern)) return true;
    }
    return false;
}

std::vector<Channel> gatherChannels(std::vector<std::vector<Trace>> tracesPerFile) {
    std::vector<Channel> channels;
    for (std::size_t f = 0; f < tracesPerFile.size(); ++f) {
        // The search below starts here, so the same codes in two files stay two channels, and a
        // later choice between them has to be made by the user.
        const std::size_t firstOfFile = channels.size();
        for (Trace& trace : tracesPerFile[f]) {
            // Looked up afresh for each trace, because push_back may move the channels and leave
            // an older pointer dangling.
            Channel* home = nullptr;
            for (std::size_t c = firstOfFile; c < channels.size(); ++c) {
                const Trace& t = channels[c].first();
                if (t.network == trace.network && t.station == trace.station && t.location == trace.location &&
                    t.channel == trace.channel) {
                    home = &channels[c];
                }
            }
            if (home == nullptr) {
                channels.push_back(Channel{f + 1, {}});
                home = &channels.back();
            }
            // Every channel made above receives its trace at once, so none leaves with empty
            // segments; first() depends on that. Segments keep the order in which the traces were
            // given.
            home->segments.push_back(std::move(trace));
        }
    }
    return channels;
}

std::array<Channel, 3> chooseComponents(std::vector<Channel> all, const Selection& selection) {
    // Copied before the channels are moved out of the vector below, because the error messages
    // still need the name afterwards.
    const std::string firstInput = firstFile(all);
    // File positions count every input given, whatever --channels keeps.
    std::size_t files = 0;
    for (const Channel& channel : all) files = std::max(files, channel.filePosition);
    std::vector<Channel> kept;
    for (Channel& channel : all) {
        if (selection.channels.empty() || channelMatches(channel, selection.channels)) kept.push_back(std::move(channel));
    }
    if (kept.empty()) {
        throw ConversionError(firstInput, "no channel matches --channels '" + selection.channels + "'");
    }

    std::array<Channel, 3> chosen;
    if (!selection.components.empty()) {
        if (selection.components.size() != 3) {
            throw ConversionError("", "--components needs three entries, NS,EW,UD (channel codes or file positions)");
        }
        for (std::size_t k = 0; k < 3; ++k) {
            const std::string& entry = selection.components[k];
            const std::string component(componentNames[k]);
            // A number names a file where there is a file of that position
            // (1,2,3 as always); beyond the inputs it can only be a code, as
            // PEER's azimuths 360 and 90 are.
            const auto number = wholeNumber(entry);
            // With three inputs, 2 is a file position, while 0 and 360 lie outside 1 to 3 and are
            // tried as channel codes.
            const bool isPosition = number && *number >= 1 && *number <= files;
            // These pointers lead into kept, which is not changed while entries are being
            // resolved.
            std::vector<const Channel*> matches;
            for (const Channel& channel : kept) {
                if (isPosition ? channel.filePosition == *number : entryNamesCode(entry, channel)) matches.push_back(&channel);
            }
            if (isPosition) {
                // The position wins, but not silently over a channel of
                // another file whose code is that number: which one is
                // meant cannot be told.
                bool fileHasCode = false;
                // If the file at that position itself holds a channel with that code, a match in
                // another file is not treated as a conflict, and the position stands.
                for (const Channel* channel : matches) fileHasCode = fileHasCode || entryNamesCode(entry, *channel);
                for (const Channel& channel : kept) {
                    if (!fileHasCode && channel.filePosition != *number && entryNamesCode(entry, channel)) {
                        throw ConversionError(channel.first().file,
                                              "--components entry '" + entry + "' for " + component + " is FILE " + entry +
                                                  (matches.empty() ? "" : ", " + describe(*matches[0])) +
                                                  ", and also the channel code of " + describe(channel) +
                                                  "; name the channel by a pattern such as '*.*.*." + entry +
                                                  "', or its file by the code of its channel");
                    }
                }
            }
            // Reached for a position too, when --channels has removed every channel of that file;
            // the message tells this case from an unknown code.
            if (matches.empty()) {
                throw ConversionError(firstInput, "--components entry '" + entry + "' for " + component +
                                                      " matches no channel" +
                                                      (isPosition ? " (--channels keeps none of FILE " + entry + ")"
                                                       : number   ? " (there is no FILE " + entry +
                                                                      " and no channel code " + entry + ")"
                                                                  : ""));
            }
            // A file position selects all kept channels of the file, so it is enough only where a
            // single one is left.
            if (matches.size() > 1) {
                throw ConversionError(matches[0]->first().file,
                                      "--components entry '" + entry + "' for " + component +
                                          " matches several channels: " + describe(*matches[0]) + " and " +
                                          describe(*matches[1]) + "; name one channel, or pick with --channels");
            }
            // Two entries can reach one channel by different spellings, such as 1 and HHN, so the
            // channels found are compared, not the entries. File and id together identify a
            // channel.
            for (std::size_t j = 0; j < k; ++j) {
                if (chosen[j].first().file == matches[0]->first().file && chosen[j].id() == matches[0]->id()) {
                    throw ConversionError(matches[0]->first().file,
                                          "--components maps " + describe(*matches[0]) + " to both " +
                                              std::string(componentNames[j]) + " and " + std::string(componentNames[k]));
                }
            }
            // Copied, not moved: later entries still search kept, and a channel moved from would
            // have no segment left for first() to read.
            chosen[k] = *matches[0];
        }
        refuseMixed(chosen, selection);
        return chosen;
    }

    // Null marks a component not yet found; both the duplicate check and the completeness check
    // rely on it.
    std::array<Channel*, 3> found{};
    for (Channel& channel : kept) {
        const Trace& t = channel.first();
        std::size_t k = 0;
        switch (t.orientation) {
            case Orientation::NorthSouth: k = 0; break;
            case Orientation::EastWest: k = 1; break;
            case Orientation::Vertical: k = 2; break;
            case Orientation::Unknown:
                // One kept channel of unknown orientation stops the choice even when the other
                // three would be complete, since it might belong to any component.
                throw ConversionError(t.file, "the orientation of " + channel.id() + " is not known" +
                                                  (t.orientationNote.empty() ? "" : " (" + t.orientationNote + ")") +
                                                  "; map the inputs to NS,EW,UD with --components (channel codes or "
                                                  "file positions), or leave the channel out with --channels");
        }
        if (found[k] != nullptr) {
            throw ConversionError(t.file, "two channels are " + std::string(componentNames[k]) + ": " +
                                              describe(*found[k]) + " and " + describe(channel) +
                                              "; pick with --channels or map the inputs with --components");
        }
        found[k] = &channel;
    }
    // Duplicates were refused above, so what remains to be checked is that no place is empty; the
    // message lists the kept channels to show what there was.
    for (std::size_t k = 0; k < 3; ++k) {
        if (found[k] == nullptr) {
            std::string have;
            for (const Channel& channel : kept) have += (have.empty() ? "" : ", ") + channel.id();
            throw ConversionError(firstFile(kept), "no " + std::string(componentNames[k]) +
                                                       " component among the channels (" + have +
                                                       "); give all three, or map the inputs with --components");
        }
    }
    // Each channel has filled one place only, so the three pointers differ and no channel is moved
    // from twice.
    for (std::size_t k = 0; k < 3; ++k) chosen[k] = std::move(*found[k]);
    refuseMixed(chosen, selection);
    return chosen;
}

}  // namespace aratio::convert
