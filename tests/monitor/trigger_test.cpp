/*
 * Checks how the trigger decides from host failure counts, the rule, the limit and the counting
 * mode, and how it tracks the memory it carries from one burst to the next. `configured` and
 * `parseSettings` turn ini text into Settings, so the rule and limit reach the trigger exactly as
 * a file would give them. TriggerTest keeps a HostTable whose counts the tests set or update
 * first; `fireOnMiss` then asks `decideTrigger` about one miss, with empty memory and monitoring
 * running. TriggerDecisionTest builds the snapshot rows and the burst directly, starts from a
 * given TriggerMemory, and compares the whole TriggerDecision, including the memory it leaves.
 */
#include "monitor/trigger.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/case_name.h"
#include "hostdata/settings.h"
#include "monitor/probe_round.h"

namespace quorbel {
namespace {

// Only shutdownBy and count are written, so every other field is whatever parseSettings gives for
// a missing key. For example, configured("any ", "1") keeps the trailing space in the rule, and
// the rule cases expect such a value never to fire.
Settings configured(const std::string& rule, const std::string& limit) {
    // Quoted, so that outer white space stays part of the value.
    return parseSettings("[config]\nshutdownBy=\"" + rule + "\"\ncount=\"" + limit + "\"\n");
}

// A missed outcome for `row`, recorded in round 1 unless a round is given.
RecordedOutcome miss(RowId row, std::uint64_t round = 1) { return {row, round, ProbeResponse::Kind::Missed}; }

// The fire a lone miss of `row` leads to, with nothing fired before.
std::optional<FireReport> fireOnMiss(const HostTable& table, RowId row, const Settings& settings) {
    // The count judged is the one already held in the row, so callers set it first. Because the
    // memory is fresh and monitoring is running, the only things that decide whether this fires
    // are that count, the host's address and the rule.
    return decideTrigger({miss(row)}, table.snapshot(), settings, TriggerMemory{}, Monitoring::Running).fire;
}

class TriggerTest : public ::testing::Test {
protected:
    // A row with a count starts out Missed, and one without starts out NotProbed. The id is read
    // back through rowId, and the optional is dereferenced, which expects the append to have
    // produced a row.
    RowId addHost(const std::string& name, int failures, const std::string& address = "127.0.0.1") {
        HostRow row;
        row.name = name;
        row.address = address;
        row.failureCount = failures;
        row.state = failures > 0 ? RowState::Missed : RowState::NotProbed;
        return *table.rowId(table.appendRow(row));
    }
    // Only the count changes; the row's state stays as addHost set it.
    void setFailures(RowId id, int failures) {
        table.updateRow(id, [&](HostRow& row) { row.failureCount = failures; });
    }
    std::optional<FireReport> check(RowId row, const Settings& settings) { return fireOnMiss(table, row, settings); }

    HostTable table;
};

// The rule and the limit are kept as raw text, so malformed values reach parseSettings unchanged.
struct RuleCase {
    const char* rule;
    const char* limit;
    int firstFiringCount;  // 0: never fires
};

// Each case raises one host's count from 1 to 3 and records the first count that fires. For
// example, with "any" and "2", count 1 does not fire and count 2 does, so firedAt is 2. A limit of
// "0" or "abc" behaves like a limit of 1 here. An upper-case rule, an empty rule or a rule with a
// trailing space never fires.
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
        // Three counts are the ceiling, so a case that would fire only later reads as 0.
        for (int failures = 1; failures <= 3 && firedAt == 0; ++failures) {
            setFailures(host, failures);
            if (check(host, settings)) firedAt = failures;
        }
        EXPECT_EQ(firedAt, rule.firstFiringCount);
    }
}

// The limit is fixed at 3 for every case, so only the rule, the mode and the outcomes vary.
struct CountingCase {
    const char* rule;
    const char* mode;      // "countMode" as written; nullptr: no such key
    const char* outcomes;  // one host's outcomes in order: '-' a miss, '+' an answer
    int firesAt;           // 1-based outcome the trigger fires on; 0: never
};

