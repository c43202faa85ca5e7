#pragma once

#include <memory>
#include <string>

#include "coordinator/event_command.h"
#include "coordinator/shutdown_coordinator.h"
#include "monitor/monitor.h"
#include "monitor/monitor_events.h"

namespace quorbel {

class ShutdownSequence;

// Everything one face of the program (the desktop window, the service)
// hears: the monitor's news and the end of a shutdown sequence.
class ProtectionEvents : public MonitorEvents, public ShutdownEvents {};

// The whole job, built in one place: the monitor, and the coordinator that
// runs the shutdown sequence when the monitor fires. No user interface.
class Protection {
public:
    // `eventCommand`, if any, runs the operator's notify command for the
    // events of the log in `monitorParts`; it is stopped with this job.
    Protection(MonitorParts monitorParts, std::shared_ptr<ShutdownSequence> sequence,
               std::shared_ptr<EventCommand> eventCommand = nullptr);
    ~Protection();
    Protection(const Protection&) = delete;
    Protection& operator=(const Protection&) = delete;

    Monitor& monitor() { return *monitor_; }
    const Monitor& monitor() const { return *monitor_; }
    // Where the news goes; an empty pointer detaches.
    void setEvents(const std::shared_ptr<ProtectionEvents>& events);
    // The program stops protecting the machine: no more rounds (the log says
    // why), and the watch over an accepted shutdown, if any, ends at once.
    // Destruction ends the watch too, and gives the notify command a short
    // while for the events still queued.
    void stop(const std::string& reason);
    // At the start, before the monitor starts: a power-off this program's
    // method 1 scheduled before a restart, still held by the system, is the
    // shutdown under way (logged, watched, no fire meanwhile).
    void takeOverScheduledPowerOff();
    // After stop(): waits up to `limit` for a shutdown request under way to
    // be answered and logged; false when it still is not.
    bool waitForShutdownRequest(std::chrono::milliseconds limit);

private:
    std::shared_ptr<Monitor> monitor_;
    std::shared_ptr<ShutdownCoordinator> coordinator_;
    std::shared_ptr<EventCommand> eventCommand_;
};

}  // namespace quorbel
