/*
 * Ends a run by throwing RunEnd once the open connections are closed. A report first sets the
 * marker, copies its data into this object's fixed buffers and writes its text straight to the
 * error handle. Because closing comes after that, output still buffered for other streams is
 * written later than the report.
 */
#include "textio/runtime/Termination.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/FixedText.h"

namespace aratio {

namespace {

constexpr const char* sourceName = "aratio";
constexpr const char* runtimeLabel = "aratio";

// Copies as much of `text` as fits into `into` (of `size` bytes) and returns
// the copy.
std::string_view keep(std::string_view text, char* into, std::size_t size) {
    const std::size_t length = std::min(text.size(), size);
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (length > 0) std::memcpy(into, text.data(), length);
    return {into, length};
}

}  // namespace

void Termination::closeOpenConnections() {
    if (connections_ != nullptr) connections_->closeAll();
}

void Termination::beginReport() {
    // The marker stays set until reset, so a second report ends here with status 4 and leaves the
    // first one's data untouched.
    if (reportMarker_) throw RunEnd{exitReportFailed};
    reportMarker_ = true;
}

void Termination::writeReportLine(int length) {
    if (length < 0) return;
    std::size_t size = static_cast<std::size_t>(length);
    // snprintf returns the length the full text would have had. For 3000, size becomes 2047 and
    // the last character kept, at index 2046, turns into the LF. Two such lines take 4094 bytes
    // and fit in bytes_.
    if (size >= reportLineSize) {
        size = reportLineSize - 1;
        line_[size - 1] = '\n';
    }
    system_.write(errorHandle_, line_, size);
    const std::string_view written = keep({line_, size}, bytes_ + bytesSize_, sizeof bytes_ - bytesSize_);
    bytesSize_ += written.size();
    report_.bytes = {bytes_, bytesSize_};
}

void Termination::stop() {
    closeOpenConnections();
    throw RunEnd{exitStopped};
}

void Termination::reportError(int line, int connectionNumber, std::string_view message) {
    beginReport();
    std::string_view name;
    // This view points into the connection, so it is copied and printed before
    // closeOpenConnections destroys its owner.
    if (connections_ != nullptr) name = withoutTrailingBlanks(connections_->nameOf(connectionNumber));
    report_.kind = ReportKind::Error;
    report_.line = line;
    report_.connection = connectionNumber;
    report_.file = keep(name, file_, sizeof file_);
    report_.message = keep(message, message_, sizeof message_);
    writeReportLine(std::snprintf(line_, reportLineSize, "At line %d of file %s (connection %d, file '%.*s')\n",
                                  line, sourceName, connectionNumber, static_cast<int>(name.size()), name.data()));
    writeReportLine(std::snprintf(line_, reportLineSize, "%s runtime error: %.*s\n", runtimeLabel,
                                  static_cast<int>(message.size()), message.data()));
    closeOpenConnections();
    throw RunEnd{exitReported};
}

void Termination::reportSystemError(int line, int connectionNumber, int error) {
    reportError(line, connectionNumber, system_.strerror(error));
}

void Termination::reportMemoryFailure() {
    beginReport();
    report_.kind = ReportKind::MemoryFailure;
    report_.message = keep("Memory allocation failed", message_, sizeof message_);
    // One format call holds both lines, so they go out in a single write.
    writeReportLine(std::snprintf(line_, reportLineSize, "Operating system error: %s\n%s\n",
                                  system_.strerror(ENOMEM), "Memory allocation failed"));
    closeOpenConnections();
    throw RunEnd{exitMemoryFailure};
}

// Attached connections stay attached. Views taken from the earlier report must no longer be used,
// as the next one overwrites their buffers.
void Termination::reset() {
    reportMarker_ = false;
    report_ = ErrorReport{};
    bytesSize_ = 0;
}

}  // namespace aratio
