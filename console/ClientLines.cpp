/*
 * Throttles the console lines that clients cause. Each Limiter lets one source pass at most
 * perSecond texts in each one-second window. It then puts the text, with any pending count of its
 * own, through a shared Budget of bytes per second. Whatever either one refuses is tallied and
 * written as a count line ahead of the next text that passes. clientPrint formats printf-style
 * text and sends it through the limiter that a ClientScope set on the current thread.
 */
#include "console/ClientLines.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

namespace console {

namespace {
thread_local Limiter* clientLimiter = nullptr;

std::string countLine(std::uint64_t lines, const std::string& source) {
    return "(" + std::to_string(lines) + (lines == 1 ? " line from " : " lines from ") + source + " left out)\n";
}
}  // namespace

std::string escaped(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // The cast keeps bytes above 0x7F in 128-255, so b >> 4 indexes 8-15: byte 0xE9 becomes
        // \xe9 and ESC (0x1B) becomes \x1b.
        const auto b = static_cast<unsigned char>(c);
        if (b == '\\') {
            out += "\\\\";
        } else if (b >= 0x20 && b <= 0x7e) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0x0f];
        }
    }
    return out;
}

Budget::Budget(std::size_t bytesPerSecond) : perSecond(static_cast<double>(bytesPerSecond)), room(perSecond) {}

bool Budget::admit(std::size_t bytes, bool first, std::uint64_t lines, Clock::time_point now, std::string& count) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!started) {
        started = true;
        filled = now;
    }
    if (now > filled) {
        // Refills at perSecond per elapsed second, capped at one second's worth: at 1500 with room
        // 100, 0.5 s later room = min(1500, 100 + 750) = 850.
        room = std::min(perSecond, room + perSecond * std::chrono::duration<double>(now - filled).count());
        filled = now;
    }
    // A first text passes while room is above zero, a later one only above perSecond / 2 (750 of
    // 1500); the count line's bytes are charged too, so room may go to 10 - 200 = -190 and block
    // all texts for about 0.13 s.
    if (room <= (first ? 0.0 : perSecond / 2)) {
        pending += lines;
        total += lines;
        return false;
    }
    count = pending ? countLine(pending, "clients") : std::string();
    pending = 0;
    room -= static_cast<double>(count.size() + bytes);
    return true;
}

std::uint64_t Budget::leftOut() const {
    std::lock_guard<std::mutex> lock(mutex);
    return total;
}

void Budget::reset() {
    std::lock_guard<std::mutex> lock(mutex);
    started = false;
    room = perSecond;
    pending = 0;
}

Budget& clientBudget() {
    static Budget* const budget = new Budget;   // never freed: sources may end at the program's exit
    return *budget;
}

Limiter::Limiter(std::string name, unsigned linesPerSecond, Sink to, Budget* shared)
    : source(std::move(name)),
      perSecond(linesPerSecond),
      sink(to ? std::move(to) : Sink(&console::write)),
      budget(shared) {}

Limiter::~Limiter() { flush(); }

bool Limiter::admit(std::size_t bytes, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex);
    // The window opens at the first text after a full second has passed, not on clock seconds; at
    // 10 a second the eleventh text inside it is refused without reaching the budget.
    if (!started || now - windowStart >= std::chrono::seconds(1)) {
        started = true;
        windowStart = now;
        inWindow = 0;
    }
    if (inWindow >= perSecond) {
        ++pending;
        ++total;
        return false;
    }
    const bool first = inWindow == 0;
    ++inWindow;
    return pass(bytes, first, true, now);
}

void Limiter::write(Stream stream, std::string text, Clock::time_point now) {
    if (admit(text.size(), now)) sink(stream, std::move(text));
}

void Limiter::flush(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex);
    if (pending) pass(0, true, false, now);
}

std::uint64_t Limiter::leftOut() const {
    std::lock_guard<std::mutex> lock(mutex);
    return total;
}

// The source's count, when it has one, and the text, as one through the
// budget: both are written (the budget's count first), or their lines go
// into the budget's count.
bool Limiter::pass(std::size_t bytes, bool first, bool text, Clock::time_point now) {
    const std::string count = pending ? countLine(pending, source) : std::string();
    const std::uint64_t lines = pending + (text ? 1 : 0);
    std::string budgetCount;
    const bool passed = !budget || budget->admit(count.size() + bytes, first, lines, now, budgetCount);
    // Pending is cleared either way: its lines were either written or handed to the budget's
    // count, so no line is counted twice.
    pending = 0;
    if (!passed) return false;
    // The budget's count goes before the source's, and both go before the caller's text, all on
    // Stream::out, with the limiter's mutex held.
    if (!budgetCount.empty()) sink(Stream::out, std::move(budgetCount));
    if (!count.empty()) sink(Stream::out, count);
    return true;
}

ClientScope::ClientScope(Limiter& limiter) : outer(clientLimiter) { clientLimiter = &limiter; }

ClientScope::~ClientScope() { clientLimiter = outer; }

void clientPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // Measures first, then formats into n + 1 bytes for the terminator; va_copy is needed because
    // the first vsnprintf consumes args, and an empty or failed format still passes on as one
    // empty text.
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        text.assign(buffer.data(), static_cast<std::size_t>(n));
    }
    va_end(again);
    if (clientLimiter)
        clientLimiter->write(Stream::out, std::move(text));
    else
        write(Stream::out, std::move(text));
}

}  // namespace console
