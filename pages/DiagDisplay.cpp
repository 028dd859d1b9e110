/*
 * A widget page that shows one channel's diagnostic figures in two columns, divided by a vertical
 * line, inside a titled rounded frame. The constructor looks up the channel's model and connects
 * both its new-reading signal and a repeating timer to a repaint of the values only. draw() either
 * repaints everything (background, frame and title, then the values) or only the values. Each
 * value pass blanks the frame's inside and redraws every row through drawRow or drawRowWithUnit,
 * which also record the value and unit in shown.
 */
#include "pages/DiagDisplay.h"

#include "channel/ChannelModel.h"
#include "channel/ServedReading.h"
#include "meter/MeterModel.h"
#include "ranges/RangeSpec.h"

#include <FL/fl_draw.H>

#include <algorithm>
#include <cstdio>

namespace {

// Where a row goes: its label at the column's left on the row's baseline,
// and the end of the column.
struct RowPlace {
    int labelX, baseline;
    float columnEnd;
};

// Example: with frame left 10, cornerRadius 5 and width 400, column 1 gives xL = 10 + 5 + 4 + 200
// = 219 and columnEnd = 219 + 200 − 15 = 404; with top 0 and label height 17, row 2 gives baseline
// 5 + 17 + 2 × 18 = 58.
RowPlace placeRow(const readout::Panel& frame, int column, int row, const char* label) {
    int lw = 0, lh = 0;
    fl_measure(label, lw, lh, 0);
    const float r = frame.cornerRadius;
    const float xL = frame.left + r + 4.0f + static_cast<float>(column) * frame.width * 0.5f;
    const float yb = frame.top + r + static_cast<float>(lh) + static_cast<float>(row * (lh + 1));
    return {static_cast<int>(xL), static_cast<int>(yb), xL + frame.width * 0.5f - 15.0f};
}

}  // namespace

DiagDisplay::DiagDisplay(int x, int y, int w, int h, unsigned textColor, unsigned backgroundColor, int channel,
                         const char* label)
    : Fl_Widget(x, y, w, h, label), channel(channel),
      model(MeterModel::instance()->getChannel(static_cast<unsigned>(channel))), textColor(textColor),
      backgroundColor(backgroundColor) {
    // The frame's geometry follows the widget's bounds, and resize() repeats this fit.
    frame.fit(*this);
    if (model)
        model->signalNewReading().connect(gate.slot<int>([](DiagDisplay& d, auto...) { d.onNewReading(); }));
    refreshTimer.signalTimeout().connect(gate.slot<>([](DiagDisplay& d) { d.onTimer(); }));
    // Both the signal and the timer only mark reading damage, so an open page keeps refreshing
    // even when no new reading arrives.
    refreshTimer.start();
}

DiagDisplay::~DiagDisplay() {
    // The gate through which both slots were connected is closed before the timer stops.
    gate.close();
    refreshTimer.stop();
}

void DiagDisplay::onNewReading() { gui::redraw(this, readout::kDamageReading); }
void DiagDisplay::onTimer() { gui::redraw(this, readout::kDamageReading); }

void DiagDisplay::resize(int nx, int ny, int nw, int nh) {
    Fl_Widget::resize(nx, ny, nw, nh);
    frame.fit(*this);
}

void DiagDisplay::draw() {
    fl_push_clip(x(), y(), w(), h());
    // Only FL_DAMAGE_ALL brings back the background, frame and title; reading damage alone
    // repaints the inside of the frame.
    if (damage() & FL_DAMAGE_ALL) drawAll();
    else drawValues();
    fl_pop_clip();
}

void DiagDisplay::drawAll() {
    fl_color(backgroundColor);
    fl_rectf(x(), y(), w(), h());
    // snprintf cuts the title to the member buffer's size.
    std::snprintf(title, sizeof title, "Channel %d Diag", channel);
    frame.draw(textColor, backgroundColor, title);
    drawValues();
}