// Outcomes go into the row as a round records them, and the trigger is
// asked after each miss, with limit 3.
TEST_F(TriggerTest, CountModeDecidesWhetherAnAnswerBreaksTheRun) {
    // Trace of {"any", "consecutive", "--+---", 6}: the misses at outcomes 1 and 2 reach 2, and
    // the answer at outcome 3 breaks the run. The misses at 4, 5 and 6 then reach 3 at outcome 6.
    // In cumulative mode, "--+--" keeps the 2 through the answer and reaches 3 at outcome 4. An
    // absent key and "Consecutive" in capitals both fire at 4 as well.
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
            // applyOutcome changes the row under the parsed count mode, the same way a round
            // records an outcome.
            table.updateRow(host, [&](HostRow& row) { applyOutcome(row, response, CountRules{settings.countMode}); });
            // The trigger is asked only after a miss, since an answer never fires.
            if (missed && check(host, settings)) firedAt = static_cast<int>(index) + 1;
        }
        EXPECT_EQ(firedAt, counting.firesAt);
    }
}

// The counts are 2, 0 and 9, but the 9 belongs to the address "127.0.0.", so it plays no part in
// the progress. Under "any" the progress is the highest remaining count, 2; under "all" it is the
// lowest, 0. The rule "ANY" reports that it cannot fire.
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
    // With no rows at all, nothing can fire.
    table.clear();
    EXPECT_FALSE(triggerProgress(table.snapshot(), configured("any", "3")).canFire);
}

// Default Settings mean the AnyHost rule with a limit of 1. A first fire opens outage number 1.
TEST_F(TriggerTest, WithoutSettingsTheFirstMissFiresAndSaysWhy) {
    const RowId host = addHost("web", 1);
    const std::optional<FireReport> report = check(host, Settings{});
    ASSERT_TRUE(report);
    EXPECT_EQ(report->hostName, "web");
    EXPECT_EQ(report->address, "127.0.0.1");
    EXPECT_EQ(report->failureCount, 1);
    EXPECT_EQ(report->rule, TriggerRule::AnyHost);
    EXPECT_EQ(report->limit, 1);
    EXPECT_EQ(report->outage, 1u);
}

// The second host's count stays 0, so "all" with a limit of 2 is never met, whatever the first
// host's count reaches.
TEST_F(TriggerTest, AllHostsNeverFiresWhileOneHostKeepsAnswering) {
    const RowId missing = addHost("down", 0);
    addHost("up", 0);
    for (int failures = 1; failures <= 10; ++failures) {
        setFailures(missing, failures);
        EXPECT_FALSE(check(missing, configured("all", "2")));
    }
}

// A host that now answers is still judged on its count of 2. Once the failing host also reaches 2,
// "all" is met.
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

// One burst's decision: the rows (ids 1, 2, ... in order) as the snapshot
// holds them, the outcomes of the burst, and what was fired before.
struct Host {
    // `count` becomes the row's failureCount. The state defaults to Missed unless a case names
    // another.
    const char* name;
    const char* address;
    int count;
    RowState state = RowState::Missed;
};

// With the defaults, {1} means a miss of row 1 in round 1.
struct Outcome {
    std::uint64_t row;  // a row's id; one that is not among the rows was deleted meanwhile
    std::uint64_t round = 1;
    ProbeResponse::Kind kind = ProbeResponse::Kind::Missed;
};

// This id is above every row id the cases build (at most 3), so it stands for a row that is no
// longer in the snapshot.
constexpr std::uint64_t kDeletedRow = 99;
constexpr auto kAnswered = ProbeResponse::Kind::Answered;

// `alsoMet` counts the other missed hosts in the burst that met the rule alongside the fire.
// `after` is the memory the decision must return.
struct DecisionCase {
    const char* what;
    const char* rule;
    int limit;
    std::vector<Host> hosts = {};
    std::vector<Outcome> burst = {};
    TriggerMemory before = {};
    // What it leads to.
    const char* fires = nullptr;  // the host named in the fire; nullptr: no fire
    int alsoMet = 0;
    bool metAgain = false;
    bool outageOver = false;
    const char* nearHost = nullptr;  // the host named as one miss from firing
    TriggerMemory after = {};
    Monitoring monitoring = Monitoring::Running;
};

