#pragma once

#include <optional>
#include <string>

#include "monitor/monitor_events.h"
#include "presenter/monitor_phase.h"
#include "shutdown/dry_run_shutdown_backend.h"
#include "shutdown/shutdown_report.h"

namespace quorbel::presenter {

// The status bar's line for a fire: the host, its count, the rule (as the
// settings window names it) and the limit.
std::string triggerFiredStatus(const FireReport& report);

// What the main window shows once the shutdown that followed a fire has
// been asked for, or could not be.
struct ShutdownShown {
    std::string status;
    // Stopped when the machine stays up without monitoring; none: unchanged.
    std::optional<MonitorPhase> phase;
    // The request was accepted: the window's close question must not hold it up.
    bool shutdownAccepted = false;
};
ShutdownShown shutdownShown(const ShutdownReport& report, ShutdownCalls calls);

}  // namespace quorbel::presenter
