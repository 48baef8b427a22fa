#include "common/FixedText.h"

#include <gtest/gtest.h>

#include <string_view>

namespace aratio {
namespace {

using namespace std::string_view_literals;

TEST(FixedText, WithoutTrailingBlanksKeepsEverythingBeforeTheBlanks) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    // Only code 32 is a blank here; leading blanks, inner blanks and a tab
    // before the blanks stay.
    const Case cases[] = {
        {"a.txt   ", "a.txt"}, {"  a b  ", "  a b"}, {"    ", ""},          {"", ""},
        {"tab\t ", "tab\t"},   {"x", "x"},           {" \0 "sv, " \0"sv},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withoutTrailingBlanks(c.text), c.trimmed) << '"' << c.text << '"';
    }
    // A whole name of 90 characters, as the dialogue stores it.
    Text90 name;
    name.fill(' ');
    std::string_view("data/a.txt").copy(name.data(), 10);
    EXPECT_EQ(withoutTrailingBlanks(std::string_view(name.data(), name.size())), "data/a.txt");
}

}  // namespace
}  // namespace aratio
