// The converter's command line: values joined or following, the order in
// which options act, and what ends up in the request.

#include "convert/ConvertCommandLine.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace aratio::convert {
namespace {

// The arguments start after the program name. They go in as a pointer and a length, so no closing
// null pointer is needed as in argv.
ConvertCommandLine parse(const std::vector<const char*>& arguments) {
    return parseConvertCommandLine(std::span<const char* const>(arguments.data(), arguments.size()));
}

TEST(ConvertCommandLine, EveryOptionReachesTheRequest) {
    // Mixes the ways of giving a value: joined with =, joined to the short option as in -oout.txt,
    // and as the next argument. After -- even -b is an input.
    const auto line = parse({"--format=SAC", "-oout.txt", "--channels", "UT.STN11..BH?", "--components=BH1,BH2,3",
                             "--start", "2017-05-04T05:31:00", "--duration=327.68", "--demean", "--scale", "4e8,4.1e8,3.9e8",
                             "--unit=m/s", "--allow-mixed", "a", "--", "-b"});
    ASSERT_EQ(line.action, ConvertAction::Convert) << line.message;
    EXPECT_EQ(line.output, "out.txt");
    EXPECT_EQ(line.format, Format::Sac);
    EXPECT_EQ(line.selection.channels, "UT.STN11..BH?");
    // Entries stay text at this stage: whether 3 is a position or a code can be decided once the
    // channels are known.
    EXPECT_EQ(line.selection.components, (std::vector<std::string>{"BH1", "BH2", "3"}));
    EXPECT_EQ(line.window.start, "2017-05-04T05:31:00");
    EXPECT_EQ(line.window.duration, 327.68);
    EXPECT_FALSE(line.window.length);
    EXPECT_TRUE(line.window.demean);
    EXPECT_EQ(line.scale, (std::array<double, 3>{4e8, 4.1e8, 3.9e8}));
    EXPECT_EQ(line.unit, "m/s");
    EXPECT_TRUE(line.selection.allowMixed);
    EXPECT_FALSE(parse({"-o", "x", "a"}).selection.allowMixed);
    // A single sensitivity is spread over NS, EW and UD, so later steps need not tell one value
    // from three.
    EXPECT_EQ(parse({"--scale=2.5", "--unit", "nm/s", "-o", "x", "a"}).scale, (std::array<double, 3>{2.5, 2.5, 2.5}));
    EXPECT_EQ(line.inputs, (std::vector<std::string>{"a", "-b"}));
    EXPECT_EQ(parse({"--info", "a"}).action, ConvertAction::Info);
    // As the value of -o a dash means standard output; as an input, in the next test, it is
    // refused.
    EXPECT_EQ(parse({"-o", "-", "a"}).output, "-");
}

TEST(ConvertCommandLine, TheFirstAnsweringOrRefusingOptionDecides) {
    // Options act from left to right, and the first that answers or refuses ends the matter: -x
    // after --help is not complained about, while -x before it is.
    EXPECT_EQ(parse({"--version", "--help"}).action, ConvertAction::ShowVersion);
    EXPECT_EQ(parse({"--help", "-x"}).action, ConvertAction::ShowHelp);
    EXPECT_EQ(parse({"-x", "--help"}).action, ConvertAction::Refuse);
    EXPECT_EQ(parse({"--", "--help", "-o", "x"}).action, ConvertAction::Refuse);  // "-o" is a FILE after "--"
    struct Case {
        std::vector<const char*> arguments;
        const char* message;
    };
    // Several values would pass a looser check: N,,Z has three entries but an empty one, 0 is a
    // whole number but no length, and nan and inf parse as numbers without being usable. --scale
    // and --unit are each refused without the other.
    for (const Case& c : std::vector<Case>{
             {{"-o", "x", "-", "a"}, "aratio-convert: unknown option '-' (standard input is not read; -o - writes to standard output)"},
             {{"-o", "x", "-o", "y", "a"}, "aratio-convert: -o OUT is given twice"},
             {{"a", "--start"}, "aratio-convert: option --start needs a value"},
             {{"-o", "x", "--components", "N,E", "a"}, "aratio-convert: --components takes three entries A,B,C for NS, EW and UD (channel codes or file positions), not 'N,E'"},
             {{"-o", "x", "--components", "N,,Z", "a"}, "aratio-convert: --components takes three entries A,B,C for NS, EW and UD (channel codes or file positions), not 'N,,Z'"},
             {{"-o", "x", "--length", "0", "a"}, "aratio-convert: --length takes a whole number of samples, not '0'"},
             {{"-o", "x", "--duration", "-1", "a"}, "aratio-convert: --duration takes seconds above 0, not '-1'"},
             {{"-o", "x", "--duration", "nan", "a"}, "aratio-convert: --duration takes seconds above 0, not 'nan'"},
             {{"-o", "x", "--scale", "0", "--unit", "m/s", "a"},
              "aratio-convert: --scale takes a sensitivity above 0 (counts per unit) or three of them FNS,FEW,FUD, not '0'"},
             {{"-o", "x", "--scale", "1,2", "--unit", "m/s", "a"},
              "aratio-convert: --scale takes a sensitivity above 0 (counts per unit) or three of them FNS,FEW,FUD, not '1,2'"},
             {{"-o", "x", "--scale", "1,inf,2", "--unit", "m/s", "a"},
              "aratio-convert: --scale takes a sensitivity above 0 (counts per unit) or three of them FNS,FEW,FUD, not '1,inf,2'"},
             {{"-o", "x", "--scale", "400", "a"}, "aratio-convert: --scale and --unit go together: the sensitivity and the unit it gives"},
             {{"-o", "x", "--unit", "m/s", "a"}, "aratio-convert: --scale and --unit go together: the sensitivity and the unit it gives"},
             {{"-o", "x", "--scale", "400", "--unit", "m s", "a"}, "aratio-convert: --unit takes a unit without blanks such as m/s, not 'm s'"},
         }) {
        const auto line = parse(c.arguments);
        EXPECT_EQ(line.action, ConvertAction::Refuse);
        EXPECT_EQ(line.message, c.message);
        // Errors of the command line itself ask for the usage text to follow; an input that cannot
        // be opened does not, as the whole runs show.
        EXPECT_TRUE(line.withUsage);
    }
}

}  // namespace
}  // namespace aratio::convert
