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

void writeStandardOutput(SystemCalls& system, std::string_view text) {
    writeWhole(system, 1, text, "standard output");
}

}  // namespace aratio::convert
