// Arbitrary bytes as standard input, read by "(A90)" twice as the dialogue
// reads the two file names (line 20, then line 22, on connection 5).
//
// Properties checked, against a plain model of the A90 reading:
//   - each name is exactly the first 90 characters of its record (fewer when
//     the record ends before), padded with blanks, and nothing is written
//     beyond its 90 bytes;
//   - the run ends exactly when the model says the input ends too early, with
//     status 2 and the report for that read's line on stdin: "End of file",
//     or the system's text when the end of the data came as a failed read; a
//     read that ends inside its field leaves the name as it was;
//   - a completed pair of reads has consumed exactly the two records (seen
//     on a console, where nothing is fetched ahead).
// A third of the inputs come through a console, a third in short pieces, and
// half of each end in a failed read instead of the end of the data.

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzRun.h"
#include "common/FixedText.h"
#include "textio/runtime/ConnectionTable.h"
#include "textio/statements/FixedFormat.h"
#include "textio/statements/FixedFormatReader.h"

namespace {

using namespace aratio;
using aratio::fuzz::Delivery;
using aratio::fuzz::FakeSystem;
using aratio::RunEnd;

// What one A90 read makes of the input from `pos` on.
struct ModelRead {
    enum Outcome { Completed, EndInField, EndInSkip } outcome;
    // Blank-padded when the field was filled.  A plain array: moving a
    // std::string of this length makes GCC's link-time optimiser warn about
    // the small-string copy it cannot rule out.
    std::array<char, nameLength> name;
    std::size_t next = 0;  // where the next read begins
    bool loneCR = false;   // ended by a CR that a byte other than LF follows
};

ModelRead modelRead(const std::uint8_t* data, std::size_t size, std::size_t pos) {
    ModelRead r{ModelRead::Completed, {}, pos};
    r.name.fill(' ');
    bool recordEnded = false;
    for (std::size_t filled = 0; filled < r.name.size();) {
        if (pos == size) return {ModelRead::EndInField, {}, pos};
        const std::uint8_t c = data[pos];
        if (c == '\n') {
            ++pos;
            recordEnded = true;
            break;
        }
        if (c == '\r') {
            // Only CR LF ends the record; a lone CR stops the field and the
            // statement cannot go on.
            if (pos + 1 < size && data[pos + 1] == '\n') {
                pos += 2;
                recordEnded = true;
                break;
            }
            return {ModelRead::EndInField, {}, pos, pos + 1 < size};
        }
        r.name[filled++] = static_cast<char>(c);
        ++pos;
    }
    if (!recordEnded) {
        const void* lf = pos < size ? std::memchr(data + pos, '\n', size - pos) : nullptr;
        if (lf == nullptr) {
            r.outcome = ModelRead::EndInSkip;
            return r;
        }
        pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - data) + 1;
    }
    r.next = pos;
    return r;
}

constexpr std::size_t guardSize = 16;
constexpr char untouched = '\x7f';

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FixedFormat a90 = parseFormat("(A90)");
    constexpr int lines[2] = {20, 22};

    ModelRead expected[2];
    expected[0] = modelRead(data, size, 0);
    if (expected[0].outcome == ModelRead::Completed) expected[1] = modelRead(data, size, expected[0].next);

    const Delivery delivery = size % 3 == 0   ? Delivery::Whole
                              : size % 3 == 1 ? Delivery::ShortReads
                                              : Delivery::ConsoleLines;
    const bool failAtEnd = size % 6 >= 3;
    FakeSystem& system = fuzz::startRun(data, size, "", delivery, 1 + size / 3 % 23, failAtEnd);

    // Each name with a guard behind it, inside one object, where the address
    // checker would not see a write past the 90 bytes.
    std::array<char, nameLength + guardSize> names[2];
    for (auto& n : names) n.fill(untouched);

    int completed = 0;
    int status = -1;
    try {
        for (int k = 0; k < 2; ++k) {
            Connection* in = fuzz::runtime().table.find(stdinConnection);
            FUZZ_CHECK(in != nullptr, "standard input is not connected");
            FixedFormatReader reader(*in, a90, lines[k]);
            reader.readText(names[k].data(), nameLength);
            reader.finish();
            ++completed;
        }
    } catch (const RunEnd& end) {
        status = end.status;
    }

    for (const auto& n : names) {
        for (std::size_t g = nameLength; g < n.size(); ++g)
            FUZZ_CHECK(n[g] == untouched, "byte %zu written beyond the 90 of a name", g);
    }
    const int expectedCompleted = expected[0].outcome != ModelRead::Completed   ? 0
                                  : expected[1].outcome != ModelRead::Completed ? 1
                                                                                : 2;
    FUZZ_CHECK(completed == expectedCompleted, "%d reads completed, the model says %d", completed, expectedCompleted);
    for (int k = 0; k < completed; ++k) {
        FUZZ_CHECK(std::memcmp(names[k].data(), expected[k].name.data(), nameLength) == 0,
                   "name %d is '%.90s', expected '%.90s'", k + 1, names[k].data(), expected[k].name.data());
    }
    if (completed == 2) {
        FUZZ_CHECK(status == -1, "the run ended with status %d after both reads", status);
        FUZZ_CHECK(system.stderrData.empty(), "a completed read wrote '%s'", system.stderrData.c_str());
        // The streams fetch ahead, so only a console proves what was taken.
        if (delivery == Delivery::ConsoleLines) {
            FUZZ_CHECK(system.stdinPos == expected[1].next, "the console gave %zu bytes, the reads need %zu",
                       system.stdinPos, expected[1].next);
        }
    } else {
        FUZZ_CHECK(status == exitReported, "the run ended with status %d", status);
        const std::string message =
            failAtEnd && !expected[completed].loneCR ? std::strerror(EIO) : "End of file";
        const std::string report = "At line " + std::to_string(lines[completed]) +
                                   " of file aratio (connection 5, file 'stdin')\naratio runtime error: " + message +
                                   "\n";
        FUZZ_CHECK(system.stderrData == report, "report '%s', expected '%s'", system.stderrData.c_str(),
                   report.c_str());
        if (expected[completed].outcome == ModelRead::EndInField) {
            for (int g = 0; g < nameLength; ++g)
                FUZZ_CHECK(names[completed][static_cast<std::size_t>(g)] == untouched,
                           "the name of a read that met the end of the input was changed");
        }
    }
    FUZZ_CHECK(system.opens.empty() && system.stdoutData.empty(), "a name read opened a file or wrote output");

    fuzz::endRun();
    return 0;
}
