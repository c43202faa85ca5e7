/*
 * Turns the host table's rows and the settings into what is published for quorbelctl. Each row
 * gives its name, address, response text, failure count and state word, plus the answered shares
 * and recent outcomes that the caller's historyOf returns for its id. The trigger gives its rule
 * text, its limit, the status line and the misses left before firing.
 */
#include "daemon/state_publisher.h"

#include <algorithm>

#include "daemon/service_status.h"
#include "monitor/trigger.h"

namespace quorbel {
namespace {

std::string stateText(const HostRow& row) {
    // Missed, but not counted: silent since the start, within the grace.
    if (row.waiting) return "waiting";
    switch (row.state) {
        case RowState::Answered: return "answered";
        case RowState::Missed: return "missed";
        case RowState::NotProbed: return "not probed";
        case RowState::None: break;
    }
    // RowState::None gives an empty state word.
    return "";
}

// The outcomes as short as the state file can carry them.
std::vector<int> recentOutcomes(const std::vector<RoundOutcome>& outcomes) {
    std::vector<int> recent;
    for (const RoundOutcome& outcome : outcomes)
        recent.push_back(outcome.response.kind == ProbeResponse::Kind::Answered ? outcome.response.elapsedMs : -1);
    return recent;
}

}  // namespace

std::vector<PublishedHost> publishedHosts(const std::vector<IdentifiedRow>& rows, const HistoryOf& historyOf) {
    std::vector<PublishedHost> hosts;
    for (const IdentifiedRow& entry : rows) {
        PublishedHost host{entry.row.name, entry.row.address, responseText(entry.row.response), entry.row.failureCount,
                           stateText(entry.row)};
        // historyOf is called once for each row, in row order.
        const HistorySummary summary = historyOf(entry.id);
        host.answeredLastHour = summary.answeredLastHour;
        host.answeredLastDay = summary.answeredLastDay;
        host.recent = recentOutcomes(summary.recent);
        hosts.push_back(std::move(host));
    }
    return hosts;
}

PublishedTrigger publishedTrigger(const std::vector<IdentifiedRow>& rows, const Settings& settings) {
    PublishedTrigger trigger;
    trigger.rule = settings.texts.shutdownBy;
    trigger.limit = settings.failureLimit;
    trigger.summary = describeMonitoring(rows, settings);
    const TriggerProgress progress = triggerProgress(rows, settings);
    // When the trigger cannot fire, missesFromFiring keeps its default; otherwise the count is
    // clamped at zero, as on the status line.
    if (progress.canFire) trigger.missesFromFiring = std::max(progress.limit - progress.reached, 0);
    return trigger;
}

StatePublisher::StatePublisher(std::filesystem::path directory, EventLog& log)
    : directory_(std::move(directory)), log_(log) {}

}  // namespace quorbel
