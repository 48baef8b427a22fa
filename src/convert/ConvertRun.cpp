#include "convert/ConvertRun.h"

#include <cerrno>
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
void writeError(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = fileCalls().write(2, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

int refuse(const ConversionError& error) {
    std::string line = "aratio-convert: ";
    if (!error.file().empty()) line += error.file() + ": ";
    line += error.what();
    line += '\n';
    writeError(line);
    return convertRefused;
}

int run(const ConvertCommandLine& line) {
    std::vector<ConversionInput> inputs;
    inputs.reserve(line.inputs.size());
    for (const std::string& name : line.inputs) inputs.push_back(ConversionInput{name, readWholeFile(name)});
    const ConversionRequest request{line.format, line.selection, line.window};
    if (line.action == ConvertAction::Info) {
        writeStandardOutput(describeRecording(inputs, request));
        return convertDone;
    }
    const std::string text = convertRecording(inputs, request);
    if (line.output == "-") {
        writeStandardOutput(text);
    } else {
        replaceFile(line.output, text, line.inputs);
    }
    return convertDone;
}

}  // namespace

int runConverter(int argc, const char* const* argv) {
    try {
        const std::span<const char* const> arguments(argv + 1, argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
        const ConvertCommandLine line = parseConvertCommandLine(arguments);
        switch (line.action) {
            case ConvertAction::ShowHelp:
                writeStandardOutput(convertHelpText());
                return convertDone;
            case ConvertAction::ShowVersion:
                writeStandardOutput(convertVersionLine());
                return convertDone;
            case ConvertAction::Refuse:
                // One write, so the message and the usage line stay together.
                writeError(line.message + "\n" + (line.withUsage ? std::string(convertUsageLine()) : std::string()));
                return convertRefused;
            case ConvertAction::Convert:
            case ConvertAction::Info:
                return run(line);
        }
        return convertRefused;
    } catch (const ConversionError& error) {
        return refuse(error);
    } catch (const std::bad_alloc&) {
        writeError("aratio-convert: out of memory\n");
        return convertOutOfMemory;
    } catch (const std::length_error&) {
        writeError("aratio-convert: out of memory\n");
        return convertOutOfMemory;
    }
}

}  // namespace aratio::convert
