#pragma once
// The one thin layer through which every system call of the tool and the
// converter passes.  A run or a conversion is handed the SystemCalls it is to
// use; tests and fuzz targets hand over their own to inject refused opens,
// partial or interrupted writes, full disks and read errors.  Nothing here
// is installed process-wide: two runs on two threads may use two systems.
//
// Each call returns what the POSIX call returns and leaves errno set on
// failure.  The base class makes the real calls, so a replacement overrides
// only what it wants to change.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace aratio {

class SystemCalls {
public:
    virtual ~SystemCalls() = default;

    // Relative paths are taken from the directory `dirfd` (AT_FDCWD: the
    // process's working directory), as openat(2) and fstatat(2) do.
    virtual int openat(int dirfd, const char* path, int flags, mode_t mode);
    virtual ssize_t read(int fd, void* buffer, std::size_t count);
    virtual ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset);
    virtual ssize_t write(int fd, const void* buffer, std::size_t count);
    virtual int ftruncate(int fd, off_t length);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int fstat(int fd, struct stat* info);
    // What the path names, following symbolic links.
    virtual int fstatat(int dirfd, const char* path, struct stat* info);
    virtual int renameat(int fromDirfd, const char* from, int toDirfd, const char* to);
    virtual int unlinkat(int dirfd, const char* path);
    // The system's text for an error number.
    virtual const char* strerror(int error);

    // The same from the process's working directory.
    int open(const char* path, int flags, mode_t mode);
    int stat(const char* path, struct stat* info);
    int rename(const char* from, const char* to);
    int unlink(const char* path);
};

// The operating system's calls; holds no state, so every thread may share it.
SystemCalls& realSystemCalls();

// Writes all of `bytes` to `fd`, continuing after partial and interrupted
// writes.  Returns 0, or the error number of the write that failed (EIO for
// a write that made no progress, rather than spinning on it); what was not
// written is then dropped and the caller decides what the failure means.
int writeAll(SystemCalls& system, int fd, std::string_view bytes);

}  // namespace aratio
