/*
 * The main readout widget of one channel: a large reading and unit, status cells, offset and
 * classifier rows, error lines, a zeroing bar and a hold box, each held in its own TextBlock. The
 * constructor makes one block per Block value, places them with layOut, and connects the model's
 * signals. Most signals ask for a full repaint, while new readings and over-range changes ask only
 * for reading damage. draw() picks drawPanel, which clears everything and then shows an error, the
 * zeroing bar, or the reading with its indicators, or else drawReading alone. progressShown,
 * holdsShown and indicatorsRange/indicatorsMode record what the last full draw put up, so the next
 * draw can tell when it must redraw the whole panel.
 */
#include "pages/NumericDisplay.h"

#include "channel/ChannelModel.h"
#include "channel/ClassifierController.h"
#include "channel/ErrorHandler.h"
#include "meter/MeterModel.h"
#include "ranges/RangeSpec.h"
#include "runtime/TvlError.h"

#include <FL/fl_draw.H>

#include <cmath>
#include <cstdio>
#include <cstring>

using readout::formatNumber;

namespace {

// A place in the panel: x from the inner left (or right) edge, y from the
// inner top (or bottom) edge.
struct At {
    bool fromRight;
    float dx;
    bool fromBottom;
    float dy;
};
// Short names for the At flags in the table below: L/R pick the left or right edge, T/B the top or
// bottom edge.
constexpr bool L = false, R = true, T = false, B = true;

// One size class of the panel: the font size of each element and the position of each cell, in the
// field order of the table's entries.
struct Layout {
    int minHeight;   // the layout serves heights from this one up
    int reading, unit, dcAc, small, status, overRange, error, holdTitle, holdRow;
    float readingX;  // from the inner left edge, on the centre line
    At signal, filter, probeTemperature, probeAxis, dcAc_, clip, range, autoLabel, zeroing, relative,
        classifier;
    float errorY[4];  // from the inner top edge, at x L + 10
    At hold;
    float holdWidth, holdHeight;
};

// Entries are ordered by falling minHeight, and the last has 0, so the selection loop in layOut
// always stops on an entry.
const Layout kLayouts[] = {
    {241, 68, 60, 60, 24, 24, 40, 22, 16, 24, 10.0f,
     {L, 15, T, 26}, {L, 15, T, 58}, {L, 15, T, 90}, {L, 15, T, 122}, {R, -75, T, 30}, {L, 15, B, -111},
     {L, 85, T, 300}, {L, 15, T, 300}, {L, 15, B, -24}, {L, 15, B, -53}, {L, 15, B, -82},
     {40, 80, 104, 128}, {R, -210, T, 300}, 200, 140},
    {161, 55, 40, 40, 16, 24, 40, 22, 12, 14, 10.0f,
     {L, 10, T, 18}, {L, 10, T, 34}, {L, 235, T, 18}, {L, 235, T, 34}, {R, -55, T, 24}, {L, 380, B, -128},
     {L, 270, B, -16}, {L, 215, B, -16}, {L, 10, B, -16}, {L, 10, B, -32}, {L, 215, B, -32},
     {40, 80, 104, 128}, {L, 380, B, -96}, 102, 86},
    {121, 55, 40, 40, 16, 24, 40, 22, 12, 14, 10.0f,
     {L, 10, T, 18}, {L, 10, T, 34}, {L, 235, T, 18}, {L, 235, T, 34}, {R, -55, T, 24}, {L, 385, T, 34},
     {L, 270, B, -16}, {L, 215, B, -16}, {L, 10, B, -16}, {L, 10, B, -32}, {L, 215, B, -32},
     {40, 80, 104, 128}, {L, 380, T, 50}, 102, 86},
    {0, 42, 40, 24, 12, 19, 30, 18, 12, 12, 60.0f,
     {L, 10, T, 16}, {L, 10, T, 28}, {L, 215, T, 16}, {L, 215, T, 28}, {R, -55, T, 18}, {L, 335, T, 28},
     {L, 270, B, -12}, {L, 215, B, -12}, {L, 10, B, -12}, {L, 10, B, -24}, {L, 215, B, -24},
     {25, 45, 65, 85}, {L, 380, T, 29}, 102, 70},
};

// Width in characters of each cell, in the order of NumericDisplay::Block.
constexpr int kBlockChars[NumericDisplay::kBlockCount] = {
    8, 4, 8, 5, 4, 20, 20, 2, 25, 6, 7, 4, 8, 7, 4, 20, 33, 33, 33, 33, 13, 5, 3, 7,
};

// Any zero mode other than 1, 4 and 0 gets the generic banner.
const char* zeroingText(int zeroMode) {
    switch (zeroMode) {
    case 1: return "ZEROING DC ONLY";
    case 4: return "ZEROING DC & BASIC AC";
    case 0: return "ZEROING DC & ADVANCED AC";
    default: return "ZEROING IN PROGRESS";
    }
}

}  // namespace

