#include "presenter/status_messages.h"

#include "presenter/texts.h"
#include "presenter/tray_status.h"

namespace quorbel::presenter {
namespace {

// The shutdown's own part of the status.
ShutdownShown shutdownPart(const ShutdownReport& report, ShutdownCalls calls) {
    if (!report.method) return {std::string(texts::shutdownMethodNotSet()), MonitorPhase::Stopped, false};
    const int method = static_cast<int>(*report.method);
    // A dry run's machine stays up: the close question still guards the monitor.
    if (report.status.ok() && calls == ShutdownCalls::DryRun)
        return {texts::dryRunShutdownAccepted(method), MonitorPhase::Stopped, false};
    if (report.status.ok()) return {texts::shutdownRequested(method), std::nullopt, true};
    return {texts::shutdownFailed(method, texts::reasonText(report.status.reason())), std::nullopt, false};
}

}  // namespace

std::string triggerFiredStatus(const FireReport& report) {
    return texts::triggerFired(report.hostName, report.address, report.failureCount, ruleName(report.rule),
                               report.limit);
}

ShutdownShown shutdownShown(const ShutdownReport& report, ShutdownCalls calls) {
    ShutdownShown shown = shutdownPart(report, calls);
    // A task that did not run is news the operator must see, even as the machine goes down.
    const std::string detail = texts::reasonText(report.task.reason);
    switch (report.task.kind) {
        case TaskOutcome::Kind::NotStarted: shown.status = texts::taskNotStarted(detail, shown.status); break;
        case TaskOutcome::Kind::Refused: shown.status = texts::taskRefused(detail, shown.status); break;
        case TaskOutcome::Kind::TimedOut:
            shown.status = texts::taskTimedOut(report.task.timeLimit.count(), shown.status);
            break;
        case TaskOutcome::Kind::NotRun:
        case TaskOutcome::Kind::Ended: break;
    }
    return shown;
}

}  // namespace quorbel::presenter
