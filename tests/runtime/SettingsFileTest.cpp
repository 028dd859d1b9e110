// One settings file and its record of what the user set: what the record
// holds, what a save writes, applications of the record that no save and no
// setter waits for, and the profile scripts' holds and replacements.
#include "runtime/SettingsFile.h"

#include "platform/Platform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Pairs = SettingsFile::Pairs;
using testsupport::readFile;
using testsupport::writeFile;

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

// Files of three keys, "a:", "b:" and "u:"; "u:" is common to all (as a
// channel's units are the instrument's).
class SettingsFileTest : public ::testing::Test {
protected:
    testsupport::TempSandbox sandbox;

    std::unique_ptr<SettingsFile> make(const std::string& name) {
        SettingsFile::Layout layout;
        layout.defaults = {{"a:", "0"}, {"b:", "0"}, {"u:", "0"}};
        layout.parse = [](const std::string& text) {
            std::istringstream in(text);
            return SettingsFile::readPairs(in);
        };
        layout.common = {"u:"};
        return std::make_unique<SettingsFile>("settings file " + name, platform::dataFile(name), layout);
    }
    std::unique_ptr<SettingsFile> file = make("test");
    const std::string path = platform::dataFile("test");
    std::string onDisk(const std::string& p) { return testsupport::exists(p) ? readFile(p) : "(none)"; }
    std::string onDisk() { return onDisk(path); }
    static std::string text(int a, int b, int u) {
        return "a: " + std::to_string(a) + "\nb: " + std::to_string(b) + "\nu: " + std::to_string(u) + "\n";
    }
};

// The file's values over the defaults, a change noted before the reading
// over both; a key the layout does not know is dropped; the program's own
// calls are not noted, but for a value in place of a user's (UsersOwn); a
// later readOnce changes nothing.
TEST_F(SettingsFileTest, TheRecordIsTheFileOverTheDefaultsWithTheChangesNotedBefore) {
    writeFile(path, "b: 2\nz: 9\na: 1\n");
    file->note("a:", 5);
    {
        SettingsFile::ProgramsOwn own;
        file->note("b:", 7);
        {
            SettingsFile::UsersOwn users;
            file->note("u:", 4);
        }
        file->note("a:", 6);   // the program's own again
    }
    file->readOnce();
    EXPECT_TRUE(file->wasRead());
    EXPECT_EQ(file->record(), (Pairs{{"a:", "5"}, {"b:", "2"}, {"u:", "4"}}));
    writeFile(path, text(3, 3, 3));
    file->readOnce();
    EXPECT_EQ(file->value("a:"), "5");
    EXPECT_EQ(file->value("none:"), "");
    // Option 7: the file as it is, whole; the change not written is dropped.
    file->readAgain();
    EXPECT_EQ(file->record(), (Pairs{{"a:", "3"}, {"b:", "3"}, {"u:", "3"}}));
    EXPECT_FALSE(file->isDirty());
}

// Option 7 while a save that took the record's text has not written it
// yet: the reading waits for the write, so that the record, the file and
// the flag agree (read before it, the file gave the record the value the
// save then wrote over, and nothing was left to write).
TEST_F(SettingsFileTest, ReadingAgainWaitsForTheSaveUnderWay) {
    static SettingsFile* reading;
    static std::future<void> readAgain;
    file->readOnce();
    file->note("a:", 1);
    reading = file.get();
    testhooks::setSettingsSaveHook([] {
        testhooks::setSettingsSaveHook(nullptr);   // the first save only
        readAgain = std::async(std::launch::async, [] { reading->readAgain(); });
        // Without the wait the reading is done long before this; with it,
        // it cannot end before the write.
        readAgain.wait_for(std::chrono::milliseconds(300));
    });
    EXPECT_TRUE(file->save(SettingsSave::kChanged));
    readAgain.get();
    EXPECT_EQ(onDisk(), text(1, 0, 0));
    EXPECT_EQ(file->value("a:"), "1") << "the record is the file as the save wrote it";
    EXPECT_FALSE(file->isDirty());
}

// A save writes the record, every key in the layout's order; the timer's
// only when it changed, kNow always.
// A save of a record never read reads the file first: it never writes the
// defaults over the user's file.
TEST_F(SettingsFileTest, ASaveWritesTheRecord) {
    writeFile(path, "b: 2\nu: 1\n");
    file->note("a:", 1);
    file->note("u:", 4);
    EXPECT_TRUE(file->save(SettingsSave::kChanged));
    EXPECT_EQ(onDisk(), text(1, 2, 4));
    EXPECT_FALSE(file->isDirty());
    std::remove(path.c_str());
    EXPECT_TRUE(file->save(SettingsSave::kChanged));
    EXPECT_EQ(onDisk(), "(none)") << "nothing changed";
    file->markChanged();
    EXPECT_TRUE(file->save(SettingsSave::kChanged));
    EXPECT_EQ(onDisk(), text(1, 2, 4));
    std::remove(path.c_str());
    EXPECT_TRUE(file->save(SettingsSave::kNow));
    EXPECT_EQ(onDisk(), text(1, 2, 4));
}

