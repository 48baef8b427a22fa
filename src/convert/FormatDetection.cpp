/*
 * Recognises a recording's format from its leading bytes, maps format values to and from the names
 * users type, and passes an input on to the reader for its format. detectFormat tries the private
 * tests in a fixed order and returns the first match, so the order decides whenever content would
 * satisfy two tests. readFormat does no detection of its own: the caller supplies the format,
 * whether detected or named. Nothing here keeps state between calls.
 */
#include "convert/FormatDetection.h"

#include <libmseed.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "convert/readers/KnetReader.h"
#include "convert/readers/MseedReader.h"
#include "convert/readers/PeerReader.h"
#include "convert/readers/SacReader.h"
#include "convert/readers/SafReader.h"

namespace aratio::convert {

namespace {

bool startsWith(std::span<const unsigned char> bytes, std::string_view prefix) {
    // The length test comes first because this form of std::equal takes no end for the second
    // range and would run past short input. The prefix is compared as unsigned char since plain
    // char may be signed.
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                                                        [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

bool looksLikeSac(std::span<const unsigned char> bytes) {
    // A SAC header is made of 4-byte words, 70 floats and then integers, so the seventh integer
    // starts at byte 4 * 76 = 304.
    constexpr std::size_t versionOffset = 4 * (70 + 6);
    if (bytes.size() < 632) return false;
    const unsigned char* word = bytes.data() + versionOffset;
    const auto at = [word](std::size_t i) { return std::uint32_t{word[i]}; };
    // Assembling the word from single bytes in both orders makes the result independent of the
    // host: 06 00 00 00 gives little == 6, and 00 00 00 06 gives big == 6.
    const std::uint32_t little = at(0) | (at(1) << 8) | (at(2) << 16) | (at(3) << 24);
    const std::uint32_t big = at(3) | (at(2) << 8) | (at(1) << 16) | (at(0) << 24);
    return little == 6 || little == 7 || big == 6 || big == 7;
}

bool looksLikeMseed(std::span<const unsigned char> bytes) {
    if (bytes.size() < 48) return false;
    // The cap also keeps the length within int for the cast below, however large the input is.
    const std::size_t length = std::min<std::size_t>(bytes.size(), MAXRECLEN);
    // ms_detect only reads; its parameter is const.
    return ms_detect(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(length)) >= 0;
}

std::string upper(std::string_view text) {
    std::string result(text);
    // Only ASCII letters are folded, by hand, so the locale cannot change which names match.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return result;
}

// PEER's fourth line names NPTS and DT, in either of its two layouts.
bool looksLikePeer(std::span<const unsigned char> bytes) {
    // A line counts only once its newline is seen, so a fourth line that runs past this limit, or
    // that ends the input without a newline, is not recognised. A zero byte before that point
    // marks the input as binary.
    const std::size_t limit = std::min<std::size_t>(bytes.size(), 4096);
    std::size_t lineStart = 0;
    int line = 0;
    for (std::size_t i = 0; i < limit; ++i) {
        if (bytes[i] == 0) return false;
        if (bytes[i] != '\n') continue;
        ++line;
        if (line == 4) {
            const std::string fourth = upper(std::string_view(reinterpret_cast<const char*>(bytes.data()) + lineStart, i - lineStart));
            return fourth.find("NPTS") != std::string::npos && fourth.find("DT") != std::string::npos;
        }
        lineStart = i + 1;
    }
    return false;
}

}  // namespace

std::string_view formatName(Format format) {
    switch (format) {
        case Format::Mseed: return "mseed";
        case Format::Sac: return "sac";
        case Format::Knet: return "knet";
        case Format::Saf: return "saf";
        case Format::Peer: return "peer";
    }
    // Reached only by a value that is none of the enumerators; the switch has no default, so
    // compilers can warn when a new format is not handled.
    return "?";
}

std::optional<Format> formatNamed(std::string_view name) {
    const std::string key = upper(name);
    if (key == "MSEED" || key == "MINISEED") return Format::Mseed;
    if (key == "SAC") return Format::Sac;
    if (key == "KNET" || key == "KIKNET" || key == "K-NET" || key == "KIK-NET") return Format::Knet;
    if (key == "SAF" || key == "SESAME") return Format::Saf;
    if (key == "PEER") return Format::Peer;
    return std::nullopt;
}

std::string_view formatNames() { return "mseed, sac, knet, saf, peer"; }

std::optional<Format> detectFormat(std::span<const unsigned char> bytes) {
    // The two exact prefixes go first; the SAC test looks at a single word besides the size, so it
    // follows the more specific miniSEED test.
    if (startsWith(bytes, "SESAME ASCII data format")) return Format::Saf;
    if (startsWith(bytes, "Origin Time")) return Format::Knet;
    if (looksLikeMseed(bytes)) return Format::Mseed;
    if (looksLikeSac(bytes)) return Format::Sac;
    if (looksLikePeer(bytes)) return Format::Peer;
    return std::nullopt;
}

std::vector<Trace> readFormat(Format format, std::string_view file, std::span<const unsigned char> bytes) {
    switch (format) {
        case Format::Mseed: return readMseed(file, bytes);
        case Format::Sac: return readSac(file, bytes);
        case Format::Knet: return readKnet(file, bytes);
        case Format::Saf: return readSaf(file, bytes);
        case Format::Peer: return readPeer(file, bytes);
    }
    return {};
}

std::vector<Trace> readFormat(Format format, const std::shared_ptr<const InputFile>& input) {
    // Every reader reads its input in place, only what a window needs.
    switch (format) {
        case Format::Mseed: return readMseed(input);
        case Format::Sac: return readSac(input);
        case Format::Knet: return readKnet(input);
        case Format::Saf: return readSaf(input);
        case Format::Peer: return readPeer(input);
    }
    return {};
}

}  // namespace aratio::convert
