// ChannelModel: the reading served now.  One answer for every output to
// "what does this channel read now": the value of a reading of its present
// stream, or why there is none (channel/ServedReading.h).
//
// The stream (re)starts when the probe settles, when a zero begins or ends,
// when a diagnostic mode or AC/DC changes, and it ends with the card or the
// probe: from then on no reading counts (serves, moves a hold, takes a
// relative offset) until the next one of a ready probe, so that a reading
// made before (a placeholder, the last reading before a loss, before a
// zero, of the other kind) is never served as live.  The first reading
// after it begins a spell.
//
// servedMutex makes the answer one: the reader (any thread) takes the
// reading, whether it counts and the states it depends on at one moment;
// the CAN reader stores a reading, and the threads that restart the stream
// clear it, under the same lock.
#include "channel/ChannelModel.h"

#include "status/StatusConditions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using Kind = ServedReading::Kind;

ServedReading ChannelModel::getServedReading() const {
    ServedReading r;
    std::lock_guard<std::mutex> lock(servedMutex);
    r.kind = servedKind();
    r.probeClass = probe.getProbeClass();
    r.fluxUnits = getFluxUnits();
    // A reading of the range the card has just left is served as what it
    // is, in the unit of now: its range's limit judged it, its format shows it.
    r.rangeIndex = r.isReading() ? readingRange.load() : range.load();
    r.range = rangeSpecTable->lookup(r.rangeIndex, r.fluxUnits, r.probeClass);
    r.mode = mode;
    if (r.isReading()) r.clipped = readingStatus;
    r.spell = readingSpell;
    if (r.hasStreamReading()) r.number = readingCount;
    r.diagnostic = diagMode != 0;
    r.channelStatus = channelStatus;
    r.zeroingState = zeroingState;
    r.held = readingsHeld;
    r.negative = readingNegative;
    if (r.kind == Kind::kValue) r.gauss = value;
    r.timeUnits = getTimeUnits();
    r.temperatureUnits = getTemperatureUnits();
    if (r.hasStreamReading()) {
        // One look at the probe's temperature: its validity and its value
        // are of the same report.
        const float celsius = probe.getTemperature();
        r.temperatureSensor = probe.hasTemperatureSensor();
        r.temperatureCelsius = celsius;
        r.hasTemperature =
            r.temperatureSensor && isValidProbeTemperature(celsius) && std::isfinite(r.temperature());
    }
    std::lock_guard<std::mutex> text(textMutex);
    if (r.hasStreamReading() && frequencyFresh) {
        r.hasFrequency = true;
        r.frequencyHz = frequencyInTimeUnit(reportedFreq, 0);
    }
    if (r.kind == Kind::kDiagnostic) {
        r.diagnosticValue = value;
        r.diagnosticDecimals = diagDecimals;
        std::memcpy(r.diagnosticUnit, diagUnitText, sizeof r.diagnosticUnit);
        r.diagnosticUnit[sizeof r.diagnosticUnit - 1] = '\0';
    }
    return r;
}

ServedReading::Kind ChannelModel::servedKind() const {
    if (zeroingState == kZeroing) return Kind::kZeroing;
    if (!cardPresent) return linkState == kLinkSilent ? Kind::kCardSilent : Kind::kNoCard;
    switch (channelStatus.load()) {
    case kChannelStarting: return Kind::kStarting;
    case kChannelNoProbe: return Kind::kNoProbe;
    case kChannelProbeFound: return Kind::kConfiguring;
    default: break;
    }
    if (!measured || readingOverdue(paceNow())) return Kind::kNoReadingYet;
    if (diagMode != 0) return Kind::kDiagnostic;
    if (overRange) return Kind::kOverRange;
    return Kind::kValue;
}

bool ChannelModel::readingWouldCount() const {
    return measured || (channelStatus == kChannelProbeReady && zeroingState != kZeroing);
}

bool ChannelModel::storeReading(float gauss, bool over, int clipped, int* holdResets) {
    const auto keep = [&] {
        overRange = over;
        readingRange = range.load();
        readingNegative = gauss < 0.0f;
        if (!over) value = gauss;
        readingStatus = clipped;
        readingsHeld = false;
        // The reading's time and number in one turn of the pace, which sets
        // the pace timer for its successor.  A pause asked meanwhile from
        // another thread (a skip) stays: the successor waits for it.
        const long long now = paceNow();
        std::lock_guard<std::mutex> pace(paceMutex);
        lastReadingNs = now;
        paceFromNs = std::max(paceFromNs, now);
        readingCount.fetch_add(1);
        armPaceTimerAt(now);
    };
    const auto takeHoldResets = [&] {
        if (holdResets && !over) *holdResets = holdResetsPending.exchange(0);
    };
    // A reading among the others of the spell: one relaxed load and the
    // served lock (and the pace's, under it).
    if (measured.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> served(servedMutex);
        if (measured) {
            keep();
            takeHoldResets();
            return true;
        }
    }
    // The first of a spell is announced with the channel's status, under
    // probeStateMutex as every status change, so that the announcement never
    // follows a loss of the card that came before it.  It counts only while
    // the probe is ready and no zero runs.
    std::lock_guard<std::mutex> lock(probeStateMutex);
    bool first = false;
    {
        std::lock_guard<std::mutex> served(servedMutex);
        keep();
        if (!measured) {
            if (channelStatus != kChannelProbeReady || zeroingState == kZeroing) return false;
            ++readingSpell;
            measured = true;
            first = true;
        }
        takeHoldResets();
    }
    if (first) channelStatusChanged.emit(channel, kChannelProbeReady);
    return true;
}

void ChannelModel::restartReadings() {
    {
        std::lock_guard<std::mutex> served(servedMutex);
        measured = false;
    }
    frequencyFresh = false;
    resetAveraging();
    announceOverRange();
}

bool ChannelModel::storeZeroingState(int state, bool onlyEndingAZero) {
    bool ended;
    {
        std::lock_guard<std::mutex> served(servedMutex);
        const bool zeroing = zeroingState == kZeroing;
        if (onlyEndingAZero && !zeroing) return false;
        ended = zeroing && state != kZeroing;
        if (ended) measured = false;
        zeroingState = state;
    }
    if (ended) {
        // Nothing averaged before the zero goes into the first reading after.
        frequencyFresh = false;
        resetAveraging();
    }
    announceOverRange();
    return true;
}

void ChannelModel::announceOverRange() {
    std::lock_guard<std::mutex> order(overRangeMutex);
    Kind kind;
    float gauss;
    std::uint64_t number;
    {
        std::lock_guard<std::mutex> served(servedMutex);
        kind = servedKind();
        gauss = value;
        number = readingCount;
    }
    // The classifier sorts each reading served once; over range keeps the
    // verdict before it; anything else is no reading to sort.
    if (kind == Kind::kValue) {
        if (sortedReading != number) {
            sortedReading = number;
            classifier.classify(gauss);
        }
    } else if (kind != Kind::kOverRange) {
        classifier.withdrawVerdict();
    }
    const bool over = kind == Kind::kOverRange;
    if (servedOverRange.exchange(over) == over) return;
    overRangeChanged.emit(channel, over);
    status::report(status::Condition::OverRange, channel, over);
}
