#pragma once

#include <memory>
#include <mutex>

#include "common/event_log.h"
#include "hostdata/settings.h"
#include "monitor/monitor.h"
#include "monitor/monitor_events.h"
#include "shutdown/shutdown_report.h"

namespace quorbel {

class ShutdownSequence;

// What the coordinator tells whoever shows the state; called on the
// sequence's own thread.
class ShutdownEvents {
public:
    virtual ~ShutdownEvents() = default;
    virtual void shutdownFinished(const ShutdownReport& report) = 0;
};

// Runs the shutdown sequence for the monitor's fire on a thread of its own,
// never on a probe worker or the thread of a user interface: the operator's
// task may take minutes. When the request failed, the monitor resumes, so
// a passing fault costs one round rather than the machine's protection.
class ShutdownCoordinator : public std::enable_shared_from_this<ShutdownCoordinator> {
public:
    ShutdownCoordinator(std::shared_ptr<ShutdownSequence> sequence, std::shared_ptr<EventLog> log);

    void setEvents(std::shared_ptr<ShutdownEvents> events);
    // Hooks this coordinator to the monitor's fires.
    void attach(const std::shared_ptr<Monitor>& monitor);
    // Starts the sequence for `report`; `settings` is the snapshot the fire
    // was decided on, used throughout the sequence.
    void begin(const FireReport& report, const Settings& settings);

private:
    void run(const Settings& settings);

    std::shared_ptr<ShutdownSequence> sequence_;
    std::shared_ptr<EventLog> log_;
    std::mutex mutex_;
    std::shared_ptr<ShutdownEvents> events_;
    std::weak_ptr<Monitor> monitor_;
};

}  // namespace quorbel
