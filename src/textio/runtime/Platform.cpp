/*
 * Forwards each call to POSIX or the C library through virtual methods, and keeps one process-wide
 * pointer to the object in use, which sys() reads and installSystem swaps.
 */
#include "textio/runtime/Platform.h"

#include <signal.h>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace aratio::platform {

int System::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t System::read(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }
ssize_t System::write(int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); }
int System::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int System::close(int fd) { return ::close(fd); }
int System::fstat(int fd, struct stat* info) { return ::fstat(fd, info); }
int System::stat(const char* path, struct stat* info) { return ::stat(path, info); }
void System::ignoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }
const char* System::strerror(int error) { return ::strerror(error); }
// _exit skips atexit handlers and stdio flushing, so buffered output must be written out before
// this call.
void System::exit(int status) { ::_exit(status); }

namespace {
System realSystem;
System* current = &realSystem;
}  // namespace

System& sys() { return *current; }

System* installSystem(System* replacement) {
    System* previous = current;
    // Only the pointer is kept, so a replacement must stay alive until another is installed.
    current = replacement != nullptr ? replacement : &realSystem;
    return previous;
}

}  // namespace aratio::platform
