// The vector sum of the three channels: magnitude, direction angles, holds,
// relative offset (automatic, remote or entered digit by digit), angle
// units and the display rate passed to the channels.
#include "meter/MeterModel.h"

#include "can/CANinterface.h"
#include "channel/ChannelModel.h"
#include "channel/SettingRanges.h"
#include "ranges/RangeSpec.h"
#include "ranges/RangeSpecTable.h"
#include "runtime/Speaker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kEntryLimit = 1.1f;
}  // namespace

const char* const MeterModel::kDegreeText = "\xB0";
const char* const MeterModel::kDegreeFormat = "%3.2f";
const char* const MeterModel::kRadianText = "rad";
const char* const MeterModel::kRadianFormat = "%1.3f";

namespace {

// Angle between the vector and one axis, in degrees.  The quotient is
// clamped: rounding can push |component| / magnitude a hair past 1.
float axisAngle(double component, double magnitude) {
    double q = std::max(-1.0, std::min(1.0, component / magnitude));
    return static_cast<float>(std::acos(q) * 180.0 / kPi);
}

}  // namespace

// ---- Which reading starts a computation

void MeterModel::onSlot1Reading(int) { onReading(1); }
void MeterModel::onSlot2Reading(int) { onReading(2); }
void MeterModel::onSlot3Reading(int) { onReading(3); }

unsigned MeterModel::pacingSlot(const bool paces[3]) { return paces[0] ? 1 : paces[1] ? 2 : paces[2] ? 3 : 2; }

MeterModel::ReadingRole MeterModel::readingRole(unsigned slot, const bool paces[3]) {
    if (slot == pacingSlot(paces)) return ReadingRole::kComputesAndLogs;
    const bool computes = (slot == 2 && !paces[0]) || (slot == 3 && !paces[0] && !paces[1]);
    return computes ? ReadingRole::kComputes : ReadingRole::kNone;
}

void MeterModel::onReading(unsigned slot) {
    // Slots 2 and 3 can both start one when no card streams: one
    // computation and its log row at a time, the role judged under the same
    // lock so that two readings never both pace the log.
    std::lock_guard<std::mutex> lock(computeMutex);
    std::array<ServedReading, kSlotCount> served;
    bool paces[kSlotCount];
    for (unsigned i = 0; i < kSlotCount; ++i) {
        served[i] = channels[i]->getServedReading();
        paces[i] = served[i].paces();
    }
    const long long now = rowNow();
    followLogPace(slot, served, paces, now);
    ReadingRole role = readingRole(slot, paces);
    // A slot that serves no value now (its reading overdue, over range)
    // takes the sum's value away at once: the readers are not left with a
    // sum of it until the pacing slot's next reading.
    if (role == ReadingRole::kNone && !served[slot - 1].isLive()) role = ReadingRole::kComputes;
    if (role == ReadingRole::kNone) return;
    const VectorSumSnapshot sum = computeVectorSum();
    if (role == ReadingRole::kComputesAndLogs) logPacedRow(slot, paces[slot - 1], sum, now);
}

int MeterModel::vectorSumRangeSlot(const VectorSumInput in[3]) {
    int chosen = -1;
    for (int i = 0; i < 3; ++i) {
        if (!in[i].ready) continue;
        if (chosen < 0 || in[i].range > in[chosen].range) chosen = i;
    }
    return chosen < 0 ? 0 : chosen;
}

void MeterModel::vectorSumComponents(const VectorSumInput in[3], double component[3]) {
    int axisSlot[3] = {-1, -1, -1};
    bool fixed = false;
    for (int i = 0; i < 3 && !fixed; ++i) {
        int code = in[i].axisCode;
        if (code == 0) {
            fixed = true;
        } else if (code >= 1 && code <= 3) {
            axisSlot[code - 1] = i;
        }
    }
    if (fixed) axisSlot[0] = 0, axisSlot[1] = 1, axisSlot[2] = 2;
    for (int a = 0; a < 3; ++a) {
        int s = axisSlot[a];
        component[a] = s >= 0 && in[s].ready ? in[s].value : 0.0;
    }
}

void MeterModel::vectorSumAngles(const double component[3], float magnitude, float angles[3]) {
    for (int a = 0; a < 3; ++a) angles[a] = magnitude != 0.0f ? axisAngle(component[a], magnitude) : 0.0f;
}