NumericDisplay::NumericDisplay(int x, int y, int w, int h, unsigned textColor, unsigned backgroundColor,
                               int channel, bool titleFlag, const char* label)
    : Fl_Widget(x, y, w, h, label), channel(channel), textColor(textColor), backgroundColor(backgroundColor),
      smallFont(FL_COURIER), boldFont(FL_COURIER_BOLD),
      zeroingBar(textColor, backgroundColor, 0.0f, 0.0f, 0.0f, 20.0f),
      holdDisplay(0.0f, 0.0f, 0.0f, 0.0f, textColor, backgroundColor, 14, 12, channel),
      titleFlag(titleFlag) {
    // Blocks are appended in enum order, so blocks[b] is the cell of Block b; only the reading and
    // the unit use the bold font.
    blocks.reserve(kBlockCount);
    for (int b = 0; b < kBlockCount; ++b) {
        const int font = b == kReading || b == kUnit ? boldFont : smallFont;
        // The size 16 and position 0,0 here are placeholders that layOut replaces at once.
        blocks.emplace_back(textColor, backgroundColor, font, 16, kBlockChars[b], 0.0f, 0.0f);
    }
    MeterModel* meter = MeterModel::instance();
    model = meter->getChannel(static_cast<unsigned>(channel));
    // classifier is null when there is no model, but every connection below waits for a model.
    classifier = model ? &model->getClassifierController() : nullptr;
    errorHandler = meter->getErrorHandler(static_cast<unsigned>(channel));
    // The blocks sit where the construction geometry puts them until the
    // owner resizes the panel.
    layOut();

    // Without a model nothing is connected, and drawPanel shows only the frame and title.
    if (!model) return;
    // The generic lambda ignores the signal's arguments, so one callable serves every signal
    // signature below.
    const auto full = [](NumericDisplay& d, auto...) { d.onFullChange(); };
    model->signalModeChanged().connect(gate.slot<int, int, int>(full));
    model->signalRangeChanged().connect(gate.slot<int, int>(full));
    model->signalHoldsChanged().connect(gate.slot<int, bool, bool, bool, bool, bool>(full));
    // Reading damage only; onNewReading drops even this while an error is shown, so the error text
    // is not painted over.
    model->signalNewReading().connect(gate.slot<int>([](NumericDisplay& d, auto...) { d.onNewReading(); }));
    model->signalOverRangeChanged().connect(
        gate.slot<int, bool>([](NumericDisplay& d, auto...) { d.onOverRangeChanged(); }));
    model->signalChannelStatusChanged().connect(gate.slot<int, int>(full));
    model->signalDiagModeChanged().connect(gate.slot<int, int>(full));
    model->signalFluxUnitsChanged().connect(gate.slot<int, int>(full));
    model->signalTimeUnitsChanged().connect(gate.slot<int, int>(full));
    model->signalZeroingStateChanged().connect(gate.slot<int, int>(full));
    model->signalZeroingProgress().connect(gate.slot<int, float>(full));
    model->signalRelativeStateChanged().connect(gate.slot<int, int>(full));
    model->signalManualZeroStateChanged().connect(gate.slot<int, int>(full));
    model->signalTemperatureUnitsChanged().connect(gate.slot<int, int>(full));
    classifier->signalChanged().connect(gate.slot<int, int, int>(full));
    if (errorHandler)
        errorHandler->signalErrorChanged().connect(gate.slot<ErrorHandler::ErrorPtr>(full));
}

NumericDisplay::~NumericDisplay() { gate.close(); }

// ---- Slots (any thread) ------------------------------------------------------------

void NumericDisplay::onFullChange() { gui::redraw(this, FL_DAMAGE_ALL); }

void NumericDisplay::onNewReading() {
    // While an error is displayed a new reading asks for no repaint.
    if (errorShown()) return;
    gui::redraw(this, readout::kDamageReading);
}

