// slot-cards-peer: mendra's cards of the slots named (their noise, a
// three-axis probe's axes), with the backplane or without, so that a test
// runs one instrument's cards in two processes and stops one card alone
// (SIGSTOP), as a card that hangs or loses its cable.  The probes are ready
// 2 s after the start.
//
//   slot-cards-peer -can NAME -slots 13 [-noBackplane] [-rateDivisor N] [-sandbox DIR]
//                                                  (until SIGTERM or SIGINT)
#include "PeerMain.h"

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::string slots;
    bool backplane = true;
    int rateDivisor = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-slots") == 0 && i + 1 < argc) slots = argv[++i];
        else if (std::strcmp(argv[i], "-noBackplane") == 0) backplane = false;
        else if (std::strcmp(argv[i], "-rateDivisor") == 0 && i + 1 < argc) rateDivisor = std::atoi(argv[++i]);
    }
    if (slots.empty() || slots.find_first_not_of("123") != std::string::npos || rateDivisor < 1 ||
        rateDivisor > ChannelSim::kMaxRateDivisor) {
        console::printError("Usage: slot-cards-peer -can NAME -slots 123 [-noBackplane] [-rateDivisor 1-%d]\n",
                            ChannelSim::kMaxRateDivisor);
        return 2;
    }
    // As mendra's: the noise of each slot's card, in percent of full scale.
    static const double kNoise[] = {40.0, 10.0, 80.0};
    return peer::run(
        argc, argv, "slot-cards-peer",
        [&](const char* interfaceName) {
            peer::Cards cards;
            for (char c : slots) {
                const int slot = c - '0';
                auto card = std::make_unique<ChannelSim>(slot, interfaceName, 0.0, kNoise[slot - 1], rateDivisor);
                card->_setChannelId(slot);
                card->_setProbeType(3);
                card->_setStatus(1);
                cards.push_back(std::move(card));
            }
            return cards;
        },
        SIZE_MAX, backplane);
}
