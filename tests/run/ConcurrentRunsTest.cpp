// Many runs in one process, on eight threads at once, each in a directory of
// its own: every transcript, error report, status and table must be byte for
// byte what the command-line tool gives for the same pair in the same
// directory.  Under ThreadSanitizer this also shows that runs share nothing
// mutable.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/SystemCalls.h"
#include "run/CommandLine.h"
#include "run/Run.h"
#include "support/ProcessRunner.h"

namespace aratio {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::runAratio;
using testing::TempDir;

std::string waveform(int rows, double dt, int seed) {
    std::string text = "t ns ew ud\n";
    char line[160];
    for (int i = 0; i < rows; ++i) {
        const double x = i + seed;
        std::snprintf(line, sizeof line, "%.6f %.9g %.9g %.9g\n", i * dt, std::sin(0.37 * x) + 0.01 * seed,
                      std::cos(0.11 * x) * (1 + seed % 5), std::sin(0.05 * x * x / (rows + 1.0)));
        text += line;
    }
    return text;
}

enum class Kind { Table, CountsDiffer, IntervalsDiffer, MissingFile, TableIsDirectory, TableOnFullDevice, BadValue };

struct Pair {
    Kind kind;
    int rows;
    bool namesTyped;  // asked for on standard input instead of given as arguments
    fs::path directory;
    ProcessResult expected;
    std::optional<std::string> expectedTable;
};

// Lays out the pair's files in its directory.
void prepare(const Pair& pair, int seed) {
    const fs::path& dir = pair.directory;
    fs::create_directories(dir);
    const auto put = [&](const char* name, const std::string& text) {
        std::FILE* f = std::fopen((dir / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    };
    put("a.txt", waveform(pair.rows, 0.01, seed));
    switch (pair.kind) {
        case Kind::CountsDiffer: put("b.txt", waveform(pair.rows + 3, 0.01, seed + 1)); break;
        case Kind::IntervalsDiffer: put("b.txt", waveform(pair.rows, 0.02, seed + 1)); break;
        case Kind::MissingFile: break;
        case Kind::BadValue: put("b.txt", waveform(pair.rows, 0.01, seed + 1) + "1.0 2.0 x 4.0\n"); break;
        default: put("b.txt", waveform(pair.rows, 0.01, seed + 1)); break;
    }
    if (pair.kind == Kind::TableIsDirectory) fs::create_directory(dir / "ARatio.csv");
    // A write refused for want of space, as a full disk gives it.
    if (pair.kind == Kind::TableOnFullDevice) fs::create_symlink("/dev/full", dir / "ARatio.csv");
}

std::string readWhole(int fd) {
    std::string text;
    char buffer[8192];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

int temporaryFile(const fs::path& dir, const char* name) {
    return ::open((dir / name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

struct InProcess {
    RunOutcome outcome;
    std::string out;
    std::string err;
    std::optional<std::string> table;
};

// One run in the pair's directory through the library, its standard handles
// files of the test's own beside the pair's directory.
InProcess runInProcess(const Pair& pair, const fs::path& handles) {
    fs::create_directories(handles);
    const int in = temporaryFile(handles, "stdin");
    const int out = temporaryFile(handles, "stdout");
    const int err = temporaryFile(handles, "stderr");
    if (pair.namesTyped) {
        const std::string answers = "a.txt\nb.txt\n";
        EXPECT_EQ(::write(in, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
        ::lseek(in, 0, SEEK_SET);
    }
    const int directory = ::open(pair.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(directory, 0);

    const char* const arguments[] = {"a.txt", "b.txt"};
    const CommandLine commandLine = pair.namesTyped ? CommandLine{} : parseCommandLine(arguments);
    Run run(realSystemCalls(), {.input = in, .output = out, .error = err}, directory);
    InProcess result;
    result.outcome = run.execute(commandLine);
    result.out = readWhole(out);
    result.err = readWhole(err);
    // The views of the report live in the run; the bytes are compared here.
    EXPECT_EQ(std::string(result.outcome.error.bytes), result.err);
    const fs::path table = pair.directory / "ARatio.csv";
    if (fs::is_regular_file(table)) {
        std::FILE* f = std::fopen(table.c_str(), "rb");
        std::string text;
        char buffer[8192];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
        std::fclose(f);
        result.table = text;
    }
    for (int fd : {in, out, err, directory}) ::close(fd);
    return result;
}

std::optional<std::string> tableIn(const fs::path& dir) {
    const fs::path table = dir / "ARatio.csv";
    if (!fs::is_regular_file(table)) return std::nullopt;
    std::FILE* f = std::fopen(table.c_str(), "rb");
    std::string text;
    char buffer[8192];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
}

TEST(ConcurrentRuns, EightThreadsGiveWhatTheToolGivesPairByPair) {
    TempDir work;
    const Kind kinds[] = {Kind::Table,       Kind::Table,           Kind::CountsDiffer,      Kind::IntervalsDiffer,
                          Kind::MissingFile, Kind::TableIsDirectory, Kind::TableOnFullDevice, Kind::BadValue};
    const int rowCounts[] = {1, 5, 300, 1024, 2500};
    std::vector<Pair> pairs;
    for (int p = 0; p < 80; ++p) {
        Pair pair{kinds[p % 8], rowCounts[p % 5], p % 3 == 0, work / ("pair" + std::to_string(p)), {}, {}};
        prepare(pair, p);
        // The tool's own run in the pair's directory; then the table goes,
        // so that the run in process starts from the same files.
        testing::RunOptions options;
        if (!pair.namesTyped) options.arguments = {"a.txt", "b.txt"};
        pair.expected = runAratio(pair.directory, pair.namesTyped ? "a.txt\nb.txt\n" : "", options);
        pair.expectedTable = tableIn(pair.directory);
        if (pair.expectedTable) fs::remove(pair.directory / "ARatio.csv");
        pairs.push_back(std::move(pair));
    }

    std::vector<InProcess> results(pairs.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t p; (p = next.fetch_add(1)) < pairs.size();) {
                results[p] = runInProcess(pairs[p], work / ("handles" + std::to_string(t)) / std::to_string(p));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    int tables = 0;
    int reports = 0;
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        const Pair& pair = pairs[p];
        const InProcess& got = results[p];
        SCOPED_TRACE("pair " + std::to_string(p));
        EXPECT_EQ(got.outcome.status, pair.expected.status);
        EXPECT_EQ(got.out, pair.expected.out);
        EXPECT_EQ(got.err, pair.expected.err);
        EXPECT_EQ(got.table, pair.expectedTable);
        EXPECT_EQ(got.outcome.tableWritten, pair.expectedTable.has_value() && pair.expected.status == 0);
        if (pair.expectedTable && pair.expected.status == 0) ++tables;
        if (pair.expected.status == 2) ++reports;
    }
    // The cases reach both ends: tables written and error reports.
    EXPECT_GE(tables, 10);
    EXPECT_GE(reports, 30);
}

// The outcome carries what the transcript and the report said, as data.
TEST(ConcurrentRuns, TheOutcomeHoldsTheTranscriptsFiguresAndTheReport) {
    TempDir work;
    Pair table{Kind::Table, 1000, false, work / "table", {}, {}};
    prepare(table, 1);
    const InProcess done = runInProcess(table, work / "h1");
    EXPECT_EQ(done.outcome.status, 0);
    EXPECT_TRUE(done.outcome.tableWritten);
    const TranscriptFigures& f = done.outcome.transcript;
    EXPECT_TRUE(f.countsWritten && f.lengthWritten && f.axisWritten);
    EXPECT_EQ(f.nt1, 1000);
    EXPECT_EQ(f.nt2, 1000);
    EXPECT_EQ(f.dt1, f.dt2);
    EXPECT_EQ(f.if1, 10);
    EXPECT_EQ(f.nf, 1024);
    EXPECT_EQ(f.nom, 513);
    EXPECT_EQ(done.outcome.error.kind, ReportKind::None);

    Pair missing{Kind::MissingFile, 10, false, work / "missing", {}, {}};
    prepare(missing, 2);
    const InProcess refused = runInProcess(missing, work / "h2");
    EXPECT_EQ(refused.outcome.status, 2);
    EXPECT_FALSE(refused.outcome.tableWritten);
    EXPECT_FALSE(refused.outcome.transcript.countsWritten);
    EXPECT_EQ(refused.outcome.error.kind, ReportKind::Error);
    // A missing file is opened as a new, empty one: its header read finds
    // the end of the file.
    EXPECT_EQ(refused.outcome.error.line, 36);
    EXPECT_EQ(refused.outcome.error.connection, 12);
    EXPECT_EQ(refused.outcome.error.file, "b.txt");
    EXPECT_EQ(refused.outcome.error.message, "End of file");
}

// Calls of the real system, except that reading the second file finds no
// memory left.
class MemoryFailsOnRead final : public SystemCalls {
public:
    ssize_t read(int fd, void* buffer, std::size_t count) override {
        if (fd == watched_) throw std::bad_alloc();
        return SystemCalls::read(fd, buffer, count);
    }
    int openat(int dirfd, const char* path, int flags, mode_t mode) override {
        const int fd = SystemCalls::openat(dirfd, path, flags, mode);
        if (std::string_view(path) == "b.txt") watched_ = fd;
        return fd;
    }

private:
    int watched_ = -1;
};

// A memory failure inside a run is that run's outcome: status 1 with the
// memory report, the transcript so far written out, no table, and the runs
// on other threads untouched.
TEST(ConcurrentRuns, AMemoryFailureEndsOnlyItsOwnRun) {
    TempDir work;
    Pair failing{Kind::Table, 100, false, work / "failing", {}, {}};
    prepare(failing, 3);
    Pair healthy{Kind::Table, 2000, false, work / "healthy", {}, {}};
    prepare(healthy, 4);
    healthy.expected = runAratio(healthy.directory, "", {.arguments = {"a.txt", "b.txt"}});
    healthy.expectedTable = tableIn(healthy.directory);
    fs::remove(healthy.directory / "ARatio.csv");

    // The same pair in four directories of their own, run meanwhile.
    std::vector<Pair> copies;
    for (int t = 0; t < 4; ++t) {
        copies.push_back(healthy);
        copies.back().directory = work / ("healthy" + std::to_string(t));
        prepare(copies.back(), 4);
    }
    std::vector<InProcess> others(copies.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < others.size(); ++t) {
        threads.emplace_back([&, t] { others[t] = runInProcess(copies[t], work / ("h" + std::to_string(t))); });
    }

    const int out = temporaryFile(work.path(), "out");
    const int err = temporaryFile(work.path(), "err");
    const int directory = ::open(failing.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    MemoryFailsOnRead system;
    aratio::Run run(system, {.input = 0, .output = out, .error = err}, directory);
    const char* const arguments[] = {"a.txt", "b.txt"};
    const RunOutcome outcome = run.execute(parseCommandLine(arguments));
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.error.kind, ReportKind::MemoryFailure);
    const std::string report = "Operating system error: Cannot allocate memory\nMemory allocation failed\n";
    EXPECT_EQ(readWhole(err), report);
    EXPECT_EQ(outcome.error.bytes, report);
    // The opening records reached standard output when the run closed it.
    EXPECT_NE(readWhole(out).find("Enter input file No.2 of waveform data"), std::string::npos);
    EXPECT_FALSE(fs::exists(failing.directory / "ARatio.csv"));
    for (const InProcess& other : others) {
        EXPECT_EQ(other.outcome.status, 0);
        EXPECT_EQ(other.out, healthy.expected.out);
        EXPECT_EQ(other.table, healthy.expectedTable);
    }
    for (int fd : {out, err, directory}) ::close(fd);
}

}  // namespace
}  // namespace aratio
