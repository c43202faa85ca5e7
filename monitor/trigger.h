#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hostdata/host_table.h"
#include "hostdata/settings.h"
#include "monitor/monitor_events.h"

namespace quorbel {

// "any" or "all", as the settings name the rule.
std::string ruleText(TriggerRule rule);

// Whether the miss just recorded for `row` meets the rule of `settings`
// (one snapshot for the whole decision). Only rows the program probes take
// part: "all" means all of those, and with none of them nothing fires.
std::optional<FireReport> checkTrigger(const std::vector<IdentifiedRow>& rows, RowId row, const Settings& settings);

// True when every probed row has reached `limit`, and there is one at least.
bool allHostsReached(const std::vector<IdentifiedRow>& rows, int limit);

// How far the trigger is from firing, for the tray's tooltip and the service's status.
struct TriggerProgress {
    TriggerRule rule = TriggerRule::AnyHost;
    int reached = 0;  // any: the highest count among probed rows; all: the lowest
    int limit = 0;
    bool canFire = false;  // false: no probed row, or rule None
};
TriggerProgress triggerProgress(const std::vector<IdentifiedRow>& rows, const Settings& settings);

}  // namespace quorbel