void NumericDisplay::onOverRangeChanged() { gui::redraw(this, readout::kDamageReading); }

bool NumericDisplay::errorShown() const {
    if (!errorHandler) return false;
    ErrorHandler::ErrorPtr error = errorHandler->getCurrentError();
    // An error whose code is 0 counts as no error.
    return error && error->getCode() != 0;
}

// ---- Layout (GUI thread) --------------------------------------------------------------

void NumericDisplay::resize(int nx, int ny, int nw, int nh) {
    Fl_Widget::resize(nx, ny, nw, nh);
    // The layout is recomputed before the redraw request because every draw path uses the block
    // geometry.
    layOut();
    redraw();
}

void NumericDisplay::layOut() {
    panel.fit(*this);
    const float innerLeft = panel.left, innerTop = panel.top, innerWidth = panel.width, innerHeight = panel.height;
    const float right = panel.right();
    const float bottom = panel.bottom();

    layout = 0;
    while (h() < kLayouts[layout].minHeight) ++layout;
    const Layout& l = kLayouts[layout];
    readingSize = l.reading;
    unitSize = l.unit;
    dcAcSize = l.dcAc;
    smallSize = l.small;
    statusSize = l.status;
    overRangeSize = l.overRange;
    errorSize = l.error;
    holdTitleSize = l.holdTitle;
    holdRowSize = l.holdRow;

    // Positions snap to whole pixels by truncation; a right-anchored offset such as {R, -75} lands
    // 75 pixels left of the inner right edge.
    auto px = [&](const At& a) { return static_cast<float>(static_cast<int>((a.fromRight ? right : innerLeft) + a.dx)); };
    auto py = [&](const At& a) { return static_cast<float>(static_cast<int>((a.fromBottom ? bottom : innerTop) + a.dy)); };
    // setGeometry takes y before x, so py comes before px.
    auto place = [&](Block b, int size, const At& a) { blocks[b].setGeometry(size, kBlockChars[b], py(a), px(a)); };
    // A row of cells, each gap pixels right of the one before.
    auto row = [&](std::initializer_list<Block> cells, const At& a, std::initializer_list<float> gaps) {
        float x = px(a);
        auto gap = gaps.begin();
        for (Block b : cells) {
            // Every cell of a row uses smallSize, whatever its Block.
            blocks[b].setGeometry(smallSize, kBlockChars[b], py(a), x);
            // The next cell starts after this one's end plus the current gap, truncated to a whole
            // pixel.
            x = static_cast<float>(static_cast<int>(blocks[b].getX() + blocks[b].getWidth() + *gap));
            // The last gap repeats: {5, 2} puts the classifier state 5 pixels after its label and
            // the threshold 2 after the state, while {2} spaces every cell by 2.
            if (gap + 1 != gaps.end()) ++gap;
        }
    };

    // The reading and unit share this baseline, 4 pixels below the inner centre line; the zeroing
    // bar uses the same y.
    const float middle = static_cast<float>(static_cast<int>(innerTop + 4.0f + innerHeight / 2.0f));
    blocks[kReading].setGeometry(readingSize, kBlockChars[kReading], middle,
                                 static_cast<float>(static_cast<int>(innerLeft + l.readingX)));
    // The unit starts 5 pixels after the reading block's width, not after the drawn text.
    blocks[kUnit].setGeometry(unitSize, kBlockChars[kUnit], middle,
                              static_cast<float>(static_cast<int>(blocks[kReading].getX() +
                                                                  blocks[kReading].getWidth() + 5.0f)));
    place(kSignal, smallSize, l.signal);
    place(kFilter, smallSize, l.filter);
    place(kProbeTemperature, smallSize, l.probeTemperature);
    place(kProbeAxis, smallSize, l.probeAxis);
    place(kDcAc, dcAcSize, l.dcAc_);
    place(kClip, smallSize, l.clip);
    place(kRange, smallSize, l.range);
    place(kAuto, smallSize, l.autoLabel);
    place(kZeroingText, smallSize, l.zeroing);
    // The manual-zero row shares the zeroing banner's position; drawIndicators clears the banner
    // whenever it draws this row.
    row({kManualZeroLabel, kManualZeroValue, kManualZeroUnit}, l.zeroing, {2.0f});
    row({kRelativeLabel, kRelativeValue, kRelativeUnit}, l.relative, {2.0f});
    row({kClassifierLabel, kClassifierState, kClassifierThreshold}, l.classifier, {5.0f, 2.0f});
    // Four error lines stacked at errorY below the inner top, each 10 pixels in from the inner
    // left.
    for (int i = 0; i < 4; ++i)
        blocks[kError1 + i].setGeometry(errorSize, kBlockChars[kError1 + i],
                                        static_cast<float>(static_cast<int>(innerTop + l.errorY[i])),
                                        static_cast<float>(static_cast<int>(innerLeft + 10.0f)));

    // Kept as whole pixels in the members as well as in the hold display.
    holdX = static_cast<int>(px(l.hold));
    holdY = static_cast<int>(py(l.hold));
    holdWidth = static_cast<int>(l.holdWidth);
    holdHeight = static_cast<int>(l.holdHeight);
    holdDisplay.setGeometry(static_cast<float>(holdX), static_cast<float>(holdY), static_cast<float>(holdWidth),
                            static_cast<float>(holdHeight), holdRowSize, holdTitleSize);
    // The bar spans the inner width less 10 pixels on each side and is 20 high; the argument order
    // is y, x, width, height.
    zeroingBar.setGeometry(innerTop + 4.0f + innerHeight / 2.0f, innerLeft + 10.0f, innerWidth - 20.0f, 20.0f);
}

