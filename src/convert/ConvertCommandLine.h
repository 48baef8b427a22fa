// aratio-convert's command line:
//
//   aratio-convert [options] -o OUT FILE...
//
// Options are recognised anywhere before "--" and acted on in order, as
// aratio does: the first unknown or malformed option refuses the command
// line, the first --help or --version answers it, whatever follows.  An
// option's value follows it (-o OUT, --start 327.68) or is joined with '='
// (--start=327.68).  A lone "-" is a file name only as the value of -o
// (standard output); an input named "-x" is given after "--".
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/ChannelSelection.h"
#include "convert/FormatDetection.h"
#include "convert/Window.h"

namespace aratio::convert {

enum class ConvertAction { Convert, Info, Check, ShowHelp, ShowVersion, Refuse };

struct ConvertCommandLine {
    ConvertAction action = ConvertAction::Convert;
    std::string output;                 // Convert: OUT, "-" for standard output
    std::vector<std::string> inputs;    // Convert, Info, Check
    std::optional<Format> format;       // --format
    Selection selection;                // --channels, --components
    WindowRequest window;               // --start, --length, --duration, --demean
    // --scale: each component divided by its sensor's sensitivity (counts
    // per unit), NS, EW, UD; --unit: the unit that gives.  Both or neither.
    std::optional<std::array<double, 3>> scale;
    std::string unit;
    std::string message;                // Refuse: one line, without its line end
    bool withUsage = false;             // Refuse: the usage line follows the message
};

// `arguments` are those after the program's name.
ConvertCommandLine parseConvertCommandLine(std::span<const char* const> arguments);

// Each ends with its line feed.
std::string_view convertUsageLine();
std::string_view convertHelpText();
std::string convertVersionLine();

}  // namespace aratio::convert
