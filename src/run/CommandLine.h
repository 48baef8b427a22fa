#pragma once
// The command line.  With no arguments the tool asks for the two file names
// on standard input, as it always has.  The two names may instead be given as
// arguments; they then stand for the two typed answers: the transcript is the
// same (prompts included, the names are not echoed), the names follow the
// same rules, and standard input is not read.
//
//   aratio                      -> AskForNames
//   aratio a.txt b.txt          -> UseNames {"a.txt", "b.txt"}
//   aratio -- -x.txt b.txt      -> UseNames {"-x.txt", "b.txt"}  ("--" ends the options)
//   aratio --                   -> AskForNames
//   aratio --help, aratio -h    -> ShowHelp     (usage text on stdout, status 0)
//   aratio --version            -> ShowVersion  ("aratio 1.0" on stdout, status 0)
//   aratio -x a b               -> Refuse "aratio: unknown option '-x'" + usage line, status 2
//   aratio a.txt                -> Refuse "aratio: two file names are needed, ..." + usage line
//   aratio <91-character name> b  -> Refuse "aratio: file name longer than 90 characters: ...", status 2
//
// Options are recognised anywhere before "--" and acted on in order: the
// first unknown option refuses the command line, the first --help or
// --version answers it, whatever follows.  A lone "-" counts as an unknown
// option (it does not mean standard input here); a file of that name is
// given after "--".
//
// An answer holds at most 90 characters and is cut there; a longer argument
// is refused instead, since a cut name can open or create another file.  A
// name holding a line end could not have been typed as one answer and is
// refused too.  Nothing is opened or written when a command line is refused.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/SystemCalls.h"
#include "textio/runtime/ConnectionTable.h"

namespace aratio {

enum class CommandLineAction { AskForNames, UseNames, ShowHelp, ShowVersion, Refuse };

struct CommandLine {
    CommandLineAction action = CommandLineAction::AskForNames;
    std::array<std::string_view, 2> names{};  // UseNames: file No.1 and No.2
    std::string message;                      // Refuse: one line, without its line end
    bool withUsage = false;                   // Refuse: the usage line follows the message
};

// `arguments` are those after the program's name; the views in the result
// point into them.
CommandLine parseCommandLine(std::span<const char* const> arguments);

// Each ends with its line feed.
std::string_view usageLine();
std::string_view helpText();
std::string versionLine();

// Acts on a command line that needs no run: writes the help or the version
// to standard output (status 0) or the refusal to standard error (status 2)
// and returns the exit status.  Returns nothing, having written nothing, when
// a run is to follow (AskForNames or UseNames).
std::optional<int> answerCommandLine(SystemCalls& system, const StandardHandles& handles,
                                     const CommandLine& commandLine);

}  // namespace aratio