// ---- Drawing (GUI thread) -------------------------------------------------------------

void NumericDisplay::draw() {
    // Texts longer than their cells (catalogue lines above all) stay
    // within the panel.
    fl_push_clip(x(), y(), w(), h());
    // The channel's served reading, taken once for what this draw shows.
    const ServedReading served = model ? model->getServedReading() : ServedReading();
    // A zero that has just ended may have its reading drawn before the
    // repaint that its end asks for: the reading would then land on the
    // zeroing bar.  A reading of another range or kind than the indicators
    // show (the first of a range the card took) changes them; indicators
    // without a reading (its card stopped keeping pace) go, and come with
    // the next one.  Either way the whole panel is drawn (an error shown
    // has no indicators).
    const bool zeroEnded = progressShown >= 0.0f && served.kind != ServedReading::Kind::kZeroing;
    // With a stream reading, the indicators are stale when none are recorded or the range or mode
    // differs; without one, they are stale if any are still on screen.
    const bool otherIndicators =
        served.hasStreamReading()
            ? !indicatorsRange || served.range != indicatorsRange || served.mode != indicatorsMode
            : indicatorsRange != nullptr;
    // An error on screen blocks only the indicator-triggered full draw; full damage and an ended
    // zero still repaint everything.
    if ((damage() & FL_DAMAGE_ALL) || zeroEnded || (otherIndicators && !errorShown())) drawPanel(served);
    else drawReading(served);
    fl_pop_clip();
}

void NumericDisplay::drawPanel(const ServedReading& served) {
    fl_color(FL_BLACK);
    fl_rectf(x(), y(), w(), h());
    // Every block is told its area is blank after the fill.
    for (TextBlock& b : blocks) b.markCleared();
    // The records are reset so they describe only what this pass draws.
    progressShown = -1.0f;
    holdsShown = false;
    indicatorsRange = nullptr;

    const bool demo = model && model->isDemoMode();
    // With the title flag the channel number leads the title; without it the title is only "Demo
    // Mode" in demo mode.
    if (titleFlag) std::snprintf(title, sizeof title, demo ? "Channel %d - Demo Mode" : "Channel %d", channel);
    else std::snprintf(title, sizeof title, "%s", demo ? "Demo Mode" : "");
    panel.draw(textColor, backgroundColor, title);
    if (!model) return;

    if (errorHandler) {
        ErrorHandler::ErrorPtr error = errorHandler->getCurrentError();
        if (error && error->getCode() != 0) {
            char line[80];
            // Example: code 42 gives "ERROR 0042".
            std::snprintf(line, sizeof line, "ERROR %04d", error->getCode());
            text(kError1, line, 2);
            // Catalogue texts are cut to the line's 79 characters.
            const std::string lines[3] = {error->getDisplayLine1(), error->getDisplayLine2(),
                                          error->getDisplayLine3()};
            for (int i = 0; i < 3; ++i) {
                std::snprintf(line, sizeof line, "%s", lines[i].c_str());
                text(static_cast<Block>(kError2 + i), line, 2);
            }
            // The error panel shows no reading and no indicators, and indicatorsRange stays null.
            return;
        }
    }

    if (served.kind == ServedReading::Kind::kZeroing) {
        text(kZeroingText, zeroingText(model->getZeroMode()));
        // Recording the progress is what lets draw notice, through zeroEnded, that the zero is
        // over.
        progressShown = model->getZeroingProgress();
        zeroingBar.draw(progressShown);
        return;
    }
    drawReading(served);
    // Indicators with a reading of the probe (a diagnostic one too) only.
    if (!served.hasStreamReading()) {
        // These cells are cleared, and indicatorsRange stays null, until a stream reading arrives.
        for (Block b : {kUnit, kRange, kClip, kAuto, kFilter}) clear(b);
        return;
    }
    drawIndicators(served);
}

