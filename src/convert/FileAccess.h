// The converter's output: replacing OUT through a file of its own, writing
// into a device or a named pipe, writing standard output.  Every system call goes through the SystemCalls the caller
// hands over, so tests can make any of them fail.  Inputs are read through
// InputFile.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/SystemCalls.h"

namespace aratio::convert {

// Writes text to OUT through a new file of its own in OUT's directory
// (created exclusively, never an existing one) that is renamed over OUT only
// when it is complete; on any failure the new file is removed and OUT is left
// as it was.  Refuses an OUT that is one of the inputs.  Throws
// ConversionError naming OUT and the reason.
void replaceFile(SystemCalls& system, const std::string& out, std::string_view text,
                 const std::vector<std::string>& inputs);

// Writes text to what -o OUT names: a regular file or a new name through
// replaceFile; a character device or a named pipe (/dev/null, /dev/stdout on
// a terminal or a pipe, a FIFO) by writing into it, since renaming over it
// would put a regular file in its place.  A symbolic link is never renamed
// over: one that leads to the file standard output writes there (-o
// /dev/stdout with standard output redirected to a file), any other is
// refused, as are directories, block devices and sockets.  Throws
// ConversionError naming OUT.
void writeOutput(SystemCalls& system, const std::string& out, std::string_view text,
                 const std::vector<std::string>& inputs);

// Writes all of text to standard output; throws ConversionError on failure.
void writeStandardOutput(SystemCalls& system, std::string_view text);

}  // namespace aratio::convert
