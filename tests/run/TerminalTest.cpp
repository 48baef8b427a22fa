// On a terminal every record is on the screen as soon as it is ended, so each
// prompt is visible before the tool waits for its answer.

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support/ProcessRunner.h"

namespace aratio {
namespace {

// Reads from the terminal until `wanted` has arrived at the end of `screen`,
// or until nothing more comes for two seconds.
bool readUntil(int master, std::string& screen, const std::string& wanted) {
    while (!screen.ends_with(wanted)) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 2000) <= 0) return false;
        char buffer[4096];
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) return false;
        screen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// True when nothing arrives within a short while: the tool is waiting.
bool quiet(int master) {
    pollfd fd{master, POLLIN, 0};
    return ::poll(&fd, 1, 300) == 0;
}

TEST(TerminalTest, EachPromptIsShownBeforeTheToolWaits) {
    testing::TempDir dir;
    dir.write("a.txt", "t c1 c2 c3\n0 1 1 1\n1 0 0 0\n");

    termios settings{};
    ::cfmakeraw(&settings);  // bytes pass unchanged in both directions
    int master = -1;
    pid_t child = ::forkpty(&master, nullptr, &settings, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        ::execl(ARATIO_EXE, "aratio", static_cast<char*>(nullptr));
        ::_exit(127);
    }

    std::string screen;
    const std::string prompt1 = "\r\n  Fourier Amplitude Ratio (file No.2/file No.1)\r\n\r\nEnter input file No.1 of waveform data\r\n";
    ASSERT_TRUE(readUntil(master, screen, prompt1)) << screen;
    EXPECT_EQ(screen, prompt1);
    EXPECT_TRUE(quiet(master));

    ASSERT_EQ(::write(master, "a.txt\n", 6), 6);
    ASSERT_TRUE(readUntil(master, screen, "\r\nEnter input file No.2 of waveform data\r\n")) << screen;
    EXPECT_TRUE(quiet(master));

    ASSERT_EQ(::write(master, "a.txt\n", 6), 6);
    EXPECT_TRUE(readUntil(master, screen, " Fourier Amplitude Ratios are stored in \"ARatio.csv\"\r\n")) << screen;

    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(dir.exists("ARatio.csv"));
}

}  // namespace
}  // namespace aratio
