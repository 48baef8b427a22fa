// Whole runs under faults: failed allocations at every point of a run, read
// errors on the waveform files, standard handles closed at start-up and
// named pipes as waveform files.  The faults are injected into a test build
// of the tool (the tool's own main with tests/support/InjectedFaults.cpp);
// what a run should have done is taken from the real tool on the same input.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/ProcessRunner.h"

namespace aratio {
namespace {

using testing::ProcessResult;
using testing::RunOptions;
using testing::runAratio;
using testing::TempDir;

const std::string crlf = "\r\n";
const std::string memoryReport = "Operating system error: Cannot allocate memory\nMemory allocation failed\n";

// A waveform of n rows at interval dt: a header record, then one row a record.
std::string waveform(int n, double dt = 0.01, double scale = 1.0) {
    std::string text = "time comp1 comp2 comp3\n";
    char row[128];
    for (int i = 0; i < n; ++i) {
        std::snprintf(row, sizeof row, "%.17g %.6E %.6E %.6E\n", i * dt, scale * (std::sin(0.3 * i) + 1.5),
                      scale * (std::cos(0.2 * i) - 0.25), 0.001 * (i % 7));
        text += row;
    }
    return text;
}

struct Outcome {
    ProcessResult result;
    std::string table;  // ARatio.csv afterwards, or "(none)"
    bool faultFired = false;
};

// One scenario: the files of a fresh directory and the answers.
struct Scenario {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string answers;
};

Outcome runScenario(const Scenario& scenario, std::vector<std::pair<std::string, std::string>> environment,
                    bool withFaults) {
    TempDir dir;
    for (const auto& [name, contents] : scenario.files) dir.write(name, contents);
    const std::filesystem::path log = dir / "fault.log";
    environment.emplace_back("ARATIO_FAULT_LOG", log.string());
    RunOptions options;
    options.environment = std::move(environment);
    if (withFaults) options.executable = ARATIO_FAULTS_EXE;
    options.timeoutSeconds = 120;
    Outcome outcome;
    outcome.result = runAratio(dir.path(), scenario.answers, options);
    outcome.table = dir.exists("ARatio.csv") ? dir.read("ARatio.csv") : "(none)";
    outcome.faultFired = std::filesystem::exists(log);
    std::filesystem::remove(log);
    return outcome;
}

bool sameRun(const Outcome& a, const Outcome& b) {
    return a.result.status == b.result.status && a.result.out == b.result.out && a.result.err == b.result.err &&
           a.table == b.table;
}

// ---------------------------------------------------------------- memory

const Scenario completeRun{"a complete run",
                           {{"a.txt", waveform(6)}, {"b.txt", waveform(6, 0.01, 2.0)}, {"ARatio.csv", "old\n"}},
                           "a.txt\nb.txt\n"};
const Scenario countsDiffer{"counts differ", {{"a.txt", waveform(6)}, {"b.txt", waveform(5)}}, "a.txt\nb.txt\n"};
const Scenario missingDirectory{"an open that fails", {{"a.txt", waveform(6)}}, "a.txt\nno/such.txt\n"};
const Scenario badValue{"a bad value in file No.2",
                        {{"a.txt", waveform(6)}, {"b.txt", "h1 h2 h3 h4\n0 1 2 3\n0.01 1 x 3\n"}},
                        "a.txt\nb.txt\n"};

// Fails the N-th allocation (or every one from the N-th on) for N = 1, 2, ...
// until N passes the last allocation of the run, and hands each outcome to
// `check` together with the outcome of the real tool.
template <typename Check>
int sweepAllocations(const Scenario& scenario, const char* variable, Check check) {
    const Outcome normal = runScenario(scenario, {}, false);
    for (int n = 1; n <= 5000; ++n) {
        const Outcome faulty = runScenario(scenario, {{variable, std::to_string(n)}}, true);
        if (!faulty.faultFired) {
            EXPECT_TRUE(sameRun(faulty, normal)) << scenario.what << ": no allocation failed, yet the run differs";
            return n - 1;
        }
        check(n, faulty, normal);
        if (::testing::Test::HasFailure()) return n;
    }
    ADD_FAILURE() << scenario.what << ": more than 5000 allocations";
    return 0;
}

// A failed allocation ends the run normally or with the memory report, never
// with an abort; whatever the console had received by then still arrives.
void expectNormalOrMemoryReport(const char* what, const char* mode, int n, const Outcome& faulty,
                                const Outcome& normal) {
    if (sameRun(faulty, normal)) return;
    EXPECT_EQ(faulty.result.status, 1) << what << ", " << mode << " " << n << ":\n" << faulty.result.err;
    EXPECT_EQ(faulty.result.err, memoryReport) << what << ", " << mode << " " << n;
    EXPECT_TRUE(normal.result.out.starts_with(faulty.result.out))
        << what << ", " << mode << " " << n << ": console records lost or changed:\n"
        << faulty.result.out;
}

TEST(RobustnessTest, EveryFailedAllocationEndsWithTheMemoryReport) {
    for (const Scenario* scenario : {&completeRun, &countsDiffer, &missingDirectory, &badValue}) {
        for (const char* mode : {"ARATIO_FAIL_ALLOCATION", "ARATIO_FAIL_ALLOCATIONS_FROM"}) {
            int memoryReports = 0;
            const int allocations = sweepAllocations(*scenario, mode, [&](int n, const Outcome& f, const Outcome& o) {
                expectNormalOrMemoryReport(scenario->what, mode, n, f, o);
                if (f.result.status == 1) ++memoryReports;
            });
            ASSERT_FALSE(HasFailure()) << scenario->what << ", " << mode;
            // The sweep must have reached the run's own allocations, not only
            // ones that nothing depends on.
            EXPECT_GT(memoryReports, 0) << scenario->what << ", " << mode << ": " << allocations << " allocations";
        }
    }
}

// A record or text buffer that exists but cannot grow is the one exception:
// it ends the run with the error report of the statement and the system's
// text.  A header word longer than the whole stream buffer must pass
// through the scanner's text buffer as it grows.
TEST(RobustnessTest, ABufferThatCannotGrowIsTheErrorReportOfItsStatement) {
    const std::string longWord(10000, 'w');
    const Scenario longHeader{"a 10000-character header word",
                              {{"long.txt", longWord + " h2 h3 h4\n0 1 2 3\n0.5 1 2 3\n"}},
                              "long.txt\nlong.txt\n"};
    // The header read of file No.1 or, the same file, of file No.2.
    const std::string message = "aratio runtime error: Cannot allocate memory\n";
    const std::string atHeader1 = "At line 28 of file aratio (connection 11, file 'long.txt')\n" + message;
    const std::string atHeader2 = "At line 36 of file aratio (connection 12, file 'long.txt')\n" + message;
    int growthReports = 0;
    sweepAllocations(longHeader, "ARATIO_FAIL_ALLOCATION", [&](int n, const Outcome& faulty, const Outcome& normal) {
        if (faulty.result.status == 2) {
            EXPECT_TRUE(faulty.result.err == atHeader1 || faulty.result.err == atHeader2)
                << "allocation " << n << ": " << faulty.result.err;
            ++growthReports;
            return;
        }
        expectNormalOrMemoryReport(longHeader.what, "allocation", n, faulty, normal);
    });
    EXPECT_GT(growthReports, 0);
}

// ---------------------------------------------------------------- read errors

std::string opening() {
    return crlf + "  Fourier Amplitude Ratio (file No.2/file No.1)" + crlf + crlf +
           "Enter input file No.1 of waveform data" + crlf + crlf + "Enter input file No.2 of waveform data" + crlf;
}

// A read that fails is an error of the statement being read, never the end
// of the data: a shortened record must not pass for a complete one.
TEST(RobustnessTest, AReadErrorOnAWaveformFileEndsTheRunWithTheSystemsText) {
    const std::string rows700 = waveform(700);
    ASSERT_GT(rows700.size(), 3u * 8192u);
    struct Case {
        const char* what;
        std::string failingFile;
        std::size_t failAfter;
        std::string location;
    };
    const Case cases[] = {
        {"file No.1 at its first byte", "a.txt", 0, "At line 28 of file aratio (connection 11, file 'a.txt')\n"},
        {"file No.1 inside its header", "a.txt", 10, "At line 28 of file aratio (connection 11, file 'a.txt')\n"},
        {"file No.1 after 8192 bytes", "a.txt", 8192,
         "At line 30 of file aratio (connection 11, file 'a.txt')\n"},
        {"file No.2 at its first byte", "b.txt", 0, "At line 36 of file aratio (connection 12, file 'b.txt')\n"},
        {"file No.2 after 16384 bytes", "b.txt", 16384,
         "At line 38 of file aratio (connection 12, file 'b.txt')\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("a.txt", rows700);
        dir.write("b.txt", rows700);
        dir.write("ARatio.csv", "old table\n");
        const ProcessResult r =
            runAratio(dir.path(), "a.txt\nb.txt\n",
                      {.environment = {{"ARATIO_FAIL_READ", c.failingFile + ":" + std::to_string(c.failAfter)}},
                       .executable = ARATIO_FAULTS_EXE,
                       .timeoutSeconds = 120});
        EXPECT_EQ(r.err, c.location + "aratio runtime error: " + std::strerror(EIO) + "\n") << c.what;
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_EQ(r.out, opening()) << c.what;
        EXPECT_EQ(dir.read("ARatio.csv"), "old table\n") << c.what;
        EXPECT_EQ(dir.read("a.txt"), rows700) << c.what;
    }

    // The same files without the fault run through: the fault was the cause.
    TempDir dir;
    dir.write("a.txt", rows700);
    dir.write("b.txt", rows700);
    const ProcessResult r = runAratio(dir.path(), "a.txt\nb.txt\n", {.executable = ARATIO_FAULTS_EXE});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(opening() + crlf + " NT1 and DT1=         700 ")) << r.out;
}

// ---------------------------------------------------------------- closed handles

// With a standard output or error handle closed, the first file opened would
// take its number and receive the console records or the report.
TEST(RobustnessTest, ClosedStandardHandlesNeverSendOutputIntoAFile) {
    const std::string good = waveform(6);
    const std::string bad = "h1 h2 h3 h4\n0 1 2 3\n0.01 1 x 3\n";
    const std::string badReport =
        "At line 38 of file aratio (connection 12, file 'bad.txt')\n"
        "aratio runtime error: Bad real number in item 3 of list input\n";
    struct Case {
        const char* what;
        RunOptions options;
        std::string answers;
        int status;
        std::string err;  // when standard error is open
    };
    const Case cases[] = {
        {"standard output closed, bad file No.2", {.stdoutHandleClosed = true}, "a.txt\nbad.txt\n", 2, badReport},
        {"standard error closed, bad file No.2", {.stderrHandleClosed = true}, "a.txt\nbad.txt\n", 2, ""},
        {"both closed, bad file No.2", {.stdoutHandleClosed = true, .stderrHandleClosed = true}, "a.txt\nbad.txt\n",
         2, ""},
        {"both closed, a complete run", {.stdoutHandleClosed = true, .stderrHandleClosed = true}, "a.txt\na.txt\n", 0,
         ""},
        // Standard input stays closed: the run ends at the first answer.
        {"all three closed", {.stdinHandleClosed = true, .stdoutHandleClosed = true, .stderrHandleClosed = true},
         "a.txt\na.txt\n", 2, ""},
        {"standard input and output closed", {.stdinHandleClosed = true, .stdoutHandleClosed = true},
         "a.txt\na.txt\n", 2,
         "At line 20 of file aratio (connection 5, file 'stdin')\naratio runtime error: " +
             std::string(std::strerror(EBADF)) + "\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("a.txt", good);
        dir.write("bad.txt", bad);
        RunOptions options = c.options;
        options.timeoutSeconds = 60;
        const ProcessResult r = runAratio(dir.path(), c.answers, options);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, c.options.stdoutHandleClosed ? "" : opening()) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(dir.read("a.txt"), good) << c.what;
        EXPECT_EQ(dir.read("bad.txt"), bad) << c.what;
    }

    // A complete run with both closed still writes its table.
    TempDir closed, open;
    for (const TempDir* dir : {&closed, &open}) dir->write("a.txt", good);
    const ProcessResult withClosed =
        runAratio(closed.path(), "a.txt\na.txt\n", {.stdoutHandleClosed = true, .stderrHandleClosed = true});
    const ProcessResult withOpen = runAratio(open.path(), "a.txt\na.txt\n");
    ASSERT_EQ(withOpen.status, 0);
    EXPECT_EQ(withClosed.status, 0);
    EXPECT_EQ(closed.read("ARatio.csv"), open.read("ARatio.csv"));
}

// ---------------------------------------------------------------- named pipes

// Writes `data` into the pipe at `path` once a reader has opened it; gives up
// after a minute without one, so that a failing run cannot hang the test.
void feedPipe(const std::filesystem::path& path, const std::string& data) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int fd = -1;
    while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::fcntl(fd, F_SETFL, 0);  // blocking from here: the reader takes its time
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// Opened read-write, the tool would be a writer of its own pipe and wait
// for ever for the end of the data.  Opened read-only, it reads to the
// writer's end, and the run is that of the same data in plain files.
TEST(RobustnessTest, NamedPipesAreReadToTheirEnd) {
    const std::string one = waveform(1500);  // more than a pipe holds at once
    const std::string two = waveform(1500, 0.01, 3.0);

    TempDir plain;
    plain.write("one.txt", one);
    plain.write("two.txt", two);
    const ProcessResult expected = runAratio(plain.path(), "one.txt\ntwo.txt\n");
    ASSERT_EQ(expected.status, 0) << expected.err;

    TempDir piped;
    ASSERT_EQ(::mkfifo((piped / "one.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((piped / "two.txt").c_str(), 0600), 0);
    std::thread writer([&] {
        feedPipe(piped / "one.txt", one);
        feedPipe(piped / "two.txt", two);
    });
    const ProcessResult r = runAratio(piped.path(), "one.txt\ntwo.txt\n", {.timeoutSeconds = 60});
    writer.join();
    EXPECT_EQ(r.status, expected.status) << r.err;
    EXPECT_EQ(r.err, expected.err);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(piped.read("ARatio.csv"), plain.read("ARatio.csv"));
}

}  // namespace
}  // namespace aratio
