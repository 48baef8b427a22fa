#include "support/FakeSystemTest.h"

#include "textio/runtime/ConnectionTable.h"
#include "textio/runtime/Termination.h"

namespace aratio::testing {

void FakeSystemTest::SetUp() {
    platform::installSystem(&fake);
    resetConnectionTable();
    resetTermination();
}

void FakeSystemTest::TearDown() {
    resetConnectionTable();
    resetTermination();
    platform::installSystem(nullptr);
}

void FakeSystemTest::connect() { connectStandardStreams(); }

void FakeSystemTest::restartWithNewSystem() {
    TearDown();
    fake = FakeSystem{};
    SetUp();
}

int FakeSystemTest::runToEnd(const std::function<void()>& body) {
    try {
        body();
    } catch (const RunEnded& end) {
        return end.status;
    }
    ADD_FAILURE() << "the run did not end";
    return -1;
}

}  // namespace aratio::testing
