#include "textio/runtime/Connection.h"

#include <cerrno>
#include <new>
#include <utility>

namespace aratio {

Connection::Connection(SystemCalls& system, Termination& ends, int number, std::string name, AccessMode access,
                       StreamSetup stream, bool endOfFileMark)
    : system_(system),
      ends_(ends),
      number_(number), name_(std::move(name)), access_(access), stream_(stream), endOfFileMark_(endOfFileMark) {
    record_.reserve(128);
    if (stream_.kind == StreamKind::Buffered) out_.reserve(bufferSize);
}

Connection::~Connection() {
    // Dropped without a close (a test or fuzz run starting afresh): release
    // the handle but write nothing out.
    if (!closed_ && stream_.ownsHandle && stream_.fd >= 0) system_.close(stream_.fd);
}

void Connection::refuseRead(int line) { reportError(line, "Cannot read from file opened for WRITE"); }

void Connection::beginWrite(int line) {
    statementLine_ = line;
    if (access_ == AccessMode::Read) reportError(line, "Cannot write to file opened for READ");
}

void Connection::writeChars(std::string_view bytes) {
    try {
        record_.append(bytes);
    } catch (const std::bad_alloc&) {
        reportSystemError(statementLine_, ENOMEM);
    }
}

void Connection::endRecord() {
    writeChars("\r\n");
    handOver(record_.data(), record_.size());
    record_.clear();
}

void Connection::handOver(const char* data, std::size_t size) {
    position_ += static_cast<std::int64_t>(size);
    if (stream_.kind == StreamKind::Direct) {
        writeAll(data, size);
        return;
    }
    if (out_.size() + size > bufferSize) {
        writeAll(out_.data(), out_.size());
        out_.clear();
    }
    if (size > bufferSize) {
        writeAll(data, size);  // a record larger than the whole buffer goes straight through
    } else {
        out_.insert(out_.end(), data, data + size);
    }
}

void Connection::writeAll(const char* data, std::size_t size) {
    // The refused bytes are dropped; the error waits for the statement
    // that asks about it.
    if (const int error = aratio::writeAll(system_, stream_.fd, std::string_view(data, size)); error != 0) {
        noteWriteError(error);
    }
}

void Connection::noteWriteError(int error) {
    if (writeError_ == 0) writeError_ = error;
}

int Connection::flush() {
    if (!out_.empty()) {
        writeAll(out_.data(), out_.size());
        out_.clear();
    }
    return writeError_;
}

int Connection::takeWriteError() {
    return std::exchange(writeError_, 0);
}

void Connection::endWrite() {
    if (endOfFileMark_) return;
    flush();
    if (stream_.regularFile && system_.ftruncate(stream_.fd, static_cast<off_t>(position_)) != 0) {
        reportSystemError(statementLine_, errno);
    }
    endOfFileMark_ = true;
}

int Connection::refill() {
    const std::size_t want = stream_.kind == StreamKind::Direct ? directReadLimit : bufferSize;
    if (!in_) {
        // Left uninitialised: only the pages that reads fill are ever
        // touched.  One byte more for the NUL after the fetched bytes.
        in_.reset(new (std::nothrow) char[want + 1]);
        if (!in_) ends_.reportMemoryFailure();
    }
    // The end of the data and a failed read both stay: the reader that met
    // them decides what they mean, and asking the system again would lose a
    // failure or wait for more typing on a console.
    if (inputEnded_) return noByte;
    for (;;) {
        ssize_t got = system_.read(stream_.fd, in_.get(), want);
        if (got > 0) {
            inPos_ = 1;
            inEnd_ = static_cast<std::size_t>(got);
            in_[inEnd_] = '\0';
            return static_cast<unsigned char>(in_[0]);
        }
        if (got < 0 && errno == EINTR) continue;
        // Taking a failing disk's error for the end of the data would load a
        // shortened record and report success.
        if (got < 0 && stream_.readErrorEndsRun) reportSystemError(statementLine_, errno);
        inPos_ = inEnd_ = 0;
        inputEnded_ = true;
        readError_ = got < 0 ? errno : 0;
        return noByte;
    }
}

void Connection::skipRecord() {
    for (;;) {
        int c = nextByte();
        if (c == '\n') return;
        if (c == noByte) {
            if (readFailed()) reportSystemError(statementLine_, readError_);
            reportError(statementLine_, "End of file");
        }
    }
}

void Connection::close() {
    if (closed_) return;
    flush();  // a close reports nothing, whatever the write-out met
    closed_ = true;
    if (stream_.ownsHandle && stream_.fd >= 0) system_.close(stream_.fd);
}

}  // namespace aratio
