#include "daemon/service_status.h"

#include <algorithm>

#include "hostdata/host_address.h"
#include "monitor/trigger.h"

namespace quorbel {
namespace {

std::string misses(int count) { return std::to_string(count) + (count == 1 ? " miss" : " misses"); }

}  // namespace

std::string describeMonitoring(const std::vector<IdentifiedRow>& rows, const Settings& settings) {
    int probed = 0;
    int answering = 0;
    int highest = 0;
    int lowest = 0;
    for (const IdentifiedRow& entry : rows) {
        if (!isProbeableAddress(entry.row.address)) continue;
        highest = probed == 0 ? entry.row.failureCount : std::max(highest, entry.row.failureCount);
        lowest = probed == 0 ? entry.row.failureCount : std::min(lowest, entry.row.failureCount);
        ++probed;
        if (entry.row.state == RowState::Answered) ++answering;
    }
    std::string text = std::to_string(answering) + "/" + std::to_string(probed) + " hosts answering; rule " +
                       ruleText(settings.triggerRule) + ", limit " + std::to_string(settings.failureLimit);
    if (probed == 0) return text + "; no host to probe, the trigger cannot fire";
    switch (settings.triggerRule) {
        case TriggerRule::AnyHost:
            return text + "; highest count " + std::to_string(highest) + ", " +
                   misses(std::max(settings.failureLimit - highest, 0)) + " from firing";
        case TriggerRule::AllHosts:
            return text + "; lowest count " + std::to_string(lowest) + ", " +
                   misses(std::max(settings.failureLimit - lowest, 0)) + " from firing";
        case TriggerRule::None: break;
    }
    return text + "; the rule is not one the trigger knows, it cannot fire";
}

}  // namespace quorbel
