#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/event_log.h"
#include "hostdata/host_table.h"
#include "hostdata/settings.h"
#include "monitor/response_history.h"
#include "service_state/service_state.h"

namespace quorbel {

// A row's answered shares and its last kRecentOutcomes outcomes
// (Monitor::historySummary).
using HistoryOf = std::function<HistorySummary(RowId row)>;

// The hosts and the trigger as quorbelctl shows them.
std::vector<PublishedHost> publishedHosts(const std::vector<IdentifiedRow>& rows, const HistoryOf& historyOf);
PublishedTrigger publishedTrigger(const std::vector<IdentifiedRow>& rows, const Settings& settings);

// Keeps "state.json" in the run directory up to date: each publish replaces
// it whole, so a reader sees the old state or the new one, never half.
class StatePublisher {
public:
    StatePublisher(std::filesystem::path directory, EventLog& log);

    void publish(const PublishedState& state);
    // On a clean stop: no service, no state.
    void withdraw();

    std::filesystem::path path() const { return directory_ / kStateFileName; }

private:
    std::filesystem::path directory_;
    EventLog& log_;
    std::mutex mutex_;
    bool failing_ = false;  // a failure is logged once, not every round
};

}  // namespace quorbel
