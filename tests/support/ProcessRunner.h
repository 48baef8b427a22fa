#pragma once
// Runs the real aratio executable as a child process in a directory of the
// test's own, with the answers piped to its standard input, and collects its
// standard output, standard error and exit status.

#include <filesystem>
#include <string>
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
    // Run the child as an unprivileged user, so that file permissions hold
    // even when the tests run as root.
    bool unprivileged = false;
    // Close the read end of standard output before the child writes.
    bool closedStdout = false;
    // Command-line arguments after the program's name.
    std::vector<std::string> arguments{};
};

ProcessResult runAratio(const std::filesystem::path& directory, const std::string& input, RunOptions options = {});

// Whether the unprivileged user exists and can be switched to here.
bool canDropPrivileges();

}  // namespace aratio::testing
