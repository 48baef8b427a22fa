/*
 * Checks the tree that parseFormat builds from a parenthesised format text: item kinds, repeat
 * counts, widths, digits and the nested lists of groups. Three tests parse complete formats and
 * look at the items by position; the other two cover blanks, case, doubled apostrophes and
 * rejected texts. The size of a list is asserted before its items are indexed, so a wrong size
 * ends the test instead of reading past the list.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "textio/statements/FixedFormat.h"

namespace aratio {
namespace {

using Kind = FormatItemKind;

TEST(FixedFormatTest, ParsesTheTableFormat) {
    const FixedFormat format = parseFormat("(f8.4,6(',',e12.4))");
    ASSERT_EQ(format.items.size(), 2u);
    const FormatItem& f = format.items[0];
    EXPECT_EQ(f.kind, Kind::Fixed);
    EXPECT_EQ(f.repeat, 1);
    EXPECT_EQ(f.width, 8);
    EXPECT_EQ(f.digits, 4);
    // The 6 belongs to the group, whose two items are held once in its own list and not expanded
    // six times.
    const FormatItem& group = format.items[1];
    EXPECT_EQ(group.kind, Kind::Group);
    EXPECT_EQ(group.repeat, 6);
    ASSERT_EQ(group.items.size(), 2u);
    EXPECT_EQ(group.items[0].kind, Kind::Literal);
    EXPECT_EQ(group.items[0].text, ",");
    EXPECT_EQ(group.items[1].kind, Kind::Exponent);
    EXPECT_EQ(group.items[1].width, 12);
    EXPECT_EQ(group.items[1].digits, 4);
    // Without an e part the exponent width is 0; E12.4e3 gives 3 in a later test.
    EXPECT_EQ(group.items[1].exponentWidth, 0);
}

TEST(FixedFormatTest, ParsesThePromptFormatsWithASlashAsSeparator) {
    for (const char* number : {"1", "2"}) {
        const std::string text = std::string("Enter input file No.") + number + " of waveform data";
        // No comma stands around the slash: it separates 1X from the literal and is also an item
        // itself, hence three items.
        const FixedFormat format = parseFormat("(1X,/'" + text + "')");
        ASSERT_EQ(format.items.size(), 3u);
        EXPECT_EQ(format.items[0].kind, Kind::Skip);
        EXPECT_EQ(format.items[0].repeat, 1);
        EXPECT_EQ(format.items[1].kind, Kind::Slash);
        EXPECT_EQ(format.items[2].kind, Kind::Literal);
        // Case and blanks inside a literal are kept.
        EXPECT_EQ(format.items[2].text, text);
    }
}

TEST(FixedFormatTest, ParsesTheAnswerFormat) {
    const FixedFormat format = parseFormat("(A90)");
    ASSERT_EQ(format.items.size(), 1u);
    EXPECT_EQ(format.items[0].kind, Kind::Text);
    EXPECT_EQ(format.items[0].width, 90);
}

TEST(FixedFormatTest, IgnoresCaseAndBlanksOutsideLiteralsAndReducesDoubledApostrophes) {
    // Blanks may even split a count or a width, as in "2 x" and "F 8 . 4", while the one before
    // the closing apostrophe stays in the text. A bare a has width 0.
    const FixedFormat format = parseFormat(" ( 2 x , F 8 . 4 , 'it''s ' , E12.4e3 , a ) ");
    ASSERT_EQ(format.items.size(), 5u);
    EXPECT_EQ(format.items[0].kind, Kind::Skip);
    EXPECT_EQ(format.items[0].repeat, 2);
    EXPECT_EQ(format.items[1].kind, Kind::Fixed);
    EXPECT_EQ(format.items[1].width, 8);
    EXPECT_EQ(format.items[1].digits, 4);
    EXPECT_EQ(format.items[2].text, "it's ");
    EXPECT_EQ(format.items[3].kind, Kind::Exponent);
    EXPECT_EQ(format.items[3].exponentWidth, 3);
    EXPECT_EQ(format.items[4].kind, Kind::Text);
    EXPECT_EQ(format.items[4].width, 0);
}

TEST(FixedFormatTest, RejectsMalformedFormats) {
    // Among the faults are missing parentheses, F without digits, an unknown letter, an open
    // literal, a zero count and two fields without a separator. The last text nests eight groups,
    // one too many.
    for (const char* bad : {"", "f8.4", "(f8.4", "(f8)", "(q3)", "('open)", "(f8.4)x", "(0x)", "(f8.4 e12.4)",
                            "(1(1(1(1(1(1(1(1(x)))))))))"}) {
        EXPECT_THROW(parseFormat(bad), std::invalid_argument) << bad;
    }
    // Seven nested groups (eight lists) are still accepted.
    EXPECT_NO_THROW(parseFormat("(1(1(1(1(1(1(1(x))))))))"));
}

}  // namespace
}  // namespace aratio
