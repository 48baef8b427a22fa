// One input of a conversion, read where it is needed instead of whole: a
// regular file by positioned reads through the system-call layer, so that a
// window costs the window's bytes and not the recording's; anything else (a
// pipe, a device) read whole when it is opened, since it cannot be read
// twice.
//
// Between reads a regular file's handle may be let go (release), so that a
// conversion of thousands of files holds only a few open; the next read opens
// the file again and refuses it if it is no longer the file that was read
// (another file under the name, or a different size or modification time).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/SystemCalls.h"

namespace aratio::convert {

class InputFile {
public:
    // Opens `name` read-only.  Throws ConversionError naming the file: it
    // cannot be opened or read, or it is a directory.
    static std::shared_ptr<const InputFile> open(SystemCalls& system, const std::string& name);
    // An input whose bytes are already in memory (tests, fuzz targets).
    static std::shared_ptr<const InputFile> inMemory(std::string name, std::vector<unsigned char> bytes);

    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The name as given, for messages.
    const std::string& name() const { return name_; }
    std::int64_t size() const;

    // Reads into `into` the bytes from `offset` on; fewer than asked only
    // where the file ends (none at or past its end).  Throws ConversionError
    // naming the file when the system refuses the read.
    std::size_t readAt(std::int64_t offset, std::span<unsigned char> into) const;
    // The bytes [offset, offset + count), fewer where the file ends.
    std::vector<unsigned char> bytesAt(std::int64_t offset, std::size_t count) const;

    // Lets the handle go until the next read.
    void release() const;

private:
    InputFile(SystemCalls* system, std::string name);
    void reopen() const;
    // A stream: reads on until `wanted` bytes are kept or it ends.
    void fillTo(std::size_t wanted) const;

    SystemCalls* system_;  // null for bytes in memory
    std::string name_;
    mutable std::int64_t size_ = 0;
    mutable std::vector<unsigned char> memory_;  // the input as far as read, where it is not read in place
    bool inMemory_ = false;
    bool stream_ = false;
    mutable bool ended_ = false;
    mutable int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    struct timespec modified_ {};
};

}  // namespace aratio::convert
