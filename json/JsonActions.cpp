// The web interface's actions: polls of a channel and of the meter, settings
// of one channel or of every slot, holds, relative offsets, zeroing, the
// model and versions, a channel's range list and the data logs.
//
// A missing member reads as 0, false, 0.0 or "".  Every member an action
// reads is read (JsonConnection::getInt ...) before the action changes
// anything, so a member of the wrong JSON type (JsonConnection::BadRequest)
// changes nothing; the request is answered {"success":false}.  Settings are checked against the same ranges as the
// SCPI commands' (channel/SettingRanges.h); a value outside is answered with
// {"success":false}.
#include "json/JsonConnection.h"

#include "channel/ChannelModel.h"
#include "channel/SettingRanges.h"
#include "json/JsonText.h"
#include "meter/MeterModel.h"
#include "ranges/RangeSpec.h"
#include "runtime/FileIoManager.h"

#include "Version.h"

#include <cmath>

using jsontext::formatValue;
using jsontext::microAsU;
using jsontext::text;

namespace {

using ChannelFlag = void (ChannelModel::*)(bool);
using MeterFlag = void (MeterModel::*)(bool);

struct ChannelHold {
    const char* which;
    ChannelFlag set;
};
const ChannelHold kChannelHolds[] = {
    {"overall", &ChannelModel::setHoldActive},      {"max", &ChannelModel::setMaxHoldEnabled},
    {"min", &ChannelModel::setMinHoldEnabled},      {"peak", &ChannelModel::setPeakHoldEnabled},
    {"valley", &ChannelModel::setValleyHoldEnabled},
};

struct MeterHold {
    const char* which;
    MeterFlag set;
};
const MeterHold kMeterHolds[] = {
    {"overall", &MeterModel::setVectorSumHoldActive},
    {"max", &MeterModel::setVectorSumMaxHoldEnabled},
    {"min", &MeterModel::setVectorSumMinHoldEnabled},
};

// The hold setter named by which, or null.
template <class Hold, std::size_t N>
decltype(Hold::set) findHold(const Hold (&holds)[N], const std::string& which) {
    for (const Hold& h : holds)
        if (which == h.which) return h.set;
    return nullptr;
}

// Sets a unit on the channel models of slots 1, 2 and 3; false (nothing set)
// for a unit that isValid refuses.
bool setOnEverySlot(MeterModel& meter, int unit, bool (*isValid)(long long), void (ChannelModel::*set)(int)) {
    if (!isValid(unit)) return false;
    for (unsigned slot = 1; slot <= MeterModel::kSlotCount; ++slot)
        if (ChannelModel* ch = meter.getChannel(slot)) (ch->*set)(unit);
    return true;
}

const char* modelNumber(const MeterModel& meter) { return meter.isThreeChannelModel() ? "4730" : "4710"; }

constexpr const char* kConfiguringProbe = "Configuring probe";

// The text of fluxReading: the live value as the readout shows it, else why
// there is none (ServedReading::jsonText).
std::string fluxReading(const ServedReading& r) {
    if (!r.isLive()) return r.jsonText();
    return formatValue(r.range->getValueFormat(), r.display()) + microAsU(r.range->getUnitName());
}

}  // namespace

// ---- Building blocks

ChannelModel* JsonConnection::requestChannel(const Json::Value& request) {
    const int channel = getInt(request, "channel");
    ChannelModel* ch = isValidChannel(channel) ? meter.getChannel(static_cast<unsigned>(channel)) : nullptr;
    if (!ch) sendSuccess(false);
    return ch;
}

template <class Fn>
void JsonConnection::channelAction(const Json::Value& request, Fn fn) {
    if (ChannelModel* ch = requestChannel(request)) sendSuccess(fn(*ch));
}

