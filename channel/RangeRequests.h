// RangeRequests: the ranges sent to a channel card that it has not reported
// yet, oldest first.  A card carries out its range commands in the order they
// came and reports each, so a report of range r answers every request up to
// the first of r; a report that matches none (a send-all's answer, a card's
// own) answers none.  The last one kept is where the card is going.
//
// At most kCapacity are kept, the oldest dropped first: the last asked always
// stays.  No lock of its own and no allocation (autorange asks from the
// sample path): its owner guards it.
#pragma once

#include <algorithm>
#include <array>

class RangeRequests {
public:
    static constexpr int kCapacity = 8;

    void asked(int range) {
        if (count == kCapacity) {
            std::move(ranges.begin() + 1, ranges.end(), ranges.begin());
            --count;
        }
        ranges[count++] = range;
    }

    void reported(int range) {
        const auto end = ranges.begin() + count;
        const auto answered = std::find(ranges.begin(), end, range);
        if (answered == end) return;
        std::move(answered + 1, end, ranges.begin());
        count -= static_cast<int>(answered - ranges.begin()) + 1;
    }

    // The card went (lost, restarted, loaded again): nothing it was asked
    // before is on its way any more.
    void forget() { count = 0; }

    // The range asked last and not reported yet; -1 when every one was.
    int pending() const { return count == 0 ? -1 : ranges[count - 1]; }

private:
    std::array<int, kCapacity> ranges{};
    int count = 0;
};
