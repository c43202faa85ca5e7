/*
 * Tests ProbeRound against a fake prober, a host table, an event recorder and a timed gate. The
 * fixture keeps shared pointers to all four and hands them to each round. It collects missed
 * outcomes through a callback under a mutex. Each test adds hosts, scripts the prober per address
 * (an answer time, a hold, or a local failure), starts a round, waits until idle and then checks
 * the table cells and the recorded misses and events.
 */
#include "monitor/probe_round.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "tests/support/fake_prober.h"
#include "tests/support/recording_monitor_events.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using testing::FakeProber;
using testing::RecordingMonitorEvents;

class ProbeRoundTest : public ::testing::Test {
protected:
    // Returns the row's index, not its id. The index shifts when an earlier row is deleted, as the
    // deletion test shows.
    int addHost(const std::string& name, const std::string& address) {
        const int index = table->appendRow(name, RowState::NotProbed);
        table->setCellText(index, AddressColumn, address);
        return index;
    }

    // The callback keeps only Missed outcomes, as (row id, round number) pairs, so answered rounds
    // never reach misses.
    ProbeRound makeRound() {
        return ProbeRound(
            table, prober,
            [this](const RecordedOutcome& outcome) {
                if (outcome.kind != ProbeResponse::Kind::Missed) return;
                // The lock is needed because the callback may run on worker threads while the test
                // reads misses.
                std::lock_guard lock(missesMutex);
                misses.emplace_back(outcome.row, outcome.round);
            },
            events, gate);
    }

    // Returns a copy taken under the lock, so the assertions work on a stable snapshot.
    std::vector<std::pair<RowId, std::uint64_t>> recordedMisses() {
        std::lock_guard lock(missesMutex);
        return misses;
    }

    // Shared ownership lets rounds and their workers keep these objects alive after the fixture
    // drops its own references.
    std::shared_ptr<HostTable> table = std::make_shared<HostTable>();
    std::shared_ptr<FakeProber> prober = std::make_shared<FakeProber>();
    std::shared_ptr<RecordingMonitorEvents> events = std::make_shared<RecordingMonitorEvents>();
    std::shared_ptr<TimedRoundGate> gate = std::make_shared<TimedRoundGate>();
    std::mutex missesMutex;
    std::vector<std::pair<RowId, std::uint64_t>> misses;
};

struct OutcomeCase {
    int elapsedMs;
    const char* response;
    RowState state;
    // This is the count expected after one round, starting from 3: a miss raises it to "4" and an
    // answer leaves it.
    const char* failureCount;  // before: "3"
};

TEST_F(ProbeRoundTest, RecordsEachOutcomeAndCountsOnlyMisses) {
    // An answer of 999 ms shows "999ms" and stays Answered, while 1000 ms and -1 both show "-" and
    // count as misses.
    const std::vector<OutcomeCase> cases = {
        {0, "0ms", RowState::Answered, "3"},     {37, "37ms", RowState::Answered, "3"},
        {999, "999ms", RowState::Answered, "3"}, {1000, "-", RowState::Missed, "4"},
        {9999, "-", RowState::Missed, "4"},      {-1, "-", RowState::Missed, "4"},
    };
    for (const OutcomeCase& outcome : cases) {
        // Each case clears the table, so the single host is always row 0 and starts from a fresh
        // state.
        table->clear();
        const int row = addHost("h", "127.0.0.1");
        table->updateRow(*table->rowId(row), [](HostRow& values) { values.failureCount = 3; });
        prober->answer("127.0.0.1", outcome.elapsedMs);
        ProbeRound round = makeRound();
        EXPECT_EQ(round.startRound(), 1);
        ASSERT_TRUE(round.waitUntilIdle(5s));
        SCOPED_TRACE("elapsed " + std::to_string(outcome.elapsedMs));
        EXPECT_EQ(table->cellText(row, ResponseColumn), outcome.response);
        EXPECT_EQ(table->rowState(row), outcome.state);
        EXPECT_EQ(table->cellText(row, FailureCountColumn), outcome.failureCount);
    }
}

TEST_F(ProbeRoundTest, EachRoundCountsItsOwnMiss) {
    addHost("silent", "127.0.0.9");
    addHost("alive", "127.0.0.1");
    prober->answer("127.0.0.1", 1);
    ProbeRound round = makeRound();
    for (int count = 0; count < 2; ++count) {
        round.startRound();
        ASSERT_TRUE(round.waitUntilIdle(5s));
    }

    // The silent host missed both rounds, giving "2". The alive host never missed, so its cell
    // stays empty rather than showing "0".
    EXPECT_EQ(table->cellText(0, FailureCountColumn), "2");
    EXPECT_EQ(table->cellText(1, FailureCountColumn), "");
    const auto reported = recordedMisses();
    ASSERT_EQ(reported.size(), 2u);
    for (const auto& [id, roundNumber] : reported) EXPECT_EQ(id, *table->rowId(0));
    // Different round numbers show that each round reported its own miss, not one miss counted
    // twice.
    EXPECT_NE(reported[0].second, reported[1].second);
}

