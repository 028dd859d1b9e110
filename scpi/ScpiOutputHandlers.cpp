// Range, mode, zeroing and output commands: DC/AC, fixed and automatic
// range, the range query, input filter, display rate, zero and zero mode, the
// corrected, uncorrected and vector-sum analog outputs, the front-panel keys.
//
// Zero modes: the commands say 0, 1, 2 for the model's three in the order
// of settingrange::kZeroModes.  Display rates: the commands say 0-3 for the
// four of settingrange::kDisplayRates.  Output full scales: the commands say
// volts (0-10), the models hold tenths.  An argument with no number is
// refused before anything is set (ScpiServer::takeInteger, takeFloat); a
// number a setter does not take keeps the setter's own answer.
#include "scpi/ScpiServer.h"

#include "channel/ChannelModel.h"
#include "channel/SettingRanges.h"
#include "meter/MeterModel.h"
#include "scpi/ScpiArguments.h"

#include <string>

namespace {

using scpiarg::kOutOfRange;

}  // namespace

// Built once on the first call and shared after that. SCPI_RANGE_SETTINGS and SCPI_CARD_OUTPUTS
// expand in place, through SCPI_ENTRY_FIRST and SCPI_ENTRY_FOUR, into entries for the handlers
// that the same lists define below.
const std::vector<ScpiServer::HandlerEntry>& ScpiServer::outputHandlers() {
    static const std::vector<HandlerEntry> table = {
        SCPI_HANDLER(handleDisableButtons),
        SCPI_HANDLER(handleEnableButtons),
        SCPI_HANDLER(handleSetModeDc),
        SCPI_HANDLER(handleSetModeAc),
        SCPI_RANGE_SETTINGS(SCPI_ENTRY_FIRST)
        SCPI_HANDLER(handleQueryRange),
        SCPI_HANDLER(handleSetInputFilter),
        SCPI_HANDLER(handleSetDisplayRate),
        SCPI_HANDLER(handleGetDisplayRate),
        SCPI_HANDLER(handleZeroSingleChannel),
        SCPI_HANDLER(handleSetZeroModeSingleChannel),
        SCPI_HANDLER(handleGetZeroModeSingleChannel),
        SCPI_HANDLER(handleZeroAllChannels),
        SCPI_HANDLER(handleSetZeroModeAllChannels),
        SCPI_CARD_OUTPUTS(SCPI_ENTRY_FOUR)
        SCPI_HANDLER(handleSetVectorSumOutputMode),
        SCPI_HANDLER(handleGetVectorSumOutputMode),
        SCPI_HANDLER(handleSetVectorSumOutputScaling),
        SCPI_HANDLER(handleGetVectorSumOutputScaling),
    };
    return table;
}

// ---- Mode and range

void ScpiServer::handleSetModeDc(int channel, const std::string&) {
    // validChannel gives null for a channel it refuses, and then no mode is set.
    if (ChannelModel* model = validChannel(channel)) model->setMode(settingrange::kModeDc);
}

void ScpiServer::handleSetModeAc(int channel, const std::string&) {
    if (ChannelModel* model = validChannel(channel)) model->setMode(settingrange::kModeAc);
}

// Fixed range or autorange 0/1, then (a mode given) the mode; a value out of
// range ends the command silently.
void ScpiServer::setRangeAndMode(int channel, const std::string& command, bool automatic, int mode) {
    ChannelModel* model = validChannel(channel);
    long long value;
    // Both a channel model and a numeric argument must be present before the value is checked or
    // anything is set.
    if (!model || !takeInteger(scpiarg::argumentWord(command), value)) return;
    // Autorange takes only 0 or 1, and a fixed range must pass settingrange::isRange. Either
    // failure returns with no reply, unlike the filter and display-rate setters, which answer
    // kOutOfRange.
    if (automatic ? !scpiarg::inRange(value, 0, 1) : !settingrange::isRange(value)) return;
    if (automatic)
        model->setAutorange(value == 1);
    else
        model->setRange(static_cast<int>(value));
    // A negative mode means the handler carries none, so only the range or autorange changes. A
    // given mode is set after the range.
    if (mode >= 0) model->setMode(mode);
}

// Each entry of SCPI_RANGE_SETTINGS becomes a handler that passes its fixed automatic flag and
// mode to setRangeAndMode.
#define SCPI_DEFINE_RANGE_SETTING(handler, automatic, mode)            \
    void ScpiServer::handler(int channel, const std::string& command) { \
        setRangeAndMode(channel, command, automatic, mode);             \
    }
