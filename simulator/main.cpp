// mendra: simulates the three channel-processor cards and the backplane on
// the CAN bus, so that tvl4700 runs without that hardware.
//
//   mendra [-can NAME] [-sandbox DIR] [-socketcan] [-probesReadyAfter SECONDS]
//          [-rateDivisor N]
//
// The probes become ready two 5 s periods after the cards start; tests that
// only need ready probes shorten that with -probesReadyAfter (0 to 10 s).
// Tests that are not about the cards' rates make the cards stream N times
// less often with -rateDivisor (1 to 6, default 1: the cards' own rates;
// see ChannelSim): the host still shows its readings at its display rate,
// and the cards' streams cost the machine N times fewer wake-ups.
//
// Runs until SIGTERM or SIGINT, then stops every node and exits with 0; ends
// with 1 when the emulated bus cannot be opened.
#include "console/Console.h"
#include "platform/CanTransport.h"
#include "platform/Platform.h"
#include "simulator/BackplaneSim.h"
#include "simulator/ChannelSim.h"
#include "simulator/StopSignals.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::size_t kNameBuffer = platform::kMaxInterfaceName + 1;

struct CardSetup {
    int channel;
    double unused;
    double noiseLevel;   // percent of full scale
};

constexpr CardSetup kCards[] = {
    {1, 1000.0, 40.0},
    {2, -518.0, 10.0},
    {3, 124.0, 80.0},
};

// A test timing from the command line: a whole number from lo to hi, the
// text all digits (a sign allowed).
struct Timing {
    const char* option;
    long lo, hi;
    const char* unit;   // after the range in the refusal
    int* value;
};

bool readTiming(const Timing& timing, const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < timing.lo || value > timing.hi) return false;
    *timing.value = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    argc = platform::consumeSandboxOption(argc, argv);

    char interfaceName[kNameBuffer] = "can0";
    int readyAfter = -1;   // seconds; -1: two 5 s periods
    int rateDivisor = 1;
    const Timing timings[] = {
        {"-probesReadyAfter", 0, 10, " seconds", &readyAfter},
        {"-rateDivisor", 1, ChannelSim::kMaxRateDivisor, "", &rateDivisor},
    };
    for (int i = 0; i < argc; ++i) {
        const Timing* timing = nullptr;
        for (const Timing& t : timings)
            if (std::strcmp(argv[i], t.option) == 0 && i + 1 < argc) timing = &t;
        if (timing) {
            if (!readTiming(*timing, argv[++i])) {
                console::printError("mendra: %s takes %ld to %ld%s\n", timing->option, timing->lo, timing->hi,
                                    timing->unit);
                return 2;
            }
            continue;
        }
        if (std::strcmp(argv[i], "-can") != 0) continue;
        if (i + 1 >= argc) break;
        const char* name = argv[++i];
        // A name that no bus can have is refused before any node starts.
        const std::string problem = platform::canInterfaceNameProblem(name);
        if (!problem.empty()) {
            console::printError("mendra: %s\n", problem.c_str());
            return 2;
        }
        std::strcpy(interfaceName, name);
    }

    // A bus that cannot be had ends the program before it runs without one.
    std::unique_ptr<platform::CanTransport> busHold;
    if (!platform::holdEmulatedBus(interfaceName, busHold)) {
        console::printError("mendra: cannot open CAN interface %s\n", interfaceName);
        return 1;
    }

    // Every thread started from here on inherits the mask, so the stop
    // signals reach only the wait below.
    const sigset_t stopSignals = sim::blockStopSignals();

    BackplaneSim backplane(interfaceName, 27.0f);
    console::say("Using CAN ", interfaceName);

    std::unique_ptr<ChannelSim> cards[3];
    for (int i = 0; i < 3; ++i)
        cards[i] = std::make_unique<ChannelSim>(kCards[i].channel, interfaceName, kCards[i].unused,
                                                kCards[i].noiseLevel, rateDivisor);
    for (auto& card : cards) {
        card->_setChannelId(card->getChannel());
        card->_setProbeType(3);
        card->_setStatus(1);
    }

    // The probes become ready after two 5 s periods (or as asked).
    bool stop = false;
    if (readyAfter >= 0) {
        stop = sim::waitForStop(stopSignals, readyAfter);
        if (!stop)
            for (auto& card : cards) card->_setStatus(2);
        while (!stop) stop = sim::waitForStop(stopSignals, 5);
    }
    for (int period = 1; !stop; ++period) {
        stop = sim::waitForStop(stopSignals, 5);
        if (!stop && period == 2)
            for (auto& card : cards) card->_setStatus(2);
    }

    for (auto& card : cards) card.reset();
    return 0;
}
