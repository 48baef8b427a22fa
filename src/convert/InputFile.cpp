/*
 * Serves reads at any offset from a regular file, a stream or bytes in memory, all through readAt.
 * A regular file is read with pread and reopened after release; a stream is first drawn into
 * memory_ by fillTo and then served from there like in-memory bytes. The const methods change the
 * handle, the size and the buffer without locking, so threads must not share one input unguarded.
 */
#include "convert/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "convert/Trace.h"

namespace aratio::convert {

namespace {

std::string reason(SystemCalls& system, int error) { return system.strerror(error); }

}  // namespace

InputFile::InputFile(SystemCalls* system, std::string name) : system_(system), name_(std::move(name)) {}

InputFile::~InputFile() {
    // The system layer is held by plain pointer, so it must outlive each input opened through it.
    if (fd_ >= 0 && system_ != nullptr) system_->close(fd_);
}

std::shared_ptr<const InputFile> InputFile::inMemory(std::string name, std::vector<unsigned char> bytes) {
    // The constructor is private, which std::make_shared could not call; hence the plain new.
    std::shared_ptr<InputFile> input(new InputFile(nullptr, std::move(name)));
    input->memory_ = std::move(bytes);
    input->inMemory_ = true;
    input->size_ = static_cast<std::int64_t>(input->memory_.size());
    return input;
}

std::shared_ptr<const InputFile> InputFile::open(SystemCalls& system, const std::string& name) {
    std::shared_ptr<InputFile> input(new InputFile(&system, name));
    int fd = -1;
    do {
        // O_NOCTTY keeps a terminal named as input from becoming the controlling terminal.
        fd = system.open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved at once, because building the message may itself change errno.
        const int error = errno;
        throw ConversionError::inputOutput(name, "cannot open: " + reason(system, error), error);
    }
    input->fd_ = fd;  // closed with the input, whatever is refused below
    struct stat info {};
    if (system.fstat(fd, &info) != 0) {
        const int error = errno;
        throw ConversionError::inputOutput(name, "cannot read: " + reason(system, error), error);
    }
    if (S_ISDIR(info.st_mode)) throw ConversionError(name, "is a directory");
    if (S_ISREG(info.st_mode)) {
        input->size_ = static_cast<std::int64_t>(info.st_size);
        // Together with the size, these identify the file; reopen compares them before it accepts
        // a new handle.
        input->device_ = info.st_dev;
        input->inode_ = info.st_ino;
        input->modified_ = info.st_mtim;
        // Opened again at the first read: a command line of thousands of
        // inputs must not hold thousands of handles.
        input->release();
        return input;
    }
    // A pipe or a device gives its bytes once: what is read of it is kept.
    input->inMemory_ = true;
    // Both flags are needed: stream_ makes readAt fill the buffer first, inMemory_ makes it copy
    // from there.
    input->stream_ = true;
    return input;
}

void InputFile::fillTo(std::size_t wanted) const {
    while (!ended_ && memory_.size() < wanted) {
        const std::size_t kept = memory_.size();
        // Room grows by 64 KiB until 128 KiB are kept and by half after that (200000 bytes kept
        // gives room for 100000 more), so copying stays proportional to the length of a long
        // stream.
        memory_.resize(kept + std::max<std::size_t>(65536, kept / 2));
        ssize_t n = 0;
        do {
            n = system_->read(fd_, memory_.data() + kept, memory_.size() - kept);
        } while (n < 0 && errno == EINTR);
        const int error = errno;
        // Cut back to what arrived, even before throwing, so that the zeros added by resize are
        // never taken for input.
        memory_.resize(kept + static_cast<std::size_t>(n > 0 ? n : 0));
        if (n < 0) throw ConversionError::inputOutput(name_, "cannot read: " + reason(*system_, error), error);
        // A read of zero bytes is the end of the stream. With ended_ set no later call touches the
        // handle, and -1 keeps the destructor from closing it again.
        if (n == 0) {
            ended_ = true;
            system_->close(fd_);
            fd_ = -1;
        }
    }
    size_ = static_cast<std::int64_t>(memory_.size());
}

std::int64_t InputFile::size() const {
    // The largest size_t is a target never reached, so this reads to the end; on a pipe it waits
    // until the writers have closed it.
    if (stream_ && !ended_) fillTo(static_cast<std::size_t>(-1));
    return size_;
}

void InputFile::release() const {
    // A stream cannot be opened again: it keeps its handle until it ends.
    if (stream_) return;
    if (fd_ >= 0 && system_ != nullptr) system_->close(fd_);
    fd_ = -1;
}

void InputFile::reopen() const {
    int fd = -1;
    do {
        fd = system_->open(name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        throw ConversionError::inputOutput(name_, "cannot open again: " + reason(*system_, error), error);
    }
    struct stat info {};
    // The name may lead to another file by now. Mixing its bytes with those already read would
    // give a corrupt result, so any difference is refused.
    const bool same = system_->fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == device_ &&
                      info.st_ino == inode_ && static_cast<std::int64_t>(info.st_size) == size_ &&
                      info.st_mtim.tv_sec == modified_.tv_sec && info.st_mtim.tv_nsec == modified_.tv_nsec;
    if (!same) {
        system_->close(fd);
        throw ConversionError::inputOutput(name_, "changed while it was being converted", 0);
    }
    // Stored only after the check, so a refused handle, closed above, never reaches readAt.
    fd_ = fd;
}

std::size_t InputFile::readAt(std::int64_t offset, std::span<unsigned char> into) const {
    // This must precede the range test, since fillTo is what raises size_ for a stream: offset 10
    // with room for 20 bytes asks for 30.
    if (stream_ && offset >= 0) fillTo(static_cast<std::size_t>(offset) + into.size());
    if (offset < 0 || offset >= size_ || into.empty()) return 0;
    // With size 100 and offset 90, a request for 20 bytes is cut to 10.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(size_ - offset, static_cast<std::int64_t>(into.size())));
    if (inMemory_) {
        std::memcpy(into.data(), memory_.data() + offset, wanted);
        return wanted;
    }
    if (fd_ < 0) reopen();
    std::size_t filled = 0;
    while (filled < wanted) {
        // pread may deliver less than asked, so the loop continues from what is filled.
        const ssize_t n = system_->pread(fd_, into.data() + filled, wanted - filled,
                                         static_cast<off_t>(offset + static_cast<std::int64_t>(filled)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            throw ConversionError::inputOutput(name_, "cannot read: " + reason(*system_, error), error);
        }
        // The range was cut to the size recorded at opening, so an early end means the file has
        // shrunk since.
        if (n == 0) throw ConversionError::inputOutput(name_, "became shorter while it was being converted", 0);
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

std::vector<unsigned char> InputFile::bytesAt(std::int64_t offset, std::size_t count) const {
    std::vector<unsigned char> bytes(count);
    bytes.resize(readAt(offset, bytes));
    return bytes;
}

}  // namespace aratio::convert