void NumericDisplay::drawOffsetRow(Block label, Block value, Block unit, const char* name, float gauss, bool editing,
                                   const RangeSpec* readingRange) {
    // While editing, the channel's current range is used; otherwise the range of the reading.
    const RangeSpec* spec = editing ? model->getRangeSpec() : readingRange;
    const float shown = gauss * displayScaleOf(spec);
    // The sign of an offset comes from the stored offset; while it is being
    // edited, from the digit editor.
    const bool negative = editing ? model->isEditValueNegative() : shown < 0.0f;
    char labelText[16];
    // The sign goes into the label, for example "Rel: -", while the value is printed as an
    // absolute value.
    std::snprintf(labelText, sizeof labelText, "%s%s", name, negative ? "-" : "");
    text(label, labelText);
    char valueText[128];
    if (editing) {
        const int decimals = spec ? spec->getDecimals() : 0;
        formatNumber(valueText, readout::editFormat(decimals), std::fabs(shown));
        const int length = static_cast<int>(std::strlen(valueText));
        const int at = readout::editHighlightIndex(length, model->getEditSelectedDigit(), decimals);
        // A negative index draws the text with a zero-length highlight at 0.
        blocks[value].drawTextWithHighlight(1, valueText, at < 0 ? 0 : at, at < 0 ? 0 : 1);
    } else {
        // Outside editing, spec is the reading's range.
        text(value, formatNumber(valueText, spec->getValueFormat(), std::fabs(shown)), 1);
    }
    text(unit, spec->getUnitName().c_str());
}

void NumericDisplay::drawIndicators(const ServedReading& served) {
    // Recorded so that draw can compare them with the next served reading.
    indicatorsRange = served.range;
    indicatorsMode = served.mode;
    // Manual zero, or what the zeroing left behind.
    const int manualZero = model->getManualZeroState();
    // State 1 shows the stored offset and state 2 shows it under edit.
    if (manualZero == 1 || manualZero == 2) {
        clear(kZeroingText);
        drawOffsetRow(kManualZeroLabel, kManualZeroValue, kManualZeroUnit, "MZERO: ", model->getManualZeroOffset(),
                      manualZero == 2, served.range);
    } else {
        for (Block b : {kManualZeroLabel, kManualZeroValue, kManualZeroUnit}) clear(b);
        const int zeroing = served.zeroingState;
        if (zeroing == kZeroTimedOut) text(kZeroingText, "ZEROING FAILED");
        else if (zeroing == kZeroNeeded) text(kZeroingText, "ZEROING NEEDED");
        else clear(kZeroingText);
    }

    const int mode = served.mode;
    // Any other mode leaves kDcAc as drawPanel left it, blank.
    if (mode == 0) text(kDcAc, "DC");
    else if (mode == 1) text(kDcAc, "AC");

    const int relative = model->getRelativeState();
    // Any non-zero state shows the row; only state 3 shows the digit editor.
    if (relative != 0)
        drawOffsetRow(kRelativeLabel, kRelativeValue, kRelativeUnit, "Rel: ", model->getRelativeOffset(),
                      relative == 3, served.range);

    // Without a verdict (no reading sorted) the row is as with the classifier off.
    const ClassifierController::Outcome sorted = classifier->getOutcome();
    // Classifier on with no verdict counts as off, so neither "CLASS" nor a state is drawn.
    const int classMode = sorted.mode == kClassifierOn && sorted.state == kClassNone ? kClassifierOff : sorted.mode;
    if (classMode != kClassifierOff) text(kClassifierLabel, "CLASS");
    if (classMode == kClassifierOn) {
        const int state = sorted.state;
        if (state == kClassHigh) text(kClassifierState, "HI");
        else if (state == kClassLow) text(kClassifierState, "LO");
        else clear(kClassifierState);
    } else if (classMode == kClassifierEditLower || classMode == kClassifierEditUpper) {
        const bool lower = classMode == kClassifierEditLower;
        char state[8];
        std::snprintf(state, sizeof state, "%s%s", lower ? "LO" : "HI", classifier->isEditValueNegative() ? "-" : "");
        text(kClassifierState, state);
        const float threshold =
            lower ? classifier->getDisplayLowerThreshold() : classifier->getDisplayUpperThreshold();
        const RangeSpec* spec = model->getRangeSpec();
        const int decimals = spec ? spec->getDecimals() : 0;
        char value[128];
        formatNumber(value, readout::editFormat(decimals), std::fabs(threshold));
        const int at = readout::editHighlightIndex(static_cast<int>(std::strlen(value)),
                                                   classifier->getEditSelectedDigit(), decimals);
        // The highlight index follows the same rule as the offset editor.
        blocks[kClassifierThreshold].drawTextWithHighlight(1, value, at < 0 ? 0 : at, at < 0 ? 0 : 1);
    }

    // The hold box is drawn only on full passes, and holdsShown records that it is up.
    if (model->isHoldActive()) {
        holdDisplay.drawFrame(served.range);
        holdsShown = true;
    }

    // The range of the reading (the one the card has just left until a
    // reading of the next comes); AUTO says whether autorange is on now.
    text(kRange, served.range->getRangeName().c_str());
    if (model->isAutorange()) text(kAuto, "AUTO");
    else clear(kAuto);

    // The filter cell is shown only for mode 1 with a non-zero probe class.
    if (mode == 1 && served.probeClass != 0) text(kFilter, readout::filterText(model->getFreqRange()));
    else clear(kFilter);
}

