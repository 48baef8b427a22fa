#pragma once
// The table of open connections, addressed by connection number:
//   0 standard error, 5 standard input, 6 standard output,
//   10 the table file, 11 and 12 the waveform files.

#include <string>
#include <string_view>

#include "textio/runtime/Connection.h"

namespace aratio {

inline constexpr int stderrConnection = 0;
inline constexpr int stdinConnection = 5;
inline constexpr int stdoutConnection = 6;

// Start-up, before anything else of the run.  Lets the ends of a run close
// and name the connections of this table, and creates connections 0, 5 and
// 6: a standard handle that is a character device gets a direct stream,
// anything else a buffered one.  Before that it makes an allocation failure
// anywhere end the run with the memory report, puts the null device on a
// standard output or error handle that was closed (so that no file opened
// later takes its number), and makes a write to a closed pipe a refused write
// instead of a killed process.
void connectStandardStreams();

// Turns a typed name into a path: trailing blanks (code 32 only) removed,
// everything else kept byte for byte.
std::string pathFromName(std::string_view name);

// What the run will do with a file.  Only a named pipe needs to know: opened
// read-write, the tool would be a writer of the pipe it reads, and the end of
// the data would never come.
enum class FileUse { Unspecified, Input };

// Opens a file with the status "unknown": read-write, falling back to
// read-only and then write-only when permission is refused; a missing file is
// created empty and an existing one is never emptied here.  A named pipe
// opened for input is opened read-only instead, and is read to its end.  A
// failure ends the run with the error report for `line`.  A read error on the
// new connection ends the run too (Connection::nextByte).
Connection& openFile(int number, std::string_view name, int line, FileUse use = FileUse::Unspecified);

// Closes and removes a connection; a number without a connection is ignored.
void closeFile(int number);

// Closes every connection still in the table.
void closeAll();

// The connection with this number, or nullptr.
Connection* findConnection(int number);

// Drops every connection without writing anything out (for in-process tests
// and fuzz targets that start a fresh run).
void resetConnectionTable();

}  // namespace aratio