// Lets gtest show the case description instead of the raw fields when a parameterized case fails.
void PrintTo(const DecisionCase& decision, std::ostream* out) { *out << decision.what; }

// A sequence running for the fire of round 1, the first outage.
constexpr TriggerMemory kSequenceOfRound1{
    .sequenceRunning = true, .anyFired = true, .lastFiredRound = 1, .outageOpen = true, .outage = 1};
// Round 3 fired, its sequence ended with the machine still up (a failed request).
constexpr TriggerMemory kAfterRound3{.anyFired = true, .lastFiredRound = 3, .outageOpen = true, .outage = 1};

class TriggerDecisionTest : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(TriggerDecisionTest, DecidesTheBurst) {
    const DecisionCase& decision = GetParam();
    std::vector<IdentifiedRow> rows;
    for (const Host& host : decision.hosts) {
        // Ids are assigned 1, 2, ... in the order of `hosts`, matching the row numbers that the
        // `burst` entries refer to.
        IdentifiedRow entry{RowId{rows.size() + 1}, {}};
        entry.row.name = host.name;
        entry.row.address = host.address;
        entry.row.failureCount = host.count;
        entry.row.state = host.state;
        rows.push_back(entry);
    }
    std::vector<RecordedOutcome> burst;
    for (const Outcome& outcome : decision.burst) burst.push_back({RowId{outcome.row}, outcome.round, outcome.kind});
    // The rule and the limit go through the same text parsing as in the other tests.
    const Settings settings = configured(decision.rule, std::to_string(decision.limit));

    const TriggerDecision result = decideTrigger(burst, rows, settings, decision.before, decision.monitoring);

    ASSERT_EQ(result.fire.has_value(), decision.fires != nullptr);
    if (decision.fires) {
        EXPECT_EQ(result.fire->hostName, decision.fires);
        EXPECT_EQ(result.fire->rule, settings.triggerRule);
        EXPECT_EQ(result.fire->limit, decision.limit);
        // A fire names the outage it belongs to, which the cases also give as the outage in the
        // expected memory.
        EXPECT_EQ(result.fire->outage, decision.after.outage);
    }
    EXPECT_EQ(result.alsoMet, decision.alsoMet);
    EXPECT_EQ(result.metAgainDuringSequence, decision.metAgain);
    EXPECT_EQ(result.outageOver, decision.outageOver);
    ASSERT_EQ(result.nearFiring.has_value(), decision.nearHost != nullptr);
    if (decision.nearHost) {
        EXPECT_EQ(result.nearFiring->hostName, decision.nearHost);
        // Near means one miss short of the limit, so `reached` is always limit − 1.
        EXPECT_EQ(result.nearFiring->reached, decision.limit - 1);
        EXPECT_EQ(result.nearFiring->rule, settings.triggerRule);
    }
    EXPECT_EQ(result.memory, decision.after);
}

