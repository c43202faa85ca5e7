#include "coordinator/shutdown_coordinator.h"

#include <algorithm>
#include <utility>

#include "common/detached_thread.h"

namespace quorbel {
namespace {

// A power-off seen gone this close to its time may have begun rather than
// been cancelled.
constexpr std::chrono::seconds kDueMargin{1};

Reason stillUpAfterDue() {
    Reason reason = Reason::of(ReasonKind::StillUpAfterDue);
    reason.number = kShutdownNotCarriedOutAfter.count();
    return reason;
}

std::string methodNumber(ShutdownMethod method) { return std::to_string(static_cast<int>(method)); }

// What the monitor does once the sequence ended, and why; none while an
// accepted shutdown is still to be watched.
std::optional<std::pair<AfterShutdown, Reason>> nextStep(const ShutdownReport& report) {
    if (!report.method) return std::pair{AfterShutdown::StayStopped, Reason::of(ReasonKind::NoShutdownMethod)};
    if (!report.status.ok())
        return std::pair{AfterShutdown::ResumeKeepingCounts,
                         Reason::of(ReasonKind::ShutdownRequestFailed).because(report.status.reason())};
    // Nothing was asked of the system, so nothing is left to watch.
    if (report.calls == ShutdownCalls::DryRun)
        return std::pair{AfterShutdown::StayStopped, Reason::of(ReasonKind::DryRunOnlyLogged)};
    return std::nullopt;
}

}  // namespace

ShutdownCoordinator::ShutdownCoordinator(std::shared_ptr<ShutdownSequence> sequence, std::shared_ptr<EventLog> log,
                                         std::shared_ptr<WatchClock> clock)
    : sequence_(std::move(sequence)), log_(std::move(log)), clock_(std::move(clock)) {}

void ShutdownCoordinator::setEvents(std::shared_ptr<ShutdownEvents> events) {
    std::lock_guard lock(mutex_);
    events_ = std::move(events);
}

void ShutdownCoordinator::attach(const std::shared_ptr<Monitor>& monitor) {
    std::weak_ptr<Monitor> weakMonitor = monitor;
    setFinishHandler([weakMonitor](AfterShutdown next, const Reason& reason) {
        if (const auto current = weakMonitor.lock()) current->shutdownFinished(next, reason);
    });
    std::weak_ptr<ShutdownCoordinator> weak = weak_from_this();
    monitor->setFireHandler([weak](const FireReport& report, const Settings& settings) {
        if (const auto coordinator = weak.lock()) coordinator->begin(report, settings);
    });
}

void ShutdownCoordinator::setFinishHandler(FinishHandler handler) {
    std::lock_guard lock(mutex_);
    finished_ = std::move(handler);
}

void ShutdownCoordinator::begin(const FireReport& report, const Settings& settings) {
    // The thread shares ownership: the sequence finishes even if the
    // program's faces are already gone.
    const Status started =
        startDetachedThread([self = shared_from_this(), report, settings] { self->run(report, settings); });
    if (!started) {
        // Without a thread of its own the sequence runs here rather than not at all.
        log_->error("cannot start a thread for the shutdown sequence (" + started.message() +
                    "); running it on the probe thread");
        run(report, settings);
    }
}

void ShutdownCoordinator::stop() {
    stopped_ = true;
    clock_->stop();
}

bool ShutdownCoordinator::waitForShutdownRequest(std::chrono::milliseconds limit) {
    return sequence_->waitForRequestAnswer(limit);
}

void ShutdownCoordinator::run(const FireReport& fire, const Settings& settings) {
    const ShutdownReport report = sequence_->run(settings, chooseTask(fire));
    noteTask(fire, report.task);
    std::shared_ptr<ShutdownEvents> events;
    {
        std::lock_guard lock(mutex_);
        events = events_;
    }
    if (events) events->shutdownFinished(report);
    std::optional<NextStep> next = nextStep(report);
    if (!next) next = watch(report);
    if (!next) return;
    FinishHandler finished;
    {
        std::lock_guard lock(mutex_);
        finished = finished_;
    }
    if (finished) finished(next->first, next->second);
}

// A task that never ends must not pile up a copy a fire, and a retried
// shutdown must not repeat the operator's work: once an outage, and never
// beside a copy still running.
TaskChoice ShutdownCoordinator::chooseTask(const FireReport& fire) {
    if (sequence_->taskLeftRunning())
        return TaskChoice::skip(
            "the copy started for an earlier fire is still running (left running at its time limit)");
    std::lock_guard lock(mutex_);
    if (taskOutage_ && *taskOutage_ == fire.outage)
        return TaskChoice::skip("it ran already for an earlier fire of this outage");
    return TaskChoice::asSettingsSay();
}

// A task that could not be started, or was refused, did not run: the next
// fire of the outage tries again.
void ShutdownCoordinator::noteTask(const FireReport& fire, const TaskOutcome& task) {
    if (task.kind != TaskOutcome::Kind::Ended && task.kind != TaskOutcome::Kind::TimedOut) return;
    std::lock_guard lock(mutex_);
    taskOutage_ = fire.outage;
}

std::optional<ShutdownCoordinator::NextStep> ShutdownCoordinator::watch(const ShutdownReport& report) {
    if (stopped_) return std::nullopt;
    const ShutdownMethod method = *report.method;
    const auto due = clock_->now() + report.dueIn;
    if (method == ShutdownMethod::DelayedPowerOff) {
        const ScheduleEnd end = watchSchedule(due);
        if (end == ScheduleEnd::Stopped) return std::nullopt;
        if (end == ScheduleEnd::Cancelled)
            return notDone({ShutdownNotDone::Why::Cancelled, method,
                            "shutdown cancelled: the power-off scheduled by " + std::string(describeMethod(method)) +
                                " is no longer pending; monitoring resumes with the counts at zero"},
                           LogPriority::Warning, "shutdown-cancelled",
                           {AfterShutdown::ResumeAfterCancel, Reason::of(ReasonKind::ShutdownCancelled)});
    }
    const auto giveUp = due + kShutdownNotCarriedOutAfter;
    for (auto now = clock_->now(); now < giveUp; now = clock_->now())
        if (!clock_->pause(giveUp - now)) return std::nullopt;
    const std::string after = std::to_string(kShutdownNotCarriedOutAfter.count()) + " s";
    return notDone({ShutdownNotDone::Why::NotCarriedOut, method,
                    "shutdown not carried out: the machine is still up " + after + " after the shutdown by " +
                        std::string(describeMethod(method)) + " was due"},
                   LogPriority::Error, "shutdown-not-carried-out",
                   {AfterShutdown::ResumeKeepingCounts, stillUpAfterDue()});
}

ShutdownCoordinator::ScheduleEnd ShutdownCoordinator::watchSchedule(std::chrono::steady_clock::time_point due) {
    bool failureLogged = false;
    for (;;) {
        PowerOffSchedule schedule = PowerOffSchedule::Pending;
        const Status asked = sequence_->scheduledPowerOff(schedule);
        // Read after the answer: a power-off gone before its time was cancelled.
        const auto now = clock_->now();
        if (now >= due - kDueMargin) return ScheduleEnd::Due;
        if (asked && schedule == PowerOffSchedule::None) return ScheduleEnd::Cancelled;
        if (!asked && !failureLogged) {
            failureLogged = true;
            log_->info("cannot tell whether the scheduled power-off is still pending (" + asked.message() +
                       "); a cancel shows only as a shutdown not carried out");
        }
        const auto untilDue = due - kDueMargin - now;
        if (!clock_->pause(std::min<std::chrono::steady_clock::duration>(kScheduleCheckPeriod, untilDue)))
            return ScheduleEnd::Stopped;
    }
}

ShutdownCoordinator::NextStep ShutdownCoordinator::notDone(const ShutdownNotDone& notDone, LogPriority priority,
                                                           const char* event, NextStep next) {
    log_->record({priority, notDone.message, event, "", "", methodNumber(notDone.method)});
    std::shared_ptr<ShutdownEvents> events;
    {
        std::lock_guard lock(mutex_);
        events = events_;
    }
    if (events) events->shutdownNotDone(notDone);
    return next;
}

}  // namespace quorbel
