#pragma once
// One open record stream: the standard streams and every file a run opens.
//
// Output is assembled a record at a time and handed over whole with its CR LF
// terminator.  A direct stream (a character device: console, null device)
// gets one system write per record; any other handle goes through an
// 8192-byte buffer.  Input is fetched 8192 bytes at a time from buffered
// streams and at most one field's width at a time from direct ones, so that a
// console read never consumes beyond the current answer line.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/SystemCalls.h"
#include "textio/runtime/Termination.h"

namespace aratio {

enum class AccessMode { Read, Write, ReadWrite };
enum class StreamKind { Direct, Buffered };

struct StreamSetup {
    int fd = -1;
    StreamKind kind = StreamKind::Buffered;
    bool regularFile = false;  // only regular files are cut after their new contents
    bool ownsHandle = true;    // the standard handles are never released
    // A failed read ends the run at once (files).  On standard input it is
    // noted instead, for the answer reader to report.
    bool readErrorEndsRun = false;
};

class Connection {
public:
    static constexpr std::size_t bufferSize = 8192;
    // The widest field the program reads from a direct stream (an A90 answer).
    static constexpr std::size_t directReadLimit = 90;
    static constexpr int noByte = -1;

    // The connection makes its calls through `system` and ends the run
    // through `ends`; both outlive it.
    Connection(SystemCalls& system, Termination& ends, int number, std::string name, AccessMode access,
               StreamSetup stream, bool endOfFileMark);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int number() const { return number_; }
    // The name exactly as given to the open, trailing blanks included.
    const std::string& name() const { return name_; }
    AccessMode access() const { return access_; }
    StreamKind kind() const { return stream_.kind; }
    bool endOfFileMark() const { return endOfFileMark_; }
    void setEndOfFileMark() { endOfFileMark_ = true; }

    // Ends the run with the error report of statement `line` on this
    // connection.
    [[noreturn]] void reportError(int line, std::string_view message) { ends_.reportError(line, number_, message); }
    [[noreturn]] void reportSystemError(int line, int error) { ends_.reportSystemError(line, number_, error); }
    [[noreturn]] void reportMemoryFailure() { ends_.reportMemoryFailure(); }

    // Every statement begins with the access check.  The line number is kept
    // for the reports of failures met later in the same statement.
    void beginRead(int line) {
        statementLine_ = line;
        if (access_ == AccessMode::Write) refuseRead(line);
    }
    void beginWrite(int line);

    // ---- output
    void writeChars(std::string_view bytes);
    void writeChar(char c) { writeChars(std::string_view(&c, 1)); }
    // Appends CR LF and hands the whole record to the stream.
    void endRecord();
    // End of a write statement: the first one on a connection whose position
    // is not known to be at the end of its file writes everything out and
    // cuts the file there, so old contents beyond the new records vanish.
    void endWrite();
    // Writes out the stream buffer.  Returns 0 or the error number of the
    // first write the system refused since the last call of takeWriteError.
    int flush();
    // The error number of the first refused write since the last call, or 0.
    int takeWriteError();

    // ---- input
    // The next input byte (0..255), or noByte at the end of the data or after
    // a failed read; readFailed() tells the two apart.  On a stream whose read
    // errors end the run, a failed read never comes back: it ends the run
    // with the system's text at the line of the statement being read.
    int nextByte() {
        if (inPos_ < inEnd_) return static_cast<unsigned char>(in_[inPos_++]);
        return refill();
    }
    // The input bytes already fetched and not yet taken, for a scanner that
    // looks ahead inside them; consumeInput(n) takes the first n of them.
    // When there are any, the byte just after them is a NUL that is not part
    // of the input, so a scanner may stop at it instead of testing a bound.
    std::string_view pendingInput() const { return {in_.get() + inPos_, inEnd_ - inPos_}; }
    void consumeInput(std::size_t n) { inPos_ += n; }
    bool readFailed() const { return readError_ != 0; }
    // Takes bytes up to and including the next LF.  Running out of data
    // first ends the run: with the system's text after a read error, else
    // with "End of file".
    void skipRecord();

    // Writes out buffered output (outcome ignored) and releases the handle.
    void close();

private:
    int refill();
    [[noreturn]] void refuseRead(int line);
    void handOver(const char* data, std::size_t size);
    void writeAll(const char* data, std::size_t size);
    void noteWriteError(int error);

    SystemCalls& system_;
    Termination& ends_;
    int number_;
    std::string name_;
    AccessMode access_;
    StreamSetup stream_;
    bool endOfFileMark_;
    bool closed_ = false;
    int statementLine_ = 0;

    std::string record_;          // the output record being assembled
    std::vector<char> out_;       // buffered stream: bytes not yet written
    std::int64_t position_ = 0;   // logical position: bytes handed over so far
    int writeError_ = 0;

    std::unique_ptr<char[]> in_;  // allocated at the first read, not cleared
    std::size_t inPos_ = 0;
    std::size_t inEnd_ = 0;
    bool inputEnded_ = false;
    int readError_ = 0;
};

}  // namespace aratio
