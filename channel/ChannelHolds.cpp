// Holds, relative offset, trigger level and the value-editing keys.
//
// The relative offset, the manual zero offset and the trigger level share the
// channel's digit editor.  The editor holds the value in display units with
// the range's decimals; applying it divides by the display scale.  The edited
// target is, in this order: the relative offset (relative state 3), the manual
// zero offset (manual-zero state 2), the trigger level (editingTriggerLevel).
#include "channel/ChannelModel.h"

#include "can/CANinterface.h"
#include "runtime/Speaker.h"

#include <cmath>

namespace {
constexpr int kResetPeak = 0;
constexpr int kResetValley = 1;
constexpr int kResetPeakAndValley = 2;
constexpr float kLimitFactor = 1.1f;
}  // namespace

// ---- Holds ------------------------------------------------------------------

// The record and the flag in force change in one turn; the announcement
// follows, with the flags in force.
void ChannelModel::setHold(const char* key, std::atomic<bool>& flag, bool on) {
    {
        const auto turn = settingsFile.turn();
        settingsFile.note(key, on);
        flag = on;
    }
    emitHolds();
}

void ChannelModel::setHoldActive(bool on) { setHold("holdactive:", holdActive, on); }
void ChannelModel::setMinHoldEnabled(bool on) { setHold("minhold:", minHoldEnabled, on); }
void ChannelModel::setMaxHoldEnabled(bool on) { setHold("maxhold:", maxHoldEnabled, on); }
void ChannelModel::setPeakHoldEnabled(bool on) { setHold("peakhold:", peakHoldEnabled, on); }
void ChannelModel::setValleyHoldEnabled(bool on) { setHold("valleyhold:", valleyHoldEnabled, on); }

void ChannelModel::toggleHoldActive() { setHoldActive(!holdActive); }
void ChannelModel::toggleMinHold() { setMinHoldEnabled(!minHoldEnabled); }
void ChannelModel::toggleMaxHold() { setMaxHoldEnabled(!maxHoldEnabled); }
void ChannelModel::togglePeakHold() { setPeakHoldEnabled(!peakHoldEnabled); }
void ChannelModel::toggleValleyHold() { setValleyHoldEnabled(!valleyHoldEnabled); }

// The minimum and maximum holds start again from the value served now, or,
// while the channel serves none (a zero, no reading since its card came back,
// over range), from the first reading in range that counts: never from a
// reading of before.
void ChannelModel::resetHoldsFromReading(int which) {
    std::lock_guard<std::mutex> served(servedMutex);
    if (servedKind() == ServedReading::Kind::kValue) {
        const float now = value;
        if (which & kMinHoldReset) minHoldValue = now;
        if (which & kMaxHoldReset) maxHoldValue = now;
        holdResetsPending.fetch_and(~which);
    } else {
        holdResetsPending.fetch_or(which);
    }
}

void ChannelModel::resetHolds() {
    resetHoldsFromReading(kMinHoldReset | kMaxHoldReset);
    if (auto l = link()) l->sendResetPeaks(channel, kResetPeakAndValley);
    emitHolds();
}

void ChannelModel::resetMinHold() {
    resetHoldsFromReading(kMinHoldReset);
    emitHolds();
}

void ChannelModel::resetMaxHold() {
    resetHoldsFromReading(kMaxHoldReset);
    emitHolds();
}

void ChannelModel::resetPeakHold() {
    if (auto l = link()) l->sendResetPeaks(channel, kResetPeak);
    emitHolds();
}

void ChannelModel::resetValleyHold() {
    if (auto l = link()) l->sendResetPeaks(channel, kResetValley);
    emitHolds();
}

void ChannelModel::onPeakValley(float peak, float valley) {
    restartSilenceCount();   // a frame from the card
    if (peak == peakHoldValue && valley == valleyHoldValue) return;
    peakHoldValue = peak;
    valleyHoldValue = valley;
    emitHolds();
}

// ---- Relative offset ----------------------------------------------------------

// While the channel serves no value (a zero, no reading since the probe
// became ready, over range) the offset is taken from the first reading in
// range that counts, not from the reading of before.
void ChannelModel::setAutoRelative() {
    if (channelStatus != kChannelProbeReady) return;
    {
        std::lock_guard<std::mutex> served(servedMutex);
        const int state = relativeState;
        if (state != 1 && servedKind() != ServedReading::Kind::kValue) {
            relativeCapturePending = true;
        } else if (state == 0) {
            relativeOffset = value.load();
        } else if (state == 2 || state == 3) {
            relativeOffset = relativeOffset + value;   // the reading has the old offset in it
        }
        relativeState = 1;
    }
    relativeStateChanged.emit(channel, 1);
}

void ChannelModel::setManualRelative() {
    if (channelStatus != kChannelProbeReady) return;
    relativeCapturePending = false;
    relativeState = 2;
    relativeStateChanged.emit(channel, 2);
}

void ChannelModel::disableRelative() {
    relativeCapturePending = false;
    relativeState = 0;
    relativeStateChanged.emit(channel, 0);
}

void ChannelModel::toggleRelative() {
    if (relativeState != 0)
        disableRelative();
    else
        setAutoRelative();
}

void ChannelModel::editRelativeOffset() {
    if (channelStatus != kChannelProbeReady) return;
    relativeCapturePending = false;
    loadEditor(relativeOffset);
    relativeState = 3;
    relativeStateChanged.emit(channel, 3);
}

bool ChannelModel::setRelativeOffset(float gauss) {
    if (!std::isfinite(gauss) || std::fabs(gauss) > editLimit()) return false;
    relativeCapturePending = false;
    relativeOffset = gauss;
    if (relativeState == 3) {
        std::lock_guard<std::mutex> lock(editMutex);
        digitEditor.setValue(gauss * displayScale);
    }
    relativeStateChanged.emit(channel, relativeState);
    return true;
}

