// ChannelModel: the pace of the readings.  What the channel serves is a
// measurement of now only while its card keeps pace: a card that hangs or
// loses its cable sends nothing more, and its last reading must not stand
// for the seconds the card watch waits before it gives the card up.  So a
// reading whose successor is overdue by more than paceAllowance() is served
// as none (servedKind), by every output at once; the next reading that comes
// is live again.
//
// The successor is due one reading period after the reading, or after a
// pause that the host itself makes: the samples a range, mode or filter
// change skips, the record of a waveform capture asked for.  The allowance
// covers the jitter of a loaded machine: half a period, at least 500 ms (at
// the default rate of one reading a second a reading stands 1.5 s at most
// without a successor; at five a second 0.7 s).  A program built with a
// sanitizer multiplies it (setPaceAllowanceFactor).
//
// The pace timer, set at each reading, tells the outputs the moment the
// reading becomes overdue (newReading: the readouts draw what is served now,
// the meter makes a sum of it; the over-range state ends), so that the change
// shows without a reading to carry it.  It is announced once: the timer is
// set again only by what moves the deadline.
#include "channel/ChannelModel.h"

#include <algorithm>
#include <cmath>

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr nanoseconds kMinAllowance = milliseconds(500);
// The longest period judged: beyond it a reading waits an hour.
constexpr double kLongestPeriodSeconds = 3600.0;

std::atomic<ChannelModel::PaceClock> paceClock{nullptr};
std::atomic<int> allowanceFactor{1};

}  // namespace

void ChannelModel::setPaceClock(PaceClock clock) { paceClock = clock; }

void ChannelModel::setPaceAllowanceFactor(int factor) { allowanceFactor = std::max(factor, 1); }

long long ChannelModel::steadyClockNs() {
    return std::chrono::duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long long ChannelModel::paceNow() {
    const PaceClock clock = paceClock.load();
    return clock ? clock() : 0;
}

nanoseconds ChannelModel::readingPeriod() const {
    const double rate = cardSampleRate.load();
    const double samples = static_cast<double>(samplesPerAverage.load()) * std::max(decimation.load(), 1);
    double seconds = rate > 0.0 && std::isfinite(rate) ? samples / rate : kLongestPeriodSeconds;
    if (!(seconds < kLongestPeriodSeconds)) seconds = kLongestPeriodSeconds;
    return nanoseconds(static_cast<long long>(seconds * 1e9));
}

nanoseconds ChannelModel::paceAllowance() const {
    return std::max(kMinAllowance, readingPeriod() / 2) * allowanceFactor.load();
}

// Once found overdue, a reading stays so: no pause or new rate asked for
// later brings it back.  The reading's number is read before its start: the
// sample path writes them the other way round (storeReading).
bool ChannelModel::readingOverdue(long long now) const {
    if (!paceClock.load()) return false;
    const std::uint64_t reading = readingCount.load();
    if (overdueReading.load() == reading) return true;
    if (now - paceFromNs.load() <= (readingPeriod() + paceAllowance()).count()) return false;
    overdueReading = reading;
    return true;
}

void ChannelModel::expectPause(nanoseconds pause) {
    if (!paceClock.load()) return;
    const long long now = paceNow();
    if (readingOverdue(now)) return;   // no pause brings a reading back
    const long long until = now + pause.count();
    long long from = paceFromNs.load();
    while (from < until && !paceFromNs.compare_exchange_weak(from, until)) {
    }
    armPaceTimer();
}

// The timer sleeps on the steady clock: with a clock of a test's own, the
// test calls onPaceTimeout when it has moved its clock.
void ChannelModel::armPaceTimer() {
    if (paceClock.load() != &ChannelModel::steadyClockNs) return;
    const long long due = paceFromNs.load() + (readingPeriod() + paceAllowance()).count();
    const long long left = std::max(due - paceNow(), 0LL);
    // A millisecond past the deadline, so that the timer finds it passed.
    paceTimer.setPeriod(static_cast<int>(std::min(left / 1000000 + 1, 3600000LL)));
    paceTimer.start();
}

void ChannelModel::onPaceTimeout() {
    if (!paceClock.load()) return;
    bool overdue;
    {
        std::lock_guard<std::mutex> served(servedMutex);
        overdue = measured && readingOverdue(paceNow());
    }
    if (!overdue) {
        // A pause or a new rate moved the deadline: wait for it.
        if (measured) armPaceTimer();
        return;
    }
    announceOverRange();
    emitNewReading();
}