TEST_F(SettingsFileTest, AFailedSaveKeepsTheChangeForTheNext) {
    using testsupport::FailingWrites;
    file->readOnce();
    file->note("a:", 1);
    {
        FailingWrites full(FailingWrites::FileSizeLimit);
        EXPECT_FALSE(file->save(SettingsSave::kChanged));
    }
    EXPECT_TRUE(file->isDirty());
    EXPECT_TRUE(file->save(SettingsSave::kChanged));
    EXPECT_EQ(onDisk(), text(1, 0, 0));
}

// The stop writes the change not written yet; after it nothing is noted,
// written, read or applied.
TEST_F(SettingsFileTest, NothingHappensAfterTheStop) {
    file->readOnce();
    file->note("a:", 1);
    EXPECT_TRUE(file->save(SettingsSave::kLast));
    EXPECT_EQ(onDisk(), text(1, 0, 0));
    file->note("a:", 2);
    file->markChanged();
    EXPECT_TRUE(file->save(SettingsSave::kNow));
    EXPECT_TRUE(file->save(SettingsSave::kLast));
    EXPECT_EQ(onDisk(), text(1, 0, 0));
    EXPECT_FALSE(file->apply());
    writeFile(path, text(5, 5, 5));
    file->readAgain();
    EXPECT_EQ(file->value("a:"), "1");
}

// An application takes the record as it stands; a change noted meanwhile is
// handed back at its end, until none is left; a record replaced meanwhile
// (option 7, a restore) supersedes it.
TEST_F(SettingsFileTest, AnApplicationGetsTheChangesNotedMeanwhileAndStopsWhenSuperseded) {
    file->readOnce();
    file->note("a:", 1);
    {
        SettingsFile::Applying applying = file->apply();
        ASSERT_TRUE(applying);
        EXPECT_EQ(applying.pairs(), (Pairs{{"a:", "1"}, {"b:", "0"}, {"u:", "0"}}));
        file->note("b:", 2);
        std::vector<Pairs> again;
        applying.finish([&](const Pairs& pairs) {
            again.push_back(pairs);
            if (again.size() == 1) file->note("a:", 3);   // a change while the last ones are applied
        });
        EXPECT_EQ(again, (std::vector<Pairs>{{{"b:", "2"}}, {{"a:", "3"}}}));
        EXPECT_TRUE(applying.goesOn());
    }
    file->note("b:", 4);   // no application under way: nothing to hand back
    SettingsFile::Applying applying = file->apply();
    EXPECT_EQ(applying.pairs(), (Pairs{{"a:", "3"}, {"b:", "4"}, {"u:", "0"}}));
    file->readAgain();
    EXPECT_FALSE(applying.goesOn());
}

