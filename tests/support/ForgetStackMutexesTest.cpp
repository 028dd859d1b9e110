// The ThreadSanitizer tree runs a program's tests in one process, and each
// test's stack mutexes are forgotten at its end (ForgetStackMutexes.cpp).
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace {

// Two mutexes of this frame, locked in one order or the other.  Called from
// two tests, the frame and its mutexes are at the same addresses.
__attribute__((noinline)) void lockTwo(bool firstThenSecond) {
    std::mutex first;
    std::mutex second;
    if (firstThenSecond) {
        std::lock_guard<std::mutex> a(first);
        std::lock_guard<std::mutex> b(second);
    } else {
        std::lock_guard<std::mutex> b(second);
        std::lock_guard<std::mutex> a(first);
    }
}

// Either order of these two tests: without the forgetting, the second one's
// mutexes are the first one's to the sanitizer, which reports a
// lock-order-inversion and fails the program.
TEST(StackMutexes, OneTestLocksTwoOfItsOwnInOneOrder) { lockTwo(true); }
TEST(StackMutexes, AnotherLocksTwoOfItsOwnAtTheSameAddressesInTheOther) { lockTwo(false); }

// Within a test, the same two mutexes locked in both orders are still
// reported.  In a child of its own (a fresh start, that reads the options
// set here), which prints the report on its standard error and ends with
// the sanitizer's status.
TEST(StackMutexesDeathTest, TwoLockedInBothOrdersWithinATestAreStillReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::ScopedEnv options("TSAN_OPTIONS", "detect_deadlocks=1 exitcode=66 log_path=stderr");
    EXPECT_EXIT(
        {
            std::mutex first;
            std::mutex second;
            {
                std::lock_guard<std::mutex> a(first);
                std::lock_guard<std::mutex> b(second);
            }
            {
                std::lock_guard<std::mutex> b(second);
                std::lock_guard<std::mutex> a(first);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(66), "lock-order-inversion");
}

}  // namespace
