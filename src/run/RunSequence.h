#pragma once
// The fixed sequence of one run: dialogue, loading of both waveform files,
// the two consistency checks, transform length, transforms, ratios, report
// and table.  It never returns: every end goes through stopRun or an error
// report.

#include "run/RunData.h"

namespace aratio {

[[noreturn]] void runSequence(RunData& d);

}  // namespace aratio