SCPI_RANGE_SETTINGS(SCPI_DEFINE_RANGE_SETTING)

void ScpiServer::handleQueryRange(int channel, const std::string&) {
    ChannelModel* model = validChannel(channel);
    if (!model) return;
    const int range = model->getRange();
    // The reply is mode, range, autorange. A held range that fails isRange is reported as 0, for
    // example AC,0,OFF.
    write(std::string(model->getMode() == settingrange::kModeDc ? "DC," : "AC,") +
          std::to_string(settingrange::isRange(range) ? range : 0) +
          "," + (model->isAutorange() ? "ON" : "OFF"));
}

void ScpiServer::handleSetInputFilter(int channel, const std::string& command) {
    ChannelModel* model = validChannel(channel);
    long long value;
    if (!model || !takeInteger(scpiarg::argumentWord(command), value)) return;
    // write returns void, so returning its call both sends kOutOfRange and ends the handler before
    // setFreqRange.
    if (!settingrange::isFreqRange(value)) return write(kOutOfRange);
    model->setFreqRange(static_cast<int>(value));
}

void ScpiServer::handleSetDisplayRate(int, const std::string& command) {
    long long code;
    if (!takeInteger(scpiarg::argumentWord(command), code)) return;
    // The bounds check must come first because code indexes kDisplayRates directly. With four
    // rates, 0 to 3 pass and 4 is answered with kOutOfRange.
    if (!scpiarg::inRange(code, 0, settingrange::kDisplayRateCount - 1)) return write(kOutOfRange);
    meter->setDisplayRate(settingrange::kDisplayRates[code]);
}

void ScpiServer::handleGetDisplayRate(int, const std::string&) {
    // Replies with the index of the meter's current rate in kDisplayRates, the same 0-3 code the
    // setter takes.
    write(std::to_string(settingrange::displayRateIndex(meter->getDisplayRate())));
}

// ---- Zeroing

void ScpiServer::handleZeroSingleChannel(int channel, const std::string&) {
    ChannelModel* model = validChannel(channel);
    if (!model) return;
    // Zeroing starts only while the probe is ready. Otherwise reportNoReading explains why from
    // the served reading and sends the no-probe reply.
    if (model->getChannelStatus() == kChannelProbeReady) {
        model->startZero();
        return;
    }
    reportNoReading(":CAL#:ZERO:HSEN:INIT", model->getServedReading());
}

void ScpiServer::handleZeroAllChannels(int, const std::string&) {
    // Covers channels 1 to 3 through getChannelModel and skips any that gives null. There is no
    // status check and no reply, unlike the single-channel zero.
    for (int channel = 1; channel <= 3; ++channel)
        if (ChannelModel* model = getChannelModel(channel)) model->startZero();
}

void ScpiServer::setZeroMode(int channel, const std::string& command, bool allChannels) {
    // The all-channels form looks up no single model, so its channel argument plays no part.
    ChannelModel* model = allChannels ? nullptr : validChannel(channel);
    long long value;
    if ((!allChannels && !model) || !takeInteger(scpiarg::argumentWord(command), value)) return;
    // A code outside 0 to kZeroModeCount - 1 is dropped without a reply before it could index
    // kZeroModes.
    if (!scpiarg::inRange(value, 0, settingrange::kZeroModeCount - 1)) return;
    const int mode = settingrange::kZeroModes[value];
    // With one model the mode is set there alone. The all-channels path has a null model and falls
    // through to the loop.
    if (model) return model->setZeroMode(mode);
    for (int ch = 1; ch <= 3; ++ch)
        if (ChannelModel* each = getChannelModel(ch)) each->setZeroMode(mode);
}

void ScpiServer::handleSetZeroModeSingleChannel(int ch, const std::string& cmd) { setZeroMode(ch, cmd, false); }
void ScpiServer::handleSetZeroModeAllChannels(int ch, const std::string& cmd) { setZeroMode(ch, cmd, true); }

void ScpiServer::handleGetZeroModeSingleChannel(int channel, const std::string&) {
    ChannelModel* model = validChannel(channel);
    if (!model) return;
    // Maps the held zero mode back to its position in kZeroModes. A mode that is not found there
    // sends no reply at all.
    for (int code = 0; code < settingrange::kZeroModeCount; ++code)
        if (settingrange::kZeroModes[code] == model->getZeroMode()) return replyInt(code);
}

// ---- Analog outputs

