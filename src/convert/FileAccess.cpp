#include "convert/FileAccess.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "convert/Trace.h"

namespace aratio::convert {

namespace {

std::string reason(SystemCalls& system, int error) { return system.strerror(error); }

// All of text to fd, or ConversionError naming the file written.
void writeWhole(SystemCalls& system, int fd, std::string_view text, const std::string& name) {
    const int error = writeAll(system, fd, text);
    if (error != 0) throw ConversionError(name, "cannot write: " + reason(system, error));
}

// OUT's directory with a separator, or nothing for the current one.
std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void replaceFile(SystemCalls& system, const std::string& out, std::string_view text,
                 const std::vector<std::string>& inputs) {
    // Renaming over an input would replace it: refuse before anything is
    // created.
    struct stat outInfo {};
    if (system.stat(out.c_str(), &outInfo) == 0) {
        if (S_ISDIR(outInfo.st_mode)) throw ConversionError(out, "is a directory; -o names the file to write");
        for (const std::string& input : inputs) {
            struct stat inInfo {};
            if (system.stat(input.c_str(), &inInfo) == 0 && inInfo.st_dev == outInfo.st_dev &&
                inInfo.st_ino == outInfo.st_ino) {
                throw ConversionError(out, "is one of the inputs; the converter never writes over an input");
            }
        }
    }

    // A name of our own beside OUT, created exclusively so that no file
    // already there (nor a link planted under that name) is ever opened.
    const std::string stem = directoryOf(out) + "." + baseOf(out) + ".tmp";
    std::string temporary;
    int fd = -1;
    // Shared by every conversion in the process, possibly on several
    // threads at once: each takes a number of its own.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const unsigned number = counter.fetch_add(1, std::memory_order_relaxed);
        temporary = stem + std::to_string(::getpid()) + "-" + std::to_string(number);
        fd = system.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR) {
            throw ConversionError(out, "cannot create a file in its directory: " + reason(system, errno));
        }
    }
    if (fd < 0) throw ConversionError(out, "cannot create a file in its directory: " + reason(system, EEXIST));

    try {
        writeWhole(system, fd, text, out);
        if (system.fsync(fd) != 0 && errno != EINVAL) throw ConversionError(out, "cannot write: " + reason(system, errno));
        const int closed = system.close(fd);
        fd = -1;
        if (closed != 0) throw ConversionError(out, "cannot write: " + reason(system, errno));
        if (system.rename(temporary.c_str(), out.c_str()) != 0) {
            throw ConversionError(out, "cannot replace: " + reason(system, errno));
        }
    } catch (...) {
        if (fd >= 0) system.close(fd);
        system.unlink(temporary.c_str());
        throw;
    }
}

namespace {

// True when the name itself is a symbolic link (whatever it leads to).
bool isLink(SystemCalls& system, const std::string& name) {
    const int fd = system.open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat info {};
    const bool link = system.fstat(fd, &info) == 0 && S_ISLNK(info.st_mode);
    system.close(fd);
    return link;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A device or a pipe takes the text as it comes; there is nothing to rename
// and, once bytes went out, nothing to take back, so this comes only after
// the whole conversion has succeeded.
void writeInto(SystemCalls& system, const std::string& out, std::string_view text) {
    int fd = -1;
    do {
        fd = system.open(out.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw ConversionError(out, "cannot open: " + reason(system, errno));
    struct stat info {};
    // Between the look and the open another file may have taken the name: a
    // regular file is never written in place, where a failure would leave it
    // half written.
    if (system.fstat(fd, &info) != 0 || !(S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) {
        system.close(fd);
        throw ConversionError(out, "changed while it was being opened; nothing was written");
    }
    try {
        writeWhole(system, fd, text, out);
    } catch (...) {
        system.close(fd);
        throw;
    }
    if (system.close(fd) != 0) throw ConversionError(out, "cannot write: " + reason(system, errno));
}

}  // namespace

void writeOutput(SystemCalls& system, const std::string& out, std::string_view text,
                 const std::vector<std::string>& inputs) {
    struct stat target {};
    if (system.stat(out.c_str(), &target) == 0) {
        if (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode)) return writeInto(system, out, text);
        if (S_ISBLK(target.st_mode)) {
            throw ConversionError(out, "is a block device; -o names a file, a character device or a named pipe");
        }
        if (S_ISSOCK(target.st_mode)) throw ConversionError(out, "is a socket; -o names a file or a named pipe");
        if (S_ISREG(target.st_mode) && isLink(system, out)) {
            struct stat standardOutput {};
            if (system.fstat(1, &standardOutput) == 0 && sameFile(standardOutput, target)) {
                return writeStandardOutput(system, text);
            }
            throw ConversionError(out, "is a symbolic link; renaming over it would replace the link, so name the "
                                       "file it leads to (or - for standard output)");
        }
    } else if (isLink(system, out)) {
        throw ConversionError(out, "is a symbolic link that leads nowhere; name the file to write");
    }
    replaceFile(system, out, text, inputs);
}

void writeStandardOutput(SystemCalls& system, std::string_view text) {
    writeWhole(system, 1, text, "standard output");
}

}  // namespace aratio::convert
