#pragma once
// Runs the real aratio executable as a child process in a directory of the
// test's own, with the answers piped to its standard input, and collects its
// standard output, standard error and exit status.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace aratio::testing {

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal number
};

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    void write(const std::string& name, const std::string& contents) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

private:
    std::filesystem::path path_;
};

struct RunOptions {
    // Run the child as an unprivileged user, so that file permissions hold.
    // Only root needs to switch (to "nobody", with a copy of the executable
    // placed where that user can reach it); anyone else is bound by them
    // already and runs the child as is.
    bool unprivileged = false;
    // Close the read end of standard output before the child writes.
    bool closedStdout = false;
    // Command-line arguments after the program's name.
    std::vector<std::string> arguments{};
    // Start the child with these standard handles closed, as `>&-` does.
    bool stdinHandleClosed = false;
    bool stdoutHandleClosed = false;
    bool stderrHandleClosed = false;
    // Extra environment variables of the child.
    std::vector<std::pair<std::string, std::string>> environment = {};
    // The program to run instead of the tool itself (a test build of it).
    std::filesystem::path executable = {};
    // When above 0, a child still running after this many seconds is killed
    // (its status is then 128 + 9), so that a hanging run fails its test.
    int timeoutSeconds = 0;
};

// Runs the child and waits for it.  Throws std::runtime_error when the child
// cannot be set up or the program cannot be started, so that such a failure
// is never mistaken for an exit status of the tool.
ProcessResult runAratio(const std::filesystem::path& directory, const std::string& input, RunOptions options = {});

}  // namespace aratio::testing