MeterModel::VectorSumSnapshot MeterModel::computeVectorSum() {
    // Each channel's served reading is taken once, whole: the channel reader
    // threads keep replacing the reading, and the value, whether it is live
    // and its spell come from one moment.
    VectorSumSnapshot sum;
    VectorSumInput in[3];
    for (unsigned i = 0; i < kSlotCount; ++i) {
        const ServedReading& r = sum.readings[i] = channels[i]->getServedReading();
        in[i] = {r.isLive(), r.rangeIndex, channels[i]->getProbeAxis(), static_cast<double>(r.gauss)};
    }
    // 1. The range of the highest ready range.
    sum.rangeSlot = vectorSumRangeSlot(in);
    const RangeSpec* range = sum.readings[static_cast<std::size_t>(sum.rangeSlot)].range;
    sum.range = range;

    // 2. The components along the axes.
    double component[3];
    vectorSumComponents(in, component);

    const float mag = static_cast<float>(
        std::sqrt(component[0] * component[0] + component[1] * component[1] + component[2] * component[2]));
    vectorSumAngles(component, mag, sum.angles.data());
    // A relative "once" given while no sum counted takes the first that does.
    const bool counts = sum.counts();
    if (counts && relativeCapturePending.exchange(false)) relativeOffset = mag;
    sum.magnitude = mag;
    sum.value = relativeState != 0 ? mag - relativeOffset : mag;

    // 3-9. One consistent snapshot for the readers.
    publishVectorSum(sum);

    // 10. Tell the views.
    const float value = sum.value;
    vectorSumUpdated.emit(value, sum.angles[0], sum.angles[1], sum.angles[2]);

    // 11. The vector-sum output follows the value.
    if (auto bp = backplane()) {
        float fullScale = range ? range->getFullScale() : 0.0f;
        int mode = vectorSumOutputMode;
        if (mode == 0) {
            bp->sendVectorSumOutput(0, fullScale);
        } else if (mode == 4) {
            std::int32_t word;
            std::memcpy(&word, &value, sizeof word);
            bp->sendVectorSumOutput(word, fullScale);
        }
    }

    // 12. Holds follow the value whatever the flags say, but only a sum that
    // counts: a channel's placeholder would pin the minimum or maximum.  A
    // reset given while none counted takes this one.
    if (!counts) return sum;
    bool changed = false;
    if (minHoldPending.exchange(false) || minHoldValue > value) {
        minHoldValue = value;
        changed = true;
    }
    if (maxHoldPending.exchange(false) || value > maxHoldValue) {
        maxHoldValue = value;
        changed = true;
    }
    if (changed) emitVectorSumHoldsChanged();
    return sum;
}

void MeterModel::publishVectorSum(const VectorSumSnapshot& sum) {
    std::lock_guard<std::mutex> lock(vectorSumMutex);
    lastSum = sum;
}

// ---- Readers

namespace {
std::string valueFormatOf(const RangeSpec* range) { return range ? range->getValueFormat() : std::string("%f"); }
std::string unitNameOf(const RangeSpec* range) { return range ? range->getUnitName() : std::string(); }
std::string reportFormatOf(const RangeSpec* range) { return range ? range->getReportFormat() : std::string("%f"); }
// The range a reading was measured on, in a flux unit.
const RangeSpec* rangeInUnit(const ServedReading& reading, int units) {
    return RangeSpecTable::instance()->lookup(reading.rangeIndex, units, reading.probeClass);
}
}  // namespace

MeterModel::VectorSumSnapshot MeterModel::getVectorSumSnapshot() const {
    std::lock_guard<std::mutex> lock(vectorSumMutex);
    return lastSum;
}

MeterModel::VectorSumReading MeterModel::readVectorSum() const {
    VectorSumReading reading;
    reading.sum = getVectorSumSnapshot();
    reading.valid = true;
    for (unsigned i = 0; i < kSlotCount; ++i) {
        // Live now, in the spell of the reading in the sum.
        const ServedReading& now = reading.now[i] = channels[i]->getServedReading();
        const ServedReading& then = reading.sum.readings[i];
        reading.current[i] = then.isLive() && now.isLive() && now.spell == then.spell;
        reading.valid = reading.valid && reading.current[i];
        if (!now.isLive() && reading.missing < 0) reading.missing = static_cast<int>(i);
        reading.ranges[i] = rangeInUnit(then, now.fluxUnits);
    }
    reading.range = reading.ranges[static_cast<std::size_t>(reading.sum.rangeSlot)];
    return reading;
}

