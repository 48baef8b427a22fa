// One run of aratio-convert, from the command line to the exit status:
// 0 done, 2 refused or a wrong command line (the reason on standard error as
// "aratio-convert: FILE: what is wrong"), 1 out of memory.
#pragma once

namespace aratio::convert {

inline constexpr int convertDone = 0;
inline constexpr int convertOutOfMemory = 1;
inline constexpr int convertRefused = 2;

int runConverter(int argc, const char* const* argv);

}  // namespace aratio::convert
