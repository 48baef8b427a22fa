/*
 * Forwards the virtual calls to the operating system and builds the path-only calls and the full
 * write on top of them. Since open, stat, rename and unlink go through the virtual forms that take
 * a directory, an override of one of those also governs its short form. writeAll likewise reaches
 * the descriptor through the virtual write of the object it is given.
 */
#include "common/SystemCalls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>  // renameat
#include <unistd.h>

namespace aratio {

int SystemCalls::openat(int dirfd, const char* path, int flags, mode_t mode) {
    // The leading :: picks the system's function; without it the name would find this member and
    // call itself without end.
    return ::openat(dirfd, path, flags, mode);
}
ssize_t SystemCalls::read(int fd, void* buffer, std::size_t count) { return ::read(fd, buffer, count); }
ssize_t SystemCalls::pread(int fd, void* buffer, std::size_t count, off_t offset) {
    return ::pread(fd, buffer, count, offset);
}
ssize_t SystemCalls::write(int fd, const void* buffer, std::size_t count) { return ::write(fd, buffer, count); }
int SystemCalls::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int SystemCalls::fsync(int fd) { return ::fsync(fd); }
int SystemCalls::close(int fd) { return ::close(fd); }
int SystemCalls::fstat(int fd, struct stat* info) { return ::fstat(fd, info); }
int SystemCalls::fstatat(int dirfd, const char* path, struct stat* info) { return ::fstatat(dirfd, path, info, 0); }
int SystemCalls::renameat(int fromDirfd, const char* from, int toDirfd, const char* to) {
    return ::renameat(fromDirfd, from, toDirfd, to);
}
int SystemCalls::unlinkat(int dirfd, const char* path) { return ::unlinkat(dirfd, path, 0); }
// glibc's texts of the known error numbers are constant strings, safe to
// share between threads.
const char* SystemCalls::strerror(int error) { return ::strerror(error); }

int SystemCalls::open(const char* path, int flags, mode_t mode) { return openat(AT_FDCWD, path, flags, mode); }
int SystemCalls::stat(const char* path, struct stat* info) { return fstatat(AT_FDCWD, path, info); }
int SystemCalls::rename(const char* from, const char* to) { return renameat(AT_FDCWD, from, AT_FDCWD, to); }
int SystemCalls::unlink(const char* path) { return unlinkat(AT_FDCWD, path); }

SystemCalls& realSystemCalls() {
    // Built on the first call; the language makes that initialization happen once even when
    // several threads arrive together.
    static SystemCalls real;
    return real;
}

int writeAll(SystemCalls& system, int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = system.write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) return EIO;
        // Drops what was accepted: if 4 of 10 bytes went out, the next round offers the remaining
        // 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace aratio