float MeterModel::VectorSumReading::displayValue() const { return sum.value * displayScaleOf(range); }
std::string MeterModel::VectorSumReading::valueFormat() const { return valueFormatOf(range); }
std::string MeterModel::VectorSumReading::unitName() const { return unitNameOf(range); }
float MeterModel::VectorSumReading::magnitudeInUnits() const { return sum.magnitude * unitScaleOf(range); }
float MeterModel::VectorSumReading::valueInUnits() const { return sum.value * unitScaleOf(range); }
std::string MeterModel::VectorSumReading::reportFormat() const { return reportFormatOf(range); }

const RangeSpec* MeterModel::getVectorSumRangeSpec() const {
    const VectorSumSnapshot sum = getVectorSumSnapshot();
    return rangeInUnit(sum.readings[static_cast<std::size_t>(sum.rangeSlot)], channels[0]->getFluxUnits());
}

std::array<float, 3> MeterModel::anglesInUnit(const VectorSumSnapshot& sum) const {
    const int units = angleUnits;
    std::array<float, 3> out{};
    for (std::size_t a = 0; a < out.size(); ++a) {
        const float degrees = sum.angles[a];
        out[a] = units == 0   ? degrees
                 : units == 1 ? static_cast<float>(kPi * degrees / 180.0)
                              : std::numeric_limits<float>::quiet_NaN();
    }
    return out;
}

bool MeterModel::isEditValueNegative() const {
    std::lock_guard<std::mutex> lock(editMutex);
    return offsetEntry.isNegative();
}

int MeterModel::getEditSelectedDigit() const {
    std::lock_guard<std::mutex> lock(editMutex);
    return offsetEntry.getSelectedDigit();
}

// ---- Holds

void MeterModel::emitVectorSumHoldsChanged() {
    vectorSumHoldsChanged.emitLatest(
        [this] { return std::make_tuple(holdActive.load(), minHoldEnabled.load(), maxHoldEnabled.load()); });
}

void MeterModel::setVectorSumHoldActive(bool on) {
    {
        const auto turn = settingsFile.turn();
        settingsFile.note("holdactive:", on);
        holdActive = on;
    }
    emitVectorSumHoldsChanged();
}

// A hold switched on, from the panel, SCPI, JSON or a settings file, starts
// from the present sum while it stands, else from the first that counts: the
// value it held before it was switched off (before the cards were lost ...)
// is not one of this sum's.
void MeterModel::setVectorSumHoldEnabled(const char* key, std::atomic<bool>& enabled, std::atomic<float>& hold,
                                         std::atomic<bool>& pending, bool on) {
    bool was;
    {
        const auto turn = settingsFile.turn();
        settingsFile.note(key, on);
        was = enabled.exchange(on);
    }
    emitVectorSumHoldsChanged();
    if (on && !was) resetVectorSumHold(hold, pending);
}

void MeterModel::setVectorSumMinHoldEnabled(bool on) {
    setVectorSumHoldEnabled("minhold:", minHoldEnabled, minHoldValue, minHoldPending, on);
}

void MeterModel::setVectorSumMaxHoldEnabled(bool on) {
    setVectorSumHoldEnabled("maxhold:", maxHoldEnabled, maxHoldValue, maxHoldPending, on);
}

void MeterModel::toggleVectorSumHoldActive() { setVectorSumHoldActive(!holdActive); }
void MeterModel::toggleVectorSumMinHold() { setVectorSumMinHoldEnabled(!minHoldEnabled); }
void MeterModel::toggleVectorSumMaxHold() { setVectorSumMaxHoldEnabled(!maxHoldEnabled); }

// A sum that does not stand (a channel without its reading, a sum made
// before each had one) is no value to hold: the hold waits for the first
// sum that counts, which computeVectorSum gives it.
void MeterModel::resetVectorSumHold(std::atomic<float>& hold, std::atomic<bool>& pending) {
    const VectorSumReading now = readVectorSum();
    if (!now.valid) {
        pending = true;
        return;
    }
    pending = false;
    hold = now.sum.value;
}

void MeterModel::resetVectorSumMinHold() { resetVectorSumHold(minHoldValue, minHoldPending); }
void MeterModel::resetVectorSumMaxHold() { resetVectorSumHold(maxHoldValue, maxHoldPending); }

void MeterModel::resetVectorSumHolds() {
    resetVectorSumMinHold();
    resetVectorSumMaxHold();
}

// ---- Relative offset

void MeterModel::disableVectorSumRelative() {
    relativeCapturePending = false;
    relativeState = 0;
    vectorSumRelativeChanged.emit(0);
}

