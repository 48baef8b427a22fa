#pragma once
// The one thin layer through which every system call of the tool passes.
// Tests and fuzz targets install their own System to inject refused opens,
// partial or interrupted writes, full disks and read errors, and to catch the
// end of a run in-process (a replaced exit that throws).

#include <sys/stat.h>
#include <sys/types.h>

namespace aratio::platform {

class System {
public:
    virtual ~System() = default;
    // Each returns what the POSIX call returns and leaves errno set on failure.
    virtual int open(const char* path, int flags, mode_t mode);
    virtual ssize_t read(int fd, void* buffer, size_t count);
    virtual ssize_t write(int fd, const void* buffer, size_t count);
    virtual int ftruncate(int fd, off_t length);
    virtual int close(int fd);
    virtual int fstat(int fd, struct stat* info);
    // What the path names, following symbolic links.
    virtual int stat(const char* path, struct stat* info);
    // Makes a write to a pipe without a reader fail with EPIPE instead of
    // ending the process.
    virtual void ignoreBrokenPipe();
    virtual const char* strerror(int error);
    // Ends the process.  A replacement may throw instead; it must not return.
    virtual void exit(int status);
};

// The system in use; the real one unless a test installed another.
System& sys();

// Installs a replacement (nullptr restores the real system).  Returns the
// previous one.
System* installSystem(System* replacement);

}  // namespace aratio::platform
