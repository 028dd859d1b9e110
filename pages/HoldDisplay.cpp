/*
 * Draws the "Hold" box: an outline with the title on its top edge and up to four rows of held
 * values. drawFrame draws the outline and title, empties the recorded rows, and then calls the
 * virtual draw. The base class reads the channel's four holds; the vector-sum subclass reads the
 * meter's max and min. Each value is scaled by the range's display scale and printed in the
 * range's value format. setGeometry only stores the new bounds and font sizes, which take effect
 * at the next drawFrame.
 */
#include "pages/HoldDisplay.h"

#include "channel/ChannelModel.h"
#include "meter/MeterModel.h"
#include "pages/ReadoutSupport.h"
#include "ranges/RangeSpec.h"

#include <FL/fl_draw.H>

#include <cstring>

HoldDisplay::HoldDisplay(float x, float y, float width, float height, unsigned textColor,
                         unsigned backgroundColor, int rowFontSize, int titleFontSize, int channel)
    : channel(channel), textColor(textColor), backgroundColor(backgroundColor),
      x(x), y(y), width(width), height(height), font(FL_COURIER),
      rowFontSize(rowFontSize), titleFontSize(titleFontSize) {}

HoldDisplay::~HoldDisplay() = default;

void HoldDisplay::setGeometry(float nx, float ny, float nw, float nh, int rowSize, int titleSize) {
    x = nx;
    y = ny;
    width = nw;
    height = nh;
    rowFontSize = rowSize;
    titleFontSize = titleSize;
}

void HoldDisplay::drawFrame(const RangeSpec* range) {
    fl_font(font, titleFontSize);
    int tw = 0, th = 0;
    fl_measure("Hold", tw, th, 0);
    fl_line_style(FL_SOLID, lineWidth);
    fl_color(textColor);
    // The last two arguments give the x span from x + cornerRadius to the measured title width
    // plus 10, around where the title is drawn.
    readout::outlineRounded(x, y, width, height, cornerRadius, x + cornerRadius,
                            x + static_cast<float>(tw) + 10.0f);
    fl_line_style(0);
    // The baseline sits 30% of the title height below y, using integer arithmetic (th 14 gives 4),
    // so the title straddles the top edge.
    fl_draw("Hold", static_cast<int>(x + 7.0f), static_cast<int>(y + static_cast<float>(th * 3 / 10)));
    // Cleared before draw, so a hold that has been disabled since the last frame reads "" from
    // shownValue.
    clearShownRows();
    draw(range);
}

void HoldDisplay::drawRow(int row, const char* label, const char* value) {
    fl_font(font, rowFontSize);
    int lw = 0, lh = 0, vw = 0, vh = 0;
    fl_measure(label, lw, lh, 0);
    fl_measure(value, vw, vh, 0);
    fl_color(textColor);
    // Rows stack by the label's height: with lh 17, row 2's baseline is y + 5 + 51 = y + 56.
    const int baseline = static_cast<int>(y + 5.0f + static_cast<float>(lh * (row + 1)));
    fl_draw(label, static_cast<int>(x + 5.0f), baseline);
    fl_draw(value, static_cast<int>(x + width - static_cast<float>(vw) - 2.0f), baseline);
    if (row >= 0 && row < 4) {
        // Only the first 31 characters are recorded, and the terminator is forced; the drawn text
        // is not cut.
        std::strncpy(shown[row], value, sizeof shown[row] - 1);
        shown[row][sizeof shown[row] - 1] = '\0';
    }
}

const char* HoldDisplay::shownValue(int row) const { return row >= 0 && row < 4 ? shown[row] : ""; }

void HoldDisplay::clearShownRows() {
    for (auto& row : shown) row[0] = '\0';
}

void HoldDisplay::draw(const RangeSpec* range) {
    ChannelModel* model = MeterModel::instance()->getChannel(static_cast<unsigned>(channel));
    // Without a model or a range no row is drawn, and every shownValue stays "".
    if (!model || !range) return;
    const std::string format = range->getValueFormat();
    const float scale = displayScaleOf(range);
    char value[128];
    const struct {
        const char* label;
        bool enabled;
        float gauss;
    } rows[4] = {
        {"Max:", model->isMaxHoldEnabled(), model->getMaxHoldValue()},
        {"Min:", model->isMinHoldEnabled(), model->getMinHoldValue()},
        {"Pk:", model->isPeakHoldEnabled(), model->getPeakHoldValue()},
        {"Val:", model->isValleyHoldEnabled(), model->getValleyHoldValue()},
    };
    for (int row = 0; row < 4; ++row) {
        // A disabled hold keeps its row empty, so "Min:" stays on row 1 even when Max is off.
        if (!rows[row].enabled) continue;
        // formatNumber fills value and returns it, so the formatted text goes straight to drawRow.
        drawRow(row, rows[row].label, readout::formatNumber(value, format, rows[row].gauss * scale));
    }
}

VectorSumHoldDisplay::VectorSumHoldDisplay(float x, float y, float width, float height, unsigned textColor,
                                           unsigned backgroundColor, int rowFontSize, int titleFontSize)
    : HoldDisplay(x, y, width, height, textColor, backgroundColor, rowFontSize, titleFontSize, 0) {}

void VectorSumHoldDisplay::draw(const RangeSpec* range) {
    MeterModel* meter = MeterModel::instance();
    // The vector sum's holds come from the meter itself, not from a channel; channel 0 is never
    // read here.
    if (!range) return;
    const std::string format = range->getValueFormat();
    const float scale = displayScaleOf(range);
    char value[128];
    if (meter->isVectorSumMaxHoldEnabled())
        drawRow(0, "Max:", readout::formatNumber(value, format, meter->getVectorSumMaxHoldValue() * scale));
    if (meter->isVectorSumMinHoldEnabled())
        drawRow(1, "Min:", readout::formatNumber(value, format, meter->getVectorSumMinHoldValue() * scale));
}
