/*
 * Loads a program file onto the processor over a CAN interface, either synchronously through
 * bootload() or on its own pthread through start(), with one shared running flag keeping the two
 * from overlapping. runLoad() validates the interface name, reads the program text and turns it
 * into two-byte frames. It then sends two bootload notices and switches the interface to the
 * bootload bit rate with ifconfig down/up around the write. It sends every frame with a short
 * pause between them and records the elapsed time in a rolling log. Finally it restores the saved
 * bit rate the same way. The finished signal is emitted after every run, whether it failed or not.
 */
#include "meter/DelfinoBootloader.h"

#include "can/CANinterface.h"
#include "console/Console.h"
#include "platform/CanTransport.h"
#include "platform/Platform.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace {

const char* const kProgramFile = "chanproc.a00";
const char* const kLogFile = "bootload.log";
constexpr std::chrono::microseconds kNoticePause{1500000};
constexpr std::chrono::microseconds kFramePause{150};
constexpr std::chrono::microseconds kDrainPause{50000};


}  // namespace

DelfinoBootloader::DelfinoBootloader(const char* name) {
    // snprintf truncates a long name to the buffer and always terminates it. A null name leaves
    // interfaceName as it was initialised.
    if (name) std::snprintf(interfaceName, sizeof interfaceName, "%s", name);
    platform::removeStaleTempFiles(platform::dataFile(kLogFile));   // left by a program killed mid-write
}

DelfinoBootloader::~DelfinoBootloader() {
    if (!threadStarted) return;
    // Joining the current thread cannot succeed, which happens when the loader is destroyed from
    // its own thread, for example from a finished handler. That thread is detached instead.
    if (pthread_equal(thread, pthread_self())) {
        pthread_detach(thread);
    } else {
        pthread_join(thread, nullptr);
    }
}

int DelfinoBootloader::start() {
    bool expected = false;
    // Only one run at a time: while a run is active, this returns EBUSY and leaves the current
    // thread alone.
    if (!running.compare_exchange_strong(expected, true)) return EBUSY;
    // The previous run has ended (running was clear): collect its thread.
    if (threadStarted) {
        // running is cleared only as threadEntry returns, so this join waits at most for the old
        // thread's exit.
        pthread_join(thread, nullptr);
        threadStarted = false;
    }
    int result = pthread_create(&thread, nullptr, &DelfinoBootloader::threadEntry, this);
    if (result != 0) {
        // The flag is cleared so that a later start() can try again.
        running = false;
        return result;
    }
    threadStarted = true;
    return 0;
}

void DelfinoBootloader::join() {
    // Skipped on the loader's own thread, where a join would wait on itself.
    if (threadStarted && !pthread_equal(thread, pthread_self())) {
        pthread_join(thread, nullptr);
        threadStarted = false;
    }
}

void* DelfinoBootloader::threadEntry(void* self) {
    auto* loader = static_cast<DelfinoBootloader*>(self);
    loader->runLoad();
    // finished is emitted while running is still set, so a handler that calls start() gets EBUSY.
    loader->finished.emit();
    loader->running = false;
    return nullptr;
}

bool DelfinoBootloader::bootload() {
    bool expected = false;
    if (!running.compare_exchange_strong(expected, true)) return false;
    bool ok = runLoad();
    finished.emit();
    running = false;
    return ok;
}