// Every member that says what the channel reads comes from one served
// reading: the range is the reading's (the range it was measured on and is
// shown in), and the holds and the relative offset are shown in it too.
Json::Value JsonConnection::channelObject(const ChannelModel& ch) {
    Json::Value o(Json::objectValue);
    const ServedReading served = ch.getServedReading();
    o["fluxReading"] = text(fluxReading(served));
    o["valid"] = served.isLive();
    o["autorange"] = ch.isAutorange();
    o["range"] = served.rangeIndex;
    o["mode"] = served.mode;
    o["freqRange"] = ch.getFreqRange();

    const std::string format = served.range->getValueFormat();
    const float scale = displayScaleOf(served.range);
    const bool holdActive = ch.isHoldActive();
    o["holdActive"] = holdActive;
    if (holdActive) {
        struct Hold {
            const char* enabled;
            const char* value;
            bool on;
            float gauss;
        };
        const Hold holds[] = {
            {"maxHoldEnabled", "maxHoldValue", ch.isMaxHoldEnabled(), ch.getMaxHoldValue()},
            {"minHoldEnabled", "minHoldValue", ch.isMinHoldEnabled(), ch.getMinHoldValue()},
            {"peakHoldEnabled", "peakHoldValue", ch.isPeakHoldEnabled(), ch.getPeakHoldValue()},
            {"valleyHoldEnabled", "valleyHoldValue", ch.isValleyHoldEnabled(), ch.getValleyHoldValue()},
        };
        for (const Hold& h : holds) {
            o[h.enabled] = h.on;
            if (h.on) o[h.value] = text(formatValue(format, h.gauss * scale));
        }
    }

    o["zeroMode"] = ch.getZeroMode();
    o["zeroingState"] = served.zeroingState;
    if (served.zeroingState == kZeroing)
        o["zeroingProgress"] = static_cast<double>(ch.getZeroingProgress()) / 100.0;

    const bool relative = ch.getRelativeState() != 0;
    o["relativeMode"] = relative;
    if (relative) o["relativeOffset"] = text(formatValue(format, ch.getRelativeOffset() * scale));

    o["probeState"] = served.channelStatus;
    o["fluxUnits"] = served.fluxUnits;
    // The frequency and the temperature that come with the reading.
    if (served.mode == 1 && served.hasFrequency) {
        const ServedReading::FrequencyText frequency = served.frequencyText();
        o["signalFreq"] = text(frequency.number + " " + frequency.unit);
    }
    if (served.hasTemperature) {
        o["probeTemp"] = text(served.temperatureText());
        o["tempUnits"] = text(served.temperatureUnitText());
    }
    static const char* const kAxes[] = {"SINGLE", "X", "Y", "Z"};
    const int axis = ch.getProbeAxis();
    if (axis >= 0 && axis <= 3) o["probeAxis"] = kAxes[axis];
    o["clipped"] = served.clipped;
    return o;
}

Json::Value JsonConnection::meterObject(const MeterModel& meter, bool vsum) {
    Json::Value o(Json::objectValue);
    const ChannelModel* slot2 = meter.getChannel(2);
    o["flux"] = slot2->getFluxUnits();
    o["angle"] = meter.getAngleUnits();
    o["time"] = slot2->getTimeUnits();
    o["temp"] = slot2->getTemperatureUnits();
    o["displayRate"] = static_cast<double>(slot2->getDisplayRate());
    o["vsum"] = vsum;
    if (!vsum) return o;

    o["angleUnits"] = meter.getAngleUnits();
    // The value, its angles and whether it stands, from one computation;
    // the holds and the relative offset in its range, in the unit of now.
    const MeterModel::VectorSumReading reading = meter.readVectorSum();
    const std::string format = reading.valueFormat();
    const float scale = displayScaleOf(reading.range);
    if (!reading.valid) {
        // No sum while a channel has no reading: its text stands for the
        // sum (as pollChannel's fluxReading), and there are no angles.  A
        // sum not computed since every channel has one is still getting ready.
        const ServedReading* missing = reading.missingReading();
        o["vsumValue"] = text(missing ? fluxReading(*missing) : std::string(kConfiguringProbe));
        o["xAngle"] = o["yAngle"] = o["zAngle"] = "";
    } else {
        o["vsumValue"] = text(formatValue(format, reading.displayValue()) + reading.unitName());
        const std::array<float, 3> angles = meter.anglesInUnit(reading.sum);
        const std::string angleFormat = meter.getAngleFormat();
        o["xAngle"] = text(formatValue(angleFormat, angles[0]));
        o["yAngle"] = text(formatValue(angleFormat, angles[1]));
        o["zAngle"] = text(formatValue(angleFormat, angles[2]));
    }

    const bool holdActive = meter.isVectorSumHoldActive();
    o["holdActive"] = holdActive;
    if (holdActive) {
        const bool maxOn = meter.isVectorSumMaxHoldEnabled();
        o["maxHoldEnabled"] = maxOn;
        if (maxOn) o["maxHoldValue"] = text(formatValue(format, meter.getVectorSumMaxHoldValue() * scale));
        const bool minOn = meter.isVectorSumMinHoldEnabled();
        o["minHoldEnabled"] = minOn;
        if (minOn) o["minHoldValue"] = text(formatValue(format, meter.getVectorSumMinHoldValue() * scale));
    }
    const bool relative = meter.getVectorSumRelativeState() != 0;
    o["relativeMode"] = relative;
    if (relative) o["relativeOffset"] = text(formatValue(format, meter.getVectorSumRelativeOffset() * scale));
    return o;
}

