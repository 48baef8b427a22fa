/*
 * Wraps handles in Connection objects and keeps them in a map by number. Standard handles and
 * named files take the same path: examine tells what the handle is, which decides between direct
 * and buffered transfer, then makeConnection builds the object and enter stores it. A failed open
 * ends the run through ends_, which throws, so openFile returns only once its entry is in the
 * table.
 */
#include "textio/runtime/ConnectionTable.h"

#include <cerrno>
#include <new>
#include <sys/stat.h>

#include "common/FixedText.h"

namespace aratio {

namespace {

struct HandleKind {
    bool characterDevice = false;
    bool regularFile = false;
    bool pipe = false;
    off_t length = 0;
};

// When fstat fails the defaults stand, and the handle gets a buffered stream that is not cut to
// length.
HandleKind examine(SystemCalls& system, int fd) {
    struct stat info {};
    HandleKind kind;
    if (system.fstat(fd, &info) == 0) {
        kind.characterDevice = S_ISCHR(info.st_mode);
        kind.regularFile = S_ISREG(info.st_mode);
        kind.pipe = S_ISFIFO(info.st_mode);
        kind.length = info.st_size;
    }
    return kind;
}

std::string withPath(const char* before, const std::string& path, const char* after) {
    std::string message(before);
    message += path;
    message += after;
    return message;
}

}  // namespace

ConnectionTable::~ConnectionTable() {
    // Connections dropped without a close release their handles but write
    // nothing out; they must go before the system they call.
    clear();
}

void ConnectionTable::enter(std::unique_ptr<Connection>& connection, int number) {
    try {
        // The map makes its node before the pointer moves. If that allocation fails, the caller
        // still owns the connection, and unwinding releases an owned handle.
        connections_[number] = std::move(connection);
    } catch (const std::bad_alloc&) {
        ends_.reportMemoryFailure();
    }
}

std::unique_ptr<Connection> ConnectionTable::makeConnection(int number, std::string name, AccessMode access,
                                                            StreamSetup stream, bool endOfFileMark) {
    auto* connection =
        new (std::nothrow) Connection(system_, ends_, number, std::move(name), access, stream, endOfFileMark);
    if (connection == nullptr) {
        // A long-lived process must not leak the handle of a run that failed.
        if (stream.ownsHandle) system_.close(stream.fd);
        ends_.reportMemoryFailure();
    }
    return std::unique_ptr<Connection>(connection);
}

bool ConnectionTable::namesPipe(const std::string& path) {
    struct stat info {};
    return system_.fstatat(directory_, path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

void ConnectionTable::connectStandardStreams(const StandardHandles& handles) {
    const auto connect = [this](int number, int fd, const char* name, AccessMode access, bool endOfFileMark) {
        const HandleKind kind = examine(system_, fd);
        const StreamSetup stream{.fd = fd,
                                 .kind = kind.characterDevice ? StreamKind::Direct : StreamKind::Buffered,
                                 .regularFile = false,
                                 .ownsHandle = false,
                                 .readErrorEndsRun = false};
        auto connection = makeConnection(number, std::string(name), access, stream, endOfFileMark);
        enter(connection, number);
    };
    // Output starts with the end-of-file mark set, so endWrite returns at once and a buffered
    // stream is not flushed after each statement.
    connect(stdinConnection, handles.input, "stdin", AccessMode::Read, false);
    connect(stdoutConnection, handles.output, "stdout", AccessMode::Write, true);
    connect(stderrConnection, handles.error, "stderr", AccessMode::Write, true);
}

std::string pathFromName(std::string_view name) { return std::string(withoutTrailingBlanks(name)); }

Connection& ConnectionTable::openFile(int number, std::string_view name, int line, FileUse use) {
    // The old connection goes first, so its buffered output is written before the same file can be
    // opened again. It is destroyed here, so `name` must not point into it.
    closeFile(number);
    const std::string path = pathFromName(name);
    constexpr int common = O_CREAT | O_CLOEXEC | O_NOCTTY;
    constexpr mode_t readWrite = 0666;  // the umask decides the rest

    AccessMode access = AccessMode::ReadWrite;
    int fd = -1;
    if (use == FileUse::Input && namesPipe(path)) {
        // Waits for a writer, as reading a pipe should.
        access = AccessMode::Read;
        fd = system_.openat(directory_, path.c_str(), O_RDONLY | common, readWrite);
    } else {
        fd = system_.openat(directory_, path.c_str(), O_RDWR | common, readWrite);
    }
    // Write-only is tried just when reading too is refused with EACCES. A pipe opened for input
    // already has access Read and skips these retries.
    if (fd < 0 && access == AccessMode::ReadWrite && (errno == EACCES || errno == EROFS)) {
        access = AccessMode::Read;
        fd = system_.openat(directory_, path.c_str(), O_RDONLY | common, readWrite);
        if (fd < 0 && errno == EACCES) {
            access = AccessMode::Write;
            fd = system_.openat(directory_, path.c_str(), O_WRONLY | common, readWrite);
        }
    }
    if (fd < 0) {
        // Saved before the message strings are built, since their allocations may change errno.
        const int reason = errno;
        switch (reason) {
            // O_CREAT makes a missing file, so ENOENT means a missing directory in the path or an
            // empty path. The number has no connection yet, so the report's first line shows file
            // '' and the path appears only in the message.
            case ENOENT: ends_.reportError(line, number, withPath("File '", path, "' does not exist"));
            case EACCES: ends_.reportError(line, number, withPath("Permission denied trying to open file '", path, "'"));
            case EISDIR: ends_.reportError(line, number, withPath("'", path, "' is a directory"));
            default: ends_.reportError(line, number, system_.strerror(reason));
        }
    }

    const HandleKind kind = examine(system_, fd);
    const StreamSetup stream{.fd = fd,
                             .kind = kind.characterDevice ? StreamKind::Direct : StreamKind::Buffered,
                             .regularFile = kind.regularFile,
                             .ownsHandle = true,
                             .readErrorEndsRun = true};
    // A pipe has no length: its data is still to come.
    const bool atEnd = kind.length == 0 && !kind.pipe;
    // With atEnd false, the first endWrite cuts a regular file: 40 bytes written from the start of
    // a 120-byte file leave 40. The connection keeps the name with its trailing blanks, not the
    // path.
    auto connection = makeConnection(number, std::string(name), access, stream, atEnd);
    // Taken before enter empties the pointer; the object stays where it is, so the reference holds
    // until this number is closed or reopened.
    Connection& opened = *connection;
    enter(connection, number);
    return opened;
}

void ConnectionTable::closeFile(int number) {
    auto found = connections_.find(number);
    if (found == connections_.end()) return;
    // Erasing alone would lose buffered output, as the destructor only releases the handle.
    found->second->close();
    connections_.erase(found);
}

void ConnectionTable::closeAll() {
    while (!connections_.empty()) closeFile(connections_.begin()->first);
}

Connection* ConnectionTable::find(int number) {
    auto found = connections_.find(number);
    return found == connections_.end() ? nullptr : found->second.get();
}

// The view points into the connection's own string and ends with it, so it must be used or copied
// before the connection closes.
std::string_view ConnectionTable::nameOf(int number) const {
    auto found = connections_.find(number);
    return found == connections_.end() ? std::string_view() : std::string_view(found->second->name());
}

}  // namespace aratio
