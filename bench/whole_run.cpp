// Whole-run benchmark: times complete runs of the tool on two generated
// 32768-row waveform files, interleaved with runs of the input/output floor
// (io_floor.c: a plain C program that reads the same answers and files and
// writes a file of the table's size), and reports the tool's peak memory,
// its user plus system time and, from a build with phase timing, the share
// of each phase.
//
//   whole_run <aratio> [<aratio built with ARATIO_PHASE_TIMING>] [runs]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int rows = 32768;

// Writes one header line, then rows of time and three components, with time in steps of 0.01: row
// index 100 has time 1.0. The phase shifts the components, so different phases give files with
// different data on the same time axis.
void writeWaveform(const fs::path& path, double phase) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fprintf(file, "station NS EW UD\n");
    for (int i = 0; i < rows; ++i) {
        double t = i * 0.01;
        std::fprintf(file, "%.7E %.7E %.7E %.7E\n", t, std::sin(0.37 * i + phase) * 12.5,
                     std::cos(0.011 * i + phase) * 0.03, std::sin(0.0021 * i) * std::cos(0.5 * i + phase) * 3e-4);
    }
    std::fclose(file);
}

struct ChildRun {
    double milliseconds;
    double cpuMilliseconds;  // user plus system
    // As wait4 reports it on Linux, in units of 1024 bytes.
    long peakKilobytes;
    // All that the child wrote to standard error; main reads the phase lines from it.
    std::string err;
};

double milliseconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// Runs argv with dir as working directory and standard streams redirected to files there, and
// returns its cost. answers.txt must already exist in dir. argv[0] should be an absolute path,
// because the child changes directory first and execv does not search PATH. A child that fails
// ends the whole benchmark.
ChildRun runChild(const fs::path& dir, const std::vector<std::string>& argv) {
    fs::path errPath = dir / "stderr.txt";
    auto start = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        int in = ::open("answers.txt", O_RDONLY);
        int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The pointers borrow the strings of argv, which outlive the exec call; execv needs the
        // closing null pointer.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    // wait4 fills this for the one child it reaps, so times and peak memory of earlier runs do not
    // mix in.
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    // The clock is read before the error file, so only fork, run and wait are timed.
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s ended with status %d\n", argv[0].c_str(), status);
        std::exit(1);
    }
    std::string err;
    if (std::FILE* f = std::fopen(errPath.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) err += line;
        std::fclose(f);
    }
    return {ms, milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime), usage.ru_maxrss, err};
}

// Takes a copy, since it sorts. An even count averages the middle two: {4, 1, 3, 2} gives 2.5. The
// values must not be empty, or the index n / 2 - 1 would wrap around.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <aratio> [<phase-timing aratio>] [runs]\n", argv[0]);
        return 2;
    }
    const std::string tool = fs::absolute(argv[1]).string();
    // An empty second argument turns the phase report off while still allowing a run count in
    // third place.
    const std::string timed = argc > 2 && argv[2][0] != 0 ? fs::absolute(argv[2]).string() : "";
    // At least one run, so the medians have a value; text that is not a number becomes 0 and then
    // 1.
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 11;

    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/aratio-bench-XXXXXX";
    fs::path dir = ::mkdtemp(pattern);
    writeWaveform(dir / "a.txt", 0.0);
    writeWaveform(dir / "b.txt", 0.4);
    std::FILE* answers = std::fopen((dir / "answers.txt").c_str(), "w");
    std::fputs("a.txt\nb.txt\n", answers);
    std::fclose(answers);

    // The floor writes as many bytes as the tool's table has.
    runChild(dir, {tool});
    // Read before the loop, because the floor program needs the size as its argument and writes to
    // the same file name.
    const std::string tableBytes = std::to_string(fs::file_size(dir / "ARatio.csv"));

    std::vector<double> toolTimes, toolCpuTimes, floorTimes;
    long peak = 0;
    for (int r = 0; r < runs; ++r) {
        // Tool and floor alternate, so a slow spell of the machine affects both series.
        ChildRun run = runChild(dir, {tool});
        toolTimes.push_back(run.milliseconds);
        toolCpuTimes.push_back(run.cpuMilliseconds);
        peak = std::max(peak, run.peakKilobytes);
        floorTimes.push_back(runChild(dir, {ARATIO_IO_FLOOR, tableBytes}).milliseconds);
    }
    double toolMedian = median(toolTimes), floorMedian = median(floorTimes);
    std::printf("input: 2 files of %d rows, %ju bytes each\n", rows,
                static_cast<std::uintmax_t>(fs::file_size(dir / "a.txt")));
    std::printf("aratio whole run, median of %d: %.3f ms\n", runs, toolMedian);
    std::printf("input/output floor, median of %d: %.3f ms\n", runs, floorMedian);
    std::printf("ratio aratio/floor: %.2f\n", toolMedian / floorMedian);
    std::printf("aratio user plus system time, median of %d: %.3f ms\n", runs, median(toolCpuTimes));
    std::printf("aratio peak memory (max RSS): %.1f MB\n", static_cast<double>(peak) / 1024.0);

    if (!timed.empty()) {
        std::map<std::string, std::vector<double>> phases;
        for (int r = 0; r < runs; ++r) {
            ChildRun run = runChild(dir, {timed});
            char name[32];
            double ms = 0;
            const char* p = run.err.c_str();
            int used = 0;
            // The width 31 leaves room for the terminating null in name. The %n conversion is not
            // counted in the result, hence 2; it stores the length by which p moves to the next
            // line. Parsing stops at the first text of another form.
            while (std::sscanf(p, "phase %31s %lf ms\n%n", name, &ms, &used) == 2) {
                phases[name].push_back(ms);
                p += used;
            }
        }
        // Sums the medians of all phases found, including names not printed below, so shares are
        // relative to this sum and not to the whole run's time.
        double total = 0;
        for (auto& [name, values] : phases) total += median(values);
        std::printf("phases (median of %d runs of the phase-timing build):\n", runs);
        for (const char* name : {"reading", "transforms", "ratios", "table"}) {
            // The count test keeps an absent phase from reaching median with an empty vector; it
            // prints as zero.
            double ms = phases.count(name) ? median(phases[name]) : 0.0;
            std::printf("  %-10s %8.3f ms  %5.1f%%\n", name, ms, total > 0 ? 100.0 * ms / total : 0.0);
        }
    }
    fs::remove_all(dir);
    return 0;
}
