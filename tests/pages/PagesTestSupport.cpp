/*
 * Builds and drives the one instrument and the window that the readout tests share. A global test
 * environment starts the GUI thread and the test display before any test runs, and deletes the
 * instrument after all tests have run. The instrument puts a scripted card on each of the three
 * slots of its own bus and starts the meter model's three channel links side by side. Its helpers
 * push probe data and sample bursts, retrying until the channel serves the wanted reading. The
 * screen wraps one 640 by 480 window, and its waits pump the GUI before each check of the
 * predicate.
 */
#include "PagesTestSupport.h"

#include "ranges/RangeSpec.h"
#include "support/TestDisplay.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

using testsupport::waitUntil;

namespace pagestest {

namespace {

// Created by the first call to instrument() and kept for the whole run; the environment's TearDown
// deletes it.
Instrument* theInstrument = nullptr;

// Stops the links and removes the sandbox when the tests end.
// The GUI thread is this test program's main thread.
class InstrumentEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        gui::initGuiThread();
        testsupport::openTestDisplay();
    }
    void TearDown() override {
        delete theInstrument;
        theInstrument = nullptr;
    }
};
// Registered during static initialisation, so gtest owns the environment and runs its SetUp before
// the first test.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new InstrumentEnvironment);

// Writes the float's bits most significant byte first: 1.0f, whose bits are 0x3F800000, becomes 3F
// 80 00 00.
void putFloat(char* d, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 4; ++i) d[i] = static_cast<char>(bits >> (24 - 8 * i));
}

}  // namespace

Instrument::Instrument(std::vector<int> slots, bool decideModel) : bus(testsupport::uniqueBusName("pg")) {
    // Slot numbers are 1-based, while the cards array is 0-based.
    for (int slot : slots) cards[slot - 1] = std::make_unique<channeltest::ScriptedCard>(bus, slot);
    // A silent slot still needs an endpoint that answers nothing.
    for (int slot = 1; slot <= 3; ++slot) {
        if (cards[slot - 1]) continue;
        cards[slot - 1] = std::make_unique<channeltest::ScriptedCard>(bus, slot);
        cards[slot - 1]->answerHello = false;
    }
    // Output printed while the links start is captured and then dropped by GetCapturedStdout
    // below.
    testing::internal::CaptureStdout();
    meterModel = MeterModel::instanceForInterface(bus.c_str());
    // The three links greet their cards side by side.
    std::vector<std::thread> starts;
    // Each thread copies its slot number, and all of them are joined before the model is decided.
    for (unsigned slot = 1; slot <= 3; ++slot) starts.emplace_back([this, slot] { meterModel->getChannel(slot)->startCan(); });
    for (auto& t : starts) t.join();
    if (decideModel) meterModel->startChannelLinks();
    testing::internal::GetCapturedStdout();
}

Instrument::~Instrument() {
    // The links are stopped before the cards are destroyed.
    meterModel->stopCan();
    for (auto& c : cards) c.reset();
}

Instrument& instrument(std::vector<int> slots, bool decideModel) {
    // Only the first call's arguments take effect; later calls return the same instrument whatever
    // slots they pass.
    if (!theInstrument) theInstrument = new Instrument(std::move(slots), decideModel);
    return *theInstrument;
}

void Instrument::sendProbeConfig(int slot, const ProbeConfig& c) {
    const char config[7] = {static_cast<char>(c.series), static_cast<char>(c.axis), static_cast<char>(c.type),
                            static_cast<char>(c.hallCurrent), static_cast<char>(c.simulated),
                            static_cast<char>(c.temperatureSensor), static_cast<char>(c.probeClass)};
    card(slot).out().sendProbeDataBytes(slot, 6, config, 7);
}

void Instrument::sendProbeTemperature(int slot, float celsius) {
    // The float fills the first four of the seven bytes, and the rest stay zero.
    char item[7] = {0};
    putFloat(item, celsius);
    card(slot).out().sendProbeDataBytes(slot, 20, item, 7);
}

void Instrument::sendProbeText(int slot, int firstKind, const char* text) {
    char first[7] = {0}, second[7] = {0};
    // The text is split into frames of at most six bytes: "ABCDEFGHI" is sent as "ABCDEF" then
    // "GHI", each zero-padded; characters past the twelfth are dropped.
    const std::size_t n = std::strlen(text);
    std::memcpy(first, text, n < 6 ? n : 6);
    if (n > 6) std::memcpy(second, text + 6, n - 6 < 6 ? n - 6 : 6);
    card(slot).out().sendProbeDataBytes(slot, firstKind, first, 7);
    card(slot).out().sendProbeDataBytes(slot, firstKind + 1, second, 7);
}

