/*
 * Sets up what the fuzz harnesses share: one sandbox folder per process, copied from the
 * repository's template, small file helpers, a failure path that removes the sandbox before
 * aborting, and channel and meter models wired to a CAN transport that accepts every write and
 * never delivers a frame. sharedMeter makes the sandbox and zeroes the setting pause before it
 * builds the meter. The Channel and Meter constructors repeat the signal connections that start-up
 * makes, so frames that a harness decodes into their links reach the model handlers.
 */
#include "FuzzSupport.h"

#include "can/CANinterface.h"
#include "channel/ErrorHandler.h"
#include "platform/CanTransport.h"
#include "platform/Platform.h"

#include <sanitizer/common_interface_defs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace fuzz {

namespace {

// Empty until the first sandbox call; removeSandbox on an empty root returns at its prefix check.
std::string sandboxRoot;

// Memory-backed when the machine has a /dev/shm that runs programs (the
// stand-in scripts): the loaders' atomic writes sync every file, which on a
// disk costs milliseconds per input.
std::string sandboxParent() {
    struct statvfs fs;
    // Falls back to /tmp when /dev/shm is missing, mounted noexec or read-only, or not writable by
    // this process.
    if (statvfs("/dev/shm", &fs) == 0 && !(fs.f_flag & (ST_NOEXEC | ST_RDONLY)) && access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return "/tmp";
}

void removeSandbox() {
    // Only ever the folder made below.
    if (sandboxRoot.rfind("/dev/shm/tvl-fuzz-", 0) != 0 && sandboxRoot.rfind("/tmp/tvl-fuzz-", 0) != 0) return;
    std::error_code ec;
    // The error_code overload throws nothing, which matters when this runs from atexit or the
    // sanitizer death callback.
    fs::remove_all(sandboxRoot, ec);
}

class NullTransport : public platform::CanTransport {
public:
    bool valid() const override { return true; }
    // Reporting the full frame size makes every send succeed, and read returning 0 means no frame
    // ever arrives.
    ssize_t write(const can_frame&) override { return sizeof(can_frame); }
    ssize_t read(can_frame&, int) override { return 0; }
    int setFilters(const can_filter*, std::size_t) override { return 0; }
    void wake() override {}
    std::uint64_t droppedFrames() const override { return 0; }
    const char* backendName() const override { return "null"; }
};

}  // namespace

const std::string& sandbox() {
    if (sandboxRoot.empty()) {
        // mkdtemp replaces the six X characters in place, so afterwards tmpl holds the name of the
        // folder it made.
        std::string tmpl = sandboxParent() + "/tvl-fuzz-XXXXXX";
        if (!mkdtemp(tmpl.data())) fail("cannot make a sandbox in " + sandboxParent());
        sandboxRoot = tmpl;
        std::error_code ec;
        // Copy errors go to ec and are ignored; the folders created next exist even if the
        // template is absent.
        fs::copy(fs::path(TVL_SOURCE_DIR) / "data" / "sandbox", sandboxRoot,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        for (const char* d : {"var/lib/tarvel", "var/www/datalogs", "var/log", "run/tvl", "media/usb", "etc/standin"})
            fs::create_directories(fs::path(sandboxRoot) / d);
        // No console device: a tone would hold the thread that sounds it
        // for up to a second, and the handlers sound them on card events.
        fs::remove(fs::path(sandboxRoot) / "dev" / "tty10", ec);
        platform::setSandboxRoot(sandboxRoot);
        // Both exit paths call removeSandbox; a second call after the folder is gone finds nothing
        // to remove.
        std::atexit(removeSandbox);
        __sanitizer_set_death_callback(removeSandbox);   // a sanitizer report ends the process too
    }
    return sandboxRoot;
}

std::string text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    // The stream state is checked after the write, so a path that cannot be opened or a failed
    // write ends the run.
    if (!out) fail("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened reads as an empty string.
    s << in.rdbuf();
    return s.str();
}

void fail(const std::string& what) {
    std::fprintf(stderr, "\nfuzz: %s\n", what.c_str());
    std::fflush(stderr);
    // Removed here because abort skips the atexit handler registered in sandbox.
    removeSandbox();
    std::abort();
}

std::shared_ptr<CANinterface> nullLink() {
    return std::make_shared<CANinterface>(std::make_unique<NullTransport>());
}

// Masking to 20 bits keeps the number at most 1048575, so the name is at most nine characters.
std::string busName() { return "fz" + std::to_string(getpid() & 0xFFFFF); }

Channel::Channel(int slot) : ChannelModel(slot, busName().c_str()) {
    std::shared_ptr<CANinterface> l = nullLink();
    {
        std::lock_guard<std::mutex> lock(linkMutex);
        canInterface = l;
    }
    // As startCan and the first card-ready do, without the reader thread,
    // the hellos and the start-up timer.
    probe.attach(l.get());
    l->signalHelloReply().connect(sigc::mem_fun(*this, &ChannelModel::onHelloReply));
    l->signalCardEvent().connect(sigc::mem_fun(*this, &ChannelModel::onCardEvent));
    l->signalCardReady().connect(sigc::mem_fun(*this, &ChannelModel::onCardReady));
    connectReplyHandlers(*l);
    replyHandlersLink = l.get();
    classifier.setCanInterface(l);
}

Meter::Meter(bool threeChannels) : MeterModel(busName().c_str()) {
    for (unsigned i = 0; i < kSlotCount; ++i) {
        // The handler was made for the channel about to be replaced, so it is dropped before
        // channels[i] is reassigned and is rebuilt for the new channel below.
        errorHandlers[i].reset();
        auto ch = std::make_unique<Channel>(static_cast<int>(i + 1));
        slots[i] = ch.get();
        channels[i] = std::move(ch);
        errorHandlers[i] = std::make_unique<ErrorHandler>(channels[i].get());
        // As the constructor connects the channels it makes.
        using Reading = void (MeterModel::*)(int);
        // Indexed by i, so slot 1's readings go to onSlot1Reading, slot 2's to onSlot2Reading, and
        // so on.
        const Reading readingHandlers[kSlotCount] = {&MeterModel::onSlot1Reading, &MeterModel::onSlot2Reading,
                                                     &MeterModel::onSlot3Reading};
        ChannelModel& c = *channels[i];
        c.signalNewReading().connect(sigc::mem_fun(*this, readingHandlers[i]));
        c.signalCaptureStateChanged().connect(sigc::mem_fun(*this, &MeterModel::onCaptureStateChanged));
        c.signalTriggerLevelChanged().connect(sigc::mem_fun(*this, &MeterModel::onTriggerLevelChanged));
        c.signalWaveformReady().connect(sigc::mem_fun(*this, &MeterModel::onWaveformReady));
        c.signalZeroingStateChanged().connect(sigc::mem_fun(*this, &MeterModel::onZeroingStateChanged));
        c.signalCaptureArmed().connect(sigc::mem_fun(*this, &MeterModel::onCaptureArmed));
        c.signalModeChanged().connect(sigc::mem_fun(*this, &MeterModel::onChannelModeChanged));
        c.signalChannelStatusChanged().connect(sigc::mem_fun(*this, &MeterModel::onChannelStatusChanged));
    }
    threeChannelModel = threeChannels;

    // As startBackplane connects its link.
    std::shared_ptr<CANinterface> l = nullLink();
    l->signalBackplaneTemperature().connect(sigc::mem_fun(*this, &MeterModel::onBackplaneTemperature));
    l->signalBackplaneCalParameter().connect(sigc::mem_fun(*this, &MeterModel::onBackplaneCalParameter));
    l->signalBackplaneBoardInfo().connect(sigc::mem_fun(*this, &MeterModel::onBackplaneBoardInfo));
    l->signalFrontPanelVersion().connect(sigc::mem_fun(*this, &MeterModel::onFrontPanelVersion));
    l->signalPowerOnMode().connect(sigc::mem_fun(*this, &MeterModel::onPowerOnMode));
    l->signalPsuVersion().connect(sigc::mem_fun(*this, &MeterModel::onPsuVersion));
    // The lock is held to the end of the constructor, covering only the assignment of
    // backplaneLink.
    std::lock_guard<std::mutex> lock(linkMutex);
    backplaneLink = l;
}

Meter& sharedMeter() {
    static Meter* m = [] {
        sandbox();
        ChannelModel::setSettingPause(std::chrono::milliseconds(0));
        auto* made = new Meter;   // kept for the life of the process
        // Stopped at once, so no timed save runs between a harness's writes and reads of the
        // settings file.
        made->stopSaveTimer();
        return made;
    }();
    return *m;
}

}  // namespace fuzz
