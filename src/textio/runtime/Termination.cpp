#include "textio/runtime/Termination.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "common/FixedText.h"
#include "textio/runtime/Platform.h"

namespace aratio {

using platform::sys;

namespace {

constexpr const char* sourceName = "aratio";
constexpr const char* runtimeLabel = "aratio";

// Formatting a report must not need memory: the memory report is written
// when none is left.
constexpr std::size_t reportLineSize = 2048;
char reportLine[reportLineSize];
bool reportMarker = false;
OpenConnections openConnections;

void closeOpenConnections() {
    if (openConnections.closeAll != nullptr) openConnections.closeAll();
}

[[noreturn]] void endProcess(int status) {
    sys().exit(status);
    std::abort();  // a replaced exit must not return
}

void beginReport() {
    if (reportMarker) endProcess(exitReportFailed);
    reportMarker = true;
}

// Writes the formatted line with one system write straight to standard
// error; a line cut at the buffer's end still ends with its LF.
void writeReportLine(int length) {
    if (length < 0) return;
    std::size_t size = static_cast<std::size_t>(length);
    if (size >= reportLineSize) {
        size = reportLineSize - 1;
        reportLine[size - 1] = '\n';
    }
    sys().write(2, reportLine, size);
}

}  // namespace

void registerOpenConnections(OpenConnections connections) { openConnections = connections; }

void stopRun() {
    closeOpenConnections();
    endProcess(exitStopped);
}

void reportError(int line, int connectionNumber, std::string_view message) {
    beginReport();
    std::string_view name;
    if (openConnections.nameOf != nullptr) name = withoutTrailingBlanks(openConnections.nameOf(connectionNumber));
    writeReportLine(std::snprintf(reportLine, reportLineSize, "At line %d of file %s (connection %d, file '%.*s')\n",
                                  line, sourceName, connectionNumber, static_cast<int>(name.size()), name.data()));
    writeReportLine(std::snprintf(reportLine, reportLineSize, "%s runtime error: %.*s\n", runtimeLabel,
                                  static_cast<int>(message.size()), message.data()));
    closeOpenConnections();
    endProcess(exitReported);
}

void reportSystemError(int line, int connectionNumber, int error) {
    reportError(line, connectionNumber, sys().strerror(error));
}

// The system's text is that of ENOMEM whatever errno holds: a failed
// operator new need not have set it, and the report must not vary with it.
void reportMemoryFailure() {
    beginReport();
    writeReportLine(std::snprintf(reportLine, reportLineSize, "Operating system error: %s\n%s\n",
                                  sys().strerror(ENOMEM), "Memory allocation failed"));
    closeOpenConnections();
    endProcess(exitMemoryFailure);
}

namespace {

std::terminate_handler previousTerminateHandler = nullptr;

// An exception that no handler takes arrives here without the stack having
// been unwound, so every connection is still open with its buffered records,
// and the memory report's closeAll writes them out as at every other end.
// Any other exception is a programming error and keeps the default ending.
void terminateOnException() {
    if (std::exception_ptr pending = std::current_exception()) {
        try {
            std::rethrow_exception(pending);
        } catch (const std::bad_alloc&) {
            reportMemoryFailure();
        } catch (...) {
        }
    }
    if (previousTerminateHandler != nullptr) previousTerminateHandler();
    std::abort();
}

}  // namespace

void installMemoryFailureHandler() {
    std::terminate_handler previous = std::set_terminate(terminateOnException);
    if (previous != terminateOnException) previousTerminateHandler = previous;
}

void resetTermination() { reportMarker = false; }

}  // namespace aratio
