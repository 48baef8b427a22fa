#include "run/ConsoleDialogue.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/StatementLines.h"
#include "textio/runtime/ConnectionTable.h"
#include "textio/statements/FixedFormat.h"
#include "textio/statements/FixedFormatReader.h"
#include "textio/statements/FixedFormatWriter.h"
#include "textio/statements/FreeFormWriter.h"

namespace aratio {

namespace {

Connection& console() { return *findConnection(stdoutConnection); }
Connection& keyboard() { return *findConnection(stdinConnection); }

void writeEmptyRecord(int line) { FreeFormWriter(console(), line).finish(); }

void writeTextRecord(int line, std::string_view text) {
    FreeFormWriter record(console(), line);
    record.writeText(text);
    record.finish();
}

void writeCountAndInterval(int line, std::string_view label, std::int32_t count, double interval) {
    FreeFormWriter record(console(), line);
    record.writeText(label);
    record.writeInteger(count);
    record.writeReal(interval);
    record.finish();
}

struct FileDialogue {
    const char* promptFormat;
    int promptLine;
    int answerLine;
};

const FileDialogue fileDialogues[2] = {
    {"(1X,/'Enter input file No.1 of waveform data')", line::promptFile1, line::answerFile1},
    {"(1X,/'Enter input file No.2 of waveform data')", line::promptFile2, line::answerFile2},
};

// The name as the answer read would have left it: its first 90 characters,
// padded with blanks.
void takeGivenName(std::string_view given, Text90& name) {
    const std::size_t length = std::min(given.size(), name.size());
    std::memcpy(name.data(), given.data(), length);
    std::fill(name.begin() + static_cast<std::ptrdiff_t>(length), name.end(), ' ');
}

void askForFileName(const FileDialogue& dialogue, const CommandLine& commandLine, std::size_t index, Text90& name) {
    // The statements keep a reference to their format for their whole life.
    const FixedFormat promptFormat = parseFormat(dialogue.promptFormat);
    FixedFormatWriter prompt(console(), promptFormat, dialogue.promptLine);
    prompt.finish();
    if (commandLine.action == CommandLineAction::UseNames) {
        takeGivenName(commandLine.names[index], name);
        return;
    }

    const FixedFormat answerFormat = parseFormat("(A90)");
    FixedFormatReader answer(keyboard(), answerFormat, dialogue.answerLine);
    answer.readText(name.data(), nameLength);
    answer.finish();
}

}  // namespace

void writeOpeningRecords() {
    writeEmptyRecord(line::openingBlank);
    writeTextRecord(line::banner, " Fourier Amplitude Ratio (file No.2/file No.1)");
}

FileNames askForFileNames(const CommandLine& commandLine) {
    FileNames names{};
    askForFileName(fileDialogues[0], commandLine, 0, names.infile1);
    askForFileName(fileDialogues[1], commandLine, 1, names.infile2);
    return names;
}

void writeCountsAndIntervals(const LoadedRows& file1, const LoadedRows& file2) {
    writeEmptyRecord(line::countsBlank);
    writeCountAndInterval(line::countsFile1, "NT1 and DT1=", file1.count, file1.interval);
    writeCountAndInterval(line::countsFile2, "NT2 and DT2=", file2.count, file2.interval);
    writeTextRecord(line::countsWarning, " if NT1.ne.NT2 or DT1.ne.DT2, then stop!!");
}

void writeOverLengthMessage() { writeTextRecord(line::overLength, " NT>2**15 !!!!!"); }

void writeTransformLength(const TransformLength& length) {
    writeEmptyRecord(line::lengthBlank);
    FreeFormWriter record(console(), line::transformLength);
    record.writeText(" IF1,NF=");
    record.writeInteger(length.if1);
    record.writeInteger(length.nf);
    record.finish();
}

void writeFrequencyAxis(const FrequencyAxis& axis) {
    writeEmptyRecord(line::axisBlank);
    {
        FreeFormWriter record(console(), line::frequencyAxis);
        record.writeText(" DUR,DOM,NOM,EOM=");
        record.writeReal(axis.dur);
        record.writeReal(axis.dom);
        record.writeInteger(axis.nom);
        record.writeReal(axis.eom);
        record.finish();
    }
    FreeFormWriter record(console(), line::highestFrequency);
    record.writeText(" Highest Frequency (hz)=");
    record.writeReal(highestFrequency(axis.eom));
    record.finish();
}

void announceTableFile() {
    writeEmptyRecord(line::tableNoticeBlank);
    writeTextRecord(line::tableNotice, "Fourier Amplitude Ratios are stored in \"ARatio.csv\"");
}

}  // namespace aratio
