#include "textio/runtime/ConnectionTable.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <new>
#include <sys/stat.h>

#include "common/FixedText.h"
#include "textio/runtime/Platform.h"
#include "textio/runtime/Termination.h"

namespace aratio {

using platform::sys;

namespace {

std::map<int, std::unique_ptr<Connection>>& table() {
    static std::map<int, std::unique_ptr<Connection>> connections;
    return connections;
}

void enter(std::unique_ptr<Connection>& connection, int number) {
    try {
        table()[number] = std::move(connection);
    } catch (const std::bad_alloc&) {
        reportMemoryFailure();
    }
}

template <typename... Args>
std::unique_ptr<Connection> makeConnection(Args&&... args) {
    auto* connection = new (std::nothrow) Connection(std::forward<Args>(args)...);
    if (connection == nullptr) reportMemoryFailure();
    return std::unique_ptr<Connection>(connection);
}

struct HandleKind {
    bool characterDevice = false;
    bool regularFile = false;
    bool pipe = false;
    off_t length = 0;
};

HandleKind examine(int fd) {
    struct stat info {};
    HandleKind kind;
    if (sys().fstat(fd, &info) == 0) {
        kind.characterDevice = S_ISCHR(info.st_mode);
        kind.regularFile = S_ISREG(info.st_mode);
        kind.pipe = S_ISFIFO(info.st_mode);
        kind.length = info.st_size;
    }
    return kind;
}

bool isClosed(int fd) {
    struct stat info {};
    return sys().fstat(fd, &info) != 0 && errno == EBADF;
}

bool namesPipe(const std::string& path) {
    struct stat info {};
    return sys().stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// The open takes the lowest free handle, so opening the null device until
// 1 and 2 are taken fills exactly the closed ones.  Standard input keeps
// its state: closed, the run ends at the first answer, before any open.
void occupyClosedOutputHandles() {
    const bool inputClosed = isClosed(0);
    while (isClosed(1) || isClosed(2)) {
        const int fd = sys().open("/dev/null", O_WRONLY | O_NOCTTY, 0);
        if (fd < 0) break;  // the records of a closed stream are lost either way
        if (fd > 2) {
            sys().close(fd);
            break;
        }
    }
    if (inputClosed && !isClosed(0)) sys().close(0);
}

void connectStandard(int number, int fd, const char* name, AccessMode access, bool endOfFileMark) {
    HandleKind kind = examine(fd);
    const StreamSetup stream{.fd = fd,
                             .kind = kind.characterDevice ? StreamKind::Direct : StreamKind::Buffered,
                             .regularFile = false,
                             .ownsHandle = false,
                             .readErrorEndsRun = false};
    auto connection = makeConnection(number, std::string(name), access, stream, endOfFileMark);
    enter(connection, number);
}

std::string_view nameOf(int number) {
    const Connection* connection = findConnection(number);
    return connection == nullptr ? std::string_view() : std::string_view(connection->name());
}

std::string withPath(const char* before, const std::string& path, const char* after) {
    std::string message(before);
    message += path;
    message += after;
    return message;
}

}  // namespace

void connectStandardStreams() {
    installMemoryFailureHandler();
    registerOpenConnections({.closeAll = closeAll, .nameOf = nameOf});
    occupyClosedOutputHandles();
    // A write to a closed pipe must come back as a refused write (EPIPE),
    // not end the process.
    sys().ignoreBrokenPipe();
    connectStandard(stdinConnection, 0, "stdin", AccessMode::Read, false);
    connectStandard(stdoutConnection, 1, "stdout", AccessMode::Write, true);
    connectStandard(stderrConnection, 2, "stderr", AccessMode::Write, true);
}

std::string pathFromName(std::string_view name) { return std::string(withoutTrailingBlanks(name)); }

Connection& openFile(int number, std::string_view name, int line, FileUse use) {
    closeFile(number);
    const std::string path = pathFromName(name);
    constexpr int common = O_CREAT | O_CLOEXEC | O_NOCTTY;
    constexpr mode_t readWrite = 0666;  // the umask decides the rest

    AccessMode access = AccessMode::ReadWrite;
    int fd = -1;
    if (use == FileUse::Input && namesPipe(path)) {
        // Waits for a writer, as reading a pipe should.
        access = AccessMode::Read;
        fd = sys().open(path.c_str(), O_RDONLY | common, readWrite);
    } else {
        fd = sys().open(path.c_str(), O_RDWR | common, readWrite);
    }
    if (fd < 0 && access == AccessMode::ReadWrite && (errno == EACCES || errno == EROFS)) {
        access = AccessMode::Read;
        fd = sys().open(path.c_str(), O_RDONLY | common, readWrite);
        if (fd < 0 && errno == EACCES) {
            access = AccessMode::Write;
            fd = sys().open(path.c_str(), O_WRONLY | common, readWrite);
        }
    }
    if (fd < 0) {
        const int reason = errno;
        switch (reason) {
            case ENOENT: reportError(line, number, withPath("File '", path, "' does not exist"));
            case EACCES: reportError(line, number, withPath("Permission denied trying to open file '", path, "'"));
            case EISDIR: reportError(line, number, withPath("'", path, "' is a directory"));
            default: reportError(line, number, sys().strerror(reason));
        }
    }

    HandleKind kind = examine(fd);
    const StreamSetup stream{.fd = fd,
                             .kind = kind.characterDevice ? StreamKind::Direct : StreamKind::Buffered,
                             .regularFile = kind.regularFile,
                             .ownsHandle = true,
                             .readErrorEndsRun = true};
    // A pipe has no length: its data is still to come.
    const bool atEnd = kind.length == 0 && !kind.pipe;
    auto connection = makeConnection(number, std::string(name), access, stream, atEnd);
    Connection& opened = *connection;
    enter(connection, number);
    return opened;
}

void closeFile(int number) {
    auto& connections = table();
    auto found = connections.find(number);
    if (found == connections.end()) return;
    found->second->close();
    connections.erase(found);
}

void closeAll() {
    auto& connections = table();
    while (!connections.empty()) closeFile(connections.begin()->first);
}

Connection* findConnection(int number) {
    auto& connections = table();
    auto found = connections.find(number);
    return found == connections.end() ? nullptr : found->second.get();
}

void resetConnectionTable() { table().clear(); }

}  // namespace aratio
