#include "monitor/trigger.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "hostdata/settings.h"
#include "monitor/probe_round.h"

namespace quorbel {
namespace {

class TriggerTest : public ::testing::Test {
protected:
    RowId addHost(const std::string& name, int failures, const std::string& address = "127.0.0.1") {
        HostRow row;
        row.name = name;
        row.address = address;
        row.failureCount = failures;
        row.state = failures > 0 ? RowState::Missed : RowState::NotProbed;
        return *table.rowId(table.appendRow(row));
    }
    void setFailures(RowId id, int failures) {
        table.updateRow(id, [&](HostRow& row) { row.failureCount = failures; });
    }
    std::optional<FireReport> check(RowId row, const Settings& settings) {
        return checkTrigger(table.snapshot(), row, settings);
    }

    HostTable table;
};

Settings configured(const std::string& rule, const std::string& limit) {
    // Quoted, so that outer white space stays part of the value.
    return parseSettings("[config]\nshutdownBy=\"" + rule + "\"\ncount=\"" + limit + "\"\n");
}

struct RuleCase {
    const char* rule;
    const char* limit;
    int firstFiringCount;  // 0: never fires
};

TEST_F(TriggerTest, RuleAndLimitDecideWhenAHostFires) {
    const std::vector<RuleCase> cases = {
        {"any", "1", 1}, {"any", "2", 2},   {"any", "0", 1}, {"any", "abc", 1}, {"all", "1", 1},  {"all", "2", 2},
        {"all", "0", 1}, {"all", "abc", 1}, {"ANY", "1", 0}, {"", "1", 0},      {"any ", "1", 0},
    };
    for (const RuleCase& rule : cases) {
        SCOPED_TRACE(std::string("rule \"") + rule.rule + "\" limit \"" + rule.limit + "\"");
        table.clear();
        const RowId host = addHost("web", 0);
        const Settings settings = configured(rule.rule, rule.limit);
        int firedAt = 0;
        for (int failures = 1; failures <= 3 && firedAt == 0; ++failures) {
            setFailures(host, failures);
            if (check(host, settings)) firedAt = failures;
        }
        EXPECT_EQ(firedAt, rule.firstFiringCount);
    }
}

struct CountingCase {
    const char* rule;
    const char* mode;      // "countMode" as written; nullptr: no such key
    const char* outcomes;  // one host's outcomes in order: '-' a miss, '+' an answer
    int firesAt;           // 1-based outcome the trigger fires on; 0: never
};

// Outcomes go into the row as a round records them, and the trigger is
// asked after each miss, with limit 3.
TEST_F(TriggerTest, CountModeDecidesWhetherAnAnswerBreaksTheRun) {
    const std::vector<CountingCase> cases = {
        {"any", nullptr, "--+--", 4},        {"any", "cumulative", "--+--", 4}, {"any", "consecutive", "--+--", 0},
        {"any", "consecutive", "--+---", 6}, {"all", "cumulative", "--+--", 4}, {"all", "consecutive", "--+--", 0},
        {"any", "Consecutive", "--+--", 4},  {"any", "consecutive", "---", 3},
    };
    for (const CountingCase& counting : cases) {
        SCOPED_TRACE(std::string("rule ") + counting.rule + ", countMode " +
                     (counting.mode ? counting.mode : "absent") + ", outcomes " + counting.outcomes);
        table.clear();
        const RowId host = addHost("web", 0);
        const Settings settings =
            parseSettings("[config]\nshutdownBy=" + std::string(counting.rule) + "\ncount=3\n" +
                          (counting.mode ? "countMode=" + std::string(counting.mode) + "\n" : std::string()));
        int firedAt = 0;
        const std::string outcomes = counting.outcomes;
        for (std::size_t index = 0; index < outcomes.size() && firedAt == 0; ++index) {
            const bool missed = outcomes[index] == '-';
            const ProbeResponse response = missed ? ProbeResponse::missed() : ProbeResponse::answered(4);
            table.updateRow(host, [&](HostRow& row) { applyOutcome(row, response, CountRules{settings.countMode}); });
            if (missed && check(host, settings)) firedAt = static_cast<int>(index) + 1;
        }
        EXPECT_EQ(firedAt, counting.firesAt);
    }
}

TEST_F(TriggerTest, ProgressIsTheCountNearestToFiring) {
    addHost("first", 2);
    addHost("second", 0);
    addHost("never probed", 9, "127.0.0.");
    const std::vector<std::tuple<const char*, int, bool>> expected = {
        {"any", 2, true}, {"all", 0, true}, {"ANY", 0, false}};
    for (const auto& [rule, reached, canFire] : expected) {
        SCOPED_TRACE(rule);
        const TriggerProgress progress = triggerProgress(table.snapshot(), configured(rule, "3"));
        EXPECT_EQ(progress.reached, reached);
        EXPECT_EQ(progress.limit, 3);
        EXPECT_EQ(progress.canFire, canFire);
    }
    table.clear();
    EXPECT_FALSE(triggerProgress(table.snapshot(), configured("any", "3")).canFire);
}

TEST_F(TriggerTest, WithoutSettingsTheFirstMissFiresAndSaysWhy) {
    const RowId host = addHost("web", 1);
    const std::optional<FireReport> report = check(host, Settings{});
    ASSERT_TRUE(report);
    EXPECT_EQ(report->hostName, "web");
    EXPECT_EQ(report->address, "127.0.0.1");
    EXPECT_EQ(report->failureCount, 1);
    EXPECT_EQ(report->rule, TriggerRule::AnyHost);
    EXPECT_EQ(report->limit, 1);
}

TEST_F(TriggerTest, AllHostsNeverFiresWhileOneHostKeepsAnswering) {
    const RowId missing = addHost("down", 0);
    addHost("up", 0);
    for (int failures = 1; failures <= 10; ++failures) {
        setFailures(missing, failures);
        EXPECT_FALSE(check(missing, configured("all", "2")));
    }
}

TEST_F(TriggerTest, AllHostsCountsAHostThatMissedLongAgoAndNowAnswers) {
    const RowId recovered = addHost("recovered", 2);
    table.updateRow(recovered, [](HostRow& row) {
        row.state = RowState::Answered;
        row.response = ProbeResponse::answered(3);
    });
    const RowId failing = addHost("failing", 1);
    EXPECT_FALSE(check(failing, configured("all", "2")));
    setFailures(failing, 2);
    EXPECT_TRUE(check(failing, configured("all", "2")));
}

TEST_F(TriggerTest, AllHostsWithNoHostLeftDoesNotFire) {
    const RowId host = addHost("gone", 1);
    table.deleteRow(0);
    EXPECT_FALSE(allHostsReached(table.snapshot(), 1));
    EXPECT_FALSE(check(host, configured("all", "1")));
}

TEST_F(TriggerTest, AllHostsMeansAllHostsThatAreProbed) {
    // A row from a damaged or hand-edited file, never probed: even with a
    // count it takes no part, and alone it fires nothing.
    const RowId unprobed = addHost("cut", 5, "127.0.0.");
    EXPECT_FALSE(allHostsReached(table.snapshot(), 1));
    EXPECT_FALSE(check(unprobed, configured("all", "1")));

    const RowId probed = addHost("good", 1);
    EXPECT_TRUE(allHostsReached(table.snapshot(), 1));
    EXPECT_TRUE(check(probed, configured("all", "1")));
}

}  // namespace
}  // namespace quorbel
