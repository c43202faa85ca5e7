/*
 * Pins the exact wording of the monitor's log lines by comparing each text builder's output with a
 * literal string. The hosts line is checked for naming ten hosts and counting the rest, and the
 * start-grace line both with a hold and without one.
 */
#include "monitor/monitor_log_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/local_time.h"

namespace quorbel {
namespace {

// The log lines no other test reads whole; operators' scripts match them, so
// their words are pinned here as the log has always written them.
TEST(MonitorLogTextsTest, LinesKeepTheirWords) {
    // The host, address, count, rule and limit given here all reappear in the expected line: 3
    // misses, rule "all", limit 3.
    const FireReport fire{"web", "127.0.0.1", 3, TriggerRule::AllHosts, 3, 1};
    const TriggerNear nearAny{"web", "127.0.0.1", 2, 3, TriggerRule::AnyHost};
    const TriggerNear nearAll{"db", "::1", 1, 2, TriggerRule::AllHosts};
    // Each text is built when the array is built, so every builder runs before any comparison.
    const struct {
        std::string made;
        const char* expected;
    } cases[] = {
        {triggerFiredText(fire),
         "Trigger fired: host \"web\" (127.0.0.1) missed 3 time(s); rule \"all\", limit 3; timed rounds stopped"},
        {triggerNearText(nearAny), "Trigger one miss from firing: \"web\" (127.0.0.1) has missed 2 of 3 (rule any)"},
        {triggerNearText(nearAll),
         "Trigger one miss from firing: every host has missed 1 of 2 or more, \"db\" (::1) the fewest (rule all)"},
        {alsoMetText(4), "4 other host(s) also met the rule in the round that fired"},
        {metAgainDuringSequenceText(), "Trigger met again in a later round; a shutdown sequence is running"},
        {nothingToShutDownText(), "Trigger fired, but nothing is set up to shut the machine down"},
        {probingImpossibleText("no socket"), "Probing impossible on this machine: no socket"},
        {probingRestoredText(), "Probing works again on this machine"},
        {hostListReloadedText({2, 1, 3}), "Host list reloaded: 2 host(s) kept, 1 added, 3 removed"},
        {monitoringStartedText(5, std::chrono::milliseconds(15000)), "Monitoring 5 host(s), a round every 15 s"},
        {monitoringResumedText("cancelled", AfterShutdown::ResumeAfterCancel),
         "Monitoring resumed: cancelled; every count starts again at zero, with the start grace"},
        {monitoringResumedText("failed", AfterShutdown::RetryKeepingCounts),
         "Monitoring resumed: failed; the counts stand, and the request is made again at each round that meets the "
         "rule"},
        {monitoringResumedText("still up", AfterShutdown::ResumeKeepingCounts),
         "Monitoring resumed: still up; the counts stand"},
        {takenOverText({4, 0, 0}, std::nullopt, false),
         "Taken over from the run before: the counts, the armed state and the history of 4 host(s)"},
        {takenOverText({4, 1, 2}, std::nullopt, true),
         "Taken over from the run before: the counts, the armed state and the history of 4 host(s); 1 host(s) it did "
         "not know start afresh; 2 of its host(s) are no longer listed; its start grace is over"},
    };
    // EXPECT rather than ASSERT, so one wrong line still lets the remaining lines be checked and
    // reported.
    for (const auto& line : cases) EXPECT_EQ(line.made, line.expected);
}

// Holds only the name and address that a hosts line prints.
struct Named {
    std::string name;
    std::string address;
};

TEST(MonitorLogTextsTest, AHostsLineNamesTenAndCountsTheRest) {
    std::vector<Named> hosts;
    // Twelve hosts, two more than the line names.
    for (int index = 1; index <= 12; ++index) hosts.push_back({"h" + std::to_string(index), "127.0.0.1"});
    const std::string line = hostsText(hosts, hostsLineWhat(HostsLine::StoppedAnswering));
    // rfind at position 0 tests for a prefix; the leading count is all 12 hosts, not just the ten
    // named.
    EXPECT_EQ(line.rfind("12 host(s) stopped answering: \"h1\" (127.0.0.1), ", 0), 0u) << line;
    // h10 is the last host named, followed by the remainder, 12 - 10 = 2.
    EXPECT_NE(line.find("\"h10\" (127.0.0.1) and 2 more"), std::string::npos) << line;
    // Hosts past the tenth appear only in the "more" count.
    EXPECT_EQ(line.find("\"h11\""), std::string::npos) << line;

    // With a single host the line has no "and N more" tail.
    const std::vector<Named> one = {{"web", "::1"}};
    EXPECT_EQ(hostsText(one, hostsLineWhat(HostsLine::FirstAnswer)),
              "1 host(s) answer for the first time since the start: \"web\" (::1)");
}

TEST(MonitorLogTextsTest, TheGraceHoldSaysUntilWhen) {
    StartGraceHold hold;
    // The expected text is built with clockText from this same instant, so the test holds whatever
    // the time is and however clockText formats it.
    hold.endsAt = std::chrono::system_clock::now();
    hold.remaining = std::chrono::seconds(42);
    EXPECT_EQ(graceHoldWhat(hold), "silent since the start, not counted: the start grace holds them until " +
                                       clockText(hold.endsAt) +
                                       " (42 s); their misses count from then unless they answer first");
    // Without a hold the line says "until now" and gives no seconds in parentheses.
    EXPECT_EQ(graceHoldWhat(std::nullopt),
              "silent since the start, not counted: the start grace holds them until now; their misses count from "
              "then unless they answer first");
}

}  // namespace
}  // namespace quorbel