// First case traced: with "any" and a limit of 2, the burst misses rows 1, 2 and 3 with counts 1,
// 2 and 3. Row b is the first in burst order to meet the limit, so it fires. Row c also meets it,
// giving alsoMet 1, while row a does not. The memory then shows a running sequence fired in round
// 1, with outage 1 open.
const DecisionCase kDecisionCases[] = {
    // any/all
    {.what = "any fires on the first miss that meets the limit and the others also met",
     .rule = "any", .limit = 2,
     .hosts = {{"a", "127.0.0.1", 1}, {"b", "127.0.0.2", 2}, {"c", "127.0.0.3", 3}},
     .burst = {{1}, {2}, {3}},
     .fires = "b", .alsoMet = 1,
     .after = {.sequenceRunning = true, .anyFired = true, .lastFiredRound = 1, .outageOpen = true, .outage = 1}},
    {.what = "all fires on the last miss which completed the rule",
     .rule = "all", .limit = 2,
     .hosts = {{"a", "127.0.0.1", 2}, {"b", "127.0.0.2", 3}},
     .burst = {{1}, {2}},
     .fires = "b", .alsoMet = 1,
     .after = {.sequenceRunning = true, .anyFired = true, .lastFiredRound = 1, .outageOpen = true, .outage = 1}},
    {.what = "all waits for a host that answers",
     .rule = "all", .limit = 2,
     .hosts = {{"a", "127.0.0.1", 5}, {"b", "127.0.0.2", 0, RowState::Answered}},
     .burst = {{1}}},
    {.what = "a miss of a host that has answered since is still decided on its count",
     .rule = "any", .limit = 2,
     .hosts = {{"a", "127.0.0.1", 2, RowState::Answered}},
     .burst = {{1}},
     .fires = "a",
     .after = {.sequenceRunning = true, .anyFired = true, .lastFiredRound = 1, .outageOpen = true, .outage = 1}},
    {.what = "an answer fires nothing whatever the count",
     .rule = "any", .limit = 2,
     .hosts = {{"a", "127.0.0.1", 3, RowState::Answered}},
     .burst = {{1, 1, kAnswered}}},
    {.what = "a host missing twice in a burst counts once",
     .rule = "any", .limit = 1,
     .hosts = {{"a", "127.0.0.1", 2}},
     .burst = {{1, 1}, {1, 2}},
     .fires = "a",
     .after = {.sequenceRunning = true, .anyFired = true, .lastFiredRound = 1, .outageOpen = true, .outage = 1}},
    {.what = "an unknown rule fires nothing",
     .rule = "ANY", .limit = 1,
     .hosts = {{"a", "127.0.0.1", 4}},
     .burst = {{1}}},
    // limits and the trigger's distance
    {.what = "any one miss from the limit is near and named by the highest count",
     .rule = "any", .limit = 3,
     .hosts = {{"a", "127.0.0.1", 1}, {"b", "127.0.0.2", 2}},
     .burst = {{1}},
     .nearHost = "b", .after = {.nearSaid = true}},
    {.what = "all one miss from the limit is near and named by the lowest count",
     .rule = "all", .limit = 3,
     .hosts = {{"a", "127.0.0.1", 5}, {"b", "127.0.0.2", 2}},
     .burst = {{1}},
     .nearHost = "b", .after = {.nearSaid = true}},
    {.what = "near is said once",
     .rule = "any", .limit = 3,
     .hosts = {{"a", "127.0.0.1", 2}},
     .burst = {{1}}, .before = {.nearSaid = true},
     .after = {.nearSaid = true}},
    {.what = "near is forgotten once the trigger is further away",
     .rule = "any", .limit = 3,
     .hosts = {{"a", "127.0.0.1", 1}},
     .burst = {{1}}, .before = {.nearSaid = true}},
    {.what = "a limit of one is not near before any miss is counted",
     .rule = "any", .limit = 1,
     .hosts = {{"a", "127.0.0.1", 0, RowState::Answered}},
     .burst = {{1, 1, kAnswered}}},
    // rows deleted meanwhile, unprobeable addresses
    {.what = "a row deleted meanwhile takes no part",
     .rule = "any", .limit = 1,
     .hosts = {{"a", "127.0.0.1", 3}},
     .burst = {{kDeletedRow}}},
    {.what = "all with every row deleted fires nothing",
     .rule = "all", .limit = 1,
     .burst = {{kDeletedRow}}},
    {.what = "an unprobeable address fires nothing whatever its count",
     .rule = "any", .limit = 1,
     .hosts = {{"cut", "127.0.0.", 5}},
     .burst = {{1}}},
    {.what = "all means all the probed hosts",
     .rule = "all", .limit = 1,
     .hosts = {{"cut", "127.0.0.", 0}, {"good", "127.0.0.1", 1}},
     .burst = {{2}},
     .fires = "good",
     .after = {.sequenceRunning = true, .anyFired = true, .lastFiredRound = 1, .outageOpen = true, .outage = 1}},
    // rounds during and after a sequence
    {.what = "a later round during a sequence is said once and fires nothing",
     .rule = "any", .limit = 2,
     .hosts = {{"a", "127.0.0.1", 3}},
     .burst = {{1, 2}}, .before = kSequenceOfRound1,
     .metAgain = true,
     .after = {.sequenceRunning = true, .anyFired = true, .lastFiredRound = 1, .lastMetAgainRound = 2,
               .outageOpen = true, .outage = 1}},
    {.what = "the same later round during a sequence is not said again",
     .rule = "any", .limit = 2,
     .hosts = {{"a", "127.0.0.1", 3}},
     .burst = {{1, 2}},
     .before = {.sequenceRunning = true, .anyFired = true, .lastFiredRound = 1, .lastMetAgainRound = 2,
                .outageOpen = true, .outage = 1},
     .after = {.sequenceRunning = true, .anyFired = true, .lastFiredRound = 1, .lastMetAgainRound = 2,
               .outageOpen = true, .outage = 1}},
    {.what = "late misses of the round that fired also met it",
     .rule = "any", .limit = 1,
     .hosts = {{"a", "127.0.0.1", 1}, {"b", "127.0.0.2", 1}},
     .burst = {{1, 1}, {2, 1}}, .before = kSequenceOfRound1,
     .alsoMet = 2, .after = kSequenceOfRound1},
    {.what = "the round that fired cannot fire again once its sequence ended",
     .rule = "any", .limit = 1,
     .hosts = {{"a", "127.0.0.1", 4}},
     .burst = {{1, 3}}, .before = kAfterRound3,
     .alsoMet = 1, .after = kAfterRound3},
    {.what = "a later round fires again within the same outage",
     .rule = "any", .limit = 1,
     .hosts = {{"a", "127.0.0.1", 4}},
     .burst = {{1, 4}}, .before = kAfterRound3,
     .fires = "a",
     .after = {.sequenceRunning = true, .anyFired = true, .lastFiredRound = 4, .outageOpen = true, .outage = 1}},
    {.what = "nothing fires while monitoring is stopped",
     .rule = "any", .limit = 2,
     .hosts = {{"a", "127.0.0.1", 2}, {"b", "127.0.0.2", 1}},
     .burst = {{1}, {2}},
     .monitoring = Monitoring::Stopped},
    {.what = "the trigger is not said near while monitoring is stopped",
     .rule = "any", .limit = 2,
     .hosts = {{"a", "127.0.0.1", 1}},
     .burst = {{1}},
     .monitoring = Monitoring::Stopped},
    // an outage ending
    {.what = "an outage ends when every probed host answers",
     .rule = "any", .limit = 1,
     .hosts = {{"a", "127.0.0.1", 4, RowState::Answered}, {"cut", "127.0.0.", 4, RowState::Missed}},
     .burst = {{1, 5, kAnswered}}, .before = kAfterRound3,
     .outageOver = true, .after = {.anyFired = true, .lastFiredRound = 3, .outage = 1}},
    {.what = "an outage goes on while one host is silent",
     .rule = "any", .limit = 9,
     .hosts = {{"a", "127.0.0.1", 0, RowState::Answered}, {"b", "127.0.0.2", 4, RowState::Missed}},
     .burst = {{1, 5, kAnswered}}, .before = kAfterRound3,
     .after = kAfterRound3},
    {.what = "an outage goes on while its sequence runs",
     .rule = "any", .limit = 9,
     .hosts = {{"a", "127.0.0.1", 0, RowState::Answered}},
     .burst = {{1, 2, kAnswered}}, .before = kSequenceOfRound1,
     .after = kSequenceOfRound1},
    {.what = "a fire after an outage ended opens the next one",
     .rule = "any", .limit = 1,
     .hosts = {{"a", "127.0.0.1", 1}},
     .burst = {{1, 7}}, .before = {.anyFired = true, .lastFiredRound = 3, .outage = 1},
     .fires = "a",
     .after = {.sequenceRunning = true, .anyFired = true, .lastFiredRound = 7, .outageOpen = true, .outage = 2}},
};

// Each case is named by testing::caseName, which receives the parameter info for that case.
INSTANTIATE_TEST_SUITE_P(Bursts, TriggerDecisionTest, ::testing::ValuesIn(kDecisionCases),
                         [](const auto& testCase) { return testing::caseName(testCase); });

}  // namespace
}  // namespace quorbel
