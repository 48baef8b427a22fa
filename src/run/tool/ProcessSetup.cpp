#include "run/tool/ProcessSetup.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace aratio {

namespace {

bool isClosed(SystemCalls& system, int fd) {
    struct stat info {};
    return system.fstat(fd, &info) != 0 && errno == EBADF;
}

Run* reportingRun = nullptr;
std::terminate_handler previousTerminateHandler = nullptr;

// An exception that arrives here has not unwound the run, so every
// connection is still open with its buffered records, and the memory
// report's close writes them out as at every other end.  Any other exception
// is a programming error and keeps the default ending.
void terminateOnException() {
    if (std::exception_ptr pending = std::current_exception()) {
        try {
            std::rethrow_exception(pending);
        } catch (const std::bad_alloc&) {
            if (reportingRun != nullptr) ::_exit(reportingRun->endWithMemoryReport());
        } catch (...) {
        }
    }
    if (previousTerminateHandler != nullptr) previousTerminateHandler();
    std::abort();
}

}  // namespace

// The open takes the lowest free handle, so opening the null device until
// 1 and 2 are taken fills exactly the closed ones.
void occupyClosedOutputHandles(SystemCalls& system) {
    const bool inputClosed = isClosed(system, 0);
    while (isClosed(system, 1) || isClosed(system, 2)) {
        const int fd = system.open("/dev/null", O_WRONLY | O_NOCTTY, 0);
        if (fd < 0) break;  // the records of a closed stream are lost either way
        if (fd > 2) {
            system.close(fd);
            break;
        }
    }
    if (inputClosed && !isClosed(system, 0)) system.close(0);
}

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void endUncaughtMemoryFailuresWith(Run& run) {
    reportingRun = &run;
    std::terminate_handler previous = std::set_terminate(terminateOnException);
    if (previous != terminateOnException) previousTerminateHandler = previous;
}

}  // namespace aratio
