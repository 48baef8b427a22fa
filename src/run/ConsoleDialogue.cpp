/*
 * Writes the run's transcript to standard output and obtains the two input file names. A record is
 * built by a short-lived writer on the console connection: items go in from left to right and
 * finish ends the record. Prompts come from a format string instead, and typed answers are read
 * through a fixed format from the keyboard connection. Nothing is remembered between calls; the
 * transcript's order comes from the order in which runSequence calls these functions.
 */
#include "run/ConsoleDialogue.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/StatementLines.h"
#include "textio/statements/FixedFormat.h"
#include "textio/statements/FixedFormatReader.h"
#include "textio/statements/FixedFormatWriter.h"
#include "textio/statements/FreeFormWriter.h"

namespace aratio {

namespace {

// The result of find is dereferenced unchecked, so the standard streams must be in the table
// before any function here runs; Run::execute connects them before it calls runSequence.
Connection& console(ConnectionTable& connections) { return *connections.find(stdoutConnection); }
Connection& keyboard(ConnectionTable& connections) { return *connections.find(stdinConnection); }

// Finishing a writer that was given no items is what produces the empty record.
void writeEmptyRecord(ConnectionTable& connections, int line) { FreeFormWriter(console(connections), line).finish(); }

void writeTextRecord(ConnectionTable& connections, int line, std::string_view text) {
    FreeFormWriter record(console(connections), line);
    record.writeText(text);
    record.finish();
}

// The label, count and interval share one free-form record, in that order, so the writer chooses
// the spacing and digits.
void writeCountAndInterval(ConnectionTable& connections, int line, std::string_view label, std::int32_t count,
                           double interval) {
    FreeFormWriter record(console(connections), line);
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

// Entry 0 serves file No.1 and entry 1 file No.2, the same order as CommandLine::names. The slash
// in each format ends a record, so the question stands on a line of its own after a textless one.
const FileDialogue fileDialogues[2] = {
    {"(1X,/'Enter input file No.1 of waveform data')", line::promptFile1, line::answerFile1},
    {"(1X,/'Enter input file No.2 of waveform data')", line::promptFile2, line::answerFile2},
};

// The name as the answer read would have left it: its first 90 characters,
// padded with blanks.
void takeGivenName(std::string_view given, Text90& name) {
    // The smaller size keeps the copy inside the fixed buffer. For "a.txt", 5 characters are
    // copied and the remaining 85 positions become blanks; a 90-character name leaves nothing to
    // pad.
    const std::size_t length = std::min(given.size(), name.size());
    std::memcpy(name.data(), given.data(), length);
    std::fill(name.begin() + static_cast<std::ptrdiff_t>(length), name.end(), ' ');
}

void askForFileName(ConnectionTable& connections, const FileDialogue& dialogue, const CommandLine& commandLine,
                    std::size_t index, Text90& name) {
    // The statements keep a reference to their format for their whole life.
    const FixedFormat promptFormat = parseFormat(dialogue.promptFormat);
    FixedFormatWriter prompt(console(connections), promptFormat, dialogue.promptLine);
    prompt.finish();
    // This test comes after the prompt is finished, so the transcript is the same whether the name
    // is given or typed. Returning here leaves standard input unread.
    if (commandLine.action == CommandLineAction::UseNames) {
        takeGivenName(commandLine.names[index], name);
        return;
    }

    const FixedFormat answerFormat = parseFormat("(A90)");
    FixedFormatReader answer(keyboard(connections), answerFormat, dialogue.answerLine);
    answer.readText(name.data(), nameLength);
    answer.finish();
}

}  // namespace

void writeOpeningRecords(ConnectionTable& connections) {
    writeEmptyRecord(connections, line::openingBlank);
    writeTextRecord(connections, line::banner, " Fourier Amplitude Ratio (file No.2/file No.1)");
}

FileNames askForFileNames(ConnectionTable& connections, const CommandLine& commandLine) {
    FileNames names{};
    askForFileName(connections, fileDialogues[0], commandLine, 0, names.infile1);
    askForFileName(connections, fileDialogues[1], commandLine, 1, names.infile2);
    return names;
}

void writeCountsAndIntervals(ConnectionTable& connections, const LoadedRows& file1, const LoadedRows& file2) {
    writeEmptyRecord(connections, line::countsBlank);
    writeCountAndInterval(connections, line::countsFile1, "NT1 and DT1=", file1.count, file1.interval);
    writeCountAndInterval(connections, line::countsFile2, "NT2 and DT2=", file2.count, file2.interval);
    writeTextRecord(connections, line::countsWarning, " if NT1.ne.NT2 or DT1.ne.DT2, then stop!!");
}

void writeOverLengthMessage(ConnectionTable& connections) {
    writeTextRecord(connections, line::overLength, " NT>2**15 !!!!!");
}

void writeTransformLength(ConnectionTable& connections, const TransformLength& length) {
    writeEmptyRecord(connections, line::lengthBlank);
    FreeFormWriter record(console(connections), line::transformLength);
    record.writeText(" IF1,NF=");
    record.writeInteger(length.if1);
    record.writeInteger(length.nf);
    record.finish();
}

void writeFrequencyAxis(ConnectionTable& connections, const FrequencyAxis& axis) {
    writeEmptyRecord(connections, line::axisBlank);
    {
        // The block ends this writer's life before the next one opens on the same connection.
        FreeFormWriter record(console(connections), line::frequencyAxis);
        record.writeText(" DUR,DOM,NOM,EOM=");
        record.writeReal(axis.dur);
        record.writeReal(axis.dom);
        record.writeInteger(axis.nom);
        record.writeReal(axis.eom);
        record.finish();
    }
    FreeFormWriter record(console(connections), line::highestFrequency);
    record.writeText(" Highest Frequency (hz)=");
    // Derived from eom by the same function that runSequence uses for its figures, so the
    // transcript and the outcome agree.
    record.writeReal(highestFrequency(axis.eom));
    record.finish();
}

void announceTableFile(ConnectionTable& connections) {
    writeEmptyRecord(connections, line::tableNoticeBlank);
    writeTextRecord(connections, line::tableNotice, "Fourier Amplitude Ratios are stored in \"ARatio.csv\"");
}

}  // namespace aratio
