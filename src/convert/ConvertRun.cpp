/*
 * Carries out one parsed command line and turns its outcome into an exit status. Help, version and
 * refusals are answered directly; the other actions open every input, build their whole text in
 * memory and only then write it. Failures below travel as exceptions to runConverter, which maps
 * them to a message and a status.
 */
#include "convert/ConvertRun.h"

#include <new>
#include <span>
#include <string>

#include "convert/Conversion.h"
#include "convert/ConvertCommandLine.h"
#include "convert/FileAccess.h"

namespace aratio::convert {

namespace {

// Standard error gets what it takes; a refused write is dropped, as there
// is nowhere left to say so.
void writeError(SystemCalls& system, std::string_view text) { static_cast<void>(writeAll(system, 2, text)); }

// The file's name is left out when the error carries none.
int refuse(SystemCalls& system, const ConversionError& error) {
    std::string line = "aratio-convert: ";
    if (!error.file().empty()) line += error.file() + ": ";
    line += error.what();
    line += '\n';
    writeError(system, line);
    return convertRefused;
}

int run(SystemCalls& system, const ConvertCommandLine& line) {
    std::vector<ConversionInput> inputs;
    inputs.reserve(line.inputs.size());
    for (const std::string& name : line.inputs) inputs.push_back(InputFile::open(system, name));
    // Filled by position, so the order has to follow ConversionRequest's fields. anyLength is not
    // given and stays false, which keeps the limit on the window's length.
    const ConversionRequest request{line.format, line.selection, line.window, line.scale, line.unit};
    if (line.action == ConvertAction::Info) {
        // The description is complete before the write begins, so an input that cannot be read
        // leaves standard output empty.
        writeStandardOutput(system, describeRecording(inputs, request));
        return convertDone;
    }
    if (line.action == ConvertAction::Check) {
        writeStandardOutput(system, checkRecording(inputs, line.format));
        return convertDone;
    }
    // Finished before the output is touched: a failed conversion leaves an existing OUT as it was.
    const std::string text = convertRecording(inputs, request);
    if (line.output == "-") {
        writeStandardOutput(system, text);
    } else {
        // The inputs' names go along so that an OUT that is one of them can be refused.
        writeOutput(system, line.output, text, line.inputs);
    }
    return convertDone;
}

}  // namespace

int runConverter(SystemCalls& system, int argc, const char* const* argv) {
    try {
        // With argc 0 or 1 the span is empty, and the parser then refuses for want of an input.
        const std::span<const char* const> arguments(argv + 1, argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
        const ConvertCommandLine line = parseConvertCommandLine(arguments);
        switch (line.action) {
            case ConvertAction::ShowHelp:
                writeStandardOutput(system, convertHelpText());
                return convertDone;
            case ConvertAction::ShowVersion:
                writeStandardOutput(system, convertVersionLine());
                return convertDone;
            case ConvertAction::Refuse:
                // One write, so the message and the usage line stay together.
                writeError(system,
                           line.message + "\n" + (line.withUsage ? std::string(convertUsageLine()) : std::string()));
                return convertRefused;
            case ConvertAction::Convert:
            case ConvertAction::Info:
            case ConvertAction::Check:
                return run(system, line);
        }
        // Reached only if action holds none of the listed values.
        return convertRefused;
    } catch (const ConversionError& error) {
        return refuse(system, error);
    } catch (const std::bad_alloc&) {
        writeError(system, "aratio-convert: out of memory\n");
        return convertOutOfMemory;
    } catch (const std::length_error&) {
        // A string or vector asked to grow past its maximum size throws this instead of bad_alloc;
        // it is reported as the same shortage.
        writeError(system, "aratio-convert: out of memory\n");
        return convertOutOfMemory;
    }
}

}  // namespace aratio::convert