bool DelfinoBootloader::isValidInterfaceName(const char* name) {
    // Rejects null, empty, over-long, "." and ".." names, and any character outside letters,
    // digits, '_', '.' and '-'. "can0" passes; "can 0" fails at the space.
    if (!name || !*name) return false;
    std::size_t length = std::strlen(name);
    if (length > platform::kMaxInterfaceName) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (const char* p = name; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

unsigned char DelfinoBootloader::tokenValue(const std::string& token) {
    // strtol reads the token as hex, so "A0" gives 0xA0; a token with no hex digit, such as "zz",
    // gives 0.
    return static_cast<unsigned char>(std::strtol(token.c_str(), nullptr, 16) & 0xFF);
}

std::vector<std::array<unsigned char, 2>> DelfinoBootloader::programFrames(const std::string& text) {
    std::vector<std::array<unsigned char, 2>> frames;
    std::istringstream tokens(text);
    std::string token;
    std::string first;
    bool haveFirst = false;
    // Only two-character tokens count, and they are paired in order. For "A0 1F 0C" the result is
    // one frame {0xA0, 0x1F}, and the unpaired "0C" is dropped.
    while (tokens >> token) {
        if (token.size() != 2) continue;
        if (!haveFirst) {
            first = token;
            haveFirst = true;
            continue;
        }
        frames.push_back({tokenValue(first), tokenValue(token)});
        haveFirst = false;
    }
    return frames;
}

std::deque<long> DelfinoBootloader::parseLog(const std::string& text) {
    std::deque<long> durations;
    std::istringstream in(text);
    long value = 0;
    while (in >> value) durations.push_back(value);
    return durations;
}

bool DelfinoBootloader::ifconfig(const char* action) {
    int status = platform::runCommand({platform::path::kIfconfig, interfaceName, action});
    if (status != 0) console::print("system returns %d\n", status);
    return status == 0;
}

bool DelfinoBootloader::writeBitrate(const std::string& path, const std::string& bitrate) {
    // A kernel attribute: written in place (it cannot be replaced by rename).
    std::ofstream out(path, std::ios::trunc);
    if (!out) {
        console::say("Cannot open ", path, " for writing");
        return false;
    }
    console::say("Bitrate set to ", bitrate);
    out << bitrate << '\n';
    out.close();
    return true;
}

void DelfinoBootloader::updateLog(long durationMs) {
    std::string path = platform::dataFile(kLogFile);
    std::string text;
    std::deque<long> durations;
    // A missing or unreadable log starts a new list. Only the newest kLogEntries durations are
    // kept, and the file is replaced atomically.
    if (platform::readWholeFile(path, text)) durations = parseLog(text);
    durations.push_back(durationMs);
    while (durations.size() > kLogEntries) durations.pop_front();
    std::ostringstream out;
    for (long d : durations) out << d << '\n';
    platform::writeFileAtomic(path, out.str());
}

bool DelfinoBootloader::runLoad() {
    // A name beginning with 'v' skips the whole load and reports success.
    if (interfaceName[0] == 'v') return true;

    auto fail = [] {
        console::say("Bootload Failed");
        return false;
    };

    // The name goes into a file path and a command line.
    if (!isValidInterfaceName(interfaceName)) {
        console::say("Invalid CAN interface name ", interfaceName);
        return fail();
    }

    std::string programPath = platform::dataFile(kProgramFile);
    std::string program;
    if (!platform::readWholeFile(programPath, program)) {
        console::say("Cannot open ", programPath);
        return fail();
    }
    console::say("Opened ", programPath);
    const std::vector<std::array<unsigned char, 2>> frames = programFrames(program);

    {
        // The notice link lives only in this block, so it is closed before the interface is taken
        // down and reconfigured.
        auto start = std::make_unique<CANinterface>(interfaceName);
        start->sendBootloadNotice(0, kNoticeValue);
        start->sendBootloadNotice(6, kNoticeValue);
    }
    // The recorded duration starts after the notices, so it includes the 1.5 s notice pause.
    auto startTime = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kNoticePause);

    std::string bitratePath = platform::canBitrateFile(interfaceName);
    std::string savedBitrate;
    {
        std::ifstream in(bitratePath);
        if (!in) {
            console::say("Cannot open ", bitratePath, " for reading");
            return fail();
        }
        in >> savedBitrate;
    }
    console::say("current bitrate = ", savedBitrate);
    console::say("bootload bitrate = ", kBootloadBitrate);

    ifconfig("down");
    if (!writeBitrate(bitratePath, kBootloadBitrate)) {
        // The bit rate is unchanged: bring the interface back up as it was.
        ifconfig("up");
        return fail();
    }
    ifconfig("up");

    bool failed = false;
    {
        auto data = std::make_unique<CANinterface>(interfaceName);
        for (const auto& frame : frames) {
            const char bytes[2] = {static_cast<char>(frame[0]), static_cast<char>(frame[1])};
            if (data->sendRawFrame(kDataIdentifier, 2, bytes) != 0) {
                failed = true;
                break;
            }
            // Each frame adds at least 150 µs: 1000 frames take no less than 150 ms.
            std::this_thread::sleep_for(kFramePause);
        }

        auto elapsed = std::chrono::steady_clock::now() - startTime;
        // The duration is logged even when a frame failed and the loop stopped early.
        long durationMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        console::say("bootload took ", durationMs, " ms");
        updateLog(durationMs);

        // The data link stays open 50 ms after the last frame before it is closed.
        std::this_thread::sleep_for(kDrainPause);
    }

    // The saved bit rate is restored whether or not every frame was sent.
    ifconfig("down");
    bool restored = writeBitrate(bitratePath, savedBitrate);
    ifconfig("up");
    if (failed || !restored) return fail();
    console::say("Bootload Completed");
    return true;
}
