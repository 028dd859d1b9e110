// The fixture of the channel readout's tests: a readout of a slot on the
// program's meter model, and waits for what its cells show.
#pragma once

#include "PagesTestSupport.h"

#include "pages/NumericDisplay.h"

#include <gtest/gtest.h>

#include <string>

namespace pagestest {

using B = NumericDisplay::Block;

const unsigned kCyan = rgb(0, 255, 255);
const unsigned kPink = rgb(255, 16, 140);

class NumericReadout : public ::testing::Test {
protected:
    // The tests share one instrument: each starts with its channels in DC,
    // on autorange, with no relative offset, no manual zero and the
    // classifier off, as a first start has them, whatever the test before
    // left.  A channel not in DC with no filter gets a mode report, handled
    // whole before the test begins: one still on its way would redraw the
    // readout the test looks at.  The report's last effect that shows is
    // the threshold editor's reload: a digit selected in the entry goes
    // back to the last.
    void SetUp() override {
        for (int slot = 1; slot <= 3; ++slot) {
            ChannelModel& ch = inst.channel(slot);
            ClassifierController& classifier = ch.getClassifierController();
            ch.setAutorange(true);
            ch.disableRelative();
            ch.clearManualZero();
            if (ch.getMode() != 0 || ch.getFreqRange() != 0) {
                classifier.setMode(kClassifierEditUpper);
                classifier.editDigitLeft();
                ASSERT_EQ(classifier.getEditSelectedDigit(), 1);
                inst.card(slot).out().sendModeReply(slot, 0, 0, 610.0f);
                ASSERT_TRUE(testsupport::waitUntil([&] {
                    return ch.getMode() == 0 && ch.getFreqRange() == 0 && classifier.getEditSelectedDigit() == 0;
                })) << "slot " << slot;
            }
            classifier.setMode(kClassifierOff);
        }
    }
    NumericDisplay& build(int slot, int h = 160, bool title = true) {
        panel = &screen.make<NumericDisplay>(0, 0, 508, h, slot == 1 ? kCyan : kPink, FL_BLACK, slot, title);
        screen.show();
        return *panel;
    }
    // Pumps until the cell shows the text.
    ::testing::AssertionResult shows(B b, const std::string& text) {
        if (screen.waitFor([&] { return panel->block(b).shownText() == text; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "cell " << b << " shows \"" << panel->block(b).shownText()
                                             << "\", not \"" << text << "\"";
    }
    // Feeds the reading until the panel shows it (autorange may take a
    // few readings to settle).
    ::testing::AssertionResult showsReading(int slot, float gauss, const std::string& text) {
        if (screen.waitFor([&] {
                inst.feed(slot, gauss);
                return panel->block(B::kReading).shownText() == text;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the reading shows \"" << panel->block(B::kReading).shownText()
                                             << "\", not \"" << text << "\"";
    }
    // Feeds readings until the cell shows the text: values that change
    // without a signal of their own show with the next reading.
    ::testing::AssertionResult showsWhileFed(int slot, float gauss, B b, const std::string& text) {
        if (screen.waitFor([&] {
                inst.feed(slot, gauss);
                return panel->block(b).shownText() == text;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "cell " << b << " shows \"" << panel->block(b).shownText()
                                             << "\", not \"" << text << "\"";
    }
    // Every cell but those given shows nothing.
    void expectOnly(std::initializer_list<B> shown) {
        for (int b = 0; b < NumericDisplay::kBlockCount; ++b) {
            bool listed = false;
            for (B s : shown) listed = listed || s == b;
            if (!listed) {
                EXPECT_EQ(panel->block(static_cast<B>(b)).shownText(), "") << "cell " << b;
            }
        }
    }

    Instrument& inst = instrument();
    Screen screen;
    NumericDisplay* panel = nullptr;
};

}  // namespace pagestest
