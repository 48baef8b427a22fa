/*
 * Reads one waveform file through the run's own loader, but with a private connection table and
 * error report that last for a single call. The name is checked and padded with blanks, then
 * loadWaveformRows does the reading through a system layer that cannot create or write files. A
 * run-ending failure comes back as RunEnd and is turned into an ordinary exception; otherwise the
 * header is trimmed and the rows are moved out.
 */
#include "waveform/WaveformFile.h"

#include <fcntl.h>

#include <new>

#include "common/FixedText.h"
#include "textio/runtime/ConnectionTable.h"
#include "textio/runtime/Termination.h"
#include "waveform/WaveformReader.h"

namespace aratio {

namespace {

// The caller's system, except that an open never creates a file: reading
// must leave the file system as it found it.
class NoCreation final : public SystemCalls {
public:
    explicit NoCreation(SystemCalls& system) : system_(system) {}
    int openat(int dirfd, const char* path, int flags, mode_t mode) override {
        // With O_CREAT cleared, O_RDWR | O_CREAT becomes O_RDWR, so opening a missing name fails
        // instead of leaving an empty file.
        return system_.openat(dirfd, path, flags & ~O_CREAT, mode);
    }
    ssize_t read(int fd, void* buffer, std::size_t count) override { return system_.read(fd, buffer, count); }
    ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) override {
        return system_.pread(fd, buffer, count, offset);
    }
    // The report is kept as data; nothing is written anywhere.
    ssize_t write(int, const void*, std::size_t count) override { return static_cast<ssize_t>(count); }
    int close(int fd) override { return system_.close(fd); }
    int fstat(int fd, struct stat* info) override { return system_.fstat(fd, info); }
    int fstatat(int dirfd, const char* path, struct stat* info) override {
        return system_.fstatat(dirfd, path, info);
    }
    const char* strerror(int error) override { return system_.strerror(error); }

private:
    SystemCalls& system_;
};

// No handle: the report goes nowhere but into the Termination's record of it.
constexpr int noHandle = -1;

}  // namespace

WaveformFileContents readWaveformFile(SystemCalls& system, int directory, std::string_view name) {
    // A trailing blank would be lost in the padding below, making "a.txt " and "a.txt" the same
    // name.
    if (name.empty() || name.size() > static_cast<std::size_t>(nameLength) || name.back() == ' ') {
        throw std::invalid_argument("a waveform file's name is 1 to 90 bytes, the last not a blank, as the tool takes it");
    }
    Text90 typed;
    typed.fill(' ');
    name.copy(typed.data(), typed.size());

    NoCreation reading(system);
    Termination ends(reading, noHandle);
    ConnectionTable connections(reading, ends, directory);
    // The table is built with a reference to ends, so ends can learn of the table only afterwards.
    ends.attach(connections);
    WaveformRows loaded;
    try {
        try {
            loaded = loadWaveformRows(connections, waveformFile1, typed);
        } catch (const std::bad_alloc&) {
            // This handler sits inside the outer try so that a RunEnd leaving it is caught below.
            ends.reportMemoryFailure();
        }
    } catch (const RunEnd&) {
        const ErrorReport& report = ends.report();
        if (report.kind == ReportKind::MemoryFailure) throw std::bad_alloc();
        std::string_view text = report.bytes;
        // The view points into the report held by ends, so the text is copied into the exception
        // before ends is destroyed.
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        throw WaveformRefused(std::string(text));
    }
    WaveformFileContents contents;
    for (std::size_t i = 0; i < 4; ++i) {
        contents.header[i] = std::string(withoutTrailingBlanks({loaded.header[i].data(), loaded.header[i].size()}));
    }
    contents.rows = std::move(loaded.rows);
    return contents;
}

}  // namespace aratio
