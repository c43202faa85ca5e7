#include "daemon/state_publisher.h"

#include <algorithm>
#include <system_error>

#include "daemon/service_status.h"
#include "hostdata/atomic_file.h"
#include "hostdata/host_address.h"

namespace quorbel {
namespace {

std::string stateText(RowState state) {
    switch (state) {
        case RowState::Answered: return "answered";
        case RowState::Missed: return "missed";
        case RowState::NotProbed: return "not probed";
        case RowState::None: break;
    }
    return "";
}

}  // namespace

std::vector<PublishedHost> publishedHosts(const std::vector<IdentifiedRow>& rows) {
    std::vector<PublishedHost> hosts;
    for (const IdentifiedRow& entry : rows)
        hosts.push_back({entry.row.name, entry.row.address, responseText(entry.row.response), entry.row.failureCount,
                         stateText(entry.row.state)});
    return hosts;
}

PublishedTrigger publishedTrigger(const std::vector<IdentifiedRow>& rows, const Settings& settings) {
    PublishedTrigger trigger;
    trigger.rule = settings.texts.shutdownBy;
    trigger.limit = settings.failureLimit;
    trigger.summary = describeMonitoring(rows, settings);
    std::vector<int> counts;
    for (const IdentifiedRow& entry : rows)
        if (isProbeableAddress(entry.row.address)) counts.push_back(entry.row.failureCount);
    if (counts.empty()) return trigger;
    // Any host fires on its own; all hosts fire with the last one to reach the limit.
    if (settings.triggerRule == TriggerRule::AnyHost)
        trigger.missesFromFiring = std::max(settings.failureLimit - *std::max_element(counts.begin(), counts.end()), 0);
    else if (settings.triggerRule == TriggerRule::AllHosts)
        trigger.missesFromFiring = std::max(settings.failureLimit - *std::min_element(counts.begin(), counts.end()), 0);
    return trigger;
}

StatePublisher::StatePublisher(std::filesystem::path directory, EventLog& log)
    : directory_(std::move(directory)), log_(log) {}

void StatePublisher::publish(const PublishedState& state) {
    std::lock_guard lock(mutex_);
    const Status written = replaceFileAtomically(path(), encodePublishedState(state));
    if (!written && !failing_) log_.error("cannot publish the state for quorbelctl: " + written.message());
    if (written && failing_) log_.info("the state for quorbelctl is published again in " + path().string());
    failing_ = !written;
}

void StatePublisher::withdraw() {
    std::lock_guard lock(mutex_);
    std::error_code error;
    std::filesystem::remove(path(), error);
}

}  // namespace quorbel
