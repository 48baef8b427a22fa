#pragma once
// The fixture of the tests that run the text layer on the in-memory system.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string_view>

#include "support/FakeSystem.h"

namespace aratio::testing {

// Gives every test a FakeSystem with the ends and the table of connections
// of a fresh run on it; the standard streams are connected by connect().
// The members below stand for the run's own calls, so that a test reads as
// the run's code does.
class FakeSystemTest : public ::testing::Test {
protected:
    FakeSystem fake;
    void SetUp() override;
    void TearDown() override;
    void connect();
    // Starts afresh within one test: a new fake system (no files, no
    // output), an empty connection table and a clear report.
    void restartWithNewSystem();
    // Starts a fresh run on the same system: no connection left from the
    // last one and a clear report.
    void restartRun() {
        table().clear();
        ends().reset();
    }
    // Runs `body`, which must end the run, and returns the exit status.
    int runToEnd(const std::function<void()>& body);

    ConnectionTable& table() { return runtime_->table; }
    Termination& ends() { return runtime_->ends; }
    Connection& openFile(int number, std::string_view name, int line, FileUse use = FileUse::Unspecified) {
        return table().openFile(number, name, line, use);
    }
    void closeFile(int number) { table().closeFile(number); }
    void closeAll() { table().closeAll(); }
    Connection* findConnection(int number) { return table().find(number); }
    [[noreturn]] void stopRun() { ends().stop(); }
    [[noreturn]] void reportError(int line, int connection, std::string_view message) {
        ends().reportError(line, connection, message);
    }
    [[noreturn]] void reportSystemError(int line, int connection, int error) {
        ends().reportSystemError(line, connection, error);
    }
    [[noreturn]] void reportMemoryFailure() { ends().reportMemoryFailure(); }

private:
    std::unique_ptr<FakeRuntime> runtime_;
};

}  // namespace aratio::testing