void NumericDisplay::drawReading(const ServedReading& served) {
    // Errors, diagnostic readings and zeroing leave the reading area as drawPanel drew it.
    if (errorShown() || served.diagnostic || served.kind == ServedReading::Kind::kZeroing) return;
    drawStatusOrReading(served);
}

void NumericDisplay::drawStatusOrReading(const ServedReading& served) {
    if (!served.isReading()) {
        // Status text replaces the number at statusSize, and its companion cells go.
        blocks[kReading].drawTextSized(2, served.readoutText(), statusSize);
        for (Block b : {kSignal, kProbeTemperature, kProbeAxis}) clear(b);
        return;
    }

    if (!served.isLive()) {
        // A reading that is not live shows its text at overRangeSize with no unit; CLIP still
        // follows the clipped flag.
        blocks[kReading].drawTextSized(2, served.readoutText(), overRangeSize);
        for (Block b : {kSignal, kProbeTemperature, kProbeAxis, kUnit}) clear(b);
        if (served.clipped) text(kClip, "CLIP");
        else clear(kClip);
        return;
    }

    char line[128];
    // The number is printed in the reading range's format, with the unit next to it.
    text(kReading, formatNumber(line, served.range->getValueFormat(), served.display()), 1);
    text(kUnit, served.range->getUnitName().c_str());
    if (served.clipped) text(kClip, "CLIP");
    else clear(kClip);

    // The frequency and the temperature that come with the reading.
    if (served.mode == 1 && served.probeClass != 0 && served.hasFrequency) {
        const ServedReading::FrequencyText frequency = served.frequencyText();
        std::snprintf(line, sizeof line, "SIGNAL: %s %s", frequency.number.c_str(), frequency.unit);
        text(kSignal, line);
    } else {
        clear(kSignal);
    }

    if (served.temperatureSensor) {
        // With a sensor but no temperature the cell shows an error text instead of a value.
        if (served.hasTemperature)
            std::snprintf(line, sizeof line, "PROBE TEMP: %s%c %s", served.temperatureText().c_str(),
                          static_cast<char>(176), served.temperatureUnitText());
        else
            std::snprintf(line, sizeof line, "PROBE TEMP ERROR");
        text(kProbeTemperature, line);
    } else {
        clear(kProbeTemperature);
    }

    static const char* const kAxes[] = {nullptr, "PROBE AXIS: X", "PROBE AXIS: Y", "PROBE AXIS: Z"};
    const int axis = model->getProbeAxis();
    // Only axes 1 to 3 have text; index 0 of kAxes is never read.
    if (axis >= 1 && axis <= 3) text(kProbeAxis, kAxes[axis]);
    else clear(kProbeAxis);
}