void ScpiServer::setOutputMode(int channel, Output output, const std::string& command) {
    ChannelModel* model = validChannel(channel);
    long long mode;
    if (!model || !takeInteger(scpiarg::argumentWord(command), mode)) return;
    // A mode failing isOutputMode is refused with kOutOfRange before either setter is called.
    // Corrected selects setCdacMode, and any other output selects setUdacMode.
    if (!settingrange::isOutputMode(mode)) return write(kOutOfRange);
    if (output == Output::Corrected)
        model->setCdacMode(static_cast<int>(mode));
    else
        model->setUdacMode(static_cast<int>(mode));
}

void ScpiServer::setOutputScaling(int channel, Output output, const std::string& command) {
    ChannelModel* model = validChannel(channel);
    int tenths;
    // takeFullScale has already sent its refusal when it returns false, so this handler just
    // returns.
    if (!model || !takeFullScale(command, tenths)) return;
    if (output == Output::Corrected)
        model->setCdacScaling(tenths);
    else
        model->setUdacScaling(tenths);
}

// A full scale in volts (0-10) as tenths of a volt: false after the reply
// that refuses it.
bool ScpiServer::takeFullScale(const std::string& command, int& tenths) {
    float volts;
    if (!takeFloat(scpiarg::argumentWord(command), volts)) return false;
    // A negative result means fullScaleTenths refused the volts, which is answered with
    // kOutOfRange.
    tenths = settingrange::fullScaleTenths(volts);
    if (tenths >= 0) return true;
    write(kOutOfRange);
    return false;
}

void ScpiServer::getOutputScaling(int channel, Output output) {
    if (ChannelModel* model = validChannel(channel))
        sendFixed((output == Output::Corrected ? model->getCdacScaling() : model->getUdacScaling()) / 10.0f, 1);
}

void ScpiServer::getOutputMode(int channel, Output output) {
    if (ChannelModel* model = validChannel(channel))
        replyInt(output == Output::Corrected ? model->getCdacMode() : model->getUdacMode());
}

#define SCPI_DEFINE_CARD_OUTPUT(modeSetter, modeQuery, scalingSetter, scalingQuery, output)              \
    void ScpiServer::modeSetter(int channel, const std::string& command) {                              \
        setOutputMode(channel, Output::output, command);                                                \
    }                                                                                                   \
    void ScpiServer::modeQuery(int channel, const std::string&) { getOutputMode(channel, Output::output); } \
    void ScpiServer::scalingSetter(int channel, const std::string& command) {                           \
        setOutputScaling(channel, Output::output, command);                                             \
    }                                                                                                   \
    void ScpiServer::scalingQuery(int channel, const std::string&) {                                    \
        getOutputScaling(channel, Output::output);                                                      \
    }
// Expands into four handlers for each SCPI_CARD_OUTPUTS entry, each passing its fixed Output to
// the shared helpers above.
SCPI_CARD_OUTPUTS(SCPI_DEFINE_CARD_OUTPUT)

void ScpiServer::handleSetVectorSumOutputMode(int, const std::string& command) {
    long long value;
    if (!takeInteger(scpiarg::argumentWord(command), value)) return;
    // Only 0 and 1 are acted on. Any other number is ignored with no reply.
    if (value == 0 || value == 1)
        meter->setVectorSumOutputMode(value == 1 ? settingrange::kVectorSumOutputOn
                                                 : settingrange::kVectorSumOutputOff);
}

void ScpiServer::handleGetVectorSumOutputMode(int, const std::string&) {
    // Any mode other than kVectorSumOutputOn is reported as 0.
    replyInt(meter->getVectorSumOutputMode() == settingrange::kVectorSumOutputOn ? 1 : 0);
}

void ScpiServer::handleSetVectorSumOutputScaling(int, const std::string& command) {
    int tenths;
    if (takeFullScale(command, tenths)) meter->setVectorSumOutputScaling(tenths);
}

void ScpiServer::handleGetVectorSumOutputScaling(int, const std::string&) {
    // The scaling is also held in tenths, so 25 is sent as 2.5. The field width of 2 adds no
    // padding because the text already has three characters.
    replyFormatted("%02.1f", meter->getVectorSumOutputScaling() / 10.0);
}

// ---- Front-panel keys

void ScpiServer::handleEnableButtons(int, const std::string&) { enableButtons.emit(true); }
// Both key commands only emit enableButtons, true to enable and false to disable. Whatever is
// connected to it acts on the change.
void ScpiServer::handleDisableButtons(int, const std::string&) { enableButtons.emit(false); }