void Instrument::makeReady(int slot, const ProbeConfig& config) {
    ChannelModel& ch = channel(slot);
    ASSERT_TRUE(waitUntil([&] { return ch.isCardPresent(); }, std::chrono::seconds(20)));
    // A channel that is already ready skips the startup script and only needs a first reading.
    if (ch.getChannelStatus() == kChannelProbeReady) return giveFirstReading(slot);
    card(slot).out().sendCardReady(slot);
    card(slot).out().sendProbePresence(slot, 1);
    sendProbeConfig(slot, config);
    char multiplier[7] = {0};
    putFloat(multiplier, 1.0f);
    card(slot).out().sendProbeDataBytes(slot, 9, multiplier, 7);
    ASSERT_TRUE(waitUntil([&] { return ch.getChannelStatus() == kChannelProbeReady; }, std::chrono::seconds(20)));
    giveFirstReading(slot);
}

// A ready channel serves readings once one has come after the settling:
// bursts of samples at half the range's full scale (in range, and inside its
// autorange band, so that the range stays) until it has one.
void Instrument::giveFirstReading(int slot) {
    ChannelModel& ch = channel(slot);
    ch.setSamplesPerAverage(1);
    // Returns at once if a reading is already served.
    if (ch.getServedReading().isReading()) return;
    const RangeSpec* spec = ch.getRangeSpec();
    // On a range with a full scale of 30 G, the bursts carry 15 G.
    const float gauss = 0.5f * spec->getFullScale();
    ASSERT_TRUE(waitUntil(
        [&] {
            card(slot).sendSamples(gauss, 20, 0);
            // Each burst gets 50 ms to produce a reading, and bursts repeat for up to 20 s.
            return waitUntil([&] { return ch.getServedReading().isReading(); }, std::chrono::milliseconds(50));
        },
        std::chrono::seconds(20)))
        << "channel " << slot << " made no reading";
}

void Instrument::feed(int slot, float gauss, int status) {
    channel(slot).setSamplesPerAverage(1);
    card(slot).sendSamples(gauss, 5, status);
}

void Instrument::showReading(int slot, float gauss, int status) {
    ChannelModel& ch = channel(slot);
    // Readings may be skipped after a mode change, and a mode report sets
    // the averaging again: send bursts of one-sample readings until the
    // channel shows this one.
    ASSERT_TRUE(waitUntil(
        [&] {
            ch.setSamplesPerAverage(1);
            card(slot).sendSamples(gauss, 20, status);
            return waitUntil(
                [&] {
                    const ServedReading r = ch.getServedReading();
                    // The tolerance is relative plus a small absolute part: -3.25 matches anything
                    // within 0.00325 + 0.000001.
                    return r.isLive() && std::fabs(r.gauss - gauss) <= 1e-3f * std::fabs(gauss) + 1e-6f;
                },
                std::chrono::milliseconds(50));
        },
        std::chrono::seconds(20)))
        << "channel " << slot << " never showed " << gauss;
}

// ---- Screen -------------------------------------------------------------------

Screen::Screen() : window(0, 0, 640, 480) {
    // Closing the window's group stops widgets made later from being added to it implicitly.
    window.end();
    window.color(FL_BLACK);
}

Screen::~Screen() {
    window.hide();
    // Runs any GUI work still queued after the hide.
    gui::runPending();
}

void Screen::show() {
    window.show();
    // Pumps only once the window is mapped and visible.
    waitFor([this] { return window.shown() && window.visible(); });
    pump();
}

void Screen::pump() {
    gui::runPending();
    Fl::check();
    Fl::flush();
    // Syncing with the X server makes the drawing finish before the test reads the cells or
    // pixels.
    if (fl_display) XSync(fl_display, False);
}

bool Screen::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
    return waitUntil(
        [&] {
            pump();
            return pred();
        },
        deadline, std::chrono::milliseconds(10));
}

std::vector<unsigned char> Screen::paintOffscreen(const std::function<void()>& paint, int x, int y, int w, int h) {
    pump();
    window.make_current();
    // The offscreen buffer is the size of the window; the painted region is read back as 3 RGB
    // bytes per pixel.
    Fl_Offscreen offscreen = fl_create_offscreen(window.w(), window.h());
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w * h * 3));
    {
        fl_begin_offscreen(offscreen);
        paint();
        fl_read_image(rgb.data(), x, y, w, h);
        fl_end_offscreen();
    }
    fl_delete_offscreen(offscreen);
    return rgb;
}

Rgb pixelAt(const std::vector<unsigned char>& rgb, int w, int x, int y) {
    // Row-major index: with w 132, pixel (1, 2) starts at (2 * 132 + 1) * 3 = 795.
    const std::size_t at = static_cast<std::size_t>((y * w + x) * 3);
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

Rgb rgbOf(unsigned color) {
    unsigned char r, g, b;
    Fl::get_color(static_cast<Fl_Color>(color), r, g, b);
    return {r, g, b};
}

void screenshot(Screen& screen, const std::string& name, int x, int y, int w, int h) {
    screen.pump();
    testsupport::screenshot(screen.win(), name, x, y, w, h);
}

}  // namespace pagestest

// The sanitizer build's leak check: the font libraries under the toolkit
// keep their caches until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    // The suppression list has one pattern per line.
    return "leak:libfontconfig.so\nleak:libXft.so\n";
}
