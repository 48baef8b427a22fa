// Formats are told apart by their content; names play no part.

#include "convert/FormatDetection.h"

#include <gtest/gtest.h>

#include <string>

#include "convert/support/RecordingWriters.h"

namespace aratio::convert {
namespace {

using namespace testing;

// Checks detectFormat on file images built in memory, and the mapping between formats and their
// names. The detect helper views a string's bytes as unsigned char without copying them, so the
// string must outlive the call. Images from the test writers must give their own format, other
// content must give an empty optional, and names must convert both ways.
std::optional<Format> detect(const std::string& bytes) {
    return detectFormat(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

TEST(FormatDetection, EachWritersFileIsRecognised) {
    TestChannel c;
    c.samples = testSamples(300, 1);
    // The SAF writer takes three channels; copies of one are enough, since only the format is
    // checked.
    std::array<TestChannel, 3> three = {c, c, c};
    EXPECT_EQ(detect(mseedFile(std::span(&c, 1), MseedEncoding::Steim2)), Format::Mseed);
    EXPECT_EQ(detect(mseedFile(std::span(&c, 1), MseedEncoding::Float64, 4096)), Format::Mseed);
    EXPECT_EQ(detect(sacFile(c, {ByteOrder::Little})), Format::Sac);
    EXPECT_EQ(detect(sacFile(c, {ByteOrder::Big})), Format::Sac);
    EXPECT_EQ(detect(knetFile(c, "N-S")), Format::Knet);
    EXPECT_EQ(detect(safFile(three, {'V', 'N', 'E'})), Format::Saf);
    EXPECT_EQ(detect(peerFile(c, "090", ".0100")), Format::Peer);
    EXPECT_EQ(detect(peerFile(c, "090", ".0100", true)), Format::Peer);
}

TEST(FormatDetection, OtherContentIsNoFormat) {
    // Covers a zero-length span, a plain text table, and two uniform fills. The count constructor
    // keeps the zero bytes, which a literal would end at.
    for (const std::string& bytes : {std::string(), std::string("time NS EW UD\n0 1 2 3\n"), std::string(4096, '\0'),
                                     std::string(700, 'x')}) {
        EXPECT_FALSE(detect(bytes));
    }
}

TEST(FormatDetection, NamesForForcing) {
    EXPECT_EQ(formatNamed("miniSEED"), Format::Mseed);
    EXPECT_EQ(formatNamed("KiK-net"), Format::Knet);
    EXPECT_EQ(formatNamed("SAF"), Format::Saf);
    EXPECT_FALSE(formatNamed("segy"));
    // Each name that formatName gives must be accepted by formatNamed. The list is written out by
    // hand, so a new format has to be added here to be covered.
    for (const Format f : {Format::Mseed, Format::Sac, Format::Knet, Format::Saf, Format::Peer}) {
        EXPECT_EQ(formatNamed(formatName(f)), f);
    }
}

}  // namespace
}  // namespace aratio::convert
