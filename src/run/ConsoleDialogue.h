#pragma once
// Every record of the console dialogue and report, at its step of the run.
// Standard output is connection 6, standard input connection 5; each record
// carries the fixed line number of its step.

#include "run/RunData.h"

namespace aratio {

// Empty record and banner.
void writeOpeningRecords();

// Prompt for file No.1 or No.2 and read the answer line into `name`
// (its first 90 characters, blank-padded).
void promptForFileName(int fileNumber, Text90& name);

// Empty record, "NT1 and DT1=" and "NT2 and DT2=" records and the warning
// line; written on every run that loads both files.
void writeCountsAndIntervals(const RunData& d);

// " NT>2**15 !!!!!"
void writeOverLengthMessage();

// Empty record and " IF1,NF=" record.
void writeTransformLength(const RunData& d);

// Empty record, " DUR,DOM,NOM,EOM=" and " Highest Frequency (hz)=" records.
void writeFrequencyAxis(const RunData& d);

// Empty record and the message naming the table file.
void announceTableFile();

}  // namespace aratio
