#include "run/Run.h"

#include <new>

#include "run/RunSequence.h"
#include "run/RunStorage.h"

namespace aratio {

Run::Run(SystemCalls& system, StandardHandles handles, int directory)
    : system_(system), handles_(handles), ends_(system, handles.error), connections_(system, ends_, directory) {
    ends_.attach(connections_);
}

RunOutcome Run::execute(const CommandLine& commandLine) { return execute(commandLine, {}); }

RunOutcome Run::execute(const CommandLine& commandLine,
                        const std::function<void(const RunData&, const RunOutcome&)>& written) {
    // A run made again starts afresh, as a new process would.
    connections_.clear();
    ends_.reset();
    RunOutcome outcome;
    try {
        try {
            connections_.connectStandardStreams(handles_);
            RunStorage storage;
            try {
                runSequence({connections_, ends_, storage.data(), system_, handles_.error}, commandLine, outcome);
            } catch (const RunEnd&) {
                // Every run ends here, the storage still held.
                if (written && outcome.tableWritten) written(storage.data(), outcome);
                throw;
            }
        } catch (const std::bad_alloc&) {
            // Every allocation of the run is covered here rather than at each
            // one; the connections, owned by the table, still hold their
            // buffered records for the report's close to write out.
            ends_.reportMemoryFailure();
        }
    } catch (const RunEnd& end) {
        outcome.status = end.status;
    }
    // A report that failed half-way may have left connections open.
    connections_.clear();
    outcome.error = ends_.report();
    return outcome;
}

int Run::endWithMemoryReport() noexcept {
    try {
        ends_.reportMemoryFailure();
    } catch (const RunEnd& end) {
        return end.status;
    } catch (...) {
    }
    return exitReportFailed;
}

}  // namespace aratio
