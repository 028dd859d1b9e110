// ChannelModel: the reading pipeline (skip, decimate, average, over-range,
// offsets, classifier, holds), autorange and the range commands, and the
// card's mode and frequency reports.
//
// onSample runs for every sample frame of the card (up to a few thousand a
// second): it takes no lock and allocates nothing; the RangeSpec is looked up
// only when the range, unit or probe changes (sendGains) and kept as a pointer.
#include "channel/ChannelModel.h"

#include "can/CANinterface.h"
#include "status/StatusConditions.h"

#include <cmath>
#include <cstring>

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr float kOverRangeFactor = 1.1f;
}  // namespace

// ---- Sample handler -----------------------------------------------------------

void ChannelModel::onSample(float sample, int status) {
    receivedSampleCount.fetch_add(1, kRelaxed);
    restartSilenceCount();

    const int skip = samplesToSkip.load(kRelaxed);
    if (skip > 0) {
        samplesToSkip.store(skip - 1, kRelaxed);
        if (skip == 1 && publishRangeAfterSkip.exchange(false)) publishRange();
        return;
    }

    // Keep one sample in `decimation`; the counter wraps instead of growing,
    // and a decimation below 1 counts as 1 (no modulo, no division by 0).
    statusAccumulator.store(statusAccumulator.load(kRelaxed) | status, kRelaxed);
    const int keepEvery = decimation.load(kRelaxed);
    const int counter = decimationCounter.load(kRelaxed) + 1;
    if (counter < keepEvery) {
        decimationCounter.store(counter, kRelaxed);
        return;
    }
    decimationCounter.store(0, kRelaxed);

    const double sum = averageSum.load(kRelaxed) + sample;
    const int count = averageCount.load(kRelaxed) + 1;
    if (count < samplesPerAverage.load(kRelaxed)) {
        averageSum.store(sum, kRelaxed);
        averageCount.store(count, kRelaxed);
        return;
    }
    const float reading = static_cast<float>(sum / count);
    displayedReadingCount.fetch_add(1, kRelaxed);
    resetAveraging();

    if (diagMode.load(kRelaxed) != 0) {
        storeReading(reading, false, readingStatus.load(kRelaxed));
        emitNewReading();
        return;
    }

    applyAutorange(std::fabs(reading));

    const RangeSpec* spec = rangeSpec.load();
    // A relative "once" asked while the channel served no value takes this
    // reading, when it counts and is in range, as its offset.
    const float withoutRelative = manualZeroState != 0 ? reading - manualZeroOffset : reading;
    if (relativeCapturePending.load(kRelaxed) && std::fabs(withoutRelative) <= spec->getOverRangeLimit()) {
        bool taken = false;
        {
            std::lock_guard<std::mutex> served(servedMutex);
            taken = readingWouldCount() && relativeCapturePending.exchange(false);
            if (taken) relativeOffset = withoutRelative;
        }
        // The offset shown changed with it.
        if (taken) relativeStateChanged.emit(channel, relativeState);
    }
    const float v = applyOffsets(reading);
    const bool over = std::fabs(v) > spec->getOverRangeLimit();
    // An over-range reading is stored without its value: the channel reads
    // over range, which is what was measured.
    int resets = 0;
    const bool counts = storeReading(v, over, statusAccumulator.exchange(0), &resets);
    // What the channel serves now: over range or not, the classifier's verdict.
    announceOverRange();
    if (over) {
        emitNewReading();
        return;
    }

    // Only a reading the channel serves moves the holds; a reset asked while
    // it served none starts from the first that counts.
    bool holdsMoved = false;
    if (counts) {
        if ((resets & kMinHoldReset) || minHoldValue.load(kRelaxed) > v) {
            minHoldValue = v;
            holdsMoved = true;
        }
        if ((resets & kMaxHoldReset) || v > maxHoldValue.load(kRelaxed)) {
            maxHoldValue = v;
            holdsMoved = true;
        }
    }
    if (holdsMoved) emitHolds();
    emitNewReading();

    if (resetHoldsPending.exchange(false)) resetHolds();
}

