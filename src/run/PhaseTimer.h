#pragma once
// Time spent in each phase of a run, for tuning.  Only a build configured with
// -DARATIO_PHASE_TIMING=ON measures anything; it then writes one line per
// phase to the run's standard error when the table is done, e.g.
//   phase reading 2.914 ms
// In normal builds every operation is empty and the output is unchanged.

#if ARATIO_PHASE_TIMING
#include <chrono>
#include <cstdio>

#endif

#include "common/SystemCalls.h"

namespace aratio {

enum class Phase { Reading, Transforms, Ratios, Table, Count };

#if ARATIO_PHASE_TIMING
class PhaseTimer {
public:
    void start(Phase phase) {
        stop();
        current_ = phase;
        started_ = Clock::now();
    }
    void stop() {
        if (current_ == Phase::Count) return;
        elapsed_[static_cast<int>(current_)] += Clock::now() - started_;
        current_ = Phase::Count;
    }
    void report(SystemCalls& system, int errorHandle) const {
        static const char* const names[] = {"reading", "transforms", "ratios", "table"};
        for (int p = 0; p < static_cast<int>(Phase::Count); ++p) {
            char line[64];
            int n = std::snprintf(line, sizeof line, "phase %s %.3f ms\n", names[p],
                                  std::chrono::duration<double, std::milli>(elapsed_[p]).count());
            system.write(errorHandle, line, static_cast<size_t>(n));
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    Phase current_ = Phase::Count;
    Clock::time_point started_{};
    Clock::duration elapsed_[static_cast<int>(Phase::Count)]{};
};
#else
class PhaseTimer {
public:
    void start(Phase) {}
    void stop() {}
    void report(SystemCalls&, int) const {}
};
#endif

}  // namespace aratio
