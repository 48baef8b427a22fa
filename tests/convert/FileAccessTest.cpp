// Writing OUT through a file of its own: whichever system call fails, OUT
// keeps its old content and nothing else is left in its directory.  And a
// whole run makes its reads and its writes to standard output and standard
// error through the calls it is handed.

#include "convert/FileAccess.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "convert/ConvertRun.h"
#include "convert/Trace.h"
#include "support/ProcessRunner.h"

namespace aratio::convert {
namespace {

// Drives replaceFile and runConverter through subclasses of SystemCalls that pass calls on to the
// real system except where a case asks for a failure, which they give the way the system does:
// errno set and -1 returned. FailingCalls breaks one kind of operation on real files, while
// Terminal also catches descriptors 1 and 2 in strings. The tests then compare the error text or
// exit status, and the names and contents left in a temporary directory. Both classes remember
// earlier writes, so each case builds a fresh object.
int fail(int error) {
    errno = error;
    return -1;
}

enum class Failing { None, Open, Write, Fsync, Close, Rename };

// The system's calls, one of them failing as a full disk or a lost device
// would make it.
class FailingCalls final : public SystemCalls {
public:
    explicit FailingCalls(Failing failing) : failing_(failing) {}
    int openat(int dirfd, const char* path, int flags, mode_t mode) override {
        // Only opens that may create a file are refused. Any other open, such as one of an
        // existing file or directory, still reaches the system, so the failure falls on the
        // creation itself.
        if (failing_ == Failing::Open && (flags & O_CREAT) != 0) return fail(EACCES);
        return SystemCalls::openat(dirfd, path, flags, mode);
    }
    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        if (failing_ == Failing::Write) {
            // Half of it first, as a disk filling up gives it.
            if (!wroteHalf_) {
                // The short count must make the caller come back for the rest: if all 100000 bytes
                // arrive in one call, 50000 are really written and the next call gets ENOSPC. The
                // flag is never reset, so an object gives its half only once.
                wroteHalf_ = true;
                return SystemCalls::write(fd, buffer, size / 2);
            }
            return fail(ENOSPC);
        }
        return SystemCalls::write(fd, buffer, size);
    }
    int fsync(int fd) override { return failing_ == Failing::Fsync ? fail(EIO) : SystemCalls::fsync(fd); }
    int close(int fd) override {
        // The descriptor is really closed before the failure is reported; otherwise each failing
        // case would leak it into the test process.
        const int result = SystemCalls::close(fd);
        return failing_ == Failing::Close ? fail(EIO) : result;
    }
    int renameat(int fromDirfd, const char* from, int toDirfd, const char* to) override {
        // On failure nothing is renamed, so the old OUT and the newly written file both still
        // exist and the caller has to remove the latter.
        return failing_ == Failing::Rename ? fail(EXDEV) : SystemCalls::renameat(fromDirfd, from, toDirfd, to);
    }

private:
    Failing failing_;
    bool wroteHalf_ = false;
};

// Directory iteration has no fixed order; a set of bare names makes the result comparable with a
// literal.
std::set<std::string> listing(const aratio::testing::TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
    return names;
}

TEST(FileAccess, AFailureAnywhereLeavesOutAsItWasAndNoOtherFile) {
    const std::string text(100000, 'x');
    struct Case {
        Failing failing;
        const char* says;
    };
    // The part after the colon is the system's text for the errno that FailingCalls sets. Fsync
    // and Close expect the same message, so a failed check prints the same label for both.
    for (const Case& c : {Case{Failing::Open, "cannot create a file in its directory: Permission denied"},
                          Case{Failing::Write, "cannot write: No space left on device"},
                          Case{Failing::Fsync, "cannot write: Input/output error"},
                          Case{Failing::Close, "cannot write: Input/output error"},
                          Case{Failing::Rename, "cannot replace: Invalid cross-device link"}}) {
        aratio::testing::TempDir dir;
        dir.write("out.txt", "old\n");
        FailingCalls calls(c.failing);
        const std::string out = (dir.path() / "out.txt").string();
        try {
            replaceFile(calls, out, text, {});
            // This records a failure without leaving the test, so the checks on the directory
            // below and the remaining cases still run.
            ADD_FAILURE() << c.says << ": accepted";
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.file(), out);
            EXPECT_EQ(std::string(e.what()), c.says);
        }
        EXPECT_EQ(dir.read("out.txt"), "old\n") << c.says;
        // A temporary file left behind would show up here as a second name.
        EXPECT_EQ(listing(dir), std::set<std::string>{"out.txt"}) << c.says;
    }
}

TEST(FileAccess, OutIsReplacedWholeAndInputsAreNeverWrittenOver) {
    aratio::testing::TempDir dir;
    dir.write("out.txt", "old\n");
    dir.write("in.sac", "input");
    replaceFile(realSystemCalls(), (dir.path() / "out.txt").string(), "new\n", {(dir.path() / "in.sac").string()});
    EXPECT_EQ(dir.read("out.txt"), "new\n");
    try {
        // The same path is given as target and as input, which must be refused before anything is
        // written: the content check below expects the old bytes.
        replaceFile(realSystemCalls(), (dir.path() / "in.sac").string(), "new\n", {(dir.path() / "in.sac").string()});
        ADD_FAILURE() << "an input written over";
    } catch (const ConversionError& e) {
        EXPECT_NE(std::string(e.what()).find("is one of the inputs"), std::string::npos);
    }
    EXPECT_EQ(dir.read("in.sac"), "input");
    EXPECT_EQ(listing(dir), (std::set<std::string>{"in.sac", "out.txt"}));
}


