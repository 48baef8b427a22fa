/*
 * Rebuilds a FakeRuntime around each test's fake system and turns a thrown RunEnd into a plain
 * status.
 */
#include "support/FakeSystemTest.h"

namespace aratio::testing {

void FakeSystemTest::SetUp() { runtime_ = std::make_unique<FakeRuntime>(fake); }

void FakeSystemTest::TearDown() { runtime_.reset(); }

void FakeSystemTest::connect() { runtime_->connect(); }

void FakeSystemTest::restartWithNewSystem() {
    // The runtime goes first, since it was built on the system replaced next.
    TearDown();
    fake = FakeSystem{};
    SetUp();
}

int FakeSystemTest::runToEnd(const std::function<void()>& body) {
    try {
        body();
    } catch (const RunEnd& end) {
        return end.status;
    }
    ADD_FAILURE() << "the run did not end";
    return -1;
}

}  // namespace aratio::testing
