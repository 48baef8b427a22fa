/*
 * Starts the program in a child process wired to pipes and plays the other end of them until it
 * finishes. All strings and pointer arrays are laid out before the fork; the child then only
 * rearranges handles, changes directory and user, and calls exec. A fourth pipe tells the parent
 * whether that setup worked, and only then does a poll loop exchange input and output, after which
 * the child is reaped. The temporary directories serve both as working directories of tests and as
 * the place for a copied executable.
 */
#include "support/ProcessRunner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace aratio::testing {

namespace {
constexpr uid_t unprivilegedId = 65534;  // nobody
}

TempDir::TempDir() {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string;
    // afterwards it holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "aratio-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // mkdtemp creates the directory for its owner alone; a child switched to another user must be
    // able to enter it and create files.
    std::filesystem::permissions(path_, std::filesystem::perms::all);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken permissions away, which would stop the removal. The error_code
    // overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& contents) const {
    std::ofstream file(path_ / name, std::ios::binary);
    file << contents;
}

// A missing file reads as an empty string, just as an empty one does; exists() tells them apart.
std::string TempDir::read(const std::string& name) const {
    std::ifstream file(path_ / name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool TempDir::exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

namespace {

// A copy of `program` that the unprivileged user can run: the build tree
// may sit in a directory that user cannot enter (root's 0700 home).
std::filesystem::path reachableCopy(const std::filesystem::path& program) {
    // Static, so the copy is made once per file name, serves later runs and is removed when the
    // test process exits.
    static TempDir place;
    const std::filesystem::path copy = place.path() / program.filename();
    if (!std::filesystem::exists(copy)) {
        // Narrows the directory from 0777 to 0755: the other user can enter it and run the copy
        // but not replace it.
        std::filesystem::permissions(place.path(), std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::group_exec |
                                                       std::filesystem::perms::others_read |
                                                       std::filesystem::perms::others_exec);
        std::filesystem::copy_file(program, copy);
        std::filesystem::permissions(copy, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
    }
    return copy;
}

// What went wrong in the child before the program started, sent back over a
// pipe that the exec closes.
struct ChildFailure {
    int stage;
    int error;
};

// Indexed by ChildFailure::stage, so the order must match the numbers passed to failInChild.
const char* const stageNames[] = {"change to the test directory", "switch to the unprivileged user",
                                  "start the program"};

[[noreturn]] void failInChild(int report, int stage) {
    // errno is saved before write can change it. The _exit below skips the exit handlers and
    // stream buffers inherited from the parent.
    const ChildFailure failure{stage, errno};
    [[maybe_unused]] ssize_t ignored = ::write(report, &failure, sizeof failure);
    ::_exit(127);
}

}  // namespace

ProcessResult runAratio(const std::filesystem::path& directory, const std::string& input, RunOptions options) {
    std::filesystem::path program = options.executable.empty() ? std::filesystem::path(ARATIO_EXE) : options.executable;
    const bool switchUser = options.unprivileged && ::geteuid() == 0;
    if (switchUser) program = reachableCopy(program);

    // Everything the child needs is made here: after a fork only system
    // calls are safe when another thread of the test is running.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const bool replaced = std::any_of(options.environment.begin(), options.environment.end(), [&](const auto& v) {
            // The "=" limits the match to the whole name: overriding HOME drops "HOME=/root" but
            // keeps "HOMEDIR=/x".
            return text.starts_with(v.first + "=");
        });
        if (!replaced) environment.emplace_back(text);
    }
    for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    // These pointers reach into the strings, so environment must not change from here on.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string programPath = program.string();

    int in[2], out[2], err[2], report[2];
    // Only the report pipe is close-on-exec: a successful exec closes its last write end, and the
    // parent then reads end of file.
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0 || ::pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (options.closedStdout) ::close(out[0]);
    // Built before the fork: the child only calls what is safe after it.
    std::vector<char*> argv{const_cast<char*>("aratio")};
    for (const std::string& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // A child that kept in[1] would hold its own input open and never see its end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        ::close(report[0]);
        if (options.stdinHandleClosed) ::close(0);
        if (options.stdoutHandleClosed) ::close(1);
        if (options.stderrHandleClosed) ::close(2);
        if (::chdir(directory.c_str()) != 0) failInChild(report[1], 0);
        if (switchUser) {
            // The user is switched last, because after setuid the process may no longer change its
            // groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(unprivilegedId) != 0 || ::setuid(unprivilegedId) != 0)
                failInChild(report[1], 1);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(programPath.c_str(), argv.data(), envp.data());
        failInChild(report[1], 2);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(report[1]);
    ChildFailure failure{};
    ssize_t reported;
    do {
        // Blocks until the child has either reported a failure or reached its exec, where 0 bytes
        // means success.
        reported = ::read(report[0], &failure, sizeof failure);
    } while (reported < 0 && errno == EINTR);
    ::close(report[0]);
    if (reported > 0) {
        ::close(in[1]);
        if (!options.closedStdout) ::close(out[0]);
        ::close(err[0]);
        ::waitpid(child, nullptr, 0);
        throw std::runtime_error(std::string("the test could not ") + stageNames[failure.stage] + " (" +
                                 programPath + "): " + std::strerror(failure.error));
    }

    // Feed standard input and drain both outputs together, so that a large
    // input or output never blocks either side.
    ProcessResult result;
    std::size_t fed = 0;
    int inFd = in[1];
    if (input.empty()) {
        ::close(inFd);
        // poll skips negative descriptors, so -1 marks a closed stream here and ends the loop once
        // all three have it.
        inFd = -1;
    }
    int outFd = options.closedStdout ? -1 : out[0];
    int errFd = err[0];
    ::signal(SIGPIPE, SIG_IGN);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
    bool killed = false;
    while (inFd >= 0 || outFd >= 0 || errFd >= 0) {
        pollfd fds[3] = {{inFd, POLLOUT, 0}, {outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        int wait = -1;
        if (options.timeoutSeconds > 0 && !killed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Past the deadline the remainder is negative, which poll would take as no limit; -5
            // ms becomes 0 and times out at once.
            wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        const int ready = ::poll(fds, 3, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Only an expired deadline gives 0. The loop goes on without a limit to collect what was
        // already written, until the outputs close.
        if (ready == 0) {
            ::kill(child, SIGKILL);
            killed = true;
            if (inFd >= 0) {
                ::close(inFd);
                inFd = -1;
            }
            continue;
        }
        if (inFd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::write(inFd, input.data() + fed, input.size() - fed);
            if (n > 0) fed += static_cast<std::size_t>(n);
            // A failed write, such as EPIPE from a child that stopped reading, just ends the
            // feeding; the run's result still counts.
            if (n < 0 || fed == input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
        for (int k = 1; k <= 2; ++k) {
            int& fd = k == 1 ? outFd : errFd;
            // A closed pipe may show POLLHUP without POLLIN; the read then returns 0 and the
            // stream is retired.
            if (fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                (k == 1 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fd);
                fd = -1;
            }
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // An exit with 3 gives 3; a death by SIGKILL gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace aratio::testing
