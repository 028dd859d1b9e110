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
// change skips, from the moment of the skip.  The allowance covers the
// jitter of a loaded machine: half a period, at least 500 ms (at the default
// rate of one reading a second a reading stands 1.5 s at most without a
// successor; at five a second 0.7 s).  A program built with a sanitizer
// multiplies it (setPaceAllowanceFactor).
//
// A waveform capture asked of the card may pause its stream for the record's
// length: while the record has not come, the successor is due that much
// later, counted from the reading (a request made again at each refresh of
// the view moves nothing more); once it has come, the part of it after the
// reading stays counted.  So a card that stops in the waveform view is
// overdue at most a period, the allowance and a record after its last
// reading or record.
//
// A new period (display rate, card rate) is the reading in progress's: its
// successor is due the new period after the reading, or at once when the
// samples since make a reading already, and then has its allowance.  A
// reading on time before the change is on time after it.
//
// The due time and everything that moves it change under paceMutex, each
// with the pace clock read before the lock, and the pace timer is set in the
// same turn: so a reading and a pause on two threads never undo each other,
// and the timer is set last for the due time in force.  The timer tells the
// outputs the moment the reading becomes overdue (newReading: the readouts
// draw what is served now, the meter makes a sum of it; the over-range state
// ends), so that the change shows without a reading to carry it.  It is
// announced once: the timer is set again only by what moves the due time of
// a reading on time.
#include "channel/ChannelModel.h"

#include <algorithm>
#include <cmath>

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr nanoseconds kMinAllowance = milliseconds(500);
// The longest period judged: beyond it a reading waits an hour.
constexpr double kLongestPeriodSeconds = 3600.0;
constexpr long long kNsPerMs = 1000000;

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

long long ChannelModel::readingDueNs() const {
    long long stands = (readingPeriod() + paceAllowance()).count();
    if (captureRequestPending) stands += captureRecordMs.load() * kNsPerMs;
    return paceFromNs + stands;
}

// Once found overdue, a reading stays so: no pause or new rate asked for
// later brings it back.
bool ChannelModel::overdueAt(long long now) const {
    if (!paceClock.load()) return false;
    const std::uint64_t reading = readingCount.load();
    if (overdueReading == reading) return true;
    if (now <= readingDueNs()) return false;
    overdueReading = reading;
    return true;
}

bool ChannelModel::readingOverdue(long long now) const {
    std::lock_guard<std::mutex> pace(paceMutex);
    return overdueAt(now);
}

// The clock is read before the lock: a time read is never later than the
// changes made under the lock after it.
void ChannelModel::movePace(const std::function<void(long long now)>& change) {
    const long long now = paceNow();
    std::lock_guard<std::mutex> pace(paceMutex);
    const bool overdue = overdueAt(now);
    change(now);
    if (!overdue) armPaceTimerAt(now);
}

void ChannelModel::expectPause(nanoseconds pause) {
    movePace([&](long long now) { paceFromNs = std::max(paceFromNs, now + pause.count()); });
}

void ChannelModel::captureAsked(milliseconds record) {
    movePace([&](long long now) {
        captureRecordMs = record.count();
        if (!captureRequestPending.exchange(true)) captureAskedNs = now;
    });
}

void ChannelModel::captureEnded() {
    movePace([&](long long now) {
        if (!captureRequestPending.exchange(false)) return;
        const long long took = now - std::max(captureAskedNs, lastReadingNs);
        paceFromNs += std::clamp(took, 0LL, captureRecordMs.load() * kNsPerMs);
    });
}

// The successor of a reading on time is due the new period after the
// reading, or at once (with the allowance) when the samples since make a
// reading already at the new rate.
void ChannelModel::setAveraging(const std::function<void()>& set) {
    movePace([&](long long now) {
        const nanoseconds before = readingPeriod();
        set();
        const nanoseconds period = readingPeriod();
        if (period != before) paceFromNs = std::max(paceFromNs, now - period.count());
    });
}

// The timer sleeps on the steady clock: with a clock of a test's own, the
// test calls onPaceTimeout when it has moved its clock.
void ChannelModel::armPaceTimerAt(long long now) {
    paceTimerDueNs = readingDueNs();
    if (paceClock.load() != &ChannelModel::steadyClockNs) return;
    const long long left = std::max(paceTimerDueNs - now, 0LL);
    // A millisecond past the deadline, so that the timer finds it passed.
    paceTimer.stop();
    paceTimer.setPeriod(static_cast<int>(std::min(left / kNsPerMs + 1, 3600000LL)));
    paceTimer.start();
}

void ChannelModel::armPaceTimer() {
    const long long now = paceNow();
    std::lock_guard<std::mutex> pace(paceMutex);
    armPaceTimerAt(now);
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