void ChannelModel::emitNewReading() { newReading.emit(channel); }

void ChannelModel::emitHolds() {
    holdsChanged.emitLatest([this] {
        return std::make_tuple(channel, holdActive.load(), minHoldEnabled.load(), maxHoldEnabled.load(),
                               peakHoldEnabled.load(), valleyHoldEnabled.load());
    });
}

// ---- Autorange and range commands ---------------------------------------------

void ChannelModel::applyAutorange(float magnitude) {
    if (!autorange) return;
    std::lock_guard<std::mutex> lock(autorangeMutex);
    if (!autorange) return;   // switched off meanwhile: its range stands
    const RangeSpec* spec = rangeSpec.load();
    const int r = range;
    if (magnitude > spec->getUpRangeThreshold()) {
        if (r >= 0 && r < 3) askRange(r + 1);
    } else if (magnitude < spec->getDownRangeThreshold()) {
        if (r > 0 && r <= 3 && rangeFits(r - 1)) askRange(r - 1);
    }
}

bool ChannelModel::rangeFits(int r) const {
    const RangeSpec* spec = rangeSpecTable->lookup(r, getFluxUnits(), probe.getProbeClass());
    if (!spec->isValid()) return false;
    const float limit = kOverRangeFactor * spec->getFullScale();
    if (relativeState != 0 && std::fabs(relativeOffset.load()) > limit) return false;
    return std::fabs(getRmsOffset(r)) <= limit;
}

void ChannelModel::sendRange(int r) {
    status::report(status::Condition::RangeChange, channel, true);
    if (auto l = pausingLink()) l->sendSetRange(channel, r);
}

void ChannelModel::askRange(int r) {
    askedRanges.asked(r);
    sendRange(r);
}

// A card synced measures on the range it was sent last, or, after a
// restart, on its own first one; under autorange the record sends it none
// (ChannelSettings.cpp).  So the sync sends the range in force first, the
// one the host judges the card's readings on (their over-range limit, their
// format, autorange's next step), unless a range asked of the card since it
// was greeted is on its way.
void ChannelModel::sendRangeInForce() {
    std::lock_guard<std::mutex> lock(autorangeMutex);
    if (!autorange || askedRanges.pending() >= 0) return;
    const int r = range;
    if (rangeSpecTable->lookup(r, getFluxUnits(), probe.getProbeClass())->isValid()) askRange(r);
}

void ChannelModel::forgetAskedRanges() {
    std::lock_guard<std::mutex> lock(autorangeMutex);
    askedRanges.forget();
}

void ChannelModel::publishRange() {
    sendGains();
    rangeChanged.emit(channel, range);
}

// A user's range either is taken whole (autorange off, the range to the
// card) or changes nothing at all: a range that does not fit leaves
// autorange as it was.
bool ChannelModel::setRange(int r) {
    if (r < 0 || r > 3) return false;
    if (!rangeFits(r)) {
        refuseRange();
        return false;
    }
    takeRange(r);
    return true;
}

// The record's range key and the probe's settling switch autorange off
// whether the range fits or not: a record's "autorange: 0" after its range
// does nothing.  A range that does not fit now is no user's request refused
// (the user's was acknowledged when it was asked for, or refused then):
// no error, and the record keeps it for when it fits (applyRecordedRange).
void ChannelModel::requestRange(int r) {
    if (r < 0 || r > 3) return;
    if (rangeFits(r)) {
        takeRange(r);
        return;
    }
    if (autorange) setAutorange(false);
    rangeChanged.emit(channel, range);
}