// ---- Channel settings

void JsonConnection::handleSetRange(const Json::Value& request) {
    channelAction(request, [&](ChannelModel& ch) {
        // A range no probe has is refused, as SCPI refuses it; one that does
        // not fit the probe or the relative offset the channel model refuses
        // (error 11), changing nothing.
        const int range = getInt(request, "range");
        return settingrange::isRange(range) && ch.setRange(range);
    });
}

void JsonConnection::handleSetAutorange(const Json::Value& request) {
    channelAction(request, [&](ChannelModel& ch) {
        ch.setAutorange(getBool(request, "autorange"));
        return true;
    });
}

void JsonConnection::handleSetMode(const Json::Value& request) {
    channelAction(request, [&](ChannelModel& ch) {
        const int mode = getInt(request, "mode");
        if (!settingrange::isMode(mode)) return false;
        ch.setMode(mode);
        return true;
    });
}

void JsonConnection::handleSetFreqRange(const Json::Value& request) {
    channelAction(request, [&](ChannelModel& ch) {
        const int range = getInt(request, "range");
        if (!settingrange::isFreqRange(range)) return false;
        ch.setFreqRange(range);
        return true;
    });
}

void JsonConnection::handleSetZeroMode(const Json::Value& request) {
    channelAction(request, [&](ChannelModel& ch) {
        const int mode = getInt(request, "mode");
        if (!settingrange::isZeroMode(mode)) return false;
        ch.setZeroMode(mode);
        return true;
    });
}

void JsonConnection::handleDoZero(const Json::Value& request) {
    channelAction(request, [&](ChannelModel& ch) {
        if (ch.getChannelStatus() != kChannelProbeReady) return false;
        ch.startZero();
        return true;
    });
}

void JsonConnection::handleSetAutoRelative(const Json::Value& request) {
    channelAction(request, [&](ChannelModel& ch) {
        ch.setAutoRelative();
        return true;
    });
}

void JsonConnection::handleSetManualRelative(const Json::Value& request) {
    channelAction(request, [&](ChannelModel& ch) {
        // An offset the channel refuses (beyond its limit) is a value out
        // of range: nothing is switched on.
        const float offset = getFloat(request, "offset");
        if (!ch.setRelativeOffset(offset / displayScaleOf(ch.getRangeSpec())))   // display units to gauss
            return false;
        ch.setManualRelative();
        return true;
    });
}

void JsonConnection::handleDisableRelative(const Json::Value& request) {
    channelAction(request, [&](ChannelModel& ch) {
        ch.disableRelative();
        return true;
    });
}

void JsonConnection::handleSetHoldState(const Json::Value& request) {
    channelAction(request, [&](ChannelModel& ch) {
        const std::string which = getString(request, "which");
        if (which == "reset") {
            ch.resetHolds();
            return true;
        }
        const ChannelFlag set = findHold(kChannelHolds, which);
        if (!set) return false;
        (ch.*set)(getBool(request, "enabled"));
        return true;
    });
}

// ---- Settings of every slot and of the meter

void JsonConnection::handleSetFluxUnits(const Json::Value& request) {
    sendSuccess(
        setOnEverySlot(meter, getInt(request, "units"), settingrange::isFluxUnit, &ChannelModel::setFluxUnits));
}

void JsonConnection::handleSetTimeUnits(const Json::Value& request) {
    sendSuccess(
        setOnEverySlot(meter, getInt(request, "units"), settingrange::isTimeUnit, &ChannelModel::setTimeUnits));
}

void JsonConnection::handleSetTempUnits(const Json::Value& request) {
    sendSuccess(setOnEverySlot(meter, getInt(request, "units"), settingrange::isTemperatureUnit,
                               &ChannelModel::setTemperatureUnits));
}

void JsonConnection::handleSetAngleUnits(const Json::Value& request) {
    const int units = getInt(request, "units");
    if (!settingrange::isAngleUnit(units)) return sendSuccess(false);
    meter.setAngleUnits(units);
    sendSuccess(true);
}

void JsonConnection::handleSetUpdateRate(const Json::Value& request) {
    const float rate = getFloat(request, "rate");
    if (!settingrange::isDisplayRate(rate)) return sendSuccess(false);
    // Taken as the offered rate that stands for it: the instrument runs at a
    // rate that its menu and SCPI name as it is.
    meter.setDisplayRate(settingrange::kDisplayRates[settingrange::displayRateIndex(rate)]);
    sendSuccess(true);
}

