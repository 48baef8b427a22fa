#pragma once
// What a run ends with, as data: its exit status, the figures its transcript
// reported, whether the table was written, and its error report.

#include <cstdint>

#include "textio/runtime/Termination.h"

namespace aratio {

// The figures of the transcript's records, each group set once its records
// have been written.
struct TranscriptFigures {
    bool countsWritten = false;  // "NT1 and DT1=" and "NT2 and DT2="
    std::int32_t nt1 = 0;
    double dt1 = 0.0;
    std::int32_t nt2 = 0;
    double dt2 = 0.0;

    bool lengthWritten = false;  // " IF1,NF="
    std::int32_t if1 = 0;
    std::int32_t nf = 0;

    bool axisWritten = false;  // " DUR,DOM,NOM,EOM=" and " Highest Frequency (hz)="
    double dur = 0.0;
    double dom = 0.0;
    std::int32_t nom = 0;
    double eom = 0.0;
    double highestFrequency = 0.0;
};

struct RunOutcome {
    int status = 0;  // the exit status the command-line tool ends with
    TranscriptFigures transcript;
    // True only when the whole table was written and closed: a run that
    // ends with status 0 after the axis always has it.
    bool tableWritten = false;
    // Views into the run that wrote it; valid while that run lives and
    // until it runs again.
    ErrorReport error;
};

}  // namespace aratio
