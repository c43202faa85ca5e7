/*
 * Builds the status line shown while monitoring: it counts the rows with a probeable address and
 * those that answered, adds the rule and limit, and, when a host can be probed and the trigger can
 * fire, adds how close the rows' miss counts are to the limit, as triggerProgress reports it.
 */
#include "daemon/service_status.h"

#include <algorithm>

#include "hostdata/host_address.h"
#include "monitor/trigger.h"

namespace quorbel {
namespace {

// One gets the singular; every other count, zero included, gets the plural: "0 misses", "1 miss",
// "2 misses".
std::string misses(int count) { return std::to_string(count) + (count == 1 ? " miss" : " misses"); }

}  // namespace

std::string describeMonitoring(const std::vector<IdentifiedRow>& rows, const Settings& settings) {
    int probed = 0;
    int answering = 0;
    for (const IdentifiedRow& entry : rows) {
        // A row without a probeable address counts in neither total.
        if (!isProbeableAddress(entry.row.address)) continue;
        ++probed;
        if (entry.row.state == RowState::Answered) ++answering;
    }
    std::string text = std::to_string(answering) + "/" + std::to_string(probed) + " hosts answering; rule " +
                       ruleText(settings.triggerRule) + ", limit " + std::to_string(settings.failureLimit);
    if (probed == 0) return text + "; no host to probe, the trigger cannot fire";
    const TriggerProgress progress = triggerProgress(rows, settings);
    if (!progress.canFire) return text + "; the rule is not one the trigger knows, it cannot fire";
    // Only the label depends on the rule: AllHosts reports the lowest count, any other rule the
    // highest.
    const std::string reached = progress.rule == TriggerRule::AllHosts ? "lowest count " : "highest count ";
    // Clamped at zero, so a count past the limit reads "0 misses"; limit 2 with a count of 1 gives
    // "1 miss from firing".
    return text + "; " + reached + std::to_string(progress.reached) + ", " +
           misses(std::max(progress.limit - progress.reached, 0)) + " from firing";
}

}  // namespace quorbel
