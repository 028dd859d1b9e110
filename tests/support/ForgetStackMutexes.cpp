// Linked into every test program of the ThreadSanitizer tree (and built
// there only: it calls the sanitizer's interface), which runs each
// program's tests one after the other in one process.
//
// std::mutex ends without telling ThreadSanitizer (its destructor is
// trivial), so a mutex that a test kept on the stack stays known at its
// address after the test.  The next test's mutex at that address is then
// the same mutex to the sanitizer, and two tests that each lock two mutexes
// of their own, in orders that have nothing to do with each other, make a
// "lock-order-inversion" that no test has.  A mutex on the heap does not
// have that fault: the sanitizer forgets it when its memory is freed.
//
// After each test, every mutex the sanitizer knows in the main thread's
// stack, up to a little above this listener's frame, is forgotten, as if
// destroyed: the test's frames have ended there, and the next test's
// mutexes there are new ones (the live frames of GoogleTest and main that
// the range takes in hold none).  A lock order within a test, or between
// mutexes that outlive a test (static, on the heap), is still seen and
// reported.
#include <gtest/gtest.h>
#include <sanitizer/tsan_interface.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace {

// The main thread's stack mapping that holds addr: [*low, *high).
bool stackMapping(std::uintptr_t addr, std::uintptr_t* low, std::uintptr_t* high) {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return false;
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, maps)) {
        std::uintptr_t from = 0;
        std::uintptr_t to = 0;
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR, &from, &to) == 2 && from <= addr && addr < to) {
            *low = from;
            *high = to;
            found = true;
        }
    }
    std::fclose(maps);
    return found;
}

// The frames that ran the test have ended below the frames that called this
// listener (gtest's TestInfo::Run and those above it, which hold no mutex);
// the test's first frames may lie a little above this function's own.
constexpr std::uintptr_t kAboveListener = 16 * 1024;

class ForgetStackMutexes : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override {
        volatile char here = 0;
        const auto at = reinterpret_cast<std::uintptr_t>(&here);
        std::uintptr_t low = 0;
        std::uintptr_t high = 0;
        if (!stackMapping(at, &low, &high)) return;
        const std::uintptr_t top = at + kAboveListener < high ? at + kAboveListener : high;
        // A mutex is aligned to its size's alignment, at least 8 bytes here;
        // an address the sanitizer holds nothing for costs a table look-up.
        for (std::uintptr_t a = (low + 7) & ~std::uintptr_t{7}; a < top; a += 8) {
            __tsan_mutex_destroy(reinterpret_cast<void*>(a), 0);
        }
    }
};

const bool installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ForgetStackMutexes);
    return true;
}();

}  // namespace
