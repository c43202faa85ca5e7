/*
 * Turns a monitor fire into one run of the shutdown sequence on a detached thread that shares
 * ownership of the coordinator, then picks the monitor's next step from the report: stay stopped,
 * retry keeping counts, or watch an accepted request. The watch asks about a method 1 power-off
 * about once a second until it is due, then waits kShutdownNotCarriedOutAfter more; a cancel, or a
 * machine still up, ends in notDone(), which logs, withdraws the notice and tells the events.
 * State kept per outage under mutex_ records which outage already ran the task and which failure
 * reasons were said, so retries log sparingly. stop() ends any watch through the atomic flag and
 * the clock.
 */
#include "coordinator/shutdown_coordinator.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include "common/detached_thread.h"
#include "common/local_time.h"

namespace quorbel {
namespace {

// A power-off seen gone this close to its time may have begun rather than
// been cancelled.
constexpr std::chrono::seconds kDueMargin{1};

// The reason carries the grace period in seconds as its number (120 from
// kShutdownNotCarriedOutAfter), so the operator's text can say how long the machine stayed up.
Reason stillUpAfterDue() {
    Reason reason = Reason::of(ReasonKind::StillUpAfterDue);
    reason.number = kShutdownNotCarriedOutAfter.count();
    return reason;
}

// The enum's number as text, the method field of the logged events.
std::string methodNumber(ShutdownMethod method) { return std::to_string(static_cast<int>(method)); }

// After the repeat is said once: a reminder at 4, 8, 16 ... 256 failed
// attempts (a minute to an hour at a round every 15 s), then every 256.
bool reminderDue(int failed) {
    constexpr int kLongest = 256;
    if (failed < 4) return false;
    // A power of two has one bit set, so failed & (failed - 1) is zero: 8 & 7 == 0 gives a
    // reminder, 12 & 11 == 8 gives none; past 256 only multiples count, so 512 does and 300 does
    // not.
    if (failed <= kLongest) return (failed & (failed - 1)) == 0;
    return failed % kLongest == 0;
}

// What the monitor does once the sequence ended, and why; none while an
// accepted shutdown is still to be watched.
std::optional<std::pair<AfterShutdown, Reason>> nextStep(const ShutdownReport& report) {
    // The checks go in order: no method at all stops for good, a refused request retries at the
    // next round, a dry run stops; only a real accepted request gets past them.
    if (!report.method) return std::pair{AfterShutdown::StayStopped, Reason::of(ReasonKind::NoShutdownMethod)};
    if (!report.status.ok())
        return std::pair{AfterShutdown::RetryKeepingCounts,
                         Reason::of(ReasonKind::ShutdownRequestFailed).because(report.status.reason())};
    // Nothing was asked of the system, so nothing is left to watch.
    if (report.calls == ShutdownCalls::DryRun)
        return std::pair{AfterShutdown::StayStopped, Reason::of(ReasonKind::DryRunOnlyLogged)};
    // Accepted: the caller watches before anything is told to the monitor.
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

// Each handler holds the other side weakly, so neither object keeps the other alive, and a fire or
// an end arriving after its target is gone is dropped.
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

// `report` and `settings` are captured by value, since the caller's copies may be gone before the
// thread runs.
void ShutdownCoordinator::begin(const FireReport& report, const Settings& settings) {
    // The thread shares ownership: the sequence finishes even if the
    // program's faces are already gone.
    const Status started =
        startDetachedThread([self = shared_from_this(), report, settings] { self->run(report, settings); });
    if (!started) {
        // Without a thread of its own the sequence runs here rather than not at all.
        log_->error("cannot start a thread for the shutdown sequence (" + started.message() +
                    "); running it on the monitor's deciding thread, which tells no tick until it ends");
        // Running here blocks the caller until the sequence and any watch are over.
        run(report, settings);
    }
}

void ShutdownCoordinator::stop() {
    // Set before the clock stops, so a watch not yet begun returns at once and one in a pause
    // wakes with false and tells nobody.
    stopped_ = true;
    clock_->stop();
}

bool ShutdownCoordinator::waitForShutdownRequest(std::chrono::milliseconds limit) {
    return sequence_->waitForRequestAnswer(limit);
}

void ShutdownCoordinator::run(const FireReport& fire, const Settings& settings) {
    // Decided before the sequence runs: a retry asks it for RequestNoise::Retry, and noteFailure()
    // then chooses what to say.
    const bool retry = isRetry(fire);
    // Read under the lock at each use, since setEvents() may swap or clear them from another
    // thread while the sequence runs.
    const auto currentEvents = [this] {
        std::lock_guard lock(mutex_);
        return events_;
    };
    const BeforeRequest beforeRequest = [&](ShutdownMethod method) {
        if (const std::shared_ptr<ShutdownEvents> events = currentEvents()) events->shutdownRequesting(fire, method);
    };
    const ShutdownReport report = sequence_->run(settings, chooseTask(fire),
                                                 retry ? RequestNoise::Retry : RequestNoise::Full, beforeRequest);
    noteTask(fire, report.task);
    noteFailure(fire, report, retry);
    if (const std::shared_ptr<ShutdownEvents> events = currentEvents()) events->shutdownFinished(report);
    // watch() returns nothing when stopped, and then the monitor hears no end.
    std::optional<NextStep> next = nextStep(report);
    if (!next) next = watch(report);
    if (next) tellFinished(*next);
}

// The handler is copied under the lock and called without it, so it may call back into this
// coordinator without blocking on mutex_.
void ShutdownCoordinator::tellFinished(const NextStep& next) {
    FinishHandler finished;
    {
        std::lock_guard lock(mutex_);
        finished = finished_;
    }
    if (finished) finished(next.first, next.second);
}

bool ShutdownCoordinator::isRetry(const FireReport& fire) {
    std::lock_guard lock(mutex_);
    // Only the outage of the last failure counts, and only once it has at least one failed
    // request.
    return failures_ && failures_->outage == fire.outage && failures_->failed > 0;
}

// The first failure of an outage was said in full by the sequence; a new
// reason is said in full too, and notified. The same reason again is said
// once, then at growing intervals with the count: the request is still made
// every round, since the power supply is running down.
void ShutdownCoordinator::noteFailure(const FireReport& fire, const ShutdownReport& report, bool retry) {
    // A failure means a method was chosen and its request refused; with no method, nextStep()
    // stops the monitor instead.
    const bool failed = report.method && !report.status;
    std::unique_lock lock(mutex_);
    if (!failed) {
        // A success ends this outage's record; a record from another outage is left to be replaced
        // by its next failure.
        if (failures_ && failures_->outage == fire.outage) failures_.reset();
        return;
    }
    if (!failures_ || failures_->outage != fire.outage) failures_ = FailedRequests{fire.outage, 0, {}, false};
    FailedRequests& failures = *failures_;
    ++failures.failed;
    const std::string method(describeMethod(*report.method));
    // The key joins the method and the message, so the same message under another method is a new
    // reason.
    const bool newReason = failures.said.insert(method + ": " + report.status.message()).second;
    // A first request's failure was said in full by the sequence itself, so it is only counted.
    if (!retry) return;
    const int count = failures.failed;
    const bool first = !failures.repeatSaid;
    if (newReason) {
        lock.unlock();
        sequence_->logRequestFailure(report);
        return;
    }
    // Worked count: failure 1 is said by the sequence, failure 2 with the same reason gives the
    // "failed again" line, 3 is silent, 4 and 8 give reminders, 5 to 7 are silent.
    if (!first && !reminderDue(count)) return;
    failures.repeatSaid = true;
    lock.unlock();
    const std::string message =
        first ? "shutdown request failed again for the same reason (" + method + "): " + report.status.message() +
                    "; it is made again at every round that meets the rule, and said again after 4, 8, 16 ... "
                    "failed attempts"
              : "shutdown request still failing after " + std::to_string(count) + " attempts in this outage (" +
                    method + "): " + report.status.message();
    log_->record({LogPriority::Error, message, "shutdown-retried", "", "", methodNumber(*report.method)});
}

std::optional<ScheduledShutdown> ShutdownCoordinator::scheduledPowerOffFromBefore() {
    std::optional<ScheduledShutdown> found;
    // A query that fails is logged as info and counts as nothing pending, so monitoring starts as
    // usual.
    if (Status asked = sequence_->scheduledShutdown(found); !asked) {
        log_->info("cannot tell whether a shutdown is scheduled with the system (" + asked.message() + ")");
        return std::nullopt;
    }
    if (!found) return std::nullopt;
    const std::string at = clockText(found->when);
    // Only a power-off carrying this program's notice is taken over; any other schedule is logged
    // and left alone.
    if (found->type != "poweroff" || !isShutdownNotice(found->notice)) {
        log_->record({LogPriority::Notice,
                      "A shutdown (" + found->type + ") is scheduled with the system for " + at +
                          ", not by this program; monitoring goes on",
                      "shutdown-scheduled"});
        return std::nullopt;
    }
    log_->record({LogPriority::Warning,
                  "The power-off scheduled by " + std::string(describeMethod(ShutdownMethod::DelayedPowerOff)) +
                      " before this start is still pending, due at " + at +
                      ": it is the shutdown under way, and no round runs until it is done or cancelled",
                  "shutdown-pending", "", "", methodNumber(ShutdownMethod::DelayedPowerOff)});
    return found;
}

void ShutdownCoordinator::watchFromBefore(const ScheduledShutdown& found) {
    std::shared_ptr<ShutdownEvents> events;
    {
        std::lock_guard lock(mutex_);
        events = events_;
    }
    if (events) events->shutdownFoundAtStart(found);
    sequence_->takeOverNotice(found.notice);
    ShutdownReport report;
    report.method = ShutdownMethod::DelayedPowerOff;
    // Rounded up to whole milliseconds and kept at zero or more: a due time 30.4 s ahead gives
    // 30400 ms, one already past gives 0, so the watch finds it due at once and waits only the
    // grace period.
    report.dueIn = std::max(std::chrono::ceil<std::chrono::milliseconds>(found.when - std::chrono::system_clock::now()),
                            std::chrono::milliseconds::zero());
    // The thread holds the coordinator through shared_from_this(), so the watch outlives the
    // caller's references.
    const auto watchAndTell = [self = shared_from_this(), report] {
        if (const std::optional<NextStep> next = self->watch(report)) self->tellFinished(*next);
    };
    if (const Status started = startDetachedThread(watchAndTell); !started) {
        log_->error("cannot start a thread to watch the pending power-off (" + started.message() +
                    "); monitoring resumes now");
        // Without a watch the monitor resumes at once, keeping its counts.
        tellFinished({AfterShutdown::ResumeKeepingCounts, Reason::englishOnly(started.message())});
    }
}

// A task that never ends must not pile up a copy a fire, and a retried
// shutdown must not repeat the operator's work: once an outage, and never
// beside a copy still running.
TaskChoice ShutdownCoordinator::chooseTask(const FireReport& fire) {
    // Checked first: while an earlier copy still runs, no new one starts, whichever outage it is.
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
    // Not started, refused or skipped leaves the outage unmarked, so its next fire tries the task
    // again.
    if (task.kind != TaskOutcome::Kind::Ended && task.kind != TaskOutcome::Kind::TimedOut) return;
    std::lock_guard lock(mutex_);
    taskOutage_ = fire.outage;
}

std::optional<ShutdownCoordinator::NextStep> ShutdownCoordinator::watch(const ShutdownReport& report) {
    // A stop before the watch begins ends it here, with nothing told.
    if (stopped_) return std::nullopt;
    const ShutdownMethod method = *report.method;
    const auto due = clock_->now() + report.dueIn;
    if (method == ShutdownMethod::DelayedPowerOff) {
        // Only method 1 can be asked about; a Due result falls through to the grace wait below,
        // like the other methods.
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
    // pause() may return before its full time, so the clock is read again until giveUp; false from
    // it means the coordinator was stopped.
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
        // Checked before the answer: within kDueMargin of the due time, a power-off that is gone
        // may have begun, so it is not taken as cancelled.
        if (now >= due - kDueMargin) return ScheduleEnd::Due;
        if (asked && schedule == PowerOffSchedule::None) return ScheduleEnd::Cancelled;
        // Logged once per watch; later failures stay silent, and the loop keeps waiting for the
        // due time.
        if (!asked && !failureLogged) {
            failureLogged = true;
            log_->info("cannot tell whether the scheduled power-off is still pending (" + asked.message() +
                       "); a cancel shows only as a shutdown not carried out");
        }
        const auto untilDue = due - kDueMargin - now;
        // Sleeps at most kScheduleCheckPeriod and never past due - kDueMargin: with 1.4 s left
        // before due, it pauses 0.4 s, and the next pass returns Due.
        if (!clock_->pause(std::min<std::chrono::steady_clock::duration>(kScheduleCheckPeriod, untilDue)))
            return ScheduleEnd::Stopped;
    }
}

ShutdownCoordinator::NextStep ShutdownCoordinator::notDone(const ShutdownNotDone& notDone, LogPriority priority,
                                                           const char* event, NextStep next) {
    // Logged first, then the notice is withdrawn, then the events are told; `next` is returned
    // unchanged for the caller to pass to the monitor.
    log_->record({priority, notDone.message, event, "", "", methodNumber(notDone.method)});
    // No power-off came: a later one, by any means, must not be announced
    // with this program's notice.
    if (Status withdrawn = sequence_->withdrawNotice(); !withdrawn) log_->error(withdrawn.message());
    std::shared_ptr<ShutdownEvents> events;
    {
        std::lock_guard lock(mutex_);
        events = events_;
    }
    if (events) events->shutdownNotDone(notDone);
    return next;
}

}  // namespace quorbel
