// A settings record applied while its card answers (option 7 here; a
// restore and a card's sync apply it alike): the record's classifier limits
// are the ones in force afterwards whatever the card reports meanwhile, the
// record's mode and filter are what the next request keeps, and the
// program's own mode requests leave a running classifier on.
#include "ChannelFixture.h"

#include "platform/Platform.h"
#include "runtime/Commands.h"
#include "support/Hooked.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>

using namespace channeltest;
using namespace std::chrono_literals;

namespace {

class ChannelRecord : public ChannelFixture {
protected:
    ChannelRecord() {
        card.echoMode = true;
        // The application waits for what a test holds it at, not for a card.
        ChannelModel::setSettingPause(std::chrono::milliseconds(1));
    }
    ~ChannelRecord() override { ChannelModel::setSettingPause(std::chrono::milliseconds(20)); }

    // The card runs mode m (its report handled to the end).
    void inMode(int m) {
        model.setMode(m);
        ASSERT_TRUE(testsupport::waitUntil([&] { return model.getMode() == m; }));
        flushCard();
    }
    void writeRecord(const std::string& text) { testsupport::writeFile(platform::dataFile("ch2"), text); }
    float recorded(const char* key) { return std::strtof(model.getSettingsFile().value(key).c_str(), nullptr); }
    // The limits in force and in the record.
    void expectLimits(float upper, float lower) {
        ClassifierController& classifier = model.getClassifierController();
        EXPECT_FLOAT_EQ(classifier.getUpperThreshold(), upper);
        EXPECT_FLOAT_EQ(classifier.getLowerThreshold(), lower);
        EXPECT_FLOAT_EQ(recorded("clupperthresh:"), upper);
        EXPECT_FLOAT_EQ(recorded("cllowerthresh:"), lower);
    }
};

// A function of the test's run once, on the thread of the next limit's
// setter, just before the setter takes the classifier's lock to judge the
// limit (testhooks::setLimitJudgedHook), while this lives.
struct BeforeTheLimitIsJudged : testsupport::Hooked<> {
    explicit BeforeTheLimitIsJudged(Action action) : Hooked(testhooks::setLimitJudgedHook, std::move(action), kOnce) {}
};

// The card's report of the record's mode comes while the record is applied
// (it answers the mode frame at once, long before the limits' keys; or late,
// once the limits are taken) or only after it (a card's sync applies the
// record on the reader's thread, before the card's next frame).  Either way
// the record's pair is in force and in the record afterwards; in AC its
// negative limits are 0, both of them, as a report turns them (the lower
// alone at 0 would leave it above an upper limit still negative).  A DC
// record keeps its negative limits also while its card still reports the AC
// of before: AC in force alone is no AC of the record's.  A report of AC
// once turned the limits in force then (the ones the record replaces) into 0
// and noted that as a change made meanwhile, which the application's end put
// back over the record's pair.
TEST_F(ChannelRecord, TheRecordsLimitsAreInForceWhateverTheCardReportsMeanwhile) {
    makeReady();
    // Where the card's report of the record's mode is handled to its end: at
    // the output key, which comes after the mode's frame; once the record's
    // limits are taken, the application not ended yet; after the application.
    enum Report { kAtTheOutputKey, kAfterTheLimits, kAfterIt, kNone };
    struct Case {
        const char* name;
        int fromMode;
        float fromUpper, fromLower;
        int recordMode;
        const char* upper;
        const char* lower;
        Report report;
        float upper2, lower2;   // in force and recorded afterwards
    };
    const Case cases[] = {
        {"negative limits in DC, an AC record", 0, -5.0f, -10.0f, 1, "20", "2", kAtTheOutputKey, 20.0f, 2.0f},
        {"a negative lower limit in DC, an AC record", 0, 5.0f, -10.0f, 1, "20", "2", kAtTheOutputKey, 20.0f, 2.0f},
        {"an AC record with a negative lower limit", 0, 5.0f, 1.0f, 1, "20", "-4", kAtTheOutputKey, 20.0f, 0.0f},
        {"the same, its card's report once its limits are taken", 0, 5.0f, 1.0f, 1, "20", "-4", kAfterTheLimits,
         20.0f, 0.0f},
        {"the same, its card's report after it", 0, 5.0f, 1.0f, 1, "20", "-4", kAfterIt, 20.0f, 0.0f},
        {"an AC record with both limits negative", 0, 5.0f, 1.0f, 1, "-2", "-4", kAtTheOutputKey, 0.0f, 0.0f},
        {"the same, its card's report once its limits are taken", 0, 5.0f, 1.0f, 1, "-2", "-4", kAfterTheLimits,
         0.0f, 0.0f},
        {"the same, its card's report after it", 0, 5.0f, 1.0f, 1, "-2", "-4", kAfterIt, 0.0f, 0.0f},
        {"a DC record with negative limits, from AC", 1, 5.0f, 0.0f, 0, "-2", "-4", kAtTheOutputKey, -2.0f, -4.0f},
        {"the same, its card's report after it", 1, 5.0f, 0.0f, 0, "-2", "-4", kAfterIt, -2.0f, -4.0f},
    };
    ClassifierController& classifier = model.getClassifierController();
    std::atomic<int> reportAt{kNone};
    int awaitedMode = 0;
    const std::thread::id applying = std::this_thread::get_id();   // reloadSettings applies the record here
    // The card's report where the case has it, once: it answers the mode's
    // frame at once, and the application waits at the output key until its
    // report has been handled; or it answers only when the test sends it.
    const auto reportHere = [&](Report here) {
        int expected = here;
        if (std::this_thread::get_id() != applying || !reportAt.compare_exchange_strong(expected, kNone)) return;
        if (here != kAtTheOutputKey) card.out().sendModeReply(kChannel, awaitedMode, 0, 610.0f);
        EXPECT_TRUE(testsupport::waitUntil([&] { return model.getMode() == awaitedMode; }));
        flushCard();
    };
    model.signalCdacModeChanged().connect([&](int, int) { reportHere(kAtTheOutputKey); });
    // Announced as the record's pair is taken, before the signal of a
    // threshold stored (which the report's 0 raises on the card's thread).
    classifier.signalChanged().connect([&](int, int, int) { reportHere(kAfterTheLimits); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card.echoMode = true;
        ASSERT_NO_FATAL_FAILURE(inMode(c.fromMode));
        classifier.setThresholds(c.fromUpper, c.fromLower);
        ASSERT_FLOAT_EQ(classifier.getLowerThreshold(), c.fromLower);
        writeRecord("mode: " + std::to_string(c.recordMode) + "\nclupperthresh: " + c.upper +
                    "\ncllowerthresh: " + c.lower + "\n");
        awaitedMode = c.recordMode;
        card.echoMode = c.report == kAtTheOutputKey;
        reportAt = c.report;
        model.reloadSettings();
        reportHere(kAfterIt);
        EXPECT_EQ(reportAt.load(), kNone) << "the application never came to where the report comes";
        expectLimits(c.upper2, c.lower2);
    }
    model.saveTimer().stop();
}

// A user's limit asked (a client's command) while a record is applied is
// judged after the record, against the record's pair: what is in force and
// what the record holds are the same afterwards.  The limit comes once the
// application has sent the mode frame (and, in AC, the card has reported AC,
// turning the limits of before into 0).  It used to be taken at once: a 0
// in AC looked like no change beside the limit the AC report had made 0 and
// was lost; a set of the value in force was no change and the record's
// value replaced it; a limit taken against the pair of before and refused
// against the record's when applied again at the end left the record and
// what was in force apart.
TEST_F(ChannelRecord, AUsersLimitAskedWhileARecordIsAppliedIsJudgedAfterIt) {
    makeReady();
    struct Case {
        const char* name;
        int fromMode;
        float fromUpper, fromLower;
        const char* record;
        int recordMode;
        bool lower;    // the user's limit: the lower, else the upper
        float value;
        float upper, lowerAfter;   // in force and recorded afterwards
    };
    const Case cases[] = {
        {"a 0 after the card's AC report made the lower limit 0", 0, 30.0f, -10.0f,
         "mode: 1\nclupperthresh: 20\ncllowerthresh: 2\n", 1, true, 0.0f, 20.0f, 0.0f},
        {"the lower limit in force set again", 0, 30.0f, 0.0f, "mode: 0\nclupperthresh: 20\ncllowerthresh: 2\n", 0,
         true, 0.0f, 20.0f, 0.0f},
        {"an upper limit below the record's lower limit", 0, 30.0f, 0.0f,
         "mode: 0\nclupperthresh: 20\ncllowerthresh: 10\n", 0, false, 5.0f, 20.0f, 10.0f},
        {"an upper limit the record's pair takes", 0, 30.0f, 0.0f, "mode: 0\nclupperthresh: 20\ncllowerthresh: 10\n",
         0, false, 15.0f, 15.0f, 10.0f},
    };
    ClassifierController& classifier = model.getClassifierController();
    std::function<void()> atTheOutputKey;
    std::atomic<bool> armed{false};
    model.signalCdacModeChanged().connect([&](int, int) {
        if (armed.exchange(false)) atTheOutputKey();
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(inMode(c.fromMode));
        classifier.setThresholds(c.fromUpper, c.fromLower);
        ASSERT_FLOAT_EQ(classifier.getLowerThreshold(), c.fromLower);
        writeRecord(c.record);
        std::thread user;
        std::atomic<bool> asked{false};
        atTheOutputKey = [&] {
            // The card has answered the record's mode frame.
            EXPECT_TRUE(testsupport::waitUntil([&] { return model.getMode() == c.recordMode; }));
            flushCard();
            user = std::thread([&] {
                const commands::Command command(commands::Command::kChange);
                if (c.lower) classifier.setLowerThreshold(c.value);
                else classifier.setUpperThreshold(c.value);
                asked = true;
            });
            // Taken at once, or waiting for its turn.
            EXPECT_TRUE(testsupport::waitUntil(
                [&] { return asked || commands::testhooks::waitingForTurns() > 0; }));
        };
        armed = true;
        model.reloadSettings();
        ASSERT_TRUE(user.joinable()) << "the application never came to the output key";
        user.join();
        expectLimits(c.upper, c.lowerAfter);
    }
    model.saveTimer().stop();
}

// A limit the user sets is noted as it is in force, also when the limit in
// force has that value already: nothing is guessed from the limits seen
// before.  A change that does not wait (one under way as a card's sync
// begins: the sync, on the card's reader, waits for none; here a setter on
// a thread that runs no command) is noted meanwhile and applied again at
// the end of the application.  Noted only where it differed from the limit
// last announced, a 0 beside the 0 a card's AC report had just made of a
// negative limit, or a set of the value in force, was lost.
TEST_F(ChannelRecord, ALimitSetToTheValueInForceIsTheUsersChange) {
    makeReady();
    struct Case {
        const char* name;
        int fromMode;
        float fromLower;
        const char* record;
        int recordMode;
        bool upper;          // the limit the user sets: the upper one, else the lower
        float value;         // set to
        float lower, upper_;   // in force and recorded afterwards
    };
    const Case cases[] = {
        {"a 0 after the card's AC report made the lower limit 0", 0, -10.0f,
         "mode: 1\nclupperthresh: 20\ncllowerthresh: 2\n", 1, false, 0.0f, 0.0f, 20.0f},
        {"the lower limit in force set again", 0, 0.0f, "mode: 0\nclupperthresh: 20\ncllowerthresh: 2\n", 0, false,
         0.0f, 0.0f, 20.0f},
        {"the upper limit in force set again", 0, 0.0f, "mode: 0\nclupperthresh: 20\ncllowerthresh: 2\n", 0, true,
         30.0f, 2.0f, 30.0f},
    };
    ClassifierController& classifier = model.getClassifierController();
    std::atomic<bool> armed{false};
    const Case* now = nullptr;
    model.signalCdacModeChanged().connect([&](int, int) {
        if (!armed.exchange(false)) return;
        EXPECT_TRUE(testsupport::waitUntil([&] { return model.getMode() == now->recordMode; }));
        flushCard();
        std::thread([&] {
            if (now->upper) classifier.setUpperThreshold(now->value);
            else classifier.setLowerThreshold(now->value);
        }).join();
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(inMode(c.fromMode));
        classifier.setThresholds(30.0f, c.fromLower);
        writeRecord(c.record);
        now = &c;
        armed = true;
        model.reloadSettings();
        EXPECT_FALSE(armed) << "the application never came to the output key";
        expectLimits(c.upper_, c.lower);
    }
    model.saveTimer().stop();
}

// A card's report of DC leaves negative limits as they are: the report that
// follows a card's sync (the record applied first) as any other; one that
// turned them into 0 would undo the user's DC limits at every sync.  A report
// of AC turns both into 0, in force and in the record.
TEST_F(ChannelRecord, OnlyACardsReportOfAcTurnsNegativeLimitsInto0) {
    writeRecord("mode: 0\nclupperthresh: -5\ncllowerthresh: -10\n");
    const struct {
        const char* what;
        std::function<void()> step;
        float upper, lower;   // in force and recorded afterwards
    } steps[] = {
        {"the card's sync in DC, its report after the record's application", [&] { makeReady(); }, -5.0f, -10.0f},
        {"a report of DC", [&] { card.out().sendModeReply(kChannel, 0, 0, 610.0f); }, -5.0f, -10.0f},
        {"the user's AC, its card's report", [&] { model.setMode(1); }, 0.0f, 0.0f},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_NO_FATAL_FAILURE(s.step());
        ASSERT_TRUE(card.catchUp());
        flushCard();   // the card's answers handled to their end
        expectLimits(s.upper, s.lower);
    }
    model.saveTimer().stop();
}

// In AC no limit is negative: one asked for (SCPI, JSON) is taken as 0 at
// once, in force and in the record, so the value answered is the one a
// card's next report of AC, a sync, a profile or a restart keeps.  It is
// then judged against the other limit as 0.  A DC channel takes it as
// asked, also one whose card still runs the AC of before (the user's DC
// on its way: a line of DC and then a negative limit keeps the limit).
TEST_F(ChannelRecord, ANegativeLimitAskedInAcIsTakenAs0) {
    makeReady();
    ClassifierController& classifier = model.getClassifierController();
    struct Case {
        const char* what;
        int mode;
        float upper, lower;   // in force before
        bool upperAsked;
        float asked;
        float upperAfter, lowerAfter;   // in force and recorded afterwards
    };
    const Case cases[] = {
        {"AC, the lower limit", 1, 20.0f, 5.0f, false, -3.0f, 20.0f, 0.0f},
        {"AC, the upper limit over a lower one of 0", 1, 20.0f, 0.0f, true, -3.0f, 0.0f, 0.0f},
        {"AC, the upper limit under a lower one above 0: refused", 1, 20.0f, 2.0f, true, -3.0f, 20.0f, 2.0f},
        {"AC, beyond 1.1 x full scale: refused", 1, 20.0f, 5.0f, false, -40000.0f, 20.0f, 5.0f},
        {"DC, the lower limit", 0, 20.0f, 5.0f, false, -3.0f, 20.0f, -3.0f},
        {"DC, the upper limit", 0, 20.0f, -10.0f, true, -3.0f, -3.0f, -10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(inMode(c.mode));
        classifier.setThresholds(c.upper, c.lower);
        if (c.upperAsked) classifier.setUpperThreshold(c.asked);
        else classifier.setLowerThreshold(c.asked);
        expectLimits(c.upperAfter, c.lowerAfter);
        card.out().sendModeReply(kChannel, c.mode, 0, 610.0f);   // the card's next report keeps it
        ASSERT_TRUE(card.catchUp());
        flushCard();
        EXPECT_FLOAT_EQ(classifier.getLowerThreshold(), c.lowerAfter);
        EXPECT_FLOAT_EQ(recorded("cllowerthresh:"), c.lowerAfter);
    }
    {
        SCOPED_TRACE("the user's DC asked of a card still in AC");
        ASSERT_NO_FATAL_FAILURE(inMode(1));
        classifier.setThresholds(20.0f, 5.0f);
        card.echoMode = false;
        model.setMode(0);
        classifier.setLowerThreshold(-3.0f);
        EXPECT_FLOAT_EQ(classifier.getLowerThreshold(), -3.0f);
        card.echoMode = true;
        ASSERT_NO_FATAL_FAILURE(inMode(0));
        EXPECT_FLOAT_EQ(classifier.getLowerThreshold(), -3.0f);
        EXPECT_FLOAT_EQ(recorded("cllowerthresh:"), -3.0f);
    }
    model.saveTimer().stop();
}

// A negative limit is taken as 0 only where the channel measures AC both in
// force (its card's report) and in the record (what the user asked for): the
// user's AC that the card has not reported yet, or the user's DC on its way
// to a card still in AC, takes it as asked.  The card's report of the
// record's mode then makes it 0 in AC and keeps it in DC.  A rule that
// judged by one of the two modes alone takes 0 in one of the split cases.
TEST_F(ChannelRecord, ANegativeLimitIsTakenAs0OnlyWhereBothModesAreAc) {
    makeReady();
    ClassifierController& classifier = model.getClassifierController();
    for (const int cardMode : {0, 1}) {
        for (const int recordMode : {0, 1}) {
            for (const bool upper : {false, true}) {
                SCOPED_TRACE(std::string(upper ? "the upper limit" : "the lower limit") + ", the card in " +
                             (cardMode == 1 ? "AC" : "DC") + ", the record in " + (recordMode == 1 ? "AC" : "DC"));
                const bool ac = cardMode == 1 && recordMode == 1;
                card.echoMode = true;
                ASSERT_NO_FATAL_FAILURE(inMode(cardMode));
                card.echoMode = false;
                if (recordMode != cardMode) {
                    model.setMode(recordMode);   // the card does not answer yet
                    ASSERT_TRUE(card.catchUp());
                }
                ASSERT_EQ(model.getMode(), cardMode);
                ASSERT_EQ(model.recordMeasuresAc(), recordMode == 1);
                // Another pair, taken whole as a record's: the lower limit
                // leaves room for an upper one of -3 (or 0 in AC).
                const float fromLower = upper ? (ac ? 0.0f : -10.0f) : 5.0f;
                classifier.takeThresholds(20.0f, fromLower);
                const float taken = ac ? 0.0f : -3.0f;
                if (upper) classifier.setUpperThreshold(-3.0f);
                else classifier.setLowerThreshold(-3.0f);
                const float upperNow = upper ? taken : 20.0f, lowerNow = upper ? fromLower : taken;
                ASSERT_NO_FATAL_FAILURE(expectLimits(upperNow, lowerNow));
                card.out().sendModeReply(kChannel, recordMode, 0, 610.0f);
                ASSERT_TRUE(testsupport::waitUntil([&] { return model.getMode() == recordMode; }));
                flushCard();
                if (recordMode == 1) expectLimits(std::max(upperNow, 0.0f), std::max(lowerNow, 0.0f));
                else expectLimits(upperNow, lowerNow);
            }
        }
    }
    model.saveTimer().stop();
}

// The AC rule reads both modes under the classifier's lock, which the card's
// report of AC takes too: a report that comes as a negative limit is being
// asked for comes before the judgement (the limit is taken as 0) or finds the
// limit stored (and makes it 0).  Here the report (with the user's AC asked
// just before it, or before the limit) comes between the setter's call and
// its judgement, where a mode read before the lock is still DC.  The
// record's mode read there left -5 in force and in the record of a channel
// in AC, or refused an upper limit across the lower one that the report had
// just made 0.
TEST_F(ChannelRecord, ACardsReportOfAcAsALimitIsAskedLeavesNoNegativeLimit) {
    makeReady();
    ClassifierController& classifier = model.getClassifierController();
    struct Case {
        const char* what;
        bool acAskedBefore;   // the user's AC asked before the limit, else with the report
        bool upper;           // the limit asked for: the upper one, else the lower
        float fromLower;      // the upper limit is 20
        float upperAfter, lowerAfter;   // in force and recorded afterwards
    };
    const Case cases[] = {
        {"the user's AC and its report, the lower limit", false, false, 5.0f, 20.0f, 0.0f},
        {"the user's AC and its report, the upper limit", false, true, -10.0f, 0.0f, 0.0f},
        {"the report of the AC asked before, the lower limit", true, false, 5.0f, 20.0f, 0.0f},
        {"the report of the AC asked before, the upper limit", true, true, -10.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        card.echoMode = true;
        ASSERT_NO_FATAL_FAILURE(inMode(0));
        classifier.setThresholds(20.0f, c.fromLower);
        ASSERT_FLOAT_EQ(classifier.getLowerThreshold(), c.fromLower);
        if (c.acAskedBefore) {
            card.echoMode = false;
            model.setMode(1);
            ASSERT_TRUE(card.catchUp());
        }
        const BeforeTheLimitIsJudged meanwhile([&] {
            if (c.acAskedBefore) card.out().sendModeReply(kChannel, 1, 0, 610.0f);
            else model.setMode(1);
            EXPECT_TRUE(testsupport::waitUntil([&] { return model.getMode() == 1; }));
            flushCard();   // the report handled to its end
        });
        if (c.upper) classifier.setUpperThreshold(-5.0f);
        else classifier.setLowerThreshold(-5.0f);
        EXPECT_TRUE(meanwhile.ran());
        expectLimits(c.upperAfter, c.lowerAfter);
    }
    model.saveTimer().stop();
}

// The program makes such a record itself: the limits are set on a wide
// range, a narrower fixed range never checks them.  Applied, the record's
// pair is taken as saved: it used to be refused against 1.1 x the full scale
// of the record's range (in force by then), leaving the limits of before in
// force while the record and the next start had the record's.
TEST_F(ChannelRecord, ARecordsLimitsBeyondItsOwnRangeAreTakenAsSaved) {
    makeReady();
    ClassifierController& classifier = model.getClassifierController();
    classifier.setThresholds(5000.0f, 1000.0f);   // on 30 kG
    ASSERT_FLOAT_EQ(classifier.getUpperThreshold(), 5000.0f);
    writeRecord("range: 0\nautorange: 0\nclupperthresh: 200\ncllowerthresh: 100\n");
    model.reloadSettings();
    ASSERT_TRUE(waitForRange(0));
    flushCard();
    EXPECT_GT(100.0f, 1.1f * model.getRangeSpec()->getFullScale()) << "the case shows nothing";
    expectLimits(200.0f, 100.0f);
    // A user's own limit there is still refused.
    classifier.setUpperThreshold(300.0f);
    EXPECT_FLOAT_EQ(classifier.getUpperThreshold(), 200.0f);
    model.saveTimer().stop();
}

// A record's limit that is not a finite number (a file written by hand:
// "nan", "inf", a number beyond a float's range) is never in force: the limit
// in force before stays, and the pair's other limit is taken as a user's
// would be.  The record keeps the file's text, as it keeps any value it
// cannot apply: the program puts no value of its own in its place.
TEST_F(ChannelRecord, ARecordsLimitThatIsNotAFiniteNumberIsNeverInForce) {
    makeReady();
    ClassifierController& classifier = model.getClassifierController();
    struct Case {
        const char* upper;
        const char* lower;
        float upper2, lower2;   // in force afterwards, from 5 and 1
    };
    const Case cases[] = {
        {"nan", "2", 5.0f, 2.0f},   {"inf", "2", 5.0f, 2.0f},    {"1e39", "2", 5.0f, 2.0f},
        {"20", "nan", 20.0f, 1.0f}, {"20", "-inf", 20.0f, 1.0f}, {"nan", "nan", 5.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.upper) + ", " + c.lower);
        classifier.setThresholds(5.0f, 1.0f);
        ASSERT_FLOAT_EQ(classifier.getLowerThreshold(), 1.0f);
        writeRecord(std::string("clupperthresh: ") + c.upper + "\ncllowerthresh: " + c.lower + "\n");
        model.reloadSettings();
        EXPECT_FLOAT_EQ(classifier.getUpperThreshold(), c.upper2);
        EXPECT_FLOAT_EQ(classifier.getLowerThreshold(), c.lower2);
        EXPECT_EQ(model.getSettingsFile().value("clupperthresh:"), c.upper);
        EXPECT_EQ(model.getSettingsFile().value("cllowerthresh:"), c.lower);
    }
    model.saveTimer().stop();
}

// One set-mode frame carries the mode and the filter; a request of one of
// them sends the other as asked last while the card may not have reported
// it (2 s).  The record's mode and filter are asked as a user's are: a
// filter asked just after an AC record keeps AC (it took the DC asked before
// the record, and the card and the host went DC while the record said AC),
// and a mode asked just after keeps the record's filter.  So too when the
// card has not reported the record's frame by then, the request coming at
// once or a quarter of the window after the record: only the window that
// the record's request opens keeps them then.
TEST_F(ChannelRecord, TheNextRequestKeepsTheRecordsModeAndFilter) {
    makeReady();
    struct Case {
        const char* name;
        std::function<void()> before;
        const char* record;
        std::function<void()> request;
        int mode, filter;   // the request's frame
    };
    const Case cases[] = {
        {"a user's DC, an AC record, a filter", [&] { model.setMode(0); }, "mode: 1\nfreqrange: 2\n",
         [&] { model.setFreqRange(5); }, 1, 5},
        {"the card's start in DC, an AC record, a filter", [&] { model.startLoadedProcessor(); },
         "mode: 1\nfreqrange: 2\n", [&] { model.setFreqRange(5); }, 1, 5},
        {"a user's filter, a record with another, AC", [&] { model.setFreqRange(0); }, "mode: 0\nfreqrange: 2\n",
         [&] { model.setMode(1); }, 1, 2},
    };
    const struct {
        const char* what;
        bool atOnce;                       // the card answers the record's frame as it comes
        std::chrono::milliseconds after;   // the request, after the record's application
    } answers[] = {
        {"the card answering at once", true, 0ms},
        {"the card answering after the request", false, 0ms},
        {"the card answering after a request a quarter of the window later", false,
         TestChannel::kModeRequestWindow / 4},
    };
    for (const Case& c : cases) {
        for (const auto& a : answers) {
            SCOPED_TRACE(std::string(c.name) + ", " + a.what);
            card.echoMode = true;
            c.before();
            ASSERT_TRUE(card.catchUp());
            flushCard();   // the card runs what was asked of it before the record
            writeRecord(c.record);
            card.echoMode = a.atOnce;
            model.reloadSettings();
            card.clear();
            // The time between the two requests, not a wait for anything.
            std::this_thread::sleep_for(a.after);
            c.request();
            ASSERT_TRUE(card.waitForCount(kSetMode, 1));
            const can_frame sent = card.frames(kSetMode).front();
            EXPECT_EQ(sent.data[0], c.mode);
            EXPECT_EQ(sent.data[1], c.filter);
            EXPECT_EQ(model.getSettingsFile().value("mode:"), std::to_string(c.mode));
            EXPECT_EQ(model.getSettingsFile().value("freqrange:"), std::to_string(c.filter));
            if (!a.atOnce) card.out().sendModeReply(kChannel, c.mode, c.filter, 610.0f);
            ASSERT_TRUE(testsupport::waitUntil([&] { return model.getMode() == c.mode; }));
            flushCard();
        }
    }
    model.saveTimer().stop();
}

// A mode or filter the user asks for switches a running classifier off (its
// limits were made for the other kind of reading); one the program sends for
// itself does not: the card's start ("Initialize Chnl Procs" sends DC before
// the card's sync brings back the record) and a record's application.  The
// card's start switched it off, so after the reload the outputs said pass
// for every part.  Editing a limit is no running classifier: a request
// leaves the edit as it is.
TEST_F(ChannelRecord, OnlyAUsersModeOrFilterSwitchesARunningClassifierOff) {
    makeReady();
    ClassifierController& classifier = model.getClassifierController();
    struct Case {
        const char* name;
        std::function<void()> from;
        std::function<void()> request;
        int after;
    };
    const Case cases[] = {
        {"the card's start", [&] { classifier.setMode(kClassifierOn); }, [&] { model.startLoadedProcessor(); },
         kClassifierOn},
        {"an AC record applied",
         [&] {
             classifier.setMode(kClassifierOn);
             writeRecord("mode: 1\nfreqrange: 2\n");
         },
         [&] { model.reloadSettings(); }, kClassifierOn},
        {"a user's mode", [&] { classifier.setMode(kClassifierOn); }, [&] { model.setMode(1); }, kClassifierOff},
        {"a user's filter", [&] { classifier.setMode(kClassifierOn); }, [&] { model.setFreqRange(5); },
         kClassifierOff},
        {"a user's mode while the lower limit is edited", [&] { classifier.editLowerThreshold(); },
         [&] { model.setMode(0); }, kClassifierEditLower},
        {"a user's filter while the upper limit is edited", [&] { classifier.editUpperThreshold(); },
         [&] { model.setFreqRange(0); }, kClassifierEditUpper},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        classifier.setMode(kClassifierOff);
        c.from();
        c.request();
        ASSERT_TRUE(card.catchUp());
        flushCard();   // the card's reports of what was sent
        EXPECT_EQ(classifier.getMode(), c.after);
    }
    model.saveTimer().stop();
}

}  // namespace
