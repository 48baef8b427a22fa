#pragma once
// A run of the text layer on the in-memory system of the tests, one per fuzz
// input.
//
// The fuzz input is the content of one file or of standard input.  The
// standard handles are pipes (or, for standard input, optionally a console
// that hands over at most the rest of the typed line per read).  Reads may be
// cut into short pieces, as a pipe delivers them, so that the refill paths of
// the streams are taken in the middle of records and values, and the end of
// the data may come as a failed read (EIO) instead.  Every end of a run
// unwinds as a RunEnd, so that it comes back to the target in-process.
//
// Every target starts each input with startRun() and ends it with endRun().

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "FuzzCheck.h"
#include "support/FakeSystem.h"
#include "textio/runtime/ConnectionTable.h"
#include "textio/runtime/Termination.h"

namespace aratio::fuzz {

using testing::FakeSystem;
using testing::FakeRuntime;

// How the input reaches the reader.
enum class Delivery {
    Whole,        // as much as the reader asks for (a file)
    ShortReads,   // pieces of at most shortRead bytes (a pipe under load)
    ConsoleLines  // standard input only: at most the rest of the line (a console)
};

// A fresh run on `data`, which becomes the file `fileName`, or standard input
// when fileName is empty: a new in-memory system installed, no connection left
// from the last input, the report marker clear, and the standard streams
// connected afresh.  Output is kept up to 64 KiB per handle: enough for any
// report, while a runaway writer must not eat the memory.
namespace detail {
inline FakeSystem system;
inline std::optional<FakeRuntime> runtime;
}  // namespace detail

// The ends and the connections of the run that startRun began.
inline FakeRuntime& runtime() { return *detail::runtime; }

inline FakeSystem& startRun(const std::uint8_t* data, std::size_t size, std::string_view fileName,
                            Delivery delivery, std::size_t shortRead = 1, bool failAtEnd = false) {
    detail::runtime.reset();
    FakeSystem& system = detail::system;
    system = FakeSystem{};
    detail::runtime.emplace(system);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (fileName.empty()) {
        system.stdinData = input;
    } else {
        system.files[std::string(fileName)].data = input;
    }
    system.stdinIsDevice = fileName.empty() && delivery == Delivery::ConsoleLines;
    if (delivery == Delivery::ShortReads) system.readLimit = shortRead == 0 ? 1 : shortRead;
    system.failReadsAtEnd = failAtEnd;
    system.outputLimit = std::size_t{1} << 16;
    detail::runtime->connect();
    return system;
}

// Drops what the run left behind, so that nothing of one input reaches the
// next and the leak checker sees no connection held across inputs.
inline void endRun() { detail::runtime.reset(); }

}  // namespace aratio::fuzz
