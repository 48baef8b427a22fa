#pragma once
// The storage of the run's data for the whole run.

#include "run/RunData.h"

namespace aratio {

// The run's data, every element zero, for the rest of the process (it is
// never released: the run ends the process).  A failed allocation ends the
// run with the memory report.
RunData& allocateRunData();

}  // namespace aratio
