#pragma once

#include <cstdint>
#include <string>

#include "common/reason.h"
#include "hostdata/settings.h"

namespace quorbel {

// Why the trigger fired: the host whose miss met the rule, and the rule.
struct FireReport {
    std::string hostName;
    std::string address;
    int failureCount = 0;
    TriggerRule rule = TriggerRule::AnyHost;
    int limit = 0;
    // The outage the fire belongs to: every fire from the first one until an
    // administrator cancels the shutdown, or every counted host answers
    // again, shares this number, so the operator's task runs once an outage.
    std::uint64_t outage = 0;
};

// What the monitor tells whoever shows its state. Called on the monitor's
// own threads; an implementation hands the news over to its own thread.
class MonitorEvents {
public:
    virtual ~MonitorEvents() = default;
    // This machine cannot send probes at all (no ICMP socket, no thread):
    // no host's count changes until that is mended.
    virtual void probingImpossible(const Reason& reason) = 0;
    // A probe could be sent again after probing was impossible.
    virtual void probingRestored() = 0;
    // Timed rounds have stopped; the shutdown follows.
    virtual void triggerFired(const FireReport& report) = 0;
    // Timed rounds run again, because the machine was not shut down.
    virtual void monitoringResumed(const Reason& reason) = 0;
    // "config.ini" cannot be obeyed (the reason), or is obeyed again (a
    // reason with no English text); meanwhile the settings read before stay in force.
    virtual void settingsProblem(const Reason& reason) { (void)reason; }
    // A tick of the schedule, told by the thread that decides once it has
    // started the tick's round; told too while the trigger has fired and
    // no round starts, since the loop still runs: a hung decision stops
    // these, which is what a watchdog fed from them proves.
    virtual void tick() {}
    // Every echo sent has come back and every outcome of them has been
    // decided on: what a burst changed can be shown, in one piece.
    virtual void burstEnded() {}
};

}  // namespace quorbel
