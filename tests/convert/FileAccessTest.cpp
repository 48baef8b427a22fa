// Writing OUT through a file of its own: whichever system call fails, OUT
// keeps its old content and nothing else is left in its directory.

#include "convert/FileAccess.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "convert/Trace.h"
#include "support/ProcessRunner.h"

namespace aratio::convert {
namespace {

enum class Failing { None, Open, Write, Fsync, Close, Rename };

// The system's calls, one of them failing as a full disk or a lost device
// would make it.
class FailingCalls final : public FileCalls {
public:
    explicit FailingCalls(Failing failing) : failing_(failing) {}
    int open(const char* path, int flags, mode_t mode) override {
        if (failing_ == Failing::Open && (flags & O_CREAT) != 0) return fail(EACCES);
        return ::open(path, flags, mode);
    }
    ssize_t read(int fd, void* buffer, std::size_t size) override { return ::read(fd, buffer, size); }
    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        if (failing_ == Failing::Write) {
            // Half of it first, as a disk filling up gives it.
            if (!wroteHalf_) {
                wroteHalf_ = true;
                return ::write(fd, buffer, size / 2);
            }
            return fail(ENOSPC);
        }
        return ::write(fd, buffer, size);
    }
    int fstat(int fd, struct stat* info) override { return ::fstat(fd, info); }
    int stat(const char* path, struct stat* info) override { return ::stat(path, info); }
    int fsync(int fd) override { return failing_ == Failing::Fsync ? fail(EIO) : ::fsync(fd); }
    int close(int fd) override {
        const int result = ::close(fd);
        return failing_ == Failing::Close ? fail(EIO) : result;
    }
    int rename(const char* from, const char* to) override {
        return failing_ == Failing::Rename ? fail(EXDEV) : ::rename(from, to);
    }
    int unlink(const char* path) override { return ::unlink(path); }

private:
    static int fail(int error) {
        errno = error;
        return -1;
    }
    Failing failing_;
    bool wroteHalf_ = false;
};

std::set<std::string> listing(const aratio::testing::TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
    return names;
}

struct Restore {
    ~Restore() { installFileCalls(nullptr); }
};

TEST(FileAccess, AFailureAnywhereLeavesOutAsItWasAndNoOtherFile) {
    const std::string text(100000, 'x');
    struct Case {
        Failing failing;
        const char* says;
    };
    for (const Case& c : {Case{Failing::Open, "cannot create a file in its directory: Permission denied"},
                          Case{Failing::Write, "cannot write: No space left on device"},
                          Case{Failing::Fsync, "cannot write: Input/output error"},
                          Case{Failing::Close, "cannot write: Input/output error"},
                          Case{Failing::Rename, "cannot replace: Invalid cross-device link"}}) {
        aratio::testing::TempDir dir;
        dir.write("out.txt", "old\n");
        FailingCalls calls(c.failing);
        Restore restore;
        installFileCalls(&calls);
        const std::string out = (dir.path() / "out.txt").string();
        try {
            replaceFile(out, text, {});
            ADD_FAILURE() << c.says << ": accepted";
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.file(), out);
            EXPECT_EQ(std::string(e.what()), c.says);
        }
        EXPECT_EQ(dir.read("out.txt"), "old\n") << c.says;
        EXPECT_EQ(listing(dir), std::set<std::string>{"out.txt"}) << c.says;
    }
}

TEST(FileAccess, OutIsReplacedWholeAndInputsAreNeverWrittenOver) {
    aratio::testing::TempDir dir;
    dir.write("out.txt", "old\n");
    dir.write("in.sac", "input");
    replaceFile((dir.path() / "out.txt").string(), "new\n", {(dir.path() / "in.sac").string()});
    EXPECT_EQ(dir.read("out.txt"), "new\n");
    try {
        replaceFile((dir.path() / "in.sac").string(), "new\n", {(dir.path() / "in.sac").string()});
        ADD_FAILURE() << "an input written over";
    } catch (const ConversionError& e) {
        EXPECT_NE(std::string(e.what()).find("is one of the inputs"), std::string::npos);
    }
    EXPECT_EQ(dir.read("in.sac"), "input");
    EXPECT_EQ(listing(dir), (std::set<std::string>{"in.sac", "out.txt"}));
}

}  // namespace
}  // namespace aratio::convert
