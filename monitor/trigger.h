#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostdata/host_table.h"
#include "hostdata/settings.h"
#include "monitor/monitor_events.h"
#include "monitor/probe_round.h"

namespace quorbel {

// "any" or "all", as the settings name the rule.
std::string ruleText(TriggerRule rule);

// How far the trigger is from firing, for the tray's tooltip and the service's status.
struct TriggerProgress {
    TriggerRule rule = TriggerRule::AnyHost;
    int reached = 0;  // any: the highest count among probed rows; all: the lowest
    int limit = 0;
    bool canFire = false;  // false: no probed row, or rule None
};
TriggerProgress triggerProgress(const std::vector<IdentifiedRow>& rows, const Settings& settings);

// What the trigger keeps from one decision to the next.
struct TriggerMemory {
    // One shutdown sequence at a time; misses of the round that fired (or
    // of an earlier one) cannot fire again once it ended, a later round may.
    bool sequenceRunning = false;
    bool anyFired = false;
    std::uint64_t lastFiredRound = 0;
    // The last round said to meet the rule again while a sequence runs.
    std::uint64_t lastMetAgainRound = 0;
    // From a fire until a cancel or until every counted host answers again.
    bool outageOpen = false;
    std::uint64_t outage = 0;
    // The trigger has been said to be one miss from firing, and has not
    // been further away since. (No member here is called "near": the
    // Windows headers define that word away.)
    bool nearSaid = false;

    friend bool operator==(const TriggerMemory&, const TriggerMemory&) = default;
};

enum class Monitoring { Running, Stopped };

// The trigger one miss from firing, and the host whose count sets the
// distance: the highest under "any", the lowest under "all".
struct TriggerNear {
    std::string hostName;
    std::string address;
    int reached = 0;
    int limit = 0;
    TriggerRule rule = TriggerRule::AnyHost;
};

// What a burst of outcomes leads to, in the order it is to be said.
struct TriggerDecision {
    TriggerMemory memory;  // after this burst
    // Every probed host answers again after a fire, and no sequence runs.
    bool outageOver = false;
    std::optional<TriggerNear> nearFiring;
    // The rule is met by a round that may fire: timed rounds stop, the shutdown follows.
    std::optional<FireReport> fire;
    // Hosts of the round that fired, other than the one that fired it, that met the rule.
    int alsoMet = 0;
    // A later round met the rule while a shutdown sequence runs: said once a round.
    bool metAgainDuringSequence = false;
};

// The trigger's rule, decided for one burst of recorded outcomes on one
// snapshot of the rows and of the settings. Only rows the program probes
// take part: "all" means all of those, and with none of them nothing fires;
// a row deleted since its outcome was recorded takes no part either. Under
// "any" the first miss of the burst that meets the rule fires, under "all"
// the last, which completed it. While monitoring is stopped nothing fires,
// and the trigger is not said to be near.
TriggerDecision decideTrigger(const std::vector<RecordedOutcome>& burst, const std::vector<IdentifiedRow>& rows,
                              const Settings& settings, const TriggerMemory& before, Monitoring monitoring);

}  // namespace quorbel
