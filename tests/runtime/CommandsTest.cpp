// The turns the users' commands take: with the records being applied, and
// with the stop.  Each case runs its commands on threads of its own, held
// at a gate the test opens, and watches who waits through the counts.
#include "runtime/Commands.h"

#include "support/Turns.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using commands::Answer;
using commands::Command;
using commands::Operation;

// A gate a thread waits at until the test opens it.
class Gate {
public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            opened = true;
        }
        changed.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return opened; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
};

bool eventually(const std::function<bool()>& pred) { return testsupport::waitUntil(pred, 10s, 1ms); }

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        cutShortBefore = commands::testhooks::turnsCutShort();
        missedBefore = commands::testhooks::wakeUpsMissed();
    }
    void TearDown() override {
        // No turn was cut short but where a case expects it, and every wait
        // ended by a wake-up: none reached its bound with its turn come.
        EXPECT_EQ(commands::testhooks::turnsCutShort(), cutShortBefore + expectedCutShort);
        EXPECT_EQ(commands::testhooks::wakeUpsMissed(), missedBefore);
        commands::testhooks::reopen();
    }
    int cutShortBefore = 0;
    int missedBefore = 0;
    int expectedCutShort = 0;
};

TEST_F(CommandsTest, AChangeWaitsForTheRecordsBeingAppliedAndAQueryDoesNot) {
    Gate applied;
    std::atomic<bool> applying{false};
    std::thread sync([&] {   // a card's sync, on a thread that runs no command
        const Operation operation;
        applying = true;
        applied.pass();
    });
    ASSERT_TRUE(eventually([&] { return applying.load(); }));

    {
        const Command query(Command::kQuery);
        EXPECT_TRUE(query);   // at once
    }
    std::atomic<bool> changed{false};
    std::thread user([&] {
        const Command change(Command::kChange);
        changed = true;
    });
    ASSERT_TRUE(eventually([] { return commands::testhooks::waitingForTurns() == 1; }));
    EXPECT_FALSE(changed);
    applied.open();
    user.join();
    sync.join();
    EXPECT_TRUE(changed);
}

TEST_F(CommandsTest, AnApplicationACommandBeginsWaitsForTheChangesUnderWayAndACardsSyncDoesNot) {
    Gate done;
    std::thread user([&] {
        const Command change(Command::kChange);
        done.pass();
    });
    ASSERT_TRUE(eventually([] { return commands::testhooks::changesUnderWay() == 1; }));

    // A card's sync begins at once: its reader must go on.
    std::thread([] { const Operation sync; }).join();

    // A restore a client asks for waits until the other client's change
    // has ended; its own command is the restore from then on.
    std::atomic<bool> restoring{false};
    std::thread restore([&] {
        const Command command(Command::kChange);
        const Operation operation;
        restoring = true;
        EXPECT_EQ(commands::testhooks::changesUnderWay(), 0);
    });
    ASSERT_TRUE(eventually([] { return commands::testhooks::waitingForTurns() == 1; }));
    EXPECT_FALSE(restoring);
    done.open();
    user.join();
    restore.join();
    EXPECT_TRUE(restoring);
    EXPECT_EQ(commands::testhooks::operationsUnderWay(), 0);
    EXPECT_EQ(commands::testhooks::changesUnderWay(), 0);
}

TEST_F(CommandsTest, TwoCommandsThatApplyRecordsAtOnceDoNotWaitForEachOther) {
    Gate both;
    auto restore = [&] {
        const Command command(Command::kChange);
        both.pass();
        const Operation operation;
        const Operation nested;   // the channels' records inside the restore
    };
    std::thread first(restore), second(restore);
    ASSERT_TRUE(eventually([] { return commands::testhooks::changesUnderWay() == 2; }));
    both.open();
    first.join();
    second.join();
    EXPECT_EQ(commands::testhooks::operationsUnderWay(), 0);   // and no turn cut short (TearDown)
}

TEST_F(CommandsTest, FromTheStopNoCommandBeginsAndThoseUnderWayEndFirst) {
    Gate finish;
    std::atomic<bool> ended{false};
    std::thread client([&] {
        const Command command(Command::kChange);
        ASSERT_TRUE(command);
        finish.pass();
        ended = true;
    });
    ASSERT_TRUE(eventually([] { return commands::testhooks::changesUnderWay() == 1; }));

    commands::beginStop();
    EXPECT_TRUE(commands::stopBegun());
    {
        const Command late(Command::kQuery);
        EXPECT_FALSE(late);
    }
    EXPECT_FALSE(commands::waitForCommands(20ms));   // the client's command is under way
    std::thread opener([&] { finish.open(); });
    EXPECT_TRUE(commands::waitForCommands(10s));
    EXPECT_TRUE(ended);
    opener.join();
    client.join();
}

