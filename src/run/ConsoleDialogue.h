#pragma once
// Every record of the console dialogue and report, at its step of the run.
// Standard output is connection 6, standard input connection 5; each record
// carries the fixed line number of its step (common/StatementLines.h).  Each
// function writes through the run's table of connections.

#include "common/FixedText.h"
#include "run/CommandLine.h"
#include "spectral/SpectralRatio.h"
#include "spectral/TransformLength.h"
#include "textio/runtime/ConnectionTable.h"
#include "waveform/WaveformReader.h"

namespace aratio {

// The two answers, each its first 90 characters, blank-padded.
struct FileNames {
    Text90 infile1;
    Text90 infile2;
};

// Empty record and banner.
void writeOpeningRecords(ConnectionTable& connections);

// The prompt for file No.1 and its answer, then the same for file No.2.  A
// name given on the command line stands for the typed answer, which is then
// not read.
FileNames askForFileNames(ConnectionTable& connections, const CommandLine& commandLine);

// Empty record, "NT1 and DT1=" and "NT2 and DT2=" records and the warning
// line; written on every run that loads both files.
void writeCountsAndIntervals(ConnectionTable& connections, const LoadedRows& file1, const LoadedRows& file2);

// " NT>2**15 !!!!!"
void writeOverLengthMessage(ConnectionTable& connections);

// Empty record and " IF1,NF=" record.
void writeTransformLength(ConnectionTable& connections, const TransformLength& length);

// Empty record, " DUR,DOM,NOM,EOM=" and " Highest Frequency (hz)=" records.
void writeFrequencyAxis(ConnectionTable& connections, const FrequencyAxis& axis);

// Empty record and the message naming the table file.
void announceTableFile(ConnectionTable& connections);

}  // namespace aratio
