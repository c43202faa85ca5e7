#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/event_log.h"
#include "common/status.h"
#include "common/wall_clock.h"
#include "hostdata/settings_store.h"
#include "shutdown/file_trust.h"
#include "shutdown/shutdown_backend.h"
#include "shutdown/shutdown_report.h"
#include "shutdown/task_runner.h"

namespace quorbel {

// Whether `text` is a notice shutdownNotice() made.
bool isShutdownNotice(std::string_view text);

// The notice broadcast by the delayed shutdown, with the local time `at`.
std::string shutdownNotice(std::chrono::system_clock::time_point at);
// The same for a broken-down local time.
std::string shutdownNotice(const std::tm& localTime);

// How long the delayed shutdown (method 1) waits.
inline constexpr std::chrono::seconds kDelayedShutdownDelay{15};

// The method as the log names it, e.g. "method 2, orderly power-off".
std::string_view describeMethod(ShutdownMethod method);

// Whether a sequence runs the operator's task: whoever runs it for a fire
// decides, e.g. that the task ran already in this outage.
struct TaskChoice {
    // Empty: as the settings say. Otherwise why the task is not run this
    // time, for the log and the report.
    std::string skipReason;

    static TaskChoice asSettingsSay() { return {}; }
    static TaskChoice skip(std::string reason) { return {std::move(reason)}; }
};

// What a sequence says of its request.
enum class RequestNoise {
    // The request is logged before it is made (it may be the last word of
    // this machine), then its answer.
    Full,
    // A request made again, every round, after it failed in this outage:
    // only an acceptance is logged (after the fact), and no task left out;
    // whoever asks says a failure (see logRequestFailure()).
    Retry,
};

// Called with the method just before its request is made (never in a dry
// run): the last moment this program surely runs, since a power-off by
// method 3 or 4 may end it before the request returns.
using BeforeRequest = std::function<void(ShutdownMethod)>;

// Runs the operator's task, then shuts the machine down, both as one
// snapshot of the settings says: a save meanwhile cannot make it run two
// methods, or the task of one setting and the method of another. The
// settings file must pass `trust` before its task runs.
class ShutdownSequence {
public:
    ShutdownSequence(const SettingsStore& settings, TaskRunner& tasks, ShutdownBackend& backend, const WallClock& clock,
                     EventLog& log, const FileTrust& trust = processFileTrust());

    // Runs the task when `settings` say so and waits for it to end, or for
    // their time limit to pass (a task that cannot be started, or is refused,
    // is skipped and logged; one still running at the limit is left running),
    // then the method they name, if any. `task` may hold the task back.
    ShutdownReport run(const Settings& settings, const TaskChoice& task = TaskChoice::asSettingsSay(),
                       RequestNoise noise = RequestNoise::Full, const BeforeRequest& beforeRequest = {});
    // Logs the failed request of `report` as a sequence of RequestNoise::Full does.
    void logRequestFailure(const ShutdownReport& report);

    // Whether a task this sequence left running at its time limit still runs.
    bool taskLeftRunning() const;
    // Whether the power-off method 1 scheduled is still to come; a failure
    // when the system cannot say.
    Status scheduledPowerOff(PowerOffSchedule& schedule);
    // The system's broadcast notice as it was before method 1 set its own.
    Status withdrawNotice();
    // The notice of a power-off an earlier run scheduled, found at the start.
    void takeOverNotice(const std::string& notice);
    // The shutdown the system holds for later, if any.
    Status scheduledShutdown(std::optional<ScheduledShutdown>& found);

    // Waits up to `limit` while a shutdown request is out and its answer not
    // yet logged; false when it is still out then. The system starts to stop
    // services at once when it takes an orderly power-off, and a service
    // that ended at that moment left no word of whether it was accepted.
    bool waitForRequestAnswer(std::chrono::milliseconds limit);

private:
    const SettingsStore& settings_;
    TaskRunner& tasks_;
    ShutdownBackend& backend_;
    const WallClock& clock_;
    EventLog& log_;
    const FileTrust& trust_;

    std::mutex requestMutex_;
    std::condition_variable requestAnswered_;
    bool requestOut_ = false;

    TaskOutcome runTask(const Settings& settings, const TaskChoice& choice, RequestNoise noise);
    TaskOutcome recordTaskResult(const TaskResult& result);
    TaskOutcome refuseTask(Reason reason);
    ShutdownReport runMethod(const Settings& settings, RequestNoise noise, const BeforeRequest& beforeRequest);
    Status requestShutdown(ShutdownMethod method, std::chrono::milliseconds& dueIn, RequestNoise noise,
                           const BeforeRequest& beforeRequest);
};

}  // namespace quorbel
