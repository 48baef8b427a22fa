// One run of aratio-convert, from the command line to the exit status:
// 0 done, 2 refused or a wrong command line (the reason on standard error as
// "aratio-convert: FILE: what is wrong"), 1 out of memory.  Every system
// call of the run goes through the SystemCalls handed over.
#pragma once

#include "common/SystemCalls.h"

namespace aratio::convert {

inline constexpr int convertDone = 0;
inline constexpr int convertOutOfMemory = 1;
inline constexpr int convertRefused = 2;

int runConverter(SystemCalls& system, int argc, const char* const* argv);

}  // namespace aratio::convert
