// The life of a test peer: the backplane and the cards a test asks for on
// the bus given with -can, their probes made ready 2 s after the start, all
// of them running until SIGTERM or SIGINT.  A peer may keep some probes
// back: those are made ready when SIGUSR1 comes, so that a test chooses the
// moment.
#pragma once

#include "console/Console.h"
#include "platform/Platform.h"
#include "simulator/BackplaneSim.h"
#include "simulator/ChannelSim.h"
#include "simulator/StopSignals.h"

#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace peer {

using Cards = std::vector<std::unique_ptr<ChannelSim>>;

// makeCards(interfaceName) makes the cards, their probes present but not
// ready yet (status 1).  The first readyAtStart cards' probes become ready
// 2 s after the start, the others' at SIGUSR1.  withBackplane false: the
// cards alone, beside a process that has the backplane.
template <typename MakeCards>
int run(int argc, char** argv, const char* name, MakeCards makeCards, std::size_t readyAtStart = SIZE_MAX,
        bool withBackplane = true) {
    argc = platform::consumeSandboxOption(argc, argv);
    const char* interfaceName = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-can") == 0) interfaceName = argv[i + 1];
    if (!interfaceName) {
        console::printError("Usage: %s -can NAME [-sandbox DIR]\n", name);
        return 2;
    }

    // Blocked before any node's thread starts, so that only the waits below
    // take these signals.
    sigset_t signals = sim::blockStopSignals();
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<BackplaneSim> backplane;
    if (withBackplane) backplane = std::make_unique<BackplaneSim>(interfaceName, 27.0f);
    Cards cards = makeCards(interfaceName);
    // Said once the cards are on the bus: the tests start tvl4700 then.
    console::say("Using CAN ", interfaceName);

    bool startReady = false;
    const timespec twoSeconds{2, 0};
    while (true) {
        const int sig = sigtimedwait(&signals, nullptr, startReady ? nullptr : &twoSeconds);
        if (sig == SIGTERM || sig == SIGINT) break;
        if (sig < 0 && errno == EINTR) continue;
        if (sig < 0) {   // the 2 s are over
            startReady = true;
            for (std::size_t i = 0; i < cards.size() && i < readyAtStart; ++i) cards[i]->_setStatus(2);
        } else if (sig == SIGUSR1) {
            for (std::size_t i = readyAtStart; i < cards.size(); ++i) cards[i]->_setStatus(2);
        }
    }
    cards.clear();
    return 0;
}

}  // namespace peer
