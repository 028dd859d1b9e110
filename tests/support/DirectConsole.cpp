// Linked into every test program: console lines are written at once, on the
// thread that prints them, so that a test that captures standard output or
// error (gtest's CaptureStdout) finds them there when it reads the capture.
// The programs the tests start keep their writer thread.
//
// And each test starts with the budget of the clients' console lines full
// (console/ClientLines.h), as a program does: what the tests before it
// printed in the same process leaves it no less room.
#include "console/ClientLines.h"
#include "console/Console.h"

#include <gtest/gtest.h>

namespace {

const bool direct = (console::writeDirectly(true), true);

class FullClientBudget : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { console::clientBudget().reset(); }
};

const bool installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new FullClientBudget);
    return true;
}();

}  // namespace
