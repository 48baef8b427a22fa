#pragma once
// An in-memory stand-in for the system calls, shared by the tests and the
// fuzz targets: files live in a map (one flat namespace, whatever directory a
// name is opened from) and the standard handles are strings.  Settings and hooks let a caller refuse opens, break
// writes into pieces, interrupt them, fail reads, deliver reads in short
// pieces or line by line as a console does, and end the data with a failed
// read instead of an end of file.
//
// Header-only and free of any test framework, so that the fuzz targets can
// use it as it is.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/SystemCalls.h"
#include "textio/runtime/ConnectionTable.h"
#include "textio/runtime/Termination.h"

namespace aratio::testing {

struct FakeFile {
    std::string data;
};

class FakeSystem final : public SystemCalls {
public:
    // Standard handles.  A device on standard input delivers at most the rest
    // of the typed line per read, as a console does.
    std::string stdinData;
    std::size_t stdinPos = 0;  // bytes of standard input handed over so far
    std::string stdoutData;
    std::string stderrData;
    bool stdinIsDevice = false;
    bool stdoutIsDevice = false;

    std::map<std::string, FakeFile> files;
    // When not 0, no read delivers more than this many bytes (a pipe under
    // load), so that refills come in the middle of records and values.
    std::size_t readLimit = 0;
    // When set, a read that finds no more data fails with EIO instead of
    // returning 0: a device that fails where the data end.
    bool failReadsAtEnd = false;
    // At most this many bytes are kept of each standard handle's output, and
    // at most this many calls in the write log; the rest is accepted and
    // dropped, so that a runaway writer under a fuzzer cannot eat the memory.
    std::size_t outputLimit = std::numeric_limits<std::size_t>::max();

    // Every write, for tests that count writes or check their order.
    struct WriteCall {
        int fd;
        std::string bytes;
    };
    std::vector<WriteCall> writes;
    std::vector<std::string> opens;  // "path|access mode"

    // Hooks: return a value to override the call, or nullopt to proceed.
    // A hook that fails a call sets errno itself.
    std::function<std::optional<int>(const std::string& path, int flags)> openHook;
    std::function<std::optional<ssize_t>(int fd, const char* data, size_t count)> writeHook;
    std::function<std::optional<ssize_t>(int fd, size_t count)> readHook;
    std::function<std::optional<int>(int fd, off_t length)> ftruncateHook;

    int openHandles() const { return static_cast<int>(handles_.size()); }

    int openat(int, const char* path, int flags, mode_t) override {
        std::string p(path);
        opens.push_back(p + "|" + std::to_string(flags & O_ACCMODE));
        if (openHook) {
            if (auto r = openHook(p, flags)) return *r;
        }
        if (p.empty()) {
            errno = ENOENT;
            return -1;
        }
        if (files.find(p) == files.end()) {
            if ((flags & O_CREAT) == 0) {
                errno = ENOENT;
                return -1;
            }
            files[p] = FakeFile{};
        }
        int fd = nextFd_++;
        handles_[fd] = Handle{p, flags, 0};
        return fd;
    }

    ssize_t read(int fd, void* buffer, size_t count) override {
        if (readHook) {
            if (auto r = readHook(fd, count)) return *r;
        }
        if (readLimit != 0) count = std::min(count, readLimit);
        const std::string* data = nullptr;
        std::size_t* pos = nullptr;
        if (fd == 0) {
            data = &stdinData;
            pos = &stdinPos;
        } else {
            auto h = handles_.find(fd);
            if (h == handles_.end() || (h->second.flags & O_ACCMODE) == O_WRONLY) {
                errno = EBADF;
                return -1;
            }
            data = &files[h->second.path].data;
            pos = &h->second.offset;
        }
        const std::size_t start = std::min(*pos, data->size());
        std::size_t n = std::min(count, data->size() - start);
        if (fd == 0 && stdinIsDevice) {
            const std::size_t lf = data->find('\n', start);
            if (lf != std::string::npos) n = std::min(n, lf + 1 - start);
        }
        if (n == 0 && count > 0 && failReadsAtEnd) {
            errno = EIO;
            return -1;
        }
        std::memcpy(buffer, data->data() + start, n);
        *pos = start + n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(int fd, const void* buffer, size_t count) override {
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
        if (writes.size() < outputLimit) writes.push_back({fd, std::string(bytes, std::min(count, outputLimit))});
        if (fd == 1 || fd == 2) {
            std::string& kept = fd == 1 ? stdoutData : stderrData;
            kept.append(bytes, std::min(count, outputLimit - std::min(outputLimit, kept.size())));
            return static_cast<ssize_t>(count);
        }
        auto h = handles_.find(fd);
        if (h == handles_.end() || (h->second.flags & O_ACCMODE) == O_RDONLY) {
            errno = EBADF;
            return -1;
        }
        std::string& data = files[h->second.path].data;
        if (data.size() < h->second.offset + count) data.resize(h->second.offset + count, '\0');
        data.replace(h->second.offset, count, bytes, count);
        h->second.offset += count;
        return static_cast<ssize_t>(count);
    }

    int ftruncate(int fd, off_t length) override {
        if (ftruncateHook) {
            if (auto r = ftruncateHook(fd, length)) return *r;
        }
        auto h = handles_.find(fd);
        if (h == handles_.end()) {
            errno = EINVAL;
            return -1;
        }
        files[h->second.path].data.resize(static_cast<std::size_t>(length), '\0');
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
            info->st_mode = isDevice(fd) ? S_IFCHR : S_IFIFO;
            return 0;
        }
        auto h = handles_.find(fd);
        if (h == handles_.end()) {
            errno = EBADF;
            return -1;
        }
        info->st_mode = S_IFREG;
        info->st_size = static_cast<off_t>(files[h->second.path].data.size());
        return 0;
    }

    // What a path names: the regular files of the map (no pipes here).
    int fstatat(int, const char* path, struct stat* info) override {
        std::memset(info, 0, sizeof *info);
        auto it = files.find(path);
        if (it == files.end()) {
            errno = ENOENT;
            return -1;
        }
        info->st_mode = S_IFREG;
        info->st_size = static_cast<off_t>(it->second.data.size());
        return 0;
    }


private:
    struct Handle {
        std::string path;
        int flags;
        std::size_t offset = 0;
    };

    // Standard input and output may be consoles; standard error and the
    // files never are.
    bool isDevice(int fd) const { return fd == 0 ? stdinIsDevice : fd == 1 && stdoutIsDevice; }

    std::map<int, Handle> handles_;
    int nextFd_ = 10;
};

// The ends and the table of connections of one run on a FakeSystem, for
// tests and fuzz targets that drive the text layer without a whole run.
struct FakeRuntime {
    explicit FakeRuntime(FakeSystem& system) : ends(system, 2), table(system, ends) { ends.attach(table); }
    FakeRuntime(const FakeRuntime&) = delete;
    FakeRuntime& operator=(const FakeRuntime&) = delete;

    void connect() { table.connectStandardStreams(StandardHandles{}); }

    Termination ends;
    ConnectionTable table;
};

}  // namespace aratio::testing
