// late-probes-peer: the backplane and the three channel cards as mendra has
// them, but only slot 1's probe becomes ready 2 s after the start; the
// probes of slots 2 and 3 become ready when the peer gets SIGUSR1.  A test
// peer for the moment after one channel has its reading again and before
// the three make a vector sum.
//
//   late-probes-peer -can NAME [-sandbox DIR]      (until SIGTERM or SIGINT)
#include "PeerMain.h"

int main(int argc, char** argv) {
    return peer::run(
        argc, argv, "late-probes-peer",
        [](const char* interfaceName) {
            static constexpr double kNoise[] = {40.0, 10.0, 80.0};   // mendra's, percent of full scale
            peer::Cards cards;
            for (int slot = 1; slot <= 3; ++slot) {
                auto card = std::make_unique<ChannelSim>(slot, interfaceName, 0.0, kNoise[slot - 1]);
                card->_setChannelId(slot);
                card->_setProbeType(3);
                card->_setStatus(1);
                cards.push_back(std::move(card));
            }
            return cards;
        },
        1);
}
