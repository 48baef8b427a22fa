#include "convert/ChannelSelection.h"

#include <charconv>

namespace aratio::convert {

namespace {

constexpr std::array<std::string_view, 3> componentNames = {"NS", "EW", "UD"};

std::string describe(const Channel& channel) {
    return channel.id() + " (" + channel.first().file + ")";
}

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
    if (parts.size() != 4) return false;
    return wildcardMatch(parts[0], t.network) && wildcardMatch(parts[1], t.station) &&
           wildcardMatch(parts[2], t.location) && wildcardMatch(parts[3], t.channel);
}

// The file position an entry of --components names, or 0 when it is not a
// whole number.
std::size_t positionOf(std::string_view entry) {
    std::size_t value = 0;
    const auto result = std::from_chars(entry.data(), entry.data() + entry.size(), value);
    if (result.ec != std::errc{} || result.ptr != entry.data() + entry.size()) return 0;
    return value;
}

std::string firstFile(const std::vector<Channel>& channels) {
    return channels.empty() ? std::string() : channels.front().first().file;
}

}  // namespace

std::string Channel::id() const {
    const Trace& t = first();
    return t.network + "." + t.station + "." + t.location + "." + t.channel;
}

std::size_t Channel::sampleCount() const {
    std::size_t count = 0;
    for (const Trace& segment : segments) count += static_cast<std::size_t>(segment.sampleCount);
    return count;
}

bool wildcardMatch(std::string_view pattern, std::string_view text) {
    // Iterative matching with one backtracking point for the last '*'.
    std::size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool channelMatches(const Channel& channel, std::string_view patterns) {
    for (std::string_view pattern : split(patterns, ',')) {
        if (!pattern.empty() && matchesOne(channel, pattern)) return true;
    }
    return false;
}

std::vector<Channel> gatherChannels(std::vector<std::vector<Trace>> tracesPerFile) {
    std::vector<Channel> channels;
    for (std::size_t f = 0; f < tracesPerFile.size(); ++f) {
        const std::size_t firstOfFile = channels.size();
        for (Trace& trace : tracesPerFile[f]) {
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
            home->segments.push_back(std::move(trace));
        }
    }
    return channels;
}

std::array<Channel, 3> chooseComponents(std::vector<Channel> all, const Selection& selection) {
    const std::string firstInput = firstFile(all);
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
            std::vector<const Channel*> matches;
            const std::size_t position = positionOf(entry);
            for (const Channel& channel : kept) {
                const bool hit = position > 0 ? channel.filePosition == position
                                              : (entry.find('.') == std::string::npos
                                                     ? wildcardMatch(entry, channel.first().channel)
                                                     : channelMatches(channel, entry));
                if (hit) matches.push_back(&channel);
            }
            if (matches.empty()) {
                throw ConversionError(firstInput, "--components entry '" + entry + "' for " +
                                                          std::string(componentNames[k]) + " matches no channel" +
                                                          (position > 0 ? " (there is no FILE " + entry + ")" : ""));
            }
            if (matches.size() > 1) {
                throw ConversionError(matches[0]->first().file,
                                      "--components entry '" + entry + "' for " + std::string(componentNames[k]) +
                                          " matches several channels: " + describe(*matches[0]) + " and " +
                                          describe(*matches[1]) + "; name one channel, or pick with --channels");
            }
            for (std::size_t j = 0; j < k; ++j) {
                if (chosen[j].first().file == matches[0]->first().file && chosen[j].id() == matches[0]->id()) {
                    throw ConversionError(matches[0]->first().file,
                                          "--components maps " + describe(*matches[0]) + " to both " +
                                              std::string(componentNames[j]) + " and " + std::string(componentNames[k]));
                }
            }
            chosen[k] = *matches[0];
        }
        return chosen;
    }

    std::array<Channel*, 3> found{};
    for (Channel& channel : kept) {
        const Trace& t = channel.first();
        std::size_t k = 0;
        switch (t.orientation) {
            case Orientation::NorthSouth: k = 0; break;
            case Orientation::EastWest: k = 1; break;
            case Orientation::Vertical: k = 2; break;
            case Orientation::Unknown:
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
    for (std::size_t k = 0; k < 3; ++k) {
        if (found[k] == nullptr) {
            std::string have;
            for (const Channel& channel : kept) have += (have.empty() ? "" : ", ") + channel.id();
            throw ConversionError(firstFile(kept), "no " + std::string(componentNames[k]) +
                                                       " component among the channels (" + have +
                                                       "); give all three, or map the inputs with --components");
        }
    }
    for (std::size_t k = 0; k < 3; ++k) chosen[k] = std::move(*found[k]);
    return chosen;
}

}  // namespace aratio::convert
