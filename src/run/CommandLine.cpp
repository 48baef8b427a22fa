/*
 * Turns the program's arguments into a CommandLine value and then acts on it. Parsing does no
 * output: it returns either an action with its names or a refusal carrying its message.
 * answerCommandLine then writes the help, version or refusal text and returns an exit code, or
 * returns an empty optional when the run should go on. The texts are compile-time constants, so
 * the views handed out for them stay valid for the whole program.
 */
#include "run/CommandLine.h"

#include "textio/runtime/Termination.h"

#ifndef ARATIO_VERSION
#error "ARATIO_VERSION must be defined by the build (the project's version)"
#endif

namespace aratio {

namespace {

// What an answer read can hold.
constexpr std::size_t longestName = 90;

constexpr std::string_view usage = "Usage: aratio [--help | --version] [--] [FILE1 FILE2]\n";

// The limit of 90 is written out here and in the refusal message as well as in longestName, so a
// change must touch all three.
constexpr std::string_view help =
    "Usage: aratio [--help | --version] [--] [FILE1 FILE2]\n"
    "Fourier amplitude ratio of two three-component waveform records: the\n"
    "spectrum of FILE2 divided by that of FILE1, component by component, from\n"
    "0 Hz up to the Nyquist frequency, written to ARatio.csv in the current\n"
    "directory.  Without FILE1 and FILE2 the two names are asked for on\n"
    "standard input, one per line.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "      --         end of the options; a name after it may begin with '-'\n"
    "\n"
    "A file name holds at most 90 characters; trailing blanks are dropped.\n"
    "\n"
    "Exit status:\n"
    "  0  the run ended on its own: the table written, or the pair refused\n"
    "     after the warning line (counts or intervals differ, record too long)\n"
    "  1  memory could not be obtained\n"
    "  2  a file could not be opened, read or written (a report on standard\n"
    "     error), or the command line is wrong\n"
    "  4  a failure happened while a report was being written\n"
    "See aratio(1).\n";

CommandLine refusal(std::string message, bool withUsage) {
    CommandLine result;
    result.action = CommandLineAction::Refuse;
    result.message = std::move(message);
    result.withUsage = withUsage;
    return result;
}

}  // namespace

// The span must leave out the program's own name, which would otherwise count as a file name, and
// must hold no null pointers, since each element is measured as a C string.
CommandLine parseCommandLine(std::span<const char* const> arguments) {
    std::array<std::string_view, 2> names{};
    std::size_t nameCount = 0;
    bool optionsEnded = false;
    for (const char* argument : arguments) {
        const std::string_view text = argument;
        // A lone "-" also lands here and is refused as unknown unless "--" came before it. An
        // empty argument does not start with '-', so it counts as a name.
        if (!optionsEnded && text.starts_with('-')) {
            if (text == "--") {
                optionsEnded = true;
                continue;
            }
            // Returning at once means the first decisive option wins: "--help --bad" shows the
            // help, while "--bad --help" is refused.
            if (text == "--help" || text == "-h") return CommandLine{CommandLineAction::ShowHelp, {}, {}, false};
            if (text == "--version") return CommandLine{CommandLineAction::ShowVersion, {}, {}, false};
            return refusal("aratio: unknown option '" + std::string(text) + "'", true);
        }
        // Counting goes on past the two slots so that the refusal can give the real number: three
        // names leave nameCount at 3 and yield "3 were given".
        if (nameCount < names.size()) names[nameCount] = text;
        ++nameCount;
    }

    if (nameCount == 0) return CommandLine{};
    if (nameCount != 2) {
        return refusal("aratio: two file names are needed, FILE1 and FILE2; " +
                           (nameCount == 1 ? std::string("one was") : std::to_string(nameCount) + " were") +
                           " given",
                       true);
    }
    for (const std::string_view name : names) {
        // The size is in bytes, not characters of a multibyte encoding: 90 passes, 91 is refused.
        if (name.size() > longestName) {
            return refusal("aratio: file name longer than 90 characters (" + std::to_string(name.size()) +
                               "): " + std::string(name),
                           false);
        }
        if (name.find_first_of("\r\n") != std::string_view::npos)
            return refusal("aratio: a file name cannot contain a line end", false);
    }
    return CommandLine{CommandLineAction::UseNames, names, {}, false};
}

std::string_view usageLine() { return usage; }

std::string_view helpText() { return help; }

// The first literal is made a std::string because two string literals cannot be joined with +.
std::string versionLine() { return std::string("aratio ") + ARATIO_VERSION + "\n"; }

// A refused write is dropped, as the tool does with every write the system
// refuses on its standard streams.
std::optional<int> answerCommandLine(SystemCalls& system, const StandardHandles& handles,
                                     const CommandLine& commandLine) {
    switch (commandLine.action) {
        // Both cases leave the switch and reach the empty optional, which tells the caller that
        // nothing was answered here.
        case CommandLineAction::AskForNames:
        case CommandLineAction::UseNames:
            break;
        case CommandLineAction::ShowHelp:
            writeAll(system, handles.output, helpText());
            return exitStopped;
        case CommandLineAction::ShowVersion:
            writeAll(system, handles.output, versionLine());
            return exitStopped;
        case CommandLineAction::Refuse: {
            // One write, so the message and the usage line stay together.
            std::string text = commandLine.message + "\n";
            // The message got its line end above and the usage line brings its own, so the text
            // ends in exactly one either way.
            if (commandLine.withUsage) text += usageLine();
            writeAll(system, handles.error, text);
            return exitReported;
        }
    }
    return std::nullopt;
}

}  // namespace aratio
