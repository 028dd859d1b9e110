// ChannelModel: the card watch.  A card that falls silent while it should
// stream is given up (no card, no probe), so that no frozen reading is shown
// or served as a live one; a card given up, or one that restarted, is
// greeted and synced again as at start-up when it speaks, and gets the
// channel's settings again, so that its readings come back by themselves.
//
// No pause of the watch lasts for ever: what pauses the card's stream (a
// zero, a capture asked for, a command) lengthens the silence allowed by the
// longest course it can take, and the count runs on through it.  A card that
// sends no frame of any kind for that long is given up all the same.
//
// Threads: the tick runs on cardWatchTimer's thread, the reports on the
// link's reader; both take probeStateMutex for their decisions (the order:
// timer and probe signals -> probeStateMutex -> this model's signals).
#include "channel/ChannelModel.h"

#include "can/CANinterface.h"
#include "console/Console.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The default floor: generous, so that a loaded machine never trips it.
constexpr long long kDefaultFloorMs = 5000;
// A slow stream is judged by its own period: this many samples missed.
constexpr double kSilentPeriods = 50.0;
// A greeting that brought no card-ready is repeated after this long.
constexpr nanoseconds kResyncRetry = std::chrono::seconds(3);

std::atomic<long long> cardWatchFloorMs{kDefaultFloorMs};

}  // namespace

void ChannelModel::setCardWatchFloor(milliseconds floor) { cardWatchFloorMs = floor.count(); }

milliseconds ChannelModel::getCardWatchFloor() { return milliseconds(cardWatchFloorMs.load()); }

bool ChannelModel::watching() const { return cardWatchFloorMs.load() > 0; }

milliseconds ChannelModel::silenceLimit() const {
    const milliseconds floor = getCardWatchFloor();
    const float rate = cardSampleRate;
    if (!std::isfinite(rate) || rate <= 0.0f) return floor;
    const double periods = kSilentPeriods * 1000.0 / rate;
    if (!(periods < 3.6e6)) return milliseconds(3600000);   // an hour at most
    return std::max(floor, milliseconds(static_cast<long long>(periods)));
}

// On the sample path: a flag, no clock.  The tick, once a second, turns it
// into the time the count starts from.
void ChannelModel::restartSilenceCount() {
    if (!cardSpoke.load(std::memory_order_relaxed)) cardSpoke.store(true, std::memory_order_relaxed);
}

std::shared_ptr<CANinterface> ChannelModel::pausingLink() {
    commandSent.store(true, std::memory_order_relaxed);
    return link();
}

nanoseconds ChannelModel::silentFor() const { return nanoseconds(steadyClockNs() - silentSinceNs); }

// A card whose probe is not ready streams nothing: the count waits for the
// probe.  Once it is ready the card streams unless paused, and every pause is
// bounded (pauseLimit).
bool ChannelModel::expectsStream() const { return channelStatus == kChannelProbeReady; }

// The silence allowed now: the limit of a streaming card, lengthened by the
// longest course of what pauses the stream.  A zero ends by its time-out at
// the latest; a capture's record takes its points times decimation sample
// periods (a card waiting for a trigger goes on streaming).
milliseconds ChannelModel::pauseLimit() const {
    milliseconds pause{0};
    if (zeroingState == kZeroing) pause = std::max(pause, milliseconds(std::max(zeroTimeoutTimer.getPeriod(), 0)));
    if (captureRequestPending) pause = std::max(pause, milliseconds(captureRecordMs.load()));
    return silenceLimit() + pause;
}

void ChannelModel::markNoCard() {
    std::lock_guard<std::mutex> lock(probeStateMutex);
    noCard();
}

void ChannelModel::noCard() {
    cardPresent = false;
    forgetAskedRanges();
    // A settling still pending must not make the channel ready without a card.
    settlePending = false;
    settleTimer.stop();
    // A zero in progress went with its card.
    endZero(kZeroNoProbe);
    // The stream went with it: no reading counts until the probe of its
    // return is ready.
    channelStatus = kChannelNoProbe;
    restartReadings();
    channelStatusChanged.emit(channel, kChannelNoProbe);
}

void ChannelModel::greetCardAgain() {
    linkState = kLinkResyncing;
    // Synced again, it gets the record's range; what it was asked before is
    // not taken for where it is going.
    forgetAskedRanges();
    resyncSinceNs = steadyClockNs();
    if (auto l = link()) {
        l->sendHello(channel);
        l->sendSendAllRequest(channel);
    }
}

void ChannelModel::onCardWatchTick() {
    std::lock_guard<std::mutex> lock(probeStateMutex);
    const bool wasExpected = streamExpected;
    streamExpected = false;
    // A sign of life since the last tick starts the count here; the tick
    // period is small beside the silence limit.  A command after which the
    // card may pause a moment starts it once per silence, so that commands
    // sent again and again never keep a card that is gone.
    const bool spoke = cardSpoke.exchange(false, std::memory_order_relaxed);
    const bool commanded = commandSent.exchange(false, std::memory_order_relaxed);
    if (spoke) {
        silentSinceNs = steadyClockNs();
        commandPauseTaken = false;
    } else if (commanded && !commandPauseTaken) {
        silentSinceNs = steadyClockNs();
        commandPauseTaken = true;
    }
    if (!watching()) return;
    switch (linkState.load()) {
    case kLinkSynced:
        // The count runs while the card is meant to stream, through every
        // pause; it starts when the probe has become ready.
        streamExpected = expectsStream();
        if (!streamExpected || !wasExpected) {
            silentSinceNs = steadyClockNs();
        } else if (silentFor() > pauseLimit()) {
            streamExpected = false;
            linkState = kLinkSilent;
            console::say("Channel ", channel, " card silent");
            noCard();
        }
        break;
    case kLinkSilent:
        if (auto l = link()) l->sendHello(channel);
        break;
    case kLinkResyncing:
        if (nanoseconds(steadyClockNs() - resyncSinceNs.load()) > kResyncRetry) greetCardAgain();
        break;
    default:
        break;
    }
}

void ChannelModel::onCardSpoke(int probeReport) {
    if (!watching()) return;
    const int state = linkState;
    // A card that never was synced on this link: the start-up watch gave up
    // on it, or it speaks only now, after the start-up's greetings.
    const bool late = state == kLinkGivenUp || (state == kLinkOpening && missedStartupGreetings());
    // A card reports a probe found only after it reported none: one that
    // reports it while the host holds a ready probe has started afresh.
    const bool restarted = state == kLinkSynced && probeReport == 1 && channelStatus == kChannelProbeReady;
    if (state != kLinkSilent && !late && !restarted) return;
    console::say("Channel ", channel,
                 restarted ? " card restarted" : late ? " card found after the start-up" : " card back");
    greetCardAgain();
}

void ChannelModel::noteSendAll() {
    long long none = 0;
    firstSendAllNs.compare_exchange_strong(none, steadyClockNs());
}

// The start-up greets a link's card with hellos, then asks it for everything
// (the start-up step's send-all), whose card-ready syncs it.  Before that
// send-all the card's sync is still to come.  After it, a card that answered
// none of the hellos came too late for them (it was not on the bus yet); one
// that answered them is answering the send-all, unless that went out longer
// ago than a greeting waits for its card-ready.
bool ChannelModel::missedStartupGreetings() const {
    const long long asked = firstSendAllNs.load();
    if (asked == 0) return false;
    return !cardPresent || nanoseconds(steadyClockNs() - asked) > kResyncRetry;
}
