/*
 * Turns the arguments into a single ConvertCommandLine, without opening a file or printing
 * anything. One pass from left to right fills the result, and a malformed option, --help or
 * --version ends it at once with a fresh answer. Rules that involve several options, such as
 * --scale with --unit, wait until the pass is over, since options may come in any order. The
 * caller looks at the action first, because a refusal or a help answer carries none of the options
 * read before it.
 */
#include "convert/ConvertCommandLine.h"

#include <charconv>
#include <cmath>

#ifndef ARATIO_VERSION
#error "ARATIO_VERSION must be defined by the build (the project's version)"
#endif

namespace aratio::convert {

namespace {

// The help text opens with this same line, so a change here has to be made there too.
constexpr std::string_view usage = "Usage: aratio-convert [options] -o OUT FILE...\n";

// Kept by hand beside the parser: an option added to or dropped from parseConvertCommandLine has
// to be changed here as well.
constexpr std::string_view help =
    "Usage: aratio-convert [options] -o OUT FILE...\n"
    "Converts a three-component recording in miniSEED, SAC, K-NET/KiK-net ASCII,\n"
    "SESAME ASCII (saf) or PEER NGA format into a waveform file that aratio\n"
    "reads: one file holding all three components, or one file per component in\n"
    "any order.  The format is recognised from the content.\n"
    "\n"
    "  -o, --output OUT        the waveform file to write; - for standard output\n"
    "      --format NAME       read every FILE as NAME: mseed, sac, knet, saf, peer\n"
    "      --channels PATTERNS keep the channels matching NET.STA.LOC.CHA patterns\n"
    "                          (? one character, * any), e.g. 'UT.STN11..BH?';\n"
    "                          a pattern without dots matches the channel code\n"
    "      --components A,B,C  the inputs for NS, EW and UD: file positions (1 for\n"
    "                          the first FILE) or channel codes (PEER: 360,90,UP)\n"
    "      --start TIME        the window's first sample: a UTC time such as\n"
    "                          2017-05-04T05:31:00, or seconds after the first\n"
    "                          common sample such as 327.68\n"
    "      --length N          the window's length in samples (at most 32768)\n"
    "      --duration SECONDS  the window's length in seconds\n"
    "      --demean            remove each component's mean over the window\n"
    "      --scale F|FNS,FEW,FUD  divide the counts by the sensors' sensitivity\n"
    "                          (counts per unit), one for all or one per component\n"
    "      --unit UNIT         the unit --scale gives, named in the file's header\n"
    "      --allow-mixed       let components of different stations, sensors,\n"
    "                          locations or networks make one recording\n"
    "      --info              print what the inputs hold; write nothing\n"
    "      --check             decode every record of the inputs and report the\n"
    "                          first damaged one; write nothing\n"
    "  -h, --help              show this help and exit\n"
    "      --version           show the version and exit\n"
    "      --                  end of the options; a FILE after it may begin with '-'\n"
    "\n"
    "Values are written as stored (K-NET/KiK-net: scaled to gal, the record's\n"
    "mean removed); nothing is filtered, tapered, resampled or corrected.\n"
    "Exit status: 0 done, 1 out of memory, 2 refused (the reason on standard\n"
    "error) or a wrong command line.  See aratio-convert(1).\n";

// Starts from an empty result, so nothing parsed so far reaches the caller. The program's name is
// put in front here; callers pass the bare reason, without a line end.
ConvertCommandLine refusal(std::string message, bool withUsage) {
    ConvertCommandLine result;
    result.action = ConvertAction::Refuse;
    result.message = "aratio-convert: " + std::move(message);
    result.withUsage = withUsage;
    return result;
}

// Empty parts are kept, so callers can tell a missing entry from a short list: "1,,3" gives three
// parts with the middle one empty, "1,2," ends in an empty part, and an empty text gives one empty
// part.
std::vector<std::string> splitList(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(',', start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// The options that take a value, long and short names.
bool takesValue(std::string_view name) {
    // Has to agree with the chain of branches in the parser. A name listed here without a branch
    // would be accepted and its value dropped; a branch whose name is missing here is never
    // reached.
    return name == "-o" || name == "--output" || name == "--format" || name == "--channels" ||
           name == "--components" || name == "--start" || name == "--length" || name == "--duration" ||
           name == "--scale" || name == "--unit";
}

}  // namespace

// Flags are matched on the whole argument first; what is left is split into name and value,
// checked against takesValue, then handled by name.
ConvertCommandLine parseConvertCommandLine(std::span<const char* const> arguments) {
    ConvertCommandLine line;
    bool optionsEnded = false;
    bool info = false;
    bool check = false;
    bool outputGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view text = arguments[i];
        // After "--" even "-" and "--info" are file names. An empty argument does not begin with
        // '-', so it counts as an input too.
        if (optionsEnded || !text.starts_with('-') || text == "-") {
            if (!optionsEnded && text == "-") return refusal("unknown option '-' (standard input is not read; -o - writes to standard output)", true);
            line.inputs.emplace_back(text);
            continue;
        }
        if (text == "--") {
            optionsEnded = true;
            continue;
        }
        // Returned at once, so "--help --bogus" shows the help while "--bogus --help" is refused.
        if (text == "--help" || text == "-h" || text == "--version") {
            ConvertCommandLine answer;
            answer.action = text == "--version" ? ConvertAction::ShowVersion : ConvertAction::ShowHelp;
            return answer;
        }
        if (text == "--demean") {
            line.window.demean = true;
            continue;
        }
        if (text == "--info") {
            info = true;
            continue;
        }
        if (text == "--check") {
            check = true;
            continue;
        }
        if (text == "--allow-mixed") {
            line.selection.allowMixed = true;
            continue;
        }
        std::string_view name = text;
        std::string_view value;
        bool hasValue = false;
        // Split at the first '=' only, so a value may hold further ones. Short options are not
        // split there: "-oout.txt" names out.txt, and "-o=x" names "=x".
        if (const std::size_t equals = text.find('='); text.starts_with("--") && equals != std::string_view::npos) {
            name = text.substr(0, equals);
            value = text.substr(equals + 1);
            hasValue = true;
        } else if (text.starts_with("-o") && text.size() > 2 && !text.starts_with("--")) {
            name = "-o";
            value = text.substr(2);
            hasValue = true;
        }
        // Checked before a value is fetched, so an unknown option never consumes the next
        // argument. A flag with a value joined on, such as "--demean=1", also ends here.
        if (!takesValue(name)) return refusal("unknown option '" + std::string(text) + "'", true);
        if (!hasValue) {
            if (i + 1 >= arguments.size()) return refusal("option " + std::string(name) + " needs a value", true);
            // The next argument is taken whatever it looks like: "--start -5" hands over "-5", and
            // "-o --info" names a file "--info". A joined but empty value ("--output=") does not
            // come here, so it cannot swallow the argument after it.
            value = arguments[++i];
        }
        if (name == "-o" || name == "--output") {
            // Only the output is refused when repeated; for the other options with a value the
            // last one given holds.
            if (outputGiven) return refusal("-o OUT is given twice", true);
            if (value.empty()) return refusal("-o needs a file name (- for standard output)", true);
            line.output = value;
            outputGiven = true;
        } else if (name == "--format") {
            line.format = formatNamed(value);
            if (!line.format) {
                return refusal("--format takes one of " + std::string(formatNames()) + ", not '" + std::string(value) + "'", true);
            }
        } else if (name == "--channels") {
            line.selection.channels = value;
        } else if (name == "--components") {
            line.selection.components = splitList(value);
            bool blank = false;
            // The count alone would let "1,,3" through, as splitList keeps its empty middle entry.
            for (const std::string& entry : line.selection.components) blank = blank || entry.empty();
            if (line.selection.components.size() != 3 || blank) {
                return refusal("--components takes three entries A,B,C for NS, EW and UD (channel codes or file positions), not '" +
                                   std::string(value) + "'",
                               true);
            }
        } else if (name == "--start") {
            // Only emptiness is checked here; the text is handed on as given, whether a time or
            // seconds.
            if (value.empty()) return refusal("--start needs a time or seconds", true);
            line.window.start = value;
        } else if (name == "--length") {
            std::int64_t length = 0;
            // The number has to use up the whole value: "100x" and "1e3" stop early and are
            // refused, as is "+100", since from_chars takes no plus sign. The upper limit of 32768
            // is not applied here.
            const auto result = std::from_chars(value.data(), value.data() + value.size(), length);
            if (result.ec != std::errc{} || result.ptr != value.data() + value.size() || length < 1) {
                return refusal("--length takes a whole number of samples, not '" + std::string(value) + "'", true);
            }
            line.window.length = length;
        } else if (name == "--duration") {
            double seconds = 0.0;
            const auto result = std::from_chars(value.data(), value.data() + value.size(), seconds);
            // from_chars also reads "inf" and "nan", hence the test for a finite number.
            if (result.ec != std::errc{} || result.ptr != value.data() + value.size() || !std::isfinite(seconds) ||
                !(seconds > 0.0)) {
                return refusal("--duration takes seconds above 0, not '" + std::string(value) + "'", true);
            }
            line.window.duration = seconds;
        } else if (name == "--scale") {
            const std::vector<std::string> factors = splitList(value);
            std::array<double, 3> scale{};
            // The count is settled first because scale has three places: with two or four factors
            // the loop never runs, so scale[k] stays in range.
            bool valid = factors.size() == 1 || factors.size() == 3;
            for (std::size_t k = 0; valid && k < factors.size(); ++k) {
                const std::string& factor = factors[k];
                const auto result = std::from_chars(factor.data(), factor.data() + factor.size(), scale[k]);
                valid = result.ec == std::errc{} && result.ptr == factor.data() + factor.size() &&
                        std::isfinite(scale[k]) && scale[k] > 0.0;
            }
            if (!valid) {
                return refusal("--scale takes a sensitivity above 0 (counts per unit) or three of them FNS,FEW,FUD, not '" +
                                   std::string(value) + "'",
                               true);
            }
            // A single factor serves all three components: "4e8" becomes 4e8 for NS, EW and UD.
            if (factors.size() == 1) scale = {scale[0], scale[0], scale[0]};
            line.scale = scale;
        } else if (name == "--unit") {
            // The unit is one word of the waveform file's blank-separated header line. Refusing an
            // empty one also lets an empty line.unit mean that --unit was not given, which the
            // pairing check after the loop relies on.
            if (value.empty() || value.find_first_of(" \t\r\n") != std::string_view::npos) {
                return refusal("--unit takes a unit without blanks such as m/s, not '" + std::string(value) + "'", true);
            }
            line.unit = value;
        }
    }
    // True when exactly one of the two was given.
    if (line.scale.has_value() != !line.unit.empty()) {
        return refusal("--scale and --unit go together: the sensitivity and the unit it gives", true);
    }
    if (line.window.length && line.window.duration) return refusal("give --length or --duration, not both", true);
    if (line.inputs.empty()) return refusal("no input FILE given", true);
    if (info && check) return refusal("give --info or --check, not both", true);
    // Leaves before the output is asked for, so neither action needs -o. The checks above still
    // apply, including the one for at least one input.
    if (info || check) {
        line.action = info ? ConvertAction::Info : ConvertAction::Check;
        return line;
    }
    // Only a conversion gets this far, its action still the default Convert.
    if (!outputGiven) return refusal("-o OUT is needed (or --info to see what the inputs hold)", true);
    return line;
}

// A view of a constant, valid for the whole run.
std::string_view convertUsageLine() { return usage; }

std::string_view convertHelpText() { return help; }

// ARATIO_VERSION has to expand to text, such as a string literal, for this to join up.
std::string convertVersionLine() { return std::string("aratio-convert ") + ARATIO_VERSION + "\n"; }

}  // namespace aratio::convert