void JsonConnection::handleSetVsumHoldState(const Json::Value& request) {
    const std::string which = getString(request, "which");
    if (which == "reset") {
        meter.resetVectorSumHolds();
        return sendSuccess(true);
    }
    const MeterFlag set = findHold(kMeterHolds, which);
    if (!set) return sendSuccess(false);
    (meter.*set)(getBool(request, "enabled"));
    sendSuccess(true);
}

void JsonConnection::handleSetVsumAutoRelative(const Json::Value&) {
    meter.setVectorSumAutoRelative();
    sendSuccess(true);
}

void JsonConnection::handleSetVsumManualRelative(const Json::Value& request) {
    const float offset = getFloat(request, "offset");
    meter.setVectorSumRelativeOffset(offset / displayScaleOf(meter.getVectorSumRangeSpec()));
    meter.setVectorSumManualRelative();
    sendSuccess(true);
}

void JsonConnection::handleDisableVsumRelative(const Json::Value&) {
    meter.disableVectorSumRelative();
    sendSuccess(true);
}

// ---- Queries

void JsonConnection::handlePollChannel(const Json::Value& request) {
    if (ChannelModel* ch = requestChannel(request)) sendReply(channelObject(*ch));
}

void JsonConnection::handlePollMeter(const Json::Value& request) {
    sendReply(meterObject(meter, getBool(request, "vsum")));
}

void JsonConnection::handleGetModelNumber(const Json::Value&) {
    Json::Value reply(Json::objectValue);
    reply["model"] = modelNumber(meter);
    sendReply(reply);
}

void JsonConnection::handleGetSystemInfo(const Json::Value&) {
    Json::Value reply(Json::objectValue);
    reply["model"] = modelNumber(meter);
    reply["firmwareVersion"] = tvl::kSoftwareVersion;
    reply["fpFirmwareVersion"] = text(meter.getFrontPanelFirmwareVersion());
    reply["psuFirmwareVersion"] = text(meter.getPsuFirmwareVersion());
    sendReply(reply);
}

void JsonConnection::handleGetRangeList(const Json::Value& request) {
    ChannelModel* ch = requestChannel(request);
    if (!ch) return;
    Json::Value list(Json::arrayValue);
    const std::vector<std::string> names = ch->getRangeNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "invalid") continue;
        Json::Value entry(Json::objectValue);
        entry["name"] = text(microAsU(names[i]));
        entry["value"] = static_cast<int>(i);
        list.append(entry);
    }
    sendReply(list);
}

// ---- Data logs (the internal folder, /var/www/datalogs)

// A log running already (started here, on the front panel or to the USB
// drive) is not this request's: false, and that log runs on.
void JsonConnection::handleStartDataLogging(const Json::Value&) {
    try {
        meter.startDataLogging(FileIoManager::kInternal);
    } catch (const std::exception&) {   // a log running, no probe, folder or file failures
        return sendSuccess(false);
    }
    sendSuccess(true);
}

// A log that a write failure stopped before this request answers
// success false with the reason; its file holds the rows written.  With no
// log to stop (none started, or its start failed) the answer is false.
void JsonConnection::handleStopDataLogging(const Json::Value&) {
    const std::string name = meter.stopDataLogging();
    if (name.empty()) return sendSuccess(false);
    const std::string error = meter.getDataLogError();
    Json::Value reply(Json::objectValue);
    reply["success"] = error.empty();
    reply["filename"] = text(name);
    if (!error.empty()) reply["error"] = text(error);
    sendReply(reply);
}

void JsonConnection::handleCancelDataLogging(const Json::Value&) {
    meter.cancelDataLogging();
    sendSuccess(true);
}

// Every file named is deleted, or the answer is false: a name refused (not
// a plain file name of the folder, not a string), a file that is not there,
// the running log's file (kept; the others named are deleted all the same).
// "filenames" that is not an array deletes nothing and is refused; without
// it nothing is named.
void JsonConnection::handleDeleteDataLogFiles(const Json::Value& request) {
    if (!request.isMember("filenames")) return sendSuccess(true);
    const Json::Value& names = request["filenames"];
    if (!names.isArray()) return sendSuccess(false);
    bool everyOne = true;
    for (const Json::Value& name : names) {
        // The file manager refuses "/", "..", zero bytes and empty names.
        if (!name.isString() || !FileIoManager::instance()->deleteInternalLog(FileIoManager::kInternal, name.asString()))
            everyOne = false;
    }
    sendSuccess(everyOne);
}

// The rows in the file; after a log stopped on a write failure, also why.
void JsonConnection::handleGetDataLogRowCount(const Json::Value&) {
    Json::Value reply(Json::objectValue);
    reply["rows"] = meter.getDataLogRowCount();
    const std::string error = meter.getDataLogError();
    if (!error.empty()) reply["error"] = text(error);
    sendReply(reply);
}
