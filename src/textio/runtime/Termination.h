#pragma once
// Every way a run ends.  None of these returns: each closes every connection
// still open (so buffered output reaches its file) and unwinds to the entry
// of the run as a RunEnd carrying the exit status, which the entry turns into
// the run's outcome.  Only a front end ends the process.
//
//   stop                 silent stop, status 0
//   reportError          two report lines on standard error, status 2:
//                          At line 28 of file aratio (connection 11, file 'data/a.txt')
//                          aratio runtime error: End of file
//   reportSystemError    reportError with the system's text for an error number
//   reportMemoryFailure  "Operating system error: Cannot allocate memory\n"
//                        "Memory allocation failed\n", status 1
//   a report started while another is being written ends at once with status 4.
//
// The report is kept as data too (line, connection, file name, message and
// the bytes written).  Everything a report needs lives in this object, made
// with the run: the memory report is written when no memory is left.

#include <cstddef>
#include <string_view>

#include "common/SystemCalls.h"

namespace aratio {

inline constexpr int exitStopped = 0;
inline constexpr int exitMemoryFailure = 1;
inline constexpr int exitReported = 2;
inline constexpr int exitReportFailed = 4;

// The end of a run on its way to the run's entry.  Deliberately not a
// std::exception: no handler of the run's code may take it for a failure of
// its own.
struct RunEnd {
    int status;
};

// What the ends of a run need from the open connections.
class OpenConnections {
public:
    virtual void closeAll() = 0;
    // The name given to the open of a connection, or empty when none is open
    // under that number.
    virtual std::string_view nameOf(int connectionNumber) const = 0;

protected:
    ~OpenConnections() = default;
};

enum class ReportKind { None, Error, MemoryFailure };

// The report of a run, as data.  The views point into the Termination that
// wrote it and live as long as it does.
struct ErrorReport {
    ReportKind kind = ReportKind::None;
    int line = 0;           // Error only
    int connection = 0;     // Error only
    std::string_view file;  // the connection's name without trailing blanks; Error only
    std::string_view message;
    std::string_view bytes;  // exactly what the report wrote to standard error
};

class Termination {
public:
    // Reports go to `errorHandle` through `system`.
    Termination(SystemCalls& system, int errorHandle) : system_(system), errorHandle_(errorHandle) {}
    Termination(const Termination&) = delete;
    Termination& operator=(const Termination&) = delete;

    // Until connections are attached, a run ends with none to close or name.
    void attach(OpenConnections& connections) { connections_ = &connections; }

    [[noreturn]] void stop();
    [[noreturn]] void reportError(int line, int connectionNumber, std::string_view message);
    [[noreturn]] void reportSystemError(int line, int connectionNumber, int error);
    // The system's text is that of ENOMEM whatever errno holds: a failed
    // allocation need not have set it, and the report must not vary with it.
    [[noreturn]] void reportMemoryFailure();

    const ErrorReport& report() const { return report_; }

    // Clears the report, so that the same object can serve a fresh run.
    void reset();

private:
    static constexpr std::size_t reportLineSize = 2048;

    void beginReport();
    // Writes the formatted line (of `length` characters) with one system
    // write straight to standard error, and keeps it; a line cut at the
    // buffer's end still ends with its LF.
    void writeReportLine(int length);
    void closeOpenConnections();

    SystemCalls& system_;
    int errorHandle_;
    OpenConnections* connections_ = nullptr;
    bool reportMarker_ = false;
    ErrorReport report_;
    char line_[reportLineSize] = {};
    char file_[reportLineSize] = {};
    char message_[reportLineSize] = {};
    char bytes_[2 * reportLineSize] = {};
    std::size_t bytesSize_ = 0;
};

}  // namespace aratio
