#include "app/start_decision.h"

namespace quorbel {
namespace {

std::string showing(long pid) { return "Showing the state of quorbeld (pid " + std::to_string(pid) + ")"; }

}  // namespace

StartDecision decideStart(const ServiceStateRead& service,
                          const std::function<DataDirectoryClaim()>& claimDataDirectory) {
    if (service.kind == ServiceStateRead::Kind::Running)
        return {StartMode::ServiceView, service.state.pid, showing(service.state.pid) + "; not monitoring here"};
    const DataDirectoryClaim claim = claimDataDirectory();
    switch (claim.kind) {
        case DataDirectoryClaim::Kind::Taken: return {StartMode::OwnMonitor, 0, "Monitoring here: " + service.message};
        case DataDirectoryClaim::Kind::HeldByService:
            return {StartMode::ServiceView, claim.servicePid,
                    showing(claim.servicePid) + ", which monitors these files; not monitoring here; " +
                        service.message};
        case DataDirectoryClaim::Kind::HeldByAnother: return {StartMode::AnotherMonitorRuns, 0, claim.message};
        case DataDirectoryClaim::Kind::Failed: break;
    }
    return {StartMode::CannotLock, 0, claim.message};
}

}  // namespace quorbel
