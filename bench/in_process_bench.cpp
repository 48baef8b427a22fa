// What running pairs inside one process saves: the same 1,000 pairs of
// 4096-row waveform files run one after another through the library, on two
// threads through the library, and as 1,000 runs of the executable, in that
// order, each mode timed by the wall clock and by the processor time of the
// process and its children.  Standard output and error go to the null
// device in every mode, so each writes the same bytes the same way.
//
//   in_process_bench <aratio> [pairs]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/SystemCalls.h"
#include "run/CommandLine.h"
#include "run/Run.h"

namespace {

namespace fs = std::filesystem;

constexpr int rows = 4096;
// Distinct directories, each run in turn by many pairs; a directory is only
// ever used by one thread at a time (even ones by one, odd ones by the other).
constexpr int directories = 40;

void writeWaveform(const fs::path& path, double phase) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fprintf(file, "station NS EW UD\n");
    for (int i = 0; i < rows; ++i) {
        std::fprintf(file, "%.7E %.7E %.7E %.7E\n", i * 0.01, std::sin(0.37 * i + phase) * 12.5,
                     std::cos(0.011 * i + phase) * 0.03, std::sin(0.0021 * i) * std::cos(0.5 * i + phase) * 3e-4);
    }
    std::fclose(file);
}

double processorSeconds() {
    rusage self{};
    rusage children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

struct Timing {
    double wall;
    double processor;
    int failures;
};

template <typename Body>
Timing timed(Body body) {
    const auto start = std::chrono::steady_clock::now();
    const double processorStart = processorSeconds();
    const int failures = body();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            processorSeconds() - processorStart, failures};
}

int runInProcess(const std::vector<int>& dirs, int pairs, int nullDevice, int first, int step) {
    const char* const arguments[] = {"a.txt", "b.txt"};
    const aratio::CommandLine commandLine = aratio::parseCommandLine(arguments);
    int failures = 0;
    for (int p = first; p < pairs; p += step) {
        aratio::Run run(aratio::realSystemCalls(), {.input = nullDevice, .output = nullDevice, .error = nullDevice},
                        dirs[static_cast<std::size_t>(p % directories)]);
        if (run.execute(commandLine).status != 0) ++failures;
    }
    return failures;
}

int runExecutable(const char* aratio, const fs::path& work, int pairs) {
    int failures = 0;
    for (int p = 0; p < pairs; ++p) {
        const fs::path dir = work / std::to_string(p % directories);
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(dir.c_str()) != 0) _exit(127);
            execl(aratio, aratio, "a.txt", "b.txt", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: in_process_bench <aratio> [pairs]\n");
        return 2;
    }
    // The children change directory before they start the tool.
    const std::string aratioPath = fs::absolute(argv[1]).string();
    const char* aratio = aratioPath.c_str();
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 1000;
    const fs::path work = fs::temp_directory_path() / ("in_process_bench." + std::to_string(getpid()));
    std::vector<int> dirs;
    for (int d = 0; d < directories; ++d) {
        const fs::path dir = work / std::to_string(d);
        fs::create_directories(dir);
        writeWaveform(dir / "a.txt", 0.1 * d);
        writeWaveform(dir / "b.txt", 0.1 * d + 0.7);
        dirs.push_back(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    const int nullDevice = open("/dev/null", O_RDWR | O_CLOEXEC);

    const Timing one = timed([&] { return runInProcess(dirs, pairs, nullDevice, 0, 1); });
    const Timing two = timed([&] {
        std::atomic<int> failures{0};
        std::thread other([&] { failures += runInProcess(dirs, pairs, nullDevice, 1, 2); });
        failures += runInProcess(dirs, pairs, nullDevice, 0, 2);
        other.join();
        return failures.load();
    });
    const Timing executable = timed([&] { return runExecutable(aratio, work, pairs); });

    std::printf("%d pairs of %d rows\n", pairs, rows);
    std::printf("%-28s %10s %14s %9s\n", "mode", "wall s", "processor s", "failures");
    const auto line = [](const char* mode, const Timing& t) {
        std::printf("%-28s %10.3f %14.3f %9d\n", mode, t.wall, t.processor, t.failures);
    };
    line("in process, one thread", one);
    line("in process, two threads", two);
    line("runs of the executable", executable);
    std::printf("executable / in process (wall): %.2f; one thread / two threads (wall): %.2f\n",
                executable.wall / one.wall, one.wall / two.wall);
    for (int fd : dirs) close(fd);
    fs::remove_all(work);
    return one.failures + two.failures + executable.failures == 0 ? 0 : 1;
}
