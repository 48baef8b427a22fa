#pragma once
// The storage of one run's data, freed when the run ends.

#include "run/RunData.h"

namespace aratio {

class RunStorage {
public:
    // The run's data, every element zero.  Throws std::bad_alloc when the
    // memory cannot be had.
    RunStorage();
    ~RunStorage();
    RunStorage(const RunStorage&) = delete;
    RunStorage& operator=(const RunStorage&) = delete;

    RunData& data() { return *data_; }

private:
    void* block_ = nullptr;
    RunData* data_ = nullptr;
};

}  // namespace aratio
