#pragma once

#include <memory>

#include "common/event_log.h"
#include "shutdown/shutdown_backend.h"

namespace quorbel {

// Stands in for the system's backend when the operator tests the trigger and
// the task: every request is logged as what would have been asked for and
// succeeds, and nothing reaches the system.
class DryRunShutdownBackend : public ShutdownBackend {
public:
    explicit DryRunShutdownBackend(std::shared_ptr<EventLog> log);

    Status schedulePowerOff(const std::string& notice, std::chrono::system_clock::time_point when) override;
    Status powerOff() override;
    Status forcePowerOff() override;
    Status powerOffImmediately() override;
    ShutdownCalls shutdownCalls() const override { return ShutdownCalls::DryRun; }

private:
    Status wouldCall(const std::string& what, int method);

    std::shared_ptr<EventLog> log_;
};

}  // namespace quorbel
