// ChannelModel: the reading served now.  One answer for every output to
// "what does this channel read now": the value of a reading of its present
// stream, or why there is none (channel/ServedReading.h).
//
// The stream (re)starts when the probe settles, when a zero begins or ends,
// when a diagnostic mode or AC/DC changes: from then on no reading counts
// until the next one, so that a reading made before (a placeholder, the
// last reading before a loss, before a zero, of the other kind) is never
// served as live.  The first reading after it begins a spell.
//
// servedMutex makes the answer one: the reader (any thread) takes the
// reading, whether it counts and the states it depends on at one moment;
// the CAN reader stores a reading, and the threads that restart the stream
// clear it, under the same lock.
#include "channel/ChannelModel.h"

using Kind = ServedReading::Kind;

ServedReading ChannelModel::getServedReading() const {
    ServedReading r;
    const float celsius = probe.getTemperature();
    r.hasTemperature = isTemperatureValid();
    std::lock_guard<std::mutex> lock(servedMutex);
    r.kind = servedKind();
    r.range = rangeSpec.load();
    r.rangeIndex = range;
    r.probeClass = probe.getProbeClass();
    r.fluxUnits = getFluxUnits();
    // A reading of the range the card has just left is served as what it
    // is, in the unit of now: its range's limit judged it, its format shows it.
    if (r.isReading() && readingRange != r.rangeIndex) {
        r.rangeIndex = readingRange;
        r.range = rangeSpecTable->lookup(r.rangeIndex, r.fluxUnits, r.probeClass);
    }
    r.mode = mode;
    r.clipped = readingStatus;
    r.spell = readingSpell;
    r.diagnostic = diagMode != 0;
    r.negative = readingNegative;
    if (r.kind == Kind::kValue) r.gauss = value;
    r.temperatureCelsius = celsius;
    r.temperatureUnits = getTemperatureUnits();
    r.temperature = temperatureInUnit(celsius, r.temperatureUnits);
    std::lock_guard<std::mutex> text(textMutex);
    r.hasFrequency = frequencyFresh;
    r.frequencyHz = frequencyInTimeUnit(reportedFreq, 0);
    r.signalFreq = signalFreq;
    r.timeUnits = getTimeUnits();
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
    if (!measured) return Kind::kNoReadingYet;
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
    };
    const auto takeHoldResets = [&] {
        if (holdResets && !over) *holdResets = holdResetsPending.exchange(0);
    };
    // A reading among the others of the spell: one relaxed load and the
    // served lock.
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
    return true;
}
