/*
 * Builds the fixed English texts of the monitor's log lines from the reports and counts the
 * monitor hands in. Every function only formats its arguments and keeps no state. The pieces nest:
 * describeHost names a host wherever a line names one, and describeFire supplies the detail that
 * triggerFiredText wraps.
 */
#include "monitor/monitor_log_texts.h"

#include "common/local_time.h"

namespace quorbel {
namespace {

// For a report with failureCount 3 and limit 3 this reads: host "name" (address) missed 3 time(s);
// rule "<ruleText of the rule>", limit 3.
std::string describeFire(const FireReport& report) {
    return "host " + describeHost(report.hostName, report.address) + " missed " + std::to_string(report.failureCount) +
           " time(s); rule \"" + ruleText(report.rule) + "\", limit " + std::to_string(report.limit);
}

}  // namespace

std::string describeHost(const std::string& name, const std::string& address) {
    return "\"" + name + "\" (" + address + ")";
}

// Each phrase completes hostsText's "N host(s) <what>: ..." line. FirstAnswer breaks out of the
// switch to the final return, so any value the switch does not list gets that text too.
std::string hostsLineWhat(HostsLine line) {
    switch (line) {
        case HostsLine::StoppedAnswering: return "stopped answering";
        case HostsLine::AnsweringAgain: return "answer again";
        case HostsLine::FirstAnswer: break;
    }
    return "answer for the first time since the start";
}

// With a hold, the end is shown as clock time and remaining seconds, e.g. a remaining of 90 s
// gives "until <clockText of endsAt> (90 s)". Without one, the text reads "until now".
std::string graceHoldWhat(const std::optional<StartGraceHold>& hold) {
    const std::string until =
        hold ? "until " + clockText(hold->endsAt) + " (" + std::to_string(hold->remaining.count()) + " s)"
             : "until now";
    return "silent since the start, not counted: the start grace holds them " + until +
           "; their misses count from then unless they answer first";
}

std::string probingImpossibleText(const std::string& why) { return "Probing impossible on this machine: " + why; }

std::string probingRestoredText() { return "Probing works again on this machine"; }

std::string triggerFiredText(const FireReport& report) {
    return "Trigger fired: " + describeFire(report) + "; timed rounds stopped";
}

// Under the all rule, the named host is the one with the fewest misses, since every host has
// reached the count. Any other rule gets the "rule any" wording.
std::string triggerNearText(const TriggerNear& distance) {
    const std::string counts = std::to_string(distance.reached) + " of " + std::to_string(distance.limit);
    const std::string host = describeHost(distance.hostName, distance.address);
    if (distance.rule == TriggerRule::AllHosts)
        return "Trigger one miss from firing: every host has missed " + counts + " or more, " + host +
               " the fewest (rule all)";
    return "Trigger one miss from firing: " + host + " has missed " + counts + " (rule any)";
}

std::string alsoMetText(int count) {
    return std::to_string(count) + " other host(s) also met the rule in the round that fired";
}

std::string metAgainDuringSequenceText() {
    return "Trigger met again in a later round; a shutdown sequence is running";
}

std::string outageOverText() { return "Every host answers again: the outage is over"; }

std::string nothingToShutDownText() { return "Trigger fired, but nothing is set up to shut the machine down"; }

// The period is cut to whole seconds by integer division: 1500 ms prints as 1 s, and anything
// under 1000 ms prints as 0 s.
std::string monitoringStartedText(int hostCount, std::chrono::milliseconds period) {
    return "Monitoring " + std::to_string(hostCount) + " host(s), a round every " +
           std::to_string(period.count() / 1000) + " s";
}

std::string monitoringStoppedText(const std::string& reason) { return "Monitoring stopped: " + reason; }

// ResumeAfterCancel says the counts restart at zero under the start grace, and RetryKeepingCounts
// says the request repeats. Every other value gets only "the counts stand".
std::string monitoringResumedText(const std::string& why, AfterShutdown next) {
    const std::string counts =
        next == AfterShutdown::ResumeAfterCancel ? "; every count starts again at zero, with the start grace"
        : next == AfterShutdown::RetryKeepingCounts
            ? "; the counts stand, and the request is made again at each round that meets the rule"
            : "; the counts stand";
    return "Monitoring resumed: " + why + counts;
}

std::string hostListReloadedText(const HostListMerge& merge) {
    return "Host list reloaded: " + std::to_string(merge.kept) + " host(s) kept, " + std::to_string(merge.added) +
           " added, " + std::to_string(merge.removed) + " removed";
}

// The new-host and gone-host parts appear only when their counts are above zero. A live hold gives
// the grace's end time; without one, graceSet alone says the grace is over, and with neither
// nothing about the grace is added.
std::string takenOverText(const TakeOver& takeOver, const std::optional<StartGraceHold>& hold, bool graceSet) {
    std::string text = "Taken over from the run before: the counts, the armed state and the history of " +
                       std::to_string(takeOver.hostsTaken) + " host(s)";
    if (takeOver.hostsNew > 0)
        text += "; " + std::to_string(takeOver.hostsNew) + " host(s) it did not know start afresh";
    if (takeOver.hostsGone > 0)
        text += "; " + std::to_string(takeOver.hostsGone) + " of its host(s) are no longer listed";
    if (hold)
        text += "; its start grace runs until " + clockText(hold->endsAt);
    else if (graceSet)
        text += "; its start grace is over";
    return text;
}

}  // namespace quorbel
