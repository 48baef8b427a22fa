#include "run/RunSequence.h"

#include "textio/Termination.h"

namespace aratio {

void runSequence(RunData& d) {
    (void)d;
    stopRun();
}

}  // namespace aratio