// ---- Trigger level --------------------------------------------------------------

void ChannelModel::editTriggerLevel(bool start) {
    if (start && channelStatus == kChannelProbeReady) {
        loadEditor(triggerLevel);
        editingTriggerLevel = true;
    } else {
        editingTriggerLevel = false;
    }
    triggerLevelChanged.emit(channel, editingTriggerLevel, triggerLevel);
}

void ChannelModel::updateTriggerLevel(float gauss, bool editing) {
    if (!std::isfinite(gauss)) return;
    followTriggerLevel(gauss);
    triggerLevelChanged.emitLatest([this, editing] { return std::make_tuple(channel, editing, triggerLevel.load()); });
}

void ChannelModel::setTriggerLevel(float gauss) { updateTriggerLevel(gauss, false); }

void ChannelModel::followTriggerLevel(float gauss) {
    if (!std::isfinite(gauss)) return;
    const auto turn = settingsFile.turn();
    settingsFile.noteFloat("triggerlevel:", gauss);
    triggerLevel = gauss;
    if (auto l = link()) l->sendTriggerLevel(channel, gauss);
}

// ---- Editing keys -------------------------------------------------------------------

float ChannelModel::editLimit() const {
    const RangeSpec* spec = rangeSpec;
    return spec ? kLimitFactor * spec->getFullScale() : 0.0f;
}

void ChannelModel::loadEditor(float gauss) {
    const RangeSpec* spec = rangeSpec;
    std::lock_guard<std::mutex> lock(editMutex);
    digitEditor.setDecimals(spec ? spec->getDecimals() : 0);
    digitEditor.setValue(gauss * displayScale);
    digitEditor.setSelectedDigit(0);
}

ChannelModel::EditTarget ChannelModel::editTarget() const {
    if (relativeState == 3) return EditTarget::kRelative;
    if (manualZeroState == 2) return EditTarget::kManualZero;
    if (editingTriggerLevel) return EditTarget::kTriggerLevel;
    return EditTarget::kNone;
}

void ChannelModel::applyEdit(EditTarget target, float gauss) {
    switch (target) {
    case EditTarget::kRelative:
        relativeOffset = gauss;
        relativeStateChanged.emit(channel, relativeState);
        break;
    case EditTarget::kManualZero:
        manualZeroOffset = gauss;
        manualZeroStateChanged.emit(channel, manualZeroState);
        break;
    case EditTarget::kTriggerLevel:
        updateTriggerLevel(gauss, true);
        break;
    case EditTarget::kNone:
        break;
    }
}

void ChannelModel::emitEditTarget(EditTarget target) {
    switch (target) {
    case EditTarget::kRelative:
        relativeStateChanged.emit(channel, relativeState);
        break;
    case EditTarget::kManualZero:
        manualZeroStateChanged.emit(channel, manualZeroState);
        break;
    case EditTarget::kTriggerLevel:
        triggerLevelChanged.emit(channel, editingTriggerLevel, triggerLevel);
        break;
    case EditTarget::kNone:
        break;
    }
}

// Steps the selected digit.  An increment is limited for the relative and
// manual-zero targets only; a decrement for every target (and also when
// nothing is edited).  A step past the limit is undone with a beep.
void ChannelModel::editStep(bool increment) {
    EditTarget target;
    float gauss;
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(editMutex);
        if (increment)
            digitEditor.incrementDigit();
        else
            digitEditor.decrementDigit();
        target = editTarget();
        const float shown = digitEditor.getValue();
        const float scale = displayScale;
        gauss = shown / scale;
        const bool limited = !increment || target == EditTarget::kRelative ||
                             target == EditTarget::kManualZero;
        const RangeSpec* spec = rangeSpec;
        const float fullScale = spec ? spec->getFullScale() : 0.0f;
        if (limited && digitEditor.isBeyond(static_cast<double>(kLimitFactor) * fullScale * scale)) {
            if (increment)
                digitEditor.decrementDigit();
            else
                digitEditor.incrementDigit();
            refused = true;
        }
    }
    if (refused) {
        Speaker::instance()->beep();
        return;
    }
    applyEdit(target, gauss);
}

void ChannelModel::editIncrementDigit() { editStep(true); }
void ChannelModel::editDecrementDigit() { editStep(false); }

void ChannelModel::editToggleSign() {
    float gauss;
    {
        std::lock_guard<std::mutex> lock(editMutex);
        digitEditor.toggleSign();
        gauss = digitEditor.getValue() / displayScale;
    }
    applyEdit(editTarget(), gauss);
}

void ChannelModel::editReset() {
    {
        std::lock_guard<std::mutex> lock(editMutex);
        digitEditor.setValue(0.0f);
    }
    applyEdit(editTarget(), 0.0f);
}

void ChannelModel::editDigitLeft() {
    {
        std::lock_guard<std::mutex> lock(editMutex);
        digitEditor.setSelectedDigit(digitEditor.getSelectedDigit() + 1);
    }
    emitEditTarget(editTarget());
}

void ChannelModel::editDigitRight() {
    {
        std::lock_guard<std::mutex> lock(editMutex);
        digitEditor.setSelectedDigit(digitEditor.getSelectedDigit() - 1);
    }
    emitEditTarget(editTarget());
}

bool ChannelModel::isEditValueNegative() const {
    std::lock_guard<std::mutex> lock(editMutex);
    return digitEditor.isNegative();
}

int ChannelModel::getEditSelectedDigit() const {
    std::lock_guard<std::mutex> lock(editMutex);
    return digitEditor.getSelectedDigit();
}
