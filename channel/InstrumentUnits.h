// InstrumentUnits: the units the whole instrument works in, one value each:
// the flux unit, the temperature unit and the time unit.  The channels of a
// meter share one (ChannelModel::shareUnits); a channel on its own has its
// own.  Each channel's settings file carries the three keys, written with
// these values; the first channel's record gives them at start, at a
// restore and at the diagnostic option 7.
//
// Thread-safe: the values are atomics; the members are joined at start-up,
// before any other thread uses them.  A change of a unit takes its turn
// (turn()): the records and the value in force change as one step, so that
// of two changes at once both end at the later's.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

class ChannelModel;

class InstrumentUnits {
public:
    enum Kind { kFlux, kTemperature, kTime, kKindCount };
    // The key of each kind in a channel's settings file.
    static const char* key(Kind kind);

    int get(Kind kind) const { return values[kind].load(); }
    // Stores value; returns the one before.
    int exchange(Kind kind, int value) { return values[kind].exchange(value); }

    // The channels that work in these units; the first one's record gives
    // them.
    void join(ChannelModel* channel) { channels.push_back(channel); }
    const std::vector<ChannelModel*>& members() const { return channels; }
    bool leads(const ChannelModel* channel) const { return !channels.empty() && channels.front() == channel; }

    // Held while the records of a unit and the unit in force change; taken
    // before the records' locks, and never while a signal is raised.
    std::mutex& turn() { return turnMutex; }

private:
    std::array<std::atomic<int>, kKindCount> values{{{0}, {1}, {0}}};
    std::vector<ChannelModel*> channels;
    std::mutex turnMutex;
};
