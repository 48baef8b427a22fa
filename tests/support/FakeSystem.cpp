/*
 * Serves file and console calls from memory, so that tests exercise the text layer without
 * touching real files. An open turns a path into a handle with its own flags and offset; later
 * calls go from the descriptor through that handle to the data stored under the path, while the
 * standard streams are plain strings. Open, read, write and truncate ask a hook first, whose
 * result can replace the call. The fixture installs the fake before resetting the connection table
 * and termination state, and uninstalls it last.
 */
#include <gtest/gtest.h>

#include "support/FakeSystem.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "textio/ConnectionTable.h"
#include "textio/Termination.h"

namespace aratio::testing {

int FakeSystem::open(const char* path, int flags, mode_t) {
    std::string p(path);
    // Logged ahead of the hook and the error checks, so refused opens show up too.
    opens.push_back(p + "|" + std::to_string(flags & O_ACCMODE));
    if (openHook) {
        if (auto r = openHook(p, flags)) return *r;
    }
    if (p.empty()) {
        errno = ENOENT;
        return -1;
    }
    auto it = files.find(p);
    if (it == files.end()) {
        if ((flags & O_CREAT) == 0) {
            errno = ENOENT;
            return -1;
        }
        files[p] = FakeFile{};
    }
    int fd = nextFd_++;
    // Handles on one path share its data but not their offsets. Descriptor numbers are not reused,
    // so a closed one cannot reach a later file.
    handles_[fd] = Handle{p, flags, 0};
    return fd;
}

ssize_t FakeSystem::read(int fd, void* buffer, size_t count) {
    if (readHook) {
        if (auto r = readHook(fd, count)) return *r;
    }
    if (readLimit != 0) count = std::min(count, readLimit);
    if (fd == 0) {
        std::size_t n = std::min(count, stdinData.size() - stdinPos);
        if (stdinIsDevice) {
            // A terminal delivers at most the rest of the typed line.
            std::size_t lf = stdinData.find('\n', stdinPos);
            // The newline counts as delivered: for "ab\ncd" at position 0, lf is 2 and n at most
            // 3, and the next read starts at "cd".
            if (lf != std::string::npos) n = std::min(n, lf + 1 - stdinPos);
        }
        std::memcpy(buffer, stdinData.data() + stdinPos, n);
        stdinPos += n;
        return static_cast<ssize_t>(n);
    }
    auto h = handles_.find(fd);
    if (h == handles_.end()) {
        errno = EBADF;
        return -1;
    }
    if ((h->second.flags & O_ACCMODE) == O_WRONLY) {
        errno = EBADF;
        return -1;
    }
    const std::string& data = files[h->second.path].data;
    // Truncation can leave the offset past the end; unclamped, the subtraction below would wrap
    // around. The read then returns 0.
    std::size_t off = std::min(h->second.offset, data.size());
    std::size_t n = std::min(count, data.size() - off);
    std::memcpy(buffer, data.data() + off, n);
    h->second.offset = off + n;
    return static_cast<ssize_t>(n);
}

ssize_t FakeSystem::write(int fd, const void* buffer, size_t count) {
    const char* bytes = static_cast<const char*>(buffer);
    if (writeHook) {
        if (auto r = writeHook(fd, bytes, count)) {
            if (*r > 0) {
                // A partial write: let the real path take the first *r bytes.
                auto hook = std::move(writeHook);
                ssize_t done = write(fd, buffer, static_cast<size_t>(*r));
                writeHook = std::move(hook);
                return done;
            }
            return *r;
        }
    }
    // Logged before the descriptor is checked, so a write failing with EBADF is still listed.
    writes.push_back({fd, std::string(bytes, count)});
    if (fd == 1) {
        stdoutData.append(bytes, count);
        return static_cast<ssize_t>(count);
    }
    if (fd == 2) {
        stderrData.append(bytes, count);
        return static_cast<ssize_t>(count);
    }
    auto h = handles_.find(fd);
    if (h == handles_.end()) {
        errno = EBADF;
        return -1;
    }
    if ((h->second.flags & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    std::string& data = files[h->second.path].data;
    // Fills a gap with zeros: offset 5, size 2 and count 3 grow the data to 8, with bytes 2 to 4
    // zero.
    if (data.size() < h->second.offset + count) data.resize(h->second.offset + count, '\0');
    data.replace(h->second.offset, count, bytes, count);
    h->second.offset += count;
    return static_cast<ssize_t>(count);
}

int FakeSystem::ftruncate(int fd, off_t length) {
    if (ftruncateHook) {
        if (auto r = ftruncateHook(fd, length)) return *r;
    }
    auto h = handles_.find(fd);
    if (h == handles_.end()) {
        errno = EINVAL;
        return -1;
    }
    // Open handles keep their offsets.
    files[h->second.path].data.resize(static_cast<std::size_t>(length), '\0');
    return 0;
}

int FakeSystem::close(int fd) {
    // Only the handle goes; the contents stay in files for a later open.
    if (handles_.erase(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

int FakeSystem::fstat(int fd, struct stat* info) {
    std::memset(info, 0, sizeof *info);
    bool device = false;
    std::size_t size = 0;
    if (fd >= 0 && fd <= 2) {
        device = fd == 0 ? stdinIsDevice : fd == 1 ? stdoutIsDevice : stderrIsDevice;
        info->st_mode = device ? S_IFCHR : S_IFIFO;
        return 0;
    }
    auto h = handles_.find(fd);
    if (h == handles_.end()) {
        errno = EBADF;
        return -1;
    }
    const FakeFile& file = files[h->second.path];
    device = file.characterDevice;
    size = file.data.size();
    info->st_mode = device ? S_IFCHR : S_IFREG;
    info->st_size = static_cast<off_t>(device ? 0 : size);
    return 0;
}

int FakeSystem::stat(const char* path, struct stat* info) {
    std::memset(info, 0, sizeof *info);
    auto it = files.find(path);
    if (it == files.end()) {
        errno = ENOENT;
        return -1;
    }
    info->st_mode = it->second.characterDevice ? S_IFCHR : S_IFREG;
    info->st_size = static_cast<off_t>(it->second.characterDevice ? 0 : it->second.data.size());
    return 0;
}

void FakeSystemTest::SetUp() {
    platform::installSystem(&fake);
    resetConnectionTable();
    resetTermination();
}

void FakeSystemTest::TearDown() {
    resetConnectionTable();
    resetTermination();
    platform::installSystem(nullptr);
}

void FakeSystemTest::connect() { connectStandardStreams(); }

void FakeSystemTest::restart() {
    TearDown();
    // Assigning in place also drops files, hooks, logs and settings, so a test must set them
    // again.
    fake = FakeSystem{};
    SetUp();
}

int FakeSystemTest::runToEnd(const std::function<void()>& body) {
    // Only RunEnded is caught; other exceptions pass through to the caller.
    try {
        body();
    } catch (const RunEnded& end) {
        return end.status;
    }
    ADD_FAILURE() << "the run did not end";
    return -1;
}

}  // namespace aratio::testing
