#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "common/event_log.h"
#include "coordinator/watch_clock.h"
#include "hostdata/settings.h"
#include "monitor/monitor.h"
#include "monitor/monitor_events.h"
#include "shutdown/shutdown_report.h"
#include "shutdown/shutdown_sequence.h"

namespace quorbel {

// How long after an accepted shutdown was due the machine may still be up
// before the shutdown counts as not carried out.
inline constexpr std::chrono::seconds kShutdownNotCarriedOutAfter{120};
// How often a scheduled power-off (method 1) is asked after until it is due.
inline constexpr std::chrono::seconds kScheduleCheckPeriod{1};

// An accepted shutdown that did not happen: the machine is still up, and
// monitoring resumes right after.
struct ShutdownNotDone {
    enum class Why {
        Cancelled,      // an administrator cancelled the scheduled power-off (`shutdown -c`)
        NotCarriedOut,  // still up kShutdownNotCarriedOutAfter after it was due
    };
    Why why = Why::NotCarriedOut;
    ShutdownMethod method = ShutdownMethod::DelayedPowerOff;
    std::string message;  // the log's line
};

// What the coordinator tells whoever shows the state; called on the
// sequence's own thread.
class ShutdownEvents {
public:
    virtual ~ShutdownEvents() = default;
    // The request for `fire` by `method` is about to be made (never in a dry
    // run): whatever must outlive the machine is kept now, since a power-off
    // by method 3 or 4 may end this program before the request returns.
    virtual void shutdownRequesting(const FireReport&, ShutdownMethod) {}
    // The sequence ended: the task ran, the method was asked for (or not).
    virtual void shutdownFinished(const ShutdownReport& report) = 0;
    // Later, for an accepted shutdown the machine outlived.
    virtual void shutdownNotDone(const ShutdownNotDone&) {}
    // At the start, for a power-off of this program's method 1 that the
    // system still holds from before: the shutdown under way.
    virtual void shutdownFoundAtStart(const ScheduledShutdown&) {}
};

// Runs the shutdown sequence for the monitor's fire on a thread of its own,
// never on a probe worker or the thread of a user interface: the operator's
// task may take minutes. When the request failed, the monitor resumes, so
// a passing fault costs one round rather than the machine's protection.
// When it was accepted, the same thread watches: a scheduled power-off
// cancelled before it is due resumes monitoring with the counts at zero; a
// machine still up long after the shutdown was due resumes it with the
// counts kept. The operator's task runs once an outage.
class ShutdownCoordinator : public std::enable_shared_from_this<ShutdownCoordinator> {
public:
    // What follows the end of a sequence, and why; the monitor's shutdownFinished().
    using FinishHandler = std::function<void(AfterShutdown next, const Reason& reason)>;

    ShutdownCoordinator(std::shared_ptr<ShutdownSequence> sequence, std::shared_ptr<EventLog> log,
                        std::shared_ptr<WatchClock> clock = std::make_shared<SteadyWatchClock>());

    void setEvents(std::shared_ptr<ShutdownEvents> events);
    // Hooks this coordinator to the monitor's fires, and the end of each
    // sequence to the monitor.
    void attach(const std::shared_ptr<Monitor>& monitor);
    // Who hears the end of each sequence instead of an attached monitor.
    void setFinishHandler(FinishHandler handler);
    // Starts the sequence for `report`; `settings` is the snapshot the fire
    // was decided on, used throughout the sequence.
    void begin(const FireReport& report, const Settings& settings);
    // The program stops: a watch under way ends at once and tells nobody,
    // and no later one starts. A sequence under way still runs to its end.
    void stop();
    // Waits up to `limit` for a shutdown request under way to be answered
    // and logged; false when it still is not.
    bool waitForShutdownRequest(std::chrono::milliseconds limit);
    // At the start: the power-off the system holds, if it is one this
    // program's method 1 scheduled before it (re)started; it is logged
    // either way. Nothing when none is held or it is someone else's.
    std::optional<ScheduledShutdown> scheduledPowerOffFromBefore();
    // Watches `found` as a power-off accepted now: its cancel or its failure
    // to happen resumes the monitor, as for one of this run's own.
    void watchFromBefore(const ScheduledShutdown& found);

private:
    void run(const FireReport& fire, const Settings& settings);
    TaskChoice chooseTask(const FireReport& fire);
    void noteTask(const FireReport& fire, const TaskOutcome& task);
    enum class ScheduleEnd { Cancelled, Due, Stopped };
    using NextStep = std::pair<AfterShutdown, Reason>;
    // The monitor's next step after an accepted shutdown; none when the
    // watch was stopped.
    std::optional<NextStep> watch(const ShutdownReport& report);
    ScheduleEnd watchSchedule(std::chrono::steady_clock::time_point due);
    NextStep notDone(const ShutdownNotDone& notDone, LogPriority priority, const char* event, NextStep next);
    // Whether the sequence for `fire` repeats a request that failed in its outage.
    bool isRetry(const FireReport& fire);
    // Says a failed request as the retries of an outage call for.
    void noteFailure(const FireReport& fire, const ShutdownReport& report, bool retry);
    void tellFinished(const NextStep& next);

    std::shared_ptr<ShutdownSequence> sequence_;
    std::shared_ptr<EventLog> log_;
    std::shared_ptr<WatchClock> clock_;
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::shared_ptr<ShutdownEvents> events_;
    FinishHandler finished_;
    // The outage whose fire last ran the task.
    std::optional<std::uint64_t> taskOutage_;
    // The failed requests of the outage in which the last one failed.
    struct FailedRequests {
        std::uint64_t outage = 0;
        int failed = 0;
        std::set<std::string> said;  // each failure said in full
        bool repeatSaid = false;
    };
    std::optional<FailedRequests> failures_;
};

}  // namespace quorbel