TEST_F(ProbeRoundTest, AHostStillWaitingIsSkippedByTheNextRound) {
    addHost("slow", "127.0.0.9");
    prober->hold("127.0.0.9");
    ProbeRound round = makeRound();
    EXPECT_EQ(round.startRound(), 1);
    // Waiting until the probe is actually out keeps the second startRound from racing the first.
    prober->waitForProbes("127.0.0.9", 1);
    // Returns 0 because a host with a probe still outstanding is not probed again.
    EXPECT_EQ(round.startRound(), 0);
    prober->release("127.0.0.9");
    ASSERT_TRUE(round.waitUntilIdle(5s));
    EXPECT_EQ(prober->probesOf("127.0.0.9"), 1);
    EXPECT_EQ(table->cellText(0, FailureCountColumn), "1");
    EXPECT_EQ(round.startRound(), 1);
    ASSERT_TRUE(round.waitUntilIdle(5s));
    EXPECT_EQ(table->cellText(0, FailureCountColumn), "2");
}

TEST_F(ProbeRoundTest, EmptyTableStartsNoWorker) {
    ProbeRound round = makeRound();
    EXPECT_EQ(round.startRound(), 0);
    EXPECT_EQ(round.probesOut(), 0);
}

TEST_F(ProbeRoundTest, RowDeletedDuringRoundGetsNoResultAndOthersGoOn) {
    addHost("deleted", "127.0.0.7");
    addHost("kept", "127.0.0.8");
    prober->hold("127.0.0.7");
    ProbeRound round = makeRound();
    round.startRound();
    prober->waitForProbes("127.0.0.7", 1);
    // The held probe's result must not land on "kept", which now sits at index 0.
    table->deleteRow(0);  // "kept" now has index 0
    prober->release("127.0.0.7");
    ASSERT_TRUE(round.waitUntilIdle(5s));

    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->cellText(0, NameColumn), "kept");
    // Exactly one miss: the kept host's own, never the deleted host's.
    EXPECT_EQ(table->cellText(0, FailureCountColumn), "1");
    const auto reported = recordedMisses();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].first, *table->rowId(0));
}

TEST_F(ProbeRoundTest, LocalFailureLeavesRowsAloneAndIsReported) {
    addHost("h", "127.0.0.1");
    // A -1 time carrying a reason is a local failure, unlike the plain -1 answer in the first
    // test, which counts as a miss.
    prober->setResult("127.0.0.1", ProbeResult{-1, Reason::englishOnly("ICMP sockets refused")});
    ProbeRound round = makeRound();
    round.startRound();
    ASSERT_TRUE(round.waitUntilIdle(5s));

    EXPECT_EQ(table->rowState(0), RowState::NotProbed);
    EXPECT_EQ(table->cellText(0, ResponseColumn), "");
    EXPECT_EQ(table->cellText(0, FailureCountColumn), "");
    EXPECT_TRUE(recordedMisses().empty());
    EXPECT_EQ(events->impossibleReasons(), std::vector<std::string>{"ICMP sockets refused"});

    prober->answer("127.0.0.1", 2);
    round.startRound();
    ASSERT_TRUE(round.waitUntilIdle(5s));
    // The first successful round after a local failure reports the restoration once.
    EXPECT_EQ(events->restored(), 1);
    EXPECT_EQ(table->cellText(0, ResponseColumn), "2ms");
}

TEST_F(ProbeRoundTest, ClosedGateStopsTimedRoundsButNotRefresh) {
    addHost("h", "127.0.0.1");
    ProbeRound round = makeRound();
    gate->close();
    // A closed gate stops only timed rounds. The unscripted host is still probed by startRound and
    // missed.
    EXPECT_EQ(round.startTimedRound(), 0);
    EXPECT_EQ(round.startRound(), 1);
    ASSERT_TRUE(round.waitUntilIdle(5s));
    EXPECT_EQ(table->cellText(0, FailureCountColumn), "1");
}

TEST_F(ProbeRoundTest, WorkersOutliveTheRoundAndItsOwnersReferences) {
    addHost("h", "127.0.0.1");
    prober->hold("127.0.0.1");
    std::weak_ptr<HostTable> weakTable = table;
    {
        ProbeRound round = makeRound();
        round.startRound();
        prober->waitForProbes("127.0.0.1", 1);
    }
    auto keptProber = prober;
    // With the round destroyed and this reference dropped, only the worker holds the table. It
    // must release the table within 500 polls of 10 ms after the probe is released.
    table.reset();  // the worker still holds the table
    EXPECT_FALSE(weakTable.expired());
    keptProber->release("127.0.0.1");
    for (int attempt = 0; attempt < 500 && !weakTable.expired(); ++attempt) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(weakTable.expired());
}

}  // namespace
}  // namespace quorbel
