/*
 * Chooses how the program starts. A running service always wins and makes this program a view,
 * without any claim on the data directory. Otherwise the claim's outcome decides: monitor with the
 * lock, show the service that holds it, refuse because another monitor holds it, or monitor
 * without the lock when the claim failed. Each outcome carries a line for the log.
 */
#include "app/start_decision.h"

namespace quorbel {
namespace {

std::string showing(long pid) { return "Showing the state of quorbeld (pid " + std::to_string(pid) + ")"; }

}  // namespace

StartDecision decideStart(const ServiceStateRead& service,
                          const std::function<DataDirectoryClaim()>& claimDataDirectory) {
    if (service.kind == ServiceStateRead::Kind::Running)
        return {StartMode::ServiceView, service.state.pid, showing(service.state.pid) + "; not monitoring here"};
    // Reached only when no service is running, so the claim is never taken beside one.
    const DataDirectoryClaim claim = claimDataDirectory();
    switch (claim.kind) {
        case DataDirectoryClaim::Kind::Taken:
            return {StartMode::OwnMonitor, 0,
                    "Monitoring here: " + service.message + (claim.message.empty() ? "" : "; " + claim.message)};
        case DataDirectoryClaim::Kind::HeldByService:
            return {StartMode::ServiceView, claim.servicePid,
                    showing(claim.servicePid) + ", which monitors these files; not monitoring here; " +
                        service.message};
        case DataDirectoryClaim::Kind::HeldByAnother:
            return {StartMode::AnotherMonitorRuns, 0, claim.message, claim.reason};
        case DataDirectoryClaim::Kind::Failed: break;
    }
    return {StartMode::OwnMonitorUnlocked, 0,
            "Monitoring here without the lock of these files, so another program may monitor them too: " +
                claim.message,
            claim.reason};
}

}  // namespace quorbel