// Autorange goes off with the range taken as its only command: sending the
// range in force first (as switching autorange off alone does) could send a
// range the card is just leaving, and its reply and readings would come
// between the two.  The record notes it in the same turn, so that of two
// setters at once (a range and autorange) the record and what is in force
// agree.
void ChannelModel::takeRange(int r) {
    bool wasOn;
    {
        std::lock_guard<std::mutex> lock(autorangeMutex);
        settingsFile.note("autorange:", false);
        settingsFile.note("range:", r);
        wasOn = autorange.exchange(false);
        askRange(r);
    }
    if (wasOn) publishRange();
}

// Menus fall back to the present range; the error handler shows error 11
// and queues it for SCPI.
void ChannelModel::refuseRange() {
    rangeChanged.emit(channel, range);
    error.emit(channel, 11);
}

void ChannelModel::stepRangeUp(int r) {
    if (r < 0 || r > 3) return;
    for (int next = r + 1; next <= 3; ++next) {
        if (rangeFits(next)) {
            setRange(next);
            return;
        }
    }
    setAutorange(true);
}

void ChannelModel::cycleRange() {
    if (probe.getProbeClass() == 0) return;
    if (autorange) setAutorange(false);
    else stepRangeUp(range);
}

// ---- Card reports ---------------------------------------------------------------

void ChannelModel::onRangeReply(int r) {
    restartSilenceCount();   // a frame from the card
    if (r < 0 || r > 3) return;
    if (r != range) {
        skipHalfSecondAndPublish();
        resetHoldsPending = true;
    }
    {
        // The range in force and the requests the report answers in one
        // turn: switching autorange off keeps the one or the other.
        std::lock_guard<std::mutex> lock(autorangeMutex);
        range = r;
        askedRanges.reported(r);
    }
    status::report(status::Condition::RangeChange, channel, false);
    publishRange();
    if (relativeState == 3) {
        loadEditor(relativeOffset);   // the new range's decimals and scale
        relativeStateChanged.emit(channel, relativeState);
    }
    classifier.onRangeReport();
}

void ChannelModel::onModeReply(int m, int f, float rate) {
    restartSilenceCount();   // a frame from the card
    if (m != mode) {
        disableRelative();
        // A reading of the other kind is no reading of this one: the
        // readings start again with the mode, as one.
        {
            std::lock_guard<std::mutex> served(servedMutex);
            measured = false;
            mode = m;
        }
        restartReadings();
    }
    mode = m;
    if (f != freqRange) {
        freqRange = f;
        const double skip = static_cast<double>(rate) * 0.5;
        samplesToSkip = (std::isfinite(skip) && skip >= 1.0 && skip < 1.0e7) ? static_cast<int>(skip) : 0;
        readingsHeld = true;
        expectPause(std::chrono::milliseconds(500));
    }
    updateSamplesPerAverage(rate);
    modeChanged.emit(channel, m, f);
    {
        // Limits that AC turns into 0 are derived from those in force: not
        // noted while the record is applied, whose end judges its own.
        SettingsFile::Derived derived;
        classifier.onModeReport();
    }
    checkZeroValidity();
}

void ChannelModel::onFrequency(float hz) {
    restartSilenceCount();   // a frame from the card
    std::lock_guard<std::mutex> lock(textMutex);
    reportedFreq = hz;
    frequencyFresh = true;
}

// ---- Range texts ------------------------------------------------------------------

std::vector<std::string> ChannelModel::getRangeNames() const {
    return rangeSpecTable->getRangeNames(getFluxUnits(), probe.getProbeClass());
}

std::string ChannelModel::getRangeName(int r) const {
    if (r < 0 || r > 3) return "N/A";
    const RangeSpec* spec = rangeSpecTable->lookup(r, getFluxUnits(), probe.getProbeClass());
    return spec->isValid() ? spec->getRangeName() : "N/A";
}

std::string ChannelModel::getUnitName() const { return rangeSpec.load()->getUnitName(); }
std::string ChannelModel::getValueFormat() const { return rangeSpec.load()->getValueFormat(); }
std::string ChannelModel::getReportFormat() const { return rangeSpec.load()->getReportFormat(); }