void DiagDisplay::drawValues() {
    // Every row is reset first, so a row not drawn on this pass, as after the early return without
    // a model, reads as an empty Shown.
    for (auto& column : shown)
        for (auto& row : column) row = Shown();
    const float r = frame.cornerRadius;
    fl_color(backgroundColor);
    // The fill runs from the frame's top + radius down to its bottom − radius and 2 pixels in from
    // each side, so the frame's outline survives.
    fl_rectf(static_cast<int>(frame.left + 2.0f), static_cast<int>(frame.top + r), static_cast<int>(frame.width - 4.0f),
             static_cast<int>(frame.height - 2.0f * r));
    fl_color(textColor);
    fl_line_style(FL_SOLID, 2);
    const int divider = static_cast<int>(frame.left + frame.width * 0.5f);
    fl_line(divider, static_cast<int>(frame.top), divider, static_cast<int>(frame.bottom()));
    fl_line_style(0);
    if (!model) return;

    // The channel's served reading, once for the whole page: its diagnostic
    // reading, with the decimals (held to a sane precision) and the unit the
    // card sent for the mode, the frequency and the probe's temperature of
    // its present stream; blank while it serves none.
    const ServedReading served = model->getServedReading();
    char value[128];
    // %6s pads a shorter range name with leading spaces, for example "X10" becomes "   X10".
    std::snprintf(value, sizeof value, "%6s", served.range->getRangeName().c_str());
    drawRow(0, 0, "Range:", value);
    // Cleared so that a served reading of any other kind leaves the value blank while its unit is
    // still drawn.
    value[0] = '\0';
    if (served.kind == ServedReading::Kind::kDiagnostic) {
        char format[16];
        // Builds the printf format from the decimals: 3 gives "%0.3f", a negative count becomes 0,
        // and any count above kMaxPrecision becomes kMaxPrecision.
        std::snprintf(format, sizeof format, "%%0.%df",
                      std::clamp(served.diagnosticDecimals, 0, readout::kMaxPrecision));
        readout::formatNumber(value, format, served.diagnosticValue);
    }
    drawRowWithUnit(0, 1, "Reading:", value, served.diagnosticUnit);
    std::snprintf(value, sizeof value, "%0.1f", static_cast<double>(model->getBackplaneTemperature()));
    drawRowWithUnit(0, 2, "Temperature:", value, "C");
    std::snprintf(value, sizeof value, "%0.1f", static_cast<double>(model->getReceivedSampleRate()));
    drawRowWithUnit(0, 3, "Received:", value, "smp/s");
    std::snprintf(value, sizeof value, "%0.1f", static_cast<double>(model->getDisplayedSampleRate()));
    drawRowWithUnit(0, 4, "Displayed:", value, "smp/s");
    // The frequency in hertz, whatever the readout's time unit.
    value[0] = '\0';
    // With no frequency the row keeps its label and "Hz" but shows no number.
    if (served.hasFrequency) std::snprintf(value, sizeof value, "%0.4f", static_cast<double>(served.frequencyHz));
    drawRowWithUnit(0, 5, "Frequency:", value, "Hz");

    drawRow(1, 0, "Probe Mod:", model->getProbeModel().c_str());
    drawRow(1, 1, "Probe Ser:", model->getProbeSerialNumber().c_str());
    drawRow(1, 2, "Probe Cal:", model->getProbeCalibrationDate().c_str());
    const int series = model->getProbeSeries();
    // Only series codes 1 and 2 have names; any other code shows "Unknown".
    drawRow(1, 3, "Probe Series:", series == 1 ? "3700" : series == 2 ? "4700" : "Unknown");
    // Every level other than 1 reads as "Low".
    drawRow(1, 4, "Probe Hall Cur: ", model->getProbeHallCurrentLevel() == 1 ? "High" : "Low");
    // The probe's temperature in degrees Celsius, as its limits are; one the
    // served reading does not take as valid is an error here too.
    const float celsius = served.temperatureCelsius;
    // There are four outcomes: blank with no stream reading, "N/A" with no sensor, "Error" for a
    // temperature that is not valid, and one decimal otherwise.
    if (!served.hasStreamReading()) value[0] = '\0';
    else if (!served.temperatureSensor) std::snprintf(value, sizeof value, "N/A");
    else if (!isValidProbeTemperature(celsius)) std::snprintf(value, sizeof value, "Error");
    else std::snprintf(value, sizeof value, "%0.1f", static_cast<double>(celsius));
    drawRowWithUnit(1, 5, "Probe Temp:", value, "C");
}

// The value is right-aligned so that it ends valueInset pixels before the column's end.
void DiagDisplay::drawRow(int column, int row, const char* label, const char* value) {
    fl_font(FL_COURIER, 14);
    fl_color(textColor);
    const RowPlace p = placeRow(frame, column, row, label);
    int vw = 0, vh = 0;
    fl_measure(value, vw, vh, 0);
    fl_draw(label, p.labelX, p.baseline);
    fl_draw(value, static_cast<int>(p.columnEnd - static_cast<float>(vw) - static_cast<float>(valueInset)), p.baseline);
    // Only cells inside the 2 × kRows grid are recorded; others are drawn but not kept.
    if (column >= 0 && column < 2 && row >= 0 && row < kRows) shown[column][row] = {value, ""};
}

void DiagDisplay::drawRowWithUnit(int column, int row, const char* label, const char* value, const char* unit) {
    fl_font(FL_COURIER, 14);
    fl_color(textColor);
    const RowPlace p = placeRow(frame, column, row, label);
    int vw = 0, vh = 0, xw = 0, xh = 0;
    fl_measure(value, vw, vh, 0);
    fl_measure("XXXXXXXXXX", xw, xh, 0);
    // The unit starts half the width of ten X's back from the column end. With xw 80, valueInset 5
    // and columnEnd 404, unitX = 359.
    const float unitX = p.columnEnd - static_cast<float>(valueInset) - static_cast<float>(xw) / 2.0f;
    fl_draw(label, p.labelX, p.baseline);
    // The value ends a twentieth of that width before the unit; in the example above it ends at
    // 355.
    fl_draw(value, static_cast<int>(unitX - static_cast<float>(xw) / 20.0f - static_cast<float>(vw)), p.baseline);
    fl_draw(unit, static_cast<int>(unitX), p.baseline);
    if (column >= 0 && column < 2 && row >= 0 && row < kRows) shown[column][row] = {value, unit};
}
