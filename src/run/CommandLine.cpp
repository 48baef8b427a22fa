#include "run/CommandLine.h"

#include <cerrno>
#include <cstdlib>

#include "textio/runtime/Platform.h"
#include "textio/runtime/Termination.h"

#ifndef ARATIO_VERSION
#error "ARATIO_VERSION must be defined by the build (the project's version)"
#endif

namespace aratio {

using platform::sys;

namespace {

// What an answer read can hold.
constexpr std::size_t longestName = 90;

constexpr std::string_view usage = "Usage: aratio [--help | --version] [--] [FILE1 FILE2]\n";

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
    "Exit status: 0 when the run ends on its own (the table written, or the\n"
    "pair refused after the warning line), 2 when a file cannot be opened,\n"
    "read or written, or the command line is wrong.  See aratio(1).\n";

CommandLine refusal(std::string message, bool withUsage) {
    CommandLine result;
    result.action = CommandLineAction::Refuse;
    result.message = std::move(message);
    result.withUsage = withUsage;
    return result;
}

// Partial and interrupted writes are continued; a refused write is dropped,
// as the tool does with every write the system refuses.
void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = sys().write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

[[noreturn]] void endProcess(int status) {
    sys().exit(status);
    std::abort();  // a replaced exit must not return
}

}  // namespace

CommandLine parseCommandLine(std::span<const char* const> arguments) {
    std::array<std::string_view, 2> names{};
    std::size_t nameCount = 0;
    bool optionsEnded = false;
    for (const char* argument : arguments) {
        const std::string_view text = argument;
        if (!optionsEnded && text.starts_with('-')) {
            if (text == "--") {
                optionsEnded = true;
                continue;
            }
            if (text == "--help" || text == "-h") return CommandLine{CommandLineAction::ShowHelp, {}, {}, false};
            if (text == "--version") return CommandLine{CommandLineAction::ShowVersion, {}, {}, false};
            return refusal("aratio: unknown option '" + std::string(text) + "'", true);
        }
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

std::string versionLine() { return std::string("aratio ") + ARATIO_VERSION + "\n"; }

CommandLine applyCommandLine(int argc, const char* const* argv) {
    const std::span<const char* const> arguments(argv + 1, argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
    const CommandLine commandLine = parseCommandLine(arguments);
    switch (commandLine.action) {
        case CommandLineAction::AskForNames:
        case CommandLineAction::UseNames:
            break;
        case CommandLineAction::ShowHelp:
            writeAll(1, helpText());
            endProcess(exitStopped);
        case CommandLineAction::ShowVersion:
            writeAll(1, versionLine());
            endProcess(exitStopped);
        case CommandLineAction::Refuse:
            // One write, so the message and the usage line stay together.
            std::string text = commandLine.message + "\n";
            if (commandLine.withUsage) text += usageLine();
            writeAll(2, text);
            endProcess(exitReported);
    }
    return commandLine;
}

}  // namespace aratio