void MeterModel::setVectorSumAutoRelative() {
    const int state = relativeState;
    if (state != 1) {
        const VectorSumReading now = readVectorSum();
        if (!now.valid) {
            // Taken by the first sum that counts.
            relativeCapturePending = true;
        } else if (state == 0) {
            // The present magnitude: the value may still carry the offset of
            // a relative state switched off since the last computation.
            relativeCapturePending = false;
            relativeOffset = now.sum.magnitude;
        } else {
            relativeCapturePending = false;
            relativeOffset = relativeOffset + now.sum.value;
        }
    }
    relativeState = 1;
    vectorSumRelativeChanged.emit(1);
}

void MeterModel::setVectorSumManualRelative() {
    relativeCapturePending = false;
    relativeState = 2;
    vectorSumRelativeChanged.emit(2);
}

void MeterModel::setVectorSumRelativeOffset(float gauss) {
    if (!std::isfinite(gauss)) return;
    relativeCapturePending = false;
    relativeOffset = gauss;
}

void MeterModel::editVectorSumRelativeOffset() {
    relativeCapturePending = false;
    const RangeSpec* range = getVectorSumRangeSpec();
    {
        std::lock_guard<std::mutex> lock(editMutex);
        if (range) offsetEntry.setDecimals(range->getDecimals());
        offsetEntry.setValue(relativeOffset * displayScaleOf(range));
    }
    relativeState = 3;
    vectorSumRelativeChanged.emit(3);
}

namespace {
// Steps the entry, or undoes the step when the offset would leave the limit.
bool stepEntry(DigitsDisplaySpec& entry, bool up, const RangeSpec* range, float& gauss) {
    float scale = displayScaleOf(range);
    float fullScale = range ? range->getFullScale() : 0.0f;
    if (up) entry.incrementDigit();
    else entry.decrementDigit();
    float shown = entry.getValue();
    float v = shown / scale;
    if (entry.isBeyond(static_cast<double>(kEntryLimit) * fullScale * scale)) {
        if (up) entry.decrementDigit();
        else entry.incrementDigit();
        return false;
    }
    gauss = v;
    return true;
}
}  // namespace

void MeterModel::editStepDigit(bool up) {
    float gauss = 0.0f;
    bool ok;
    const RangeSpec* range = getVectorSumRangeSpec();
    {
        std::lock_guard<std::mutex> lock(editMutex);
        ok = stepEntry(offsetEntry, up, range, gauss);
    }
    if (!ok) {
        Speaker::instance()->beep();
        return;
    }
    relativeOffset = gauss;
    vectorSumRelativeChanged.emit(relativeState);
}

void MeterModel::editIncrementDigit() { editStepDigit(true); }
void MeterModel::editDecrementDigit() { editStepDigit(false); }

void MeterModel::editDigitLeft() {
    {
        std::lock_guard<std::mutex> lock(editMutex);
        offsetEntry.setSelectedDigit(offsetEntry.getSelectedDigit() + 1);
    }
    vectorSumRelativeChanged.emit(relativeState);
}

void MeterModel::editDigitRight() {
    {
        std::lock_guard<std::mutex> lock(editMutex);
        offsetEntry.setSelectedDigit(offsetEntry.getSelectedDigit() - 1);
    }
    vectorSumRelativeChanged.emit(relativeState);
}

void MeterModel::editToggleSign() {
    float gauss;
    const float scale = displayScaleOf(getVectorSumRangeSpec());
    {
        std::lock_guard<std::mutex> lock(editMutex);
        offsetEntry.toggleSign();
        gauss = offsetEntry.getValue() / scale;
    }
    relativeOffset = gauss;
    vectorSumRelativeChanged.emit(relativeState);
}

void MeterModel::editReset() {
    {
        std::lock_guard<std::mutex> lock(editMutex);
        offsetEntry.setValue(0.0f);
    }
    relativeOffset = 0.0f;
    vectorSumRelativeChanged.emit(relativeState);
}

// ---- Units and rate

void MeterModel::setAngleUnits(int units) {
    putSetting("angleunits:", angleUnits, units, angleUnitsChanged, [&] {
        if (units == 0) {
            angleUnitText = kDegreeText;
            angleFormat = kDegreeFormat;
        } else if (units == 1) {
            angleUnitText = kRadianText;
            angleFormat = kRadianFormat;
        }
    });
}

void MeterModel::setDisplayRate(float rate) {
    if (!settingrange::isDisplayRate(rate)) return;
    for (auto& ch : channels) ch->setDisplayRate(rate);
    displayRateChanged.emit(rate);
}

float MeterModel::getDisplayRate() const {
    return channels[1]->getDisplayRate();
}
