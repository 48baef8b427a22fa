#pragma once
// An in-memory stand-in for the platform layer: files live in a map, the
// standard handles are strings, and exit throws RunEnded so that a test can
// watch a run end without losing its own process.  Hooks let a test refuse
// opens, break writes into pieces, interrupt them or fail reads.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "textio/Platform.h"

namespace aratio::testing {

struct RunEnded {
    int status;
};

struct FakeFile {
    std::string data;
    bool characterDevice = false;
};

class FakeSystem : public platform::System {
public:
    // Standard handles.
    std::string stdinData;
    std::size_t stdinPos = 0;
    std::string stdoutData;
    std::string stderrData;
    bool stdinIsDevice = false;
    bool stdoutIsDevice = false;
    bool stderrIsDevice = false;

    std::map<std::string, FakeFile> files;
    // When not 0, no read delivers more than this many bytes.
    std::size_t readLimit = 0;

    // Every system call, for tests that count writes or check their order.
    struct WriteCall {
        int fd;
        std::string bytes;
    };
    std::vector<WriteCall> writes;
    std::vector<std::string> opens;  // "path|flags"

    // Hooks: return a value to override the call, or nullopt to proceed.
    // A hook that fails a call sets errno itself.
    std::function<std::optional<int>(const std::string& path, int flags)> openHook;
    std::function<std::optional<ssize_t>(int fd, const char* data, size_t count)> writeHook;
    std::function<std::optional<ssize_t>(int fd, size_t count)> readHook;
    std::function<std::optional<int>(int fd, off_t length)> ftruncateHook;

    int open(const char* path, int flags, mode_t mode) override;
    ssize_t read(int fd, void* buffer, size_t count) override;
    ssize_t write(int fd, const void* buffer, size_t count) override;
    int ftruncate(int fd, off_t length) override;
    int close(int fd) override;
    int fstat(int fd, struct stat* info) override;
    int stat(const char* path, struct stat* info) override;
    void ignoreBrokenPipe() override {}
    const char* strerror(int error) override { return platform::System::strerror(error); }
    [[noreturn]] void exit(int status) override { throw RunEnded{status}; }

    int openHandles() const { return static_cast<int>(handles_.size()); }

private:
    struct Handle {
        std::string path;
        int flags;
        std::size_t offset = 0;
    };
    std::map<int, Handle> handles_;
    int nextFd_ = 10;
};

// Installs a FakeSystem and gives every test a fresh connection table and
// report marker; the standard streams are connected by connect().
class FakeSystemTest : public ::testing::Test {
protected:
    FakeSystem fake;
    void SetUp() override;
    void TearDown() override;
    void connect();
    // Starts afresh within one test: a new fake system, table and marker.
    void restart();
    // Runs `body`, which must end the run, and returns the exit status.
    int runToEnd(const std::function<void()>& body);
};

}  // namespace aratio::testing