// Standard output and standard error as strings, taking a few bytes at a
// time with an interrupted call before each piece, as a pipe under signals
// would; or refusing them (zeroProgress: a write that takes nothing), and
// reads of the inputs refused as well.
class Terminal final : public SystemCalls {
public:
    // Errno values are positive and 0 stands for no failure, so -1 cannot be mistaken for either.
    static constexpr int zeroProgress = -1;
    int outError = 0;
    int errError = 0;
    int readError = 0;
    std::string out;
    std::string err;

    // Both read and pread are refused, so a case holds whichever of the two the converter uses for
    // its input.
    ssize_t read(int fd, void* buffer, std::size_t size) override {
        return readError != 0 ? fail(readError) : SystemCalls::read(fd, buffer, size);
    }
    ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override {
        return readError != 0 ? fail(readError) : SystemCalls::pread(fd, buffer, size, offset);
    }
    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        if (fd != 1 && fd != 2) return SystemCalls::write(fd, buffer, size);
        const int error = fd == 1 ? outError : errError;
        // Zero bytes taken is no error and leaves errno alone. The caller must still give up
        // rather than retry for ever; the table below expects it to report an input/output error.
        if (error == zeroProgress) return 0;
        if (error != 0) return fail(error);
        // The flag flips on each call and is shared by both descriptors. A 20-byte message sent
        // alone takes six calls: the first, third and fifth fail with EINTR, the others take 7, 7
        // and 6 bytes. A caller that did not retry, or did not advance by the count returned,
        // would lose or repeat text.
        interrupt_ = !interrupt_;
        if (interrupt_) return fail(EINTR);
        const std::size_t taken = std::min<std::size_t>(size, 7);
        (fd == 1 ? out : err).append(static_cast<const char*>(buffer), taken);
        return static_cast<ssize_t>(taken);
    }

private:
    bool interrupt_ = false;
};

TEST(FileAccess, ARunWritesAndReadsThroughTheCallsItIsHanded) {
    aratio::testing::TempDir dir;
    dir.write("rec.sac", "a recording");
    const std::string input = (dir.path() / "rec.sac").string();
    const std::string usage = "Usage: aratio-convert [options] -o OUT FILE...\n";
    // Built from the project's version macro, so a new version number needs no change here.
    const std::string version = std::string("aratio-convert ") + ARATIO_PROJECT_VERSION + "\n";
    struct Case {
        std::vector<std::string> arguments;
        int outError;
        int errError;
        int readError;
        int status;
        std::string out;
        std::string err;
    };
    // Each row gives the arguments, the errors for output, error output and reads, then the
    // expected status and texts. An empty expected text also checks that nothing went to the wrong
    // stream.
    for (const Case& c : std::vector<Case>{
             {{"--version"}, 0, 0, 0, convertDone, version, ""},
             {{"--version"}, ENOSPC, 0, 0, convertRefused, "",
              "aratio-convert: standard output: cannot write: No space left on device\n"},
             {{"--version"}, Terminal::zeroProgress, 0, 0, convertRefused, "",
              "aratio-convert: standard output: cannot write: Input/output error\n"},
             {{"--bogus"}, 0, 0, 0, convertRefused, "", "aratio-convert: unknown option '--bogus'\n" + usage},
             // Nowhere is left to say that standard error refused: the
             // status alone tells.
             {{"--bogus"}, 0, EPIPE, 0, convertRefused, "", ""},
             {{"--info", input}, 0, 0, EIO, convertRefused, "",
              "aratio-convert: " + input + ": cannot read: Input/output error\n"},
         }) {
        Terminal terminal;
        terminal.outError = c.outError;
        terminal.errError = c.errError;
        terminal.readError = c.readError;
        std::vector<const char*> argv{"aratio-convert"};
        // The pointers refer to strings held by the case, which outlive the call. No null pointer
        // closes the array, so the count passed is its only bound.
        for (const std::string& argument : c.arguments) argv.push_back(argument.c_str());
        const int status = runConverter(terminal, static_cast<int>(argv.size()), argv.data());
        const std::string label = c.arguments[0] + " " + std::to_string(c.outError) + " " +
                                  std::to_string(c.errError) + " " + std::to_string(c.readError);
        EXPECT_EQ(status, c.status) << label;
        EXPECT_EQ(terminal.out, c.out) << label;
        EXPECT_EQ(terminal.err, c.err) << label;
    }
    // Checked once after all the runs: none of them may have created a file beside the input.
    EXPECT_EQ(listing(dir), std::set<std::string>{"rec.sac"});
}

}  // namespace
}  // namespace aratio::convert
