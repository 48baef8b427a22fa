#include "run/ConsoleDialogue.h"

#include <string_view>

#include "run/CommandLine.h"
#include "spectral/SpectralRatio.h"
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
    {"(1X,/'Enter input file No.1 of waveform data')", 19, 20},
    {"(1X,/'Enter input file No.2 of waveform data')", 21, 22},
};

}  // namespace

void writeOpeningRecords() {
    writeEmptyRecord(17);
    writeTextRecord(18, " Fourier Amplitude Ratio (file No.2/file No.1)");
}

void promptForFileName(int fileNumber, Text90& name) {
    const FileDialogue& dialogue = fileDialogues[fileNumber - 1];
    // The statements keep a reference to their format for their whole life.
    const FixedFormat promptFormat = parseFormat(dialogue.promptFormat);
    FixedFormatWriter prompt(console(), promptFormat, dialogue.promptLine);
    prompt.finish();
    // A name given on the command line stands for the typed answer.
    if (takeFileNameArgument(fileNumber, name)) return;

    const FixedFormat answerFormat = parseFormat("(A90)");
    FixedFormatReader answer(keyboard(), answerFormat, dialogue.answerLine);
    answer.readText(name.data(), nameLength);
    answer.finish();
}

void writeCountsAndIntervals(const RunData& d) {
    writeEmptyRecord(47);
    writeCountAndInterval(48, "NT1 and DT1=", d.nt1, d.dt1);
    writeCountAndInterval(49, "NT2 and DT2=", d.nt2, d.dt2);
    writeTextRecord(50, " if NT1.ne.NT2 or DT1.ne.DT2, then stop!!");
}

void writeOverLengthMessage() { writeTextRecord(63, " NT>2**15 !!!!!"); }

void writeTransformLength(const RunData& d) {
    writeEmptyRecord(66);
    FreeFormWriter record(console(), 67);
    record.writeText(" IF1,NF=");
    record.writeInteger(d.if1);
    record.writeInteger(d.nf);
    record.finish();
}

void writeFrequencyAxis(const RunData& d) {
    writeEmptyRecord(103);
    {
        FreeFormWriter record(console(), 104);
        record.writeText(" DUR,DOM,NOM,EOM=");
        record.writeReal(d.dur);
        record.writeReal(d.dom);
        record.writeInteger(d.nom);
        record.writeReal(d.eom);
        record.finish();
    }
    FreeFormWriter record(console(), 105);
    record.writeText(" Highest Frequency (hz)=");
    record.writeReal(highestFrequency(d.eom));
    record.finish();
}

void announceTableFile() {
    writeEmptyRecord(109);
    writeTextRecord(110, "Fourier Amplitude Ratios are stored in \"ARatio.csv\"");
}

}  // namespace aratio
