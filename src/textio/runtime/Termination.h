#pragma once
// Every way a run ends.  None of these returns: each closes every connection
// still open (so buffered output reaches its file) and ends the process
// through the platform layer with its exit status.  The connections are known
// here only through what the table of connections registers at start-up, since
// the table and the connections report their own failures through here.
//
//   stopRun              silent stop, status 0
//   reportError          two report lines on standard error, status 2:
//                          At line 28 of file aratio (connection 11, file 'data/a.txt')
//                          aratio runtime error: End of file
//   reportSystemError    reportError with the system's text for an error number
//   reportMemoryFailure  "Operating system error: Cannot allocate memory\n"
//                        "Memory allocation failed\n", status 1
//   a report started while another is being written ends at once with status 4.

#include <string_view>

namespace aratio {

inline constexpr int exitStopped = 0;
inline constexpr int exitMemoryFailure = 1;
inline constexpr int exitReported = 2;
inline constexpr int exitReportFailed = 4;

// What the ends of a run need from the open connections.
struct OpenConnections {
    void (*closeAll)() = nullptr;
    // The name given to the open of a connection, or empty when none is open
    // under that number.
    std::string_view (*nameOf)(int connectionNumber) = nullptr;
};

// Called at start-up by the table of connections; until then a run ends with
// no connection to close or name.
void registerOpenConnections(OpenConnections connections);

[[noreturn]] void stopRun();
[[noreturn]] void reportError(int line, int connectionNumber, std::string_view message);
[[noreturn]] void reportSystemError(int line, int connectionNumber, int error);
[[noreturn]] void reportMemoryFailure();

// From here on a std::bad_alloc that nothing catches ends the run with the
// memory report instead of aborting: every allocation of the run is covered
// without a handler at each one.  Called at start-up.
void installMemoryFailureHandler();

// Clears the report marker, so that an in-process caller (a test, a fuzz
// target) whose replaced exit threw can start a fresh run.
void resetTermination();

}  // namespace aratio
