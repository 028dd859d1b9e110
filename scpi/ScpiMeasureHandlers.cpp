// Measurement queries: flux, frequency or period and probe temperature of a
// channel, the flux of every slot with the vector sum, the vector sum with
// its angles.  Values are read as the models hold them; nothing waits.
#include "scpi/ScpiServer.h"

#include "channel/ChannelModel.h"
#include "meter/MeterModel.h"
#include "ranges/RangeSpec.h"

#include <vector>

const std::vector<ScpiServer::HandlerEntry>& ScpiServer::measureHandlers() {
    static const std::vector<HandlerEntry> table = {
        SCPI_HANDLER(handleQueryVectorSumAndAngles),
        SCPI_HANDLER(handleMeasFluxRequest),
        SCPI_HANDLER(handleMeasFreqRequest),
        SCPI_HANDLER(handleMeasTempRequest),
        SCPI_HANDLER(handleMeasFluxAllRequest),
    };
    return table;
}

void ScpiServer::handleMeasFluxRequest(int channel, const std::string&) {
    ChannelModel* model = validChannel(channel);
    if (!model) return;
    const ServedReading r = model->getServedReading();
    if (r.diagnostic) return;
    if (r.isLive()) {
        replyFormatted(r.range->getReportFormat(), r.inUnits());
    } else if (r.kind == ServedReading::Kind::kOverRange) {
        write(kOverRangeReply);
    } else {
        reportNoReading(":MEAS:FLUX?", r);
    }
}

void ScpiServer::handleMeasFreqRequest(int channel, const std::string&) {
    ChannelModel* model = validChannel(channel);
    if (!model) return;
    // The frequency of the probe's readings: over range too, never one
    // reported before the stream (re)started.
    const ServedReading r = model->getServedReading();
    if (!r.isReading()) {
        reportNoReading(":MEAS:FREQ?", r);
    } else if (r.mode == 0) {
        reportNoProbe(":MEAS:FREQ? n/a in DC mode");
    } else if (!r.hasFrequency) {
        reportNoProbe(":MEAS:FREQ? with no frequency reported yet");
        write(kNoProbeReply);
    } else {
        replyFormatted(r.timeUnits != 0 ? "%1.8f" : "%5.1f", r.signalFreq());
    }
}

void ScpiServer::handleMeasTempRequest(int channel, const std::string&) {
    ChannelModel* model = validChannel(channel);
    if (!model) return;
    // The temperature that comes with the channel's reading, when the
    // probe's sensor gives a valid one.
    const ServedReading r = model->getServedReading();
    if (r.hasTemperature) {
        write(r.temperatureText());
    } else if (!r.hasStreamReading()) {
        reportNoReading(":MEAS:TEMP?", r);
    } else {
        reportNoProbe(r.temperatureSensor ? ":MEAS:TEMP? with the probe temperature out of range"
                                          : ":MEAS:TEMP? with no temperature sensor");
        write(kNoProbeReply);
    }
}

void ScpiServer::reportNoReading(const std::string& command, const ServedReading& reading) {
    reportNoProbe(command + " " + reading.scpiDetail());
    write(kNoProbeReply);
}

namespace {
// Why the sum's query has no value: the first channel without a live
// reading, or (missing none) no sum made of the three readings yet.
std::string noSumDetail(const std::string& command, const MeterModel::VectorSumReading& reading) {
    const ServedReading* missing = reading.missingReading();
    if (!missing) return command + " before a sum of three readings";
    return command + " channel " + std::to_string(reading.missing + 1) + ": " + missing->scpiState();
}
}  // namespace

void ScpiServer::handleMeasFluxAllRequest(int, const std::string&) {
    if (!meter->isThreeChannelModel()) {
        reportNoProbe(":MEAS:FLUX:ALL? n/a for 4710");
        return;
    }
    // The channels' readings, the sum and whether each stands, from one
    // computation: a channel whose reading in it is not live now answers as
    // it does now (over range, or no reading), and the sum is a reading only
    // while every channel gives one.  The values go out as each channel's
    // reply does (its unit, its range's report format), the sum's likewise.
    const MeterModel::VectorSumReading reading = meter->readVectorSum();
    const MeterModel::VectorSumSnapshot& sum = reading.sum;
    std::string text;
    int answered = 0;
    bool noProbes = true;
    std::string why;
    for (unsigned i = 0; i < MeterModel::kSlotCount; ++i) {
        const ServedReading& now = reading.now[i];
        if (reading.current[i]) {
            // The reading of the sum as :MEAS<n>:FLUX? gave it, in the unit of now.
            const RangeSpec* range = reading.ranges[i];
            text += formatValue(range->getReportFormat(), sum.readings[i].gauss * range->getUnitScale());
            ++answered;
        } else if (now.kind == ServedReading::Kind::kOverRange) {
            text += kOverRangeReply;
            ++answered;
        } else {
            text += kNoProbeReply;
        }
        text += ",";
        noProbes = noProbes && now.kind == ServedReading::Kind::kNoProbe;
        why += std::string(i ? ", " : "") + "channel " + std::to_string(i + 1) + ": " +
               (now.isLive() ? "no reading in the last sum" : now.scpiState());
    }
    if (answered == 0) {
        reportNoProbe(noProbes ? ":MEAS:FLUX:ALL? with no probes" : ":MEAS:FLUX:ALL? " + why);
        write(kNoProbeReply);
        return;
    }
    write(text + (reading.valid ? formatValue(reading.reportFormat(), reading.magnitudeInUnits())
                                : std::string(kNoProbeReply)));
}

void ScpiServer::handleQueryVectorSumAndAngles(int, const std::string&) {
    if (!meter->isThreeChannelModel()) {
        reportNoProbe(":CALC:VSUM? n/a for 4710");
        return;
    }
    const MeterModel::VectorSumReading reading = meter->readVectorSum();
    if (!reading.valid) {
        reportNoProbe(noSumDetail(":CALC:VSUM?", reading));
        write(kNoProbeReply);
        return;
    }
    const std::array<float, 3> a = meter->anglesInUnit(reading.sum);
    const std::string angle = meter->getAngleFormat();
    write(formatValue(reading.reportFormat(), reading.valueInUnits()) + "," + formatValue(angle, a[0]) + "," +
          formatValue(angle, a[1]) + "," + formatValue(angle, a[2]));
}
