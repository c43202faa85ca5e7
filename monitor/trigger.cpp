#include "monitor/trigger.h"

#include <algorithm>

#include "hostdata/host_address.h"

namespace quorbel {

std::string ruleText(TriggerRule rule) {
    switch (rule) {
        case TriggerRule::AnyHost: return "any";
        case TriggerRule::AllHosts: return "all";
        case TriggerRule::None: break;
    }
    return "none";
}

bool allHostsReached(const std::vector<IdentifiedRow>& rows, int limit) {
    bool anyProbed = false;
    for (const IdentifiedRow& entry : rows) {
        if (!isProbeableAddress(entry.row.address)) continue;
        anyProbed = true;
        if (entry.row.failureCount < limit) return false;
    }
    return anyProbed;
}

TriggerProgress triggerProgress(const std::vector<IdentifiedRow>& rows, const Settings& settings) {
    TriggerProgress progress;
    progress.rule = settings.triggerRule;
    progress.limit = settings.failureLimit;
    if (settings.triggerRule == TriggerRule::None) return progress;
    std::optional<int> reached;
    for (const IdentifiedRow& entry : rows) {
        if (!isProbeableAddress(entry.row.address)) continue;
        const int count = entry.row.failureCount;
        if (!reached)
            reached = count;
        else if (settings.triggerRule == TriggerRule::AllHosts)
            reached = std::min(*reached, count);
        else
            reached = std::max(*reached, count);
    }
    progress.reached = reached.value_or(0);
    progress.canFire = reached.has_value();
    return progress;
}

std::optional<FireReport> checkTrigger(const std::vector<IdentifiedRow>& rows, RowId row, const Settings& settings) {
    const auto missed =
        std::find_if(rows.begin(), rows.end(), [row](const IdentifiedRow& entry) { return entry.id == row; });
    // A row deleted meanwhile takes no part.
    if (missed == rows.end() || !isProbeableAddress(missed->row.address)) return std::nullopt;
    const int limit = settings.failureLimit;
    bool met = false;
    switch (settings.triggerRule) {
        case TriggerRule::AnyHost: met = missed->row.failureCount >= limit; break;
        case TriggerRule::AllHosts: met = allHostsReached(rows, limit); break;
        case TriggerRule::None: break;
    }
    if (!met) return std::nullopt;
    return FireReport{missed->row.name, missed->row.address, missed->row.failureCount, settings.triggerRule, limit};
}

}  // namespace quorbel