// A change still waiting for its turn when the stop begins gives up at
// once, while the record is still being applied: it is neither run nor
// answered, as a command that comes after the stop, and the stop does not
// wait for it.
TEST_F(CommandsTest, AChangeWaitingForItsTurnWhenTheStopBeginsIsNeitherRunNorAnswered) {
    testsupport::RecordBeingApplied restore;
    const int refusedBefore = commands::testhooks::commandsRefused();
    std::atomic<bool> ran{false}, noTurn{false}, gaveUp{false};
    std::thread user([&] {
        const Command change(Command::kChange);
        ran = static_cast<bool>(change);
        noTurn = change.noTurn();
        gaveUp = true;
    });
    ASSERT_TRUE(eventually([] { return commands::testhooks::waitingForTurns() == 1; }));
    commands::beginStop();
    user.join();
    EXPECT_TRUE(gaveUp);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(noTurn) << "the stop's refusal answers nothing";
    EXPECT_EQ(commands::testhooks::operationsUnderWay(), 1) << "given up while the record was still being applied";
    EXPECT_EQ(commands::testhooks::commandsRefused(), refusedBefore + 1);
    EXPECT_EQ(commands::testhooks::changesUnderWay(), 0);
    EXPECT_TRUE(commands::waitForCommands(0ms));
    restore.end();
}

// A change whose turn does not come within its bound (a profile script
// that hangs) is not run: the record applied after it would undo it.  It
// is refused with its reason; queries go on at once, and a change made
// once the record has been applied runs.
TEST_F(CommandsTest, AChangeWhoseTurnDoesNotComeWithinItsBoundIsRefused) {
    commands::testhooks::setTurnBounds(50ms, commands::kOperationWait);
    testsupport::RecordBeingApplied restore;
    {
        const Command change(Command::kChange);
        EXPECT_FALSE(change);
        EXPECT_TRUE(change.noTurn());
        expectedCutShort = 1;
    }
    EXPECT_EQ(commands::testhooks::changesUnderWay(), 0);
    EXPECT_STREQ(commands::noTurnReason(), "settings were still being applied after 10 s");
    {
        const Command query(Command::kQuery);
        EXPECT_TRUE(query);
        EXPECT_FALSE(query.noTurn());
    }
    restore.end();
    const Command change(Command::kChange);
    EXPECT_TRUE(change);
    EXPECT_FALSE(change.noTurn());
}

// The commands of one line (one request, one key press) wait at most once
// in all: once a wait of theirs reached its bound, a later change of theirs
// that still finds a record being applied is refused at once, so that a
// line of many changes holds its client for one bound.  Their queries run
// as before; the next line waits anew; once the record has been applied,
// the line's changes run.
TEST_F(CommandsTest, TheChangesOfOneLineWaitAtMostOnce) {
    commands::testhooks::setTurnBounds(50ms, commands::kOperationWait);
    testsupport::RecordBeingApplied restore;
    commands::Turns line;
    for (int change = 0; change < 3; ++change) {
        const Command command(Command::kChange, line);
        EXPECT_TRUE(command.noTurn());
        EXPECT_EQ(commands::testhooks::turnsCutShort(), cutShortBefore + 1) << "waited out once, by the first";
    }
    {
        const Command query(Command::kQuery, line);
        EXPECT_TRUE(query);
    }
    {
        commands::Turns nextLine;
        const Command command(Command::kChange, nextLine);
        EXPECT_TRUE(command.noTurn());
    }
    expectedCutShort = 2;
    restore.end();
    const Command command(Command::kChange, line);
    EXPECT_TRUE(command);
}

// A change waiting for its turn is woken by every command, answer and
// application that ends elsewhere; it looks again each time, and runs once
// the records have all been applied, never refused at a wake-up that was
// not its turn.
TEST_F(CommandsTest, AWaitingChangeWaitsOnThroughOtherTrafficAndRunsOnceTheRecordIsApplied) {
    testsupport::RecordBeingApplied restore;
    std::atomic<bool> ran{false}, noTurn{false};
    std::thread user([&] {
        const Command change(Command::kChange);
        ran = static_cast<bool>(change);
        noTurn = change.noTurn();
    });
    ASSERT_TRUE(eventually([] { return commands::testhooks::waitingForTurns() == 1; }));
    for (int round = 0; round < 20; ++round) {
        std::thread([] {
            { const Command query(Command::kQuery); }
            { const Answer answer; }
            { const Operation sync; }   // a card's sync beside the restore
        }).join();
    }
    EXPECT_EQ(commands::testhooks::waitingForTurns(), 1);
    restore.end();
    user.join();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(noTurn);
}

TEST_F(CommandsTest, AStopOnACommandsOwnThreadDoesNotWaitForIt) {
    const Command command(Command::kQuery);
    commands::beginStop();
    EXPECT_TRUE(commands::waitForCommands(0ms));
    const Answer answer;
    EXPECT_TRUE(commands::closeAnswers(0ms));
}

TEST_F(CommandsTest, OnceTheAnswersAreClosedNoneIsWrittenAndOneBeingWrittenEndsFirst) {
    Gate written;
    std::atomic<bool> writing{false};
    std::thread writer([&] {
        const Answer answer;
        EXPECT_TRUE(answer);
        writing = true;
        written.pass();
    });
    ASSERT_TRUE(eventually([&] { return writing.load(); }));
    EXPECT_FALSE(commands::closeAnswers(0ms));   // one is being written
    {
        const Answer late;
        EXPECT_FALSE(late);
    }
    written.open();
    writer.join();
    EXPECT_TRUE(commands::closeAnswers(10s));
}

}  // namespace
