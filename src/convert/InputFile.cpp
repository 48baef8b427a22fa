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

InputFile::~InputFile() { release(); }

std::shared_ptr<const InputFile> InputFile::inMemory(std::string name, std::vector<unsigned char> bytes) {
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
        fd = system.open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw ConversionError(name, "cannot open: " + reason(system, errno));
    input->fd_ = fd;  // closed with the input, whatever is refused below
    struct stat info {};
    if (system.fstat(fd, &info) != 0) throw ConversionError(name, "cannot read: " + reason(system, errno));
    if (S_ISDIR(info.st_mode)) throw ConversionError(name, "is a directory");
    if (S_ISREG(info.st_mode)) {
        input->size_ = static_cast<std::int64_t>(info.st_size);
        input->device_ = info.st_dev;
        input->inode_ = info.st_ino;
        input->modified_ = info.st_mtim;
        // Opened again at the first read: a command line of thousands of
        // inputs must not hold thousands of handles.
        input->release();
        return input;
    }
    // A pipe or a device gives its bytes once: they are kept.
    std::vector<unsigned char>& bytes = input->memory_;
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) bytes.resize(bytes.size() * 2 + 65536);
        const ssize_t n = system.read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ConversionError(name, "cannot read: " + reason(system, errno));
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    input->inMemory_ = true;
    input->size_ = static_cast<std::int64_t>(filled);
    input->release();
    return input;
}

void InputFile::release() const {
    if (fd_ >= 0 && system_ != nullptr) system_->close(fd_);
    fd_ = -1;
}

void InputFile::reopen() const {
    int fd = -1;
    do {
        fd = system_->open(name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw ConversionError(name_, "cannot open again: " + reason(*system_, errno));
    struct stat info {};
    const bool same = system_->fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == device_ &&
                      info.st_ino == inode_ && static_cast<std::int64_t>(info.st_size) == size_ &&
                      info.st_mtim.tv_sec == modified_.tv_sec && info.st_mtim.tv_nsec == modified_.tv_nsec;
    if (!same) {
        system_->close(fd);
        throw ConversionError(name_, "changed while it was being converted");
    }
    fd_ = fd;
}

std::size_t InputFile::readAt(std::int64_t offset, std::span<unsigned char> into) const {
    if (offset < 0 || offset >= size_ || into.empty()) return 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(size_ - offset, static_cast<std::int64_t>(into.size())));
    if (inMemory_) {
        std::memcpy(into.data(), memory_.data() + offset, wanted);
        return wanted;
    }
    if (fd_ < 0) reopen();
    std::size_t filled = 0;
    while (filled < wanted) {
        const ssize_t n = system_->pread(fd_, into.data() + filled, wanted - filled,
                                         static_cast<off_t>(offset + static_cast<std::int64_t>(filled)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ConversionError(name_, "cannot read: " + reason(*system_, errno));
        if (n == 0) throw ConversionError(name_, "became shorter while it was being converted");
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
