/*
 * Builds the monitor and a shutdown coordinator from the same parts, and wires the monitor's fires
 * to the coordinator and each sequence's end back to the monitor. Stop, the start-time takeover
 * and the event targets are passed on to both halves. Destruction ends the coordinator's watch,
 * detaches the events, then stops the notify command.
 */
#include "coordinator/protection.h"

#include <utility>

namespace quorbel {

Protection::Protection(MonitorParts monitorParts, std::shared_ptr<ShutdownSequence> sequence,
                       std::shared_ptr<EventCommand> eventCommand)
    : monitor_(std::make_shared<Monitor>(monitorParts)),
      coordinator_(std::make_shared<ShutdownCoordinator>(std::move(sequence), monitorParts.log)),
      eventCommand_(std::move(eventCommand)) {
    // attach() takes weak_from_this(), which is only filled because the coordinator is already
    // owned by make_shared above.
    coordinator_->attach(monitor_);
}

Protection::~Protection() {
    // The watch thread shares the coordinator and would outlive this job.
    coordinator_->stop();
    setEvents(nullptr);
    if (eventCommand_) eventCommand_->stop();
}

void Protection::stop(const std::string& reason) {
    monitor_->stop(reason);
    coordinator_->stop();
}

void Protection::takeOverScheduledPowerOff() {
    const std::optional<ScheduledShutdown> found = coordinator_->scheduledPowerOffFromBefore();
    if (!found) return;
    // The monitor is told first, so no round fires while the pending power-off is watched.
    monitor_->shutdownFoundUnderway();
    coordinator_->watchFromBefore(*found);
}

bool Protection::waitForShutdownRequest(std::chrono::milliseconds limit) {
    return coordinator_->waitForShutdownRequest(limit);
}

void Protection::setEvents(const std::shared_ptr<ProtectionEvents>& events) {
    monitor_->setEvents(events);
    coordinator_->setEvents(events);
}

}  // namespace quorbel