// A change made while another thread applies the record is noted at once:
// no setter waits for an application, and no save does.
TEST_F(SettingsFileTest, NoSaveAndNoSetterWaitsForAnApplication) {
    file->readOnce();
    SettingsFile::Applying applying = file->apply();
    auto other = std::async(std::launch::async, [this] {
        file->note("a:", 1);
        return file->save(SettingsSave::kChanged);
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(other.get());
    EXPECT_EQ(onDisk(), text(1, 0, 0));
}

// The files a profile script works on are written with their texts of one
// moment and held: no save writes them while the script runs, the changes
// made meanwhile stay in the records and are written once released.
TEST_F(SettingsFileTest, HeldFilesAreWrittenTogetherAndLeftToTheScript) {
    auto other = make("other");
    const std::string otherPath = platform::dataFile("other");
    file->note("a:", 1);
    other->note("b:", 2);
    ASSERT_TRUE(SettingsFile::holdTogether({file.get(), other.get()}));
    EXPECT_EQ(onDisk(), text(1, 0, 0));
    EXPECT_EQ(onDisk(otherPath), text(0, 2, 0));
    writeFile(path, "the script's\n");
    file->note("a:", 7);
    EXPECT_TRUE(file->save(SettingsSave::kChanged));
    EXPECT_TRUE(file->save(SettingsSave::kNow));
    EXPECT_EQ(onDisk(), "the script's\n");
    file->release(false);
    other->release(false);
    EXPECT_EQ(onDisk(), "the script's\n") << "released as the script left it";
    EXPECT_TRUE(file->save(SettingsSave::kChanged));
    EXPECT_EQ(onDisk(), text(7, 0, 0));
}

// A restore whose script failed changes no record: each is written back
// over what the script left, and, when that write fails too (the full disk
// that made the script fail), by every save until one succeeds.  The
// script's file is never read as the user's.
TEST_F(SettingsFileTest, AFailedRestoreWritesTheRecordBackUntilItIsWritten) {
    using testsupport::FailingWrites;
    file->note("a:", 1);
    ASSERT_TRUE(SettingsFile::holdTogether({file.get()}));
    writeFile(path, "a: 9\nb: 9\n");
    {
        FailingWrites full(FailingWrites::FileSizeLimit);
        file->release(true);
    }
    EXPECT_EQ(file->value("a:"), "1");
    EXPECT_TRUE(file->isDirty());
    EXPECT_EQ(onDisk(), "a: 9\nb: 9\n");
    EXPECT_TRUE(file->save(SettingsSave::kChanged));
    EXPECT_EQ(onDisk(), text(1, 0, 0));
    EXPECT_EQ(file->record(), (Pairs{{"a:", "1"}, {"b:", "0"}, {"u:", "0"}}));
}

// A restore whose script succeeded replaces every record with its file,
// all at once; the stop, once it has come, forbids any: the records stay
// the user's, and the stop wrote them over whatever the script left.
TEST_F(SettingsFileTest, ARestoreReplacesEveryRecordOrNone) {
    auto other = make("other");
    const std::string otherPath = platform::dataFile("other");
    for (const bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "stopped during the script" : "restored");
        file = make("test");
        other = make("other");
        writeFile(path, text(1, 1, 0));
        writeFile(otherPath, text(1, 1, 0));
        std::vector<SettingsFile*> files{file.get(), other.get()};
        ASSERT_TRUE(SettingsFile::holdTogether(files));
        writeFile(path, text(2, 2, 0));
        if (stopFirst) {
            EXPECT_TRUE(file->save(SettingsSave::kLast));
        }
        writeFile(otherPath, text(2, 2, 0));
        EXPECT_EQ(SettingsFile::replaceTogether(files), !stopFirst);
        for (SettingsFile* f : files) f->release(stopFirst);
        const std::string expected = stopFirst ? "1" : "2";
        EXPECT_EQ(file->value("a:"), expected);
        EXPECT_EQ(other->value("a:"), expected);
        EXPECT_EQ(onDisk(), text(stopFirst ? 1 : 2, stopFirst ? 1 : 2, 0));
        EXPECT_EQ(onDisk(otherPath), text(stopFirst ? 1 : 2, stopFirst ? 1 : 2, 0));
    }
}

// A restore's journal keeps the held files for a start after a kill.  Once
// the stop has come to any of the files none is made: no script runs then,
// and the stop writes every file, so a journal would outlive the program
// and the next start would take it for a restore cut short.
TEST_F(SettingsFileTest, NoJournalIsMadeOnceTheStopHasComeToAnyOfTheFiles) {
    const std::string journal = platform::dataFile("restore.journal");
    const struct {
        const char* what;
        std::vector<std::size_t> stopped;   // the files the stop has written
        bool journalMade;
    } cases[] = {
        {"before the stop", {}, true},
        {"the stop at the first file", {0}, false},
        {"the stop at the last file", {2}, false},
        {"the stop at every file", {0, 1, 2}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<SettingsFile>> owned;
        std::vector<SettingsFile*> files;
        for (const char* name : {"first", "second", "third"}) {
            owned.push_back(make(name));
            files.push_back(owned.back().get());
        }
        for (std::size_t i : c.stopped) EXPECT_TRUE(files[i]->save(SettingsSave::kLast));
        EXPECT_TRUE(SettingsFile::holdTogether(files, journal));
        EXPECT_EQ(testsupport::exists(journal), c.journalMade);
        EXPECT_FALSE(testsupport::exists(journal + ".new"));
        if (c.journalMade) SettingsFile::dropJournal(journal, files);
        for (SettingsFile* f : files) f->release(false);
        EXPECT_FALSE(testsupport::exists(journal));
    }
}

// Saves racing changes and each other: the stop's save comes after every
// other save of the file, and writes the record as the stop found it.
TEST_F(SettingsFileTest, TheStopWritesTheRecordAfterEveryOtherSave) {
    file->readOnce();
    std::atomic<bool> stopped{false};
    std::vector<std::future<void>> savers;
    for (int t = 0; t < 3; ++t) {
        savers.push_back(std::async(std::launch::async, [&, t] {
            for (int i = 0; !stopped; ++i) {
                file->note(t == 0 ? "a:" : "b:", i % 7);
                file->save(SettingsSave::kChanged);
            }
        }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    file->note("u:", 5);
    EXPECT_TRUE(file->save(SettingsSave::kLast));
    const std::string atTheStop = file->text();
    stopped = true;
    for (auto& s : savers) s.get();
    EXPECT_EQ(onDisk(), atTheStop);
    EXPECT_EQ(file->value("u:"), "5");
}

// A setting of the whole instrument is one value in every record: set in
// all at once, and, at a restore, the first file's in every record however
// the profile's files differ.
TEST_F(SettingsFileTest, ACommonSettingHasOneValueInEveryRecord) {
    auto other = make("other");
    const std::string otherPath = platform::dataFile("other");
    std::vector<SettingsFile*> files{file.get(), other.get()};
    SettingsFile::setEverywhere(files, "u:", "3");
    EXPECT_EQ(file->value("u:"), "3");
    EXPECT_EQ(other->value("u:"), "3");
    ASSERT_TRUE(SettingsFile::holdTogether(files));
    writeFile(path, text(1, 1, 2));
    writeFile(otherPath, text(1, 1, 7));
    ASSERT_TRUE(SettingsFile::replaceTogether(files));
    for (SettingsFile* f : files) f->release(false);
    EXPECT_EQ(file->value("u:"), "2");
    EXPECT_EQ(other->value("u:"), "2");
}

}  // namespace
