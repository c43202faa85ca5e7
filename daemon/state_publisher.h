#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/event_log.h"
#include "common/file_descriptor.h"
#include "common/status.h"
#include "hostdata/host_table.h"
#include "hostdata/settings.h"
#include "monitor/response_history.h"
#include "service_state/service_state.h"

namespace quorbel {

// Held by the quorbeld that publishes in a state directory.
inline constexpr const char* kStateLockFileName = ".quorbel.state.lock";

// A row's answered shares and its last kRecentOutcomes outcomes
// (Monitor::historySummary).
using HistoryOf = std::function<HistorySummary(RowId row)>;

// The hosts and the trigger as quorbelctl shows them.
std::vector<PublishedHost> publishedHosts(const std::vector<IdentifiedRow>& rows, const HistoryOf& historyOf);
PublishedTrigger publishedTrigger(const std::vector<IdentifiedRow>& rows, const Settings& settings);

// Keeps "state.json" in the run directory up to date: each publish replaces
// it whole, so a reader sees the old state or the new one, never half. The
// directory is this service's alone while it runs (claim), and the file is
// written through the directory claimed: a link planted at the state file or
// at its temporary file is replaced, never followed.
class StatePublisher {
public:
    StatePublisher(std::filesystem::path directory, EventLog& log);

    // Before the first publish: creates the directory (0755) when it is
    // missing and refuses one that others than its owner (this user or root)
    // can write, one another quorbeld publishes in, and one whose state file
    // was written by a quorbeld that still runs (its lock held); a state file
    // left by one that is gone is removed. Holds the directory's state lock
    // ("<directory>/.quorbel.state.lock") from then on.
    Status claim();

    // Nothing is published before a successful claim.
    void publish(const PublishedState& state);
    // On a clean stop: no service, no state.
    void withdraw();

    std::filesystem::path path() const { return directory_ / kStateFileName; }

private:
    // Empty, or why the state could not be written.
    std::string writeState(const std::string& text);

    std::filesystem::path directory_;
    EventLog& log_;
    std::mutex mutex_;
    FileDescriptor directoryHandle_;  // the directory claimed, whatever its name comes to mean
    FileDescriptor lock_;
    bool failing_ = false;  // a failure is logged once, not every round
    unsigned temporaryNumber_ = 0;
};

}  // namespace quorbel
