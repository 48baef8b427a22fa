#pragma once
// The fixture of the tests that run the text layer on the in-memory system.

#include <gtest/gtest.h>

#include <functional>

#include "support/FakeSystem.h"

namespace aratio::testing {

// Installs a FakeSystem and gives every test a fresh connection table and
// report marker; the standard streams are connected by connect().
class FakeSystemTest : public ::testing::Test {
protected:
    FakeSystem fake;
    void SetUp() override;
    void TearDown() override;
    void connect();
    // Starts afresh within one test: a new fake system (no files, no
    // output), an empty connection table and a clear report marker.
    void restartWithNewSystem();
    // Runs `body`, which must end the run, and returns the exit status.
    int runToEnd(const std::function<void()>& body);
};

}  // namespace aratio::testing
