// One settings file's life: what is recorded and merged into the file, what
// a save writes in each state, readings that no save and no setter waits
// for, the card's confirmation, and profile restores.
#include "runtime/SettingsFile.h"

#include "platform/Platform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using Pairs = SettingsFile::Pairs;
using End = SettingsFile::Reading::End;
using testsupport::readFile;
using testsupport::writeFile;
constexpr auto kPrompt = std::chrono::seconds(5);   // far beyond any save here

TEST(SettingsFileText, KeptValuesTakeThePlaceOfTheFilesOrFollowIt) {
    struct Case {
        const char* what;
        Pairs file;
        Pairs kept;
        Pairs merged;
    };
    const Case cases[] = {
        {"nothing kept", {{"a:", "1"}, {"b:", "2"}}, {}, {{"a:", "1"}, {"b:", "2"}}},
        {"in place", {{"a:", "1"}, {"b:", "2"}, {"c:", "3"}}, {{"b:", "7"}}, {{"a:", "1"}, {"b:", "7"}, {"c:", "3"}}},
        {"every occurrence", {{"a:", "1"}, {"b:", "2"}, {"a:", "4"}}, {{"a:", "9"}},
         {{"a:", "9"}, {"b:", "2"}, {"a:", "9"}}},
        {"missing keys appended in the order kept", {{"a:", "1"}}, {{"c:", "3"}, {"b:", "2"}, {"a:", "0"}},
         {{"a:", "0"}, {"c:", "3"}, {"b:", "2"}}},
        {"no file", {}, {{"b:", "2"}}, {{"b:", "2"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(SettingsFile::merge(c.file, c.kept), c.merged) << c.what;
}

TEST(SettingsFileText, PairsAreReadAsTheChannelReaderTakesThem) {
    std::istringstream in("mode: 1\nrange:\n2 autorange: x\nlonely:");
    EXPECT_EQ(SettingsFile::readPairs(in), (Pairs{{"mode:", "1"}, {"range:", "2"}, {"autorange:", "x"}}));
}

// A model of two settings, "a:" and "b:", and its file, confirmed by a card
// as a channel's is.
class SettingsFileTest : public ::testing::Test {
protected:
    testsupport::TempSandbox sandbox;
    const std::string path = platform::dataFile("test");
    std::atomic<int> a{0};
    std::atomic<int> b{0};
    std::unique_ptr<SettingsFile> file = make();

    std::unique_ptr<SettingsFile> make(std::function<std::string()> contents = nullptr) {
        if (!contents) contents = [this] { return "a: " + std::to_string(a) + "\nb: " + std::to_string(b) + "\n"; };
        return std::make_unique<SettingsFile>("settings file test", path, SettingsFile::Confirmation::kByCard,
                                              contents);
    }
    void apply(const Pairs& pairs) {
        for (const auto& [key, value] : pairs) {
            if (key == "a:") a = std::stoi(value);
            if (key == "b:") b = std::stoi(value);
        }
    }
    // Applies a reading whole, as a model does.
    End applyAll(SettingsFile::Reading&& reading, bool cardConfirms = true) {
        EXPECT_TRUE(reading);
        SettingsFile::ProgramsOwn own;
        std::string text;
        if (reading.fileText(text)) {
            std::istringstream in(text);
            apply(SettingsFile::merge(SettingsFile::readPairs(in), reading.kept()));
        } else {
            apply(reading.kept());
        }
        return reading.finish(cardConfirms, [this](const Pairs& again) { apply(again); });
    }
    // A user's change, as a setter makes it.
    void set(const char* key, int value) {
        file->note(key, value);
        apply({{key, std::to_string(value)}});
        file->markDirty();
    }
    // Makes the file read and confirmed by its card.
    void readConfirmed() {
        ASSERT_EQ(applyAll(file->read(true)), End::kConfirm);
        file->confirm();
        ASSERT_TRUE(file->isRead());
    }
    std::string onDisk() { return testsupport::exists(path) ? readFile(path) : "(none)"; }
};

TEST_F(SettingsFileTest, RecordsTheLastValueOfEachKeyUntilTheFileIsRead) {
    file->note("b:", 1);
    file->note("a:", true);
    file->note("b:", 4);
    file->noteFloat("f:", 0.1f);
    {
        SettingsFile::ProgramsOwn own;   // a file being applied on this thread
        file->note("c:", 5);
    }
    SettingsFile::Reading reading = file->read(true);
    ASSERT_EQ(reading.kept().size(), 3u);
    EXPECT_EQ(reading.kept()[0], (std::pair<std::string, std::string>{"b:", "4"}));
    EXPECT_EQ(reading.kept()[1], (std::pair<std::string, std::string>{"a:", "1"}));
    EXPECT_EQ(std::strtof(reading.kept()[2].second.c_str(), nullptr), 0.1f) << "the float reads back the same";
    EXPECT_EQ(reading.finish(false, [](const Pairs&) {}), End::kRead);

    file->note("d:", 1);
    EXPECT_TRUE(file->read(true).kept().empty()) << "a later reading keeps nothing";
}

// What each save writes, from the state the file is in.
TEST_F(SettingsFileTest, ASaveWritesWhatTheFilesStateAllows) {
    const std::string users = "a: 5\nextra: x\nb: 6\n";
    struct Case {
        const char* what;
        const char* before;   // the file on disk, null: none
        std::function<void()> setUp;
        SettingsSave how;
        std::string after;
    };
    const Case cases[] = {
        {"not read, nothing changed", users.c_str(), [] {}, SettingsSave::kNow, users},
        {"not read, nothing changed, no file", nullptr, [] {}, SettingsSave::kLast, "(none)"},
        {"not read: the changes over the file's values", users.c_str(), [&] { set("b:", 7); }, SettingsSave::kChanged,
         "a: 5\nextra: x\nb: 7\n"},
        {"not read, no file: over the model's values", nullptr, [&] { set("b:", 7); }, SettingsSave::kLast,
         "a: 0\nb: 7\n"},
        {"read: the model's values", users.c_str(), [&] { readConfirmed(); set("b:", 7); }, SettingsSave::kChanged,
         "a: 5\nb: 7\n"},
        {"read, nothing changed since", users.c_str(), [&] { readConfirmed(); file->save(SettingsSave::kChanged); writeFile(path, "x: 1\n"); },
         SettingsSave::kChanged, "x: 1\n"},
        {"read, the flush writes all the same", users.c_str(), [&] { readConfirmed(); file->save(SettingsSave::kChanged); },
         SettingsSave::kNow, "a: 5\nb: 6\n"},
        {"replaced by a restore", users.c_str(), [&] { readConfirmed(); file->beginRestore(); set("b:", 7); },
         SettingsSave::kLast, users},
        {"after the stop's save", users.c_str(), [&] { readConfirmed(); file->save(SettingsSave::kLast); set("b:", 7); },
         SettingsSave::kChanged, users},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a = 0;
        b = 0;
        file = make();
        std::remove(path.c_str());
        if (c.before) writeFile(path, c.before);
        c.setUp();
        EXPECT_TRUE(file->save(c.how));
        EXPECT_EQ(onDisk(), c.after);
    }
}

// A setter and a save that come while the file is being read go on at
// once: the change is applied again at the reading's end, after the file's
// values, and the save writes the changes recorded over the file's values.
TEST_F(SettingsFileTest, NoSaveAndNoSetterWaitsForAReading) {
    writeFile(path, "a: 1\nb: 2\n");
    file->note("a:", 8);
    {
        SettingsFile::Reading reading = file->read(true);
        auto user = std::async(std::launch::async, [this] {
            set("b:", 9);
            return file->save(SettingsSave::kLast);
        });
        ASSERT_EQ(user.wait_for(kPrompt), std::future_status::ready) << "waited for the reading";
        EXPECT_TRUE(user.get());
        EXPECT_EQ(onDisk(), "a: 8\nb: 9\n");
        EXPECT_FALSE(reading.goesOn()) << "the stop's save ends the reading";
    }

    // Without the stop: the file's value, applied after the change, does
    // not undo it.
    file = make();
    writeFile(path, "a: 1\nb: 2\n");
    SettingsFile::Reading second = file->read(true);
    auto change = std::async(std::launch::async, [this] { set("b:", 9); });
    ASSERT_EQ(change.wait_for(kPrompt), std::future_status::ready) << "waited for the reading";
    {
        SettingsFile::ProgramsOwn own;
        apply({{"a:", "1"}, {"b:", "2"}});   // the file, read on
        Pairs again;
        EXPECT_EQ(second.finish(false, [&](const Pairs& p) { again = p; apply(p); }), End::kRead);
        EXPECT_EQ(again, (Pairs{{"b:", "9"}}));
    }
    EXPECT_EQ(b, 9);
}

// A reading that throws ends all the same: the file is not read, and the
// changes it was handed and those noted meanwhile stay recorded.
TEST_F(SettingsFileTest, AReadingThatThrowsLeavesTheFileNotRead) {
    file->note("a:", 7);
    try {
        SettingsFile::Reading reading = file->read(true);
        file->note("b:", 2);
        throw std::runtime_error("unreadable");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(file->isRead());
    EXPECT_EQ(file->read(true).kept(), (Pairs{{"a:", "7"}, {"b:", "2"}}));
}

// A reading its card has not confirmed when the card goes (lost, greeted
// again, a new link) is not read any more: the file records again, with the
// changes it kept, and its card's next card-ready reads it.  So after a
// reading of the file as it is (the diagnostic option 7), too.
TEST_F(SettingsFileTest, AReadingTheCardDidNotConfirmRecordsAgainWhenTheCardGoes) {
    writeFile(path, "a: 1\nb: 2\n");
    file->note("a:", 5);
    ASSERT_EQ(applyAll(file->read(true)), End::kConfirm);
    EXPECT_EQ(file->cardReady(), SettingsFile::CardReady::kRead) << "not read yet";
    file->cardLost();
    set("b:", 6);
    file->confirm();   // the answer of a greeting sent before the loss
    EXPECT_FALSE(file->isRead());
    EXPECT_TRUE(file->save(SettingsSave::kChanged));
    EXPECT_EQ(onDisk(), "a: 5\nb: 6\n");
    EXPECT_EQ(file->read(true).kept(), (Pairs{{"a:", "5"}, {"b:", "6"}}));

    file = make();
    readConfirmed();
    ASSERT_EQ(applyAll(file->reload()), End::kConfirm);
    file->cardLost();
    set("a:", 3);
    EXPECT_TRUE(file->save(SettingsSave::kLast));
    EXPECT_EQ(onDisk(), "a: 3\nb: 6\n");
}

// While a restore replaces the file nothing writes it and a card-ready does
// not read it: the file then in force is read at the restore's end.  A
// failed restore puts the file back as it was; the changes made meanwhile
// stay the user's.
TEST_F(SettingsFileTest, ARestoreIsReadAtItsEndAndPutBackWhenItFails) {
    const std::string users = "a: 1\nb: 2\n";
    const std::string profiles = "a: 4\n";
    struct Case {
        const char* what;
        bool readBefore;
        bool succeeds;
        std::string after;   // on disk after the stop's save
        int a, b;            // in force
    };
    const Case cases[] = {
        {"not read, restored", false, true, "a: 4\nb: 9\n", 4, 9},
        {"not read, failed", false, false, "a: 1\nb: 9\n", 1, 9},
        {"read, restored", true, true, "a: 4\nb: 9\n", 4, 9},
        {"read, failed", true, false, "a: 1\nb: 9\n", 1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a = 0;
        b = 0;
        file = make();
        writeFile(path, users);
        if (c.readBefore) readConfirmed();
        file->cardLost();
        file->beginRestore();
        writeFile(path, profiles);   // the script
        set("b:", 8);                // before the file took the profile: the profile's wins
        file->markDirty();
        EXPECT_TRUE(file->save(SettingsSave::kChanged)) << "the timer's tick";
        EXPECT_EQ(file->cardReady(), c.readBefore ? SettingsFile::CardReady::kResend : SettingsFile::CardReady::kLater);
        EXPECT_EQ(onDisk(), profiles);
        if (!c.succeeds) {
            file->putBack();
            EXPECT_EQ(onDisk(), users) << "put back as it was";
        }
        SettingsFile::Reading reading = file->readAfterRestore();
        if (!c.succeeds && c.readBefore) {
            EXPECT_FALSE(reading) << "the model holds the user's settings";
        } else {
            ASSERT_TRUE(reading);
            EXPECT_EQ(reading.kept(), c.succeeds ? Pairs{} : (Pairs{{"b:", "8"}}));
            EXPECT_EQ(applyAll(std::move(reading)), End::kConfirm);
            file->confirm();
        }
        set("b:", 9);   // once the file took the profile: kept
        EXPECT_TRUE(file->save(SettingsSave::kLast));
        EXPECT_EQ(onDisk(), c.after);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, 9);
    }
}

// A restore that begins, the stop's save and a newer reading each take the
// file from a reading under way: it stops, and leaves the state to them.
TEST_F(SettingsFileTest, AReadingStopsOnceARestoreTheStopOrANewerReadingTakesOver) {
    const std::function<void()> takeOvers[] = {
        [this] { file->beginRestore(); },
        [this] { file->save(SettingsSave::kLast); },
        // The card came while a reading ran without it: its card-ready's
        // reading waits for this one to stop.
        [this] {
            EXPECT_EQ(file->cardReady(), SettingsFile::CardReady::kRead);
            applyAll(file->read(true));
        },
    };
    for (const auto& takeOver : takeOvers) {
        file = make();
        writeFile(path, "a: 1\n");
        std::future<void> other;
        {
            SettingsFile::Reading reading = file->reload();
            ASSERT_TRUE(reading.goesOn());
            other = std::async(std::launch::async, takeOver);
            ASSERT_TRUE(testsupport::waitUntil([&] { return !reading.goesOn(); }));
            EXPECT_EQ(reading.finish(true, [](const Pairs&) {}), End::kSuperseded);
        }
        other.get();
        EXPECT_FALSE(file->isRead());
    }
}

// A save that comes while another one writes the file waits for it: a stop
// never ends the process while a timer's save is half done, and finds a
// change that save failed to write still pending.
TEST_F(SettingsFileTest, ASaveOfAFileWaitsForTheSaveInProgress) {
    std::promise<void> inside;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> writes{0};
    file = make([&] {
        if (writes++ == 0) {
            inside.set_value();
            released.wait();
        }
        return std::string("a: 1\n");
    });
    readConfirmed();
    file->markDirty();
    auto timer = std::async(std::launch::async, [this] { return file->save(SettingsSave::kChanged); });
    inside.get_future().wait();
    file->markDirty();
    auto stop = std::async(std::launch::async, [this] { return file->save(SettingsSave::kLast); });
    EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "returned while the timer's save was still writing";
    release.set_value();
    EXPECT_TRUE(timer.get());
    EXPECT_TRUE(stop.get());
    EXPECT_EQ(writes, 2) << "the change made meanwhile written by the stop";
}

}  // namespace
