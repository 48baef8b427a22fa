#pragma once
// An in-memory platform for the fuzz targets.
//
// The fuzz input is the content of every file the run opens and, when asked,
// of standard input.  Writes are discarded, except that the text written to
// standard error (the error report) is kept for the targets to examine.  A
// file is a regular file of the input's length, the standard handles are
// pipes (or, for standard input, optionally a console that hands over at most
// the rest of the typed line per read).  Reads may be cut into short pieces,
// as a pipe delivers them, so that the refill paths of the streams are taken
// in the middle of records and values, and the end of the data may come as
// a failed read (EIO) instead.  exit throws RunEnded, so that every
// end of a run comes back to the target in-process.
//
// Every target starts each input with startRun() and ends it with endRun().

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "textio/ConnectionTable.h"
#include "textio/Platform.h"
#include "textio/Termination.h"

namespace aratio::fuzz {

// Thrown by FuzzSystem::exit: the run has ended with this exit status.
struct RunEnded {
    int status;
};

// A violated property: names it and aborts, so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition, ...)                                                \
    do {                                                                          \
        if (!(condition)) {                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, \
                         #condition);                                             \
            std::fprintf(stderr, __VA_ARGS__);                                    \
            std::fputc('\n', stderr);                                             \
            std::abort();                                                         \
        }                                                                         \
    } while (0)

class FuzzSystem final : public platform::System {
public:
    // How the input reaches the reader.
    enum class Delivery {
        Whole,        // as much as the reader asks for (a file)
        ShortReads,   // pieces of at most shortRead bytes (a pipe under load)
        ConsoleLines  // standard input only: at most the rest of the line (a console)
    };

    // Forgets every handle and every byte written; the input becomes `data`.
    void reset(const std::uint8_t* data, std::size_t size, bool inputIsStdin, Delivery delivery,
               std::size_t shortRead = 1, bool failAtEnd = false) {
        data_ = data;
        size_ = size;
        inputIsStdin_ = inputIsStdin;
        delivery_ = delivery;
        shortRead_ = std::max<std::size_t>(shortRead, 1);
        failAtEnd_ = failAtEnd;
        stdinPos_ = 0;
        handles_.clear();
        nextFd_ = 3;
        opens_ = 0;
        lastPath_.clear();
        stderrText_.clear();
        stdoutBytes_ = 0;
    }

    const std::string& stderrText() const { return stderrText_; }
    std::size_t stdoutBytes() const { return stdoutBytes_; }
    int openHandles() const { return static_cast<int>(handles_.size()); }
    int opens() const { return opens_; }
    const std::string& lastPath() const { return lastPath_; }
    // Bytes of standard input handed over so far.
    std::size_t stdinConsumed() const { return stdinPos_; }

    int open(const char* path, int, mode_t) override {
        ++opens_;
        lastPath_ = path;
        if (*path == '\0') {
            errno = ENOENT;
            return -1;
        }
        const int fd = nextFd_++;
        handles_[fd] = 0;
        return fd;
    }

    ssize_t read(int fd, void* buffer, size_t count) override {
        std::size_t* pos;
        if (fd == 0) {
            if (!inputIsStdin_) return 0;
            pos = &stdinPos_;
        } else {
            auto h = handles_.find(fd);
            if (h == handles_.end()) {
                errno = EBADF;
                return -1;
            }
            pos = &h->second;
        }
        const std::size_t start = std::min(*pos, size_);
        std::size_t n = std::min(count, size_ - start);
        if (delivery_ == Delivery::ShortReads) n = std::min(n, shortRead_);
        if (delivery_ == Delivery::ConsoleLines && fd == 0) {
            const void* lf = n > 0 ? std::memchr(data_ + start, '\n', n) : nullptr;
            if (lf != nullptr) n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - (data_ + start)) + 1;
        }
        if (n == 0 && count > 0 && failAtEnd_) {
            errno = EIO;  // a device that fails where the data ends
            return -1;
        }
        if (n > 0) std::memcpy(buffer, data_ + start, n);
        *pos = start + n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(int fd, const void* buffer, size_t count) override {
        if (fd == 2) {
            // Enough for any report; a runaway writer must not eat the memory.
            const std::size_t room = stderrLimit - std::min(stderrLimit, stderrText_.size());
            stderrText_.append(static_cast<const char*>(buffer), std::min(count, room));
        } else if (fd == 1) {
            stdoutBytes_ += count;
        } else if (handles_.find(fd) == handles_.end()) {
            errno = EBADF;
            return -1;
        }
        return static_cast<ssize_t>(count);
    }

    int ftruncate(int fd, off_t) override {
        if (handles_.find(fd) == handles_.end()) {
            errno = EINVAL;
            return -1;
        }
        return 0;
    }

    int close(int fd) override {
        if (handles_.erase(fd) == 0) {
            errno = EBADF;
            return -1;
        }
        return 0;
    }


    int fstat(int fd, struct stat* info) override {
        std::memset(info, 0, sizeof *info);
        if (fd >= 0 && fd <= 2) {
            info->st_mode = fd == 0 && stdinIsConsole() ? S_IFCHR : S_IFIFO;
            return 0;
        }
        if (handles_.find(fd) == handles_.end()) {
            errno = EBADF;
            return -1;
        }
        info->st_mode = S_IFREG | 0644;
        info->st_size = static_cast<off_t>(size_);
        return 0;
    }

    // Every path names the one regular file of the input.
    int stat(const char*, struct stat* info) override {
        std::memset(info, 0, sizeof *info);
        info->st_mode = S_IFREG | 0644;
        info->st_size = static_cast<off_t>(size_);
        return 0;
    }

    void ignoreBrokenPipe() override {}

    [[noreturn]] void exit(int status) override { throw RunEnded{status}; }

private:
    static constexpr std::size_t stderrLimit = 1 << 16;

    bool stdinIsConsole() const { return inputIsStdin_ && delivery_ == Delivery::ConsoleLines; }

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool inputIsStdin_ = false;
    Delivery delivery_ = Delivery::Whole;
    std::size_t shortRead_ = 1;
    bool failAtEnd_ = false;
    std::size_t stdinPos_ = 0;
    std::map<int, std::size_t> handles_;  // open file handle -> offset
    int nextFd_ = 3;
    int opens_ = 0;
    std::string lastPath_;
    std::string stderrText_;
    std::size_t stdoutBytes_ = 0;
};

// A fresh run on `data`: the fuzz system installed, no connection left from
// the last input, the report marker clear, and the standard streams connected
// afresh.
inline FuzzSystem& startRun(const std::uint8_t* data, std::size_t size, bool inputIsStdin,
                            FuzzSystem::Delivery delivery, std::size_t shortRead = 1, bool failAtEnd = false) {
    static FuzzSystem system;
    platform::installSystem(&system);
    resetConnectionTable();
    resetTermination();
    system.reset(data, size, inputIsStdin, delivery, shortRead, failAtEnd);
    connectStandardStreams();
    return system;
}

// Drops what the run left behind, so that nothing of one input reaches the
// next and the leak checker sees no connection held across inputs.
inline void endRun() {
    resetConnectionTable();
    resetTermination();
}

}  // namespace aratio::fuzz
