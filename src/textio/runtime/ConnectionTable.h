#pragma once
// The table of one run's open connections, addressed by connection number:
//   0 standard error, 5 standard input, 6 standard output,
//   10 the table file, 11 and 12 the waveform files.
// Each run has a table of its own; tables of runs on other threads share
// nothing with it.

#include <fcntl.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/SystemCalls.h"
#include "textio/runtime/Connection.h"
#include "textio/runtime/Termination.h"

namespace aratio {

inline constexpr int stderrConnection = 0;
inline constexpr int stdinConnection = 5;
inline constexpr int stdoutConnection = 6;

// The handles a run takes as its standard input, output and error.
struct StandardHandles {
    int input = 0;
    int output = 1;
    int error = 2;
};

// Turns a typed name into a path: trailing blanks (code 32 only) removed,
// everything else kept byte for byte.
std::string pathFromName(std::string_view name);

// What the run will do with a file.  Only a named pipe needs to know: opened
// read-write, the tool would be a writer of the pipe it reads, and the end of
// the data would never come.
enum class FileUse { Unspecified, Input };

class ConnectionTable final : public OpenConnections {
public:
    // Opens files through `system`, relative names from the directory
    // `directory` (a descriptor the caller keeps open, or AT_FDCWD), and
    // ends the run through `ends`.
    ConnectionTable(SystemCalls& system, Termination& ends, int directory = AT_FDCWD)
        : system_(system), ends_(ends), directory_(directory) {}
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;
    ~ConnectionTable();

    // Creates connections 0, 5 and 6 on the given handles: a handle that is
    // a character device gets a direct stream, anything else a buffered one.
    // The handles are never closed by the run.
    void connectStandardStreams(const StandardHandles& handles);

    // Opens a file with the status "unknown": read-write, falling back to
    // read-only and then write-only when permission is refused; a missing
    // file is created empty and an existing one is never emptied here.  A
    // named pipe opened for input is opened read-only instead, and is read to
    // its end.  A failure ends the run with the error report for `line`.  A
    // read error on the new connection ends the run too
    // (Connection::nextByte).
    Connection& openFile(int number, std::string_view name, int line, FileUse use = FileUse::Unspecified);

    // Closes and removes a connection; a number without a connection is
    // ignored.
    void closeFile(int number);

    // Closes every connection still in the table.
    void closeAll() override;

    // The connection with this number, or nullptr.
    Connection* find(int number);

    std::string_view nameOf(int number) const override;

    // Drops every connection without writing anything out (for in-process
    // tests and fuzz targets that start a fresh run).
    void clear() { connections_.clear(); }

private:
    void enter(std::unique_ptr<Connection>& connection, int number);
    std::unique_ptr<Connection> makeConnection(int number, std::string name, AccessMode access, StreamSetup stream,
                                               bool endOfFileMark);
    bool namesPipe(const std::string& path);

    SystemCalls& system_;
    Termination& ends_;
    int directory_;
    std::map<int, std::unique_ptr<Connection>> connections_;
};

}  // namespace aratio
