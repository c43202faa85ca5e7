/*
 * Runs one shutdown: the operator's pre-shutdown task first, then the configured power-off method,
 * and reports both in one ShutdownReport. runTask checks the settings and the trust of the
 * settings file before handing the command to the TaskRunner. runMethod marks a request as
 * outstanding around requestShutdown, so another thread can wait for it in waitForRequestAnswer.
 * requestShutdown maps each method to one ShutdownBackend call, works out how long until the
 * system is due to go down, and logs acceptance or failure. The broadcast text comes from
 * shutdownNotice, and isShutdownNotice recognises it by its fixed start.
 */
#include "shutdown/shutdown_sequence.h"

#include "common/local_time.h"
#include "common/system_error.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

namespace quorbel {
namespace {

struct MethodDescription {
    ShutdownMethod method;
    std::string_view description;
};

// describeMethod searches this table by method, so the order does not matter, and a method missing
// here is described as "unknown method".
constexpr std::array<MethodDescription, 4> kMethodDescriptions{{
    {ShutdownMethod::DelayedPowerOff, "method 1, power-off in 15 s with a broadcast notice"},
    {ShutdownMethod::OrderlyPowerOff, "method 2, orderly power-off"},
    {ShutdownMethod::ForcedPowerOff, "method 3, forced power-off"},
    {ShutdownMethod::ImmediatePowerOff, "method 4, immediate power-off"},
}};

// Trailing zero parts are dropped: 14:05:00 gives hour and minute, 14:00:00 only the hour, and
// midnight nothing, so the notice ends at the date. 14:00:30 keeps its zero minute because seconds
// follow it.
std::string timeOfDay(const std::tm& time) {
    if (time.tm_sec != 0)
        return std::to_string(time.tm_hour) + "时" + std::to_string(time.tm_min) + "分" + std::to_string(time.tm_sec) +
               "秒";
    if (time.tm_min != 0) return std::to_string(time.tm_hour) + "时" + std::to_string(time.tm_min) + "分";
    if (time.tm_hour != 0) return std::to_string(time.tm_hour) + "时";
    return "";
}

}  // namespace

std::string_view describeMethod(ShutdownMethod method) {
    for (const MethodDescription& entry : kMethodDescriptions)
        if (entry.method == method) return entry.description;
    return "unknown method";
}

namespace {
// shutdownNotice and isShutdownNotice share this prefix, so a notice from any run, whatever its
// timestamp, is recognised.
constexpr std::string_view kNoticeStart = "检测到断网，15秒后将关机！--Halvix：";
}  // namespace

bool isShutdownNotice(std::string_view text) { return text.starts_with(kNoticeStart); }

std::string shutdownNotice(const std::tm& localTime) {
    // tm_year counts from 1900 and tm_mon from 0; tm_mon 0 gives month 1.
    return std::string(kNoticeStart) + std::to_string(localTime.tm_year + 1900) + "年" +
           std::to_string(localTime.tm_mon + 1) + "月" + std::to_string(localTime.tm_mday) + "日" +
           timeOfDay(localTime);
}

// The time is converted to local time first, so the notice shows the machine's own clock.
std::string shutdownNotice(std::chrono::system_clock::time_point at) {
    std::tm localTime{};
    toLocalTime(at, localTime);
    return shutdownNotice(localTime);
}

// Only references are kept, so the caller must keep the collaborators alive; makeShutdownSequence
// does this.
ShutdownSequence::ShutdownSequence(const SettingsStore& settings, TaskRunner& tasks, ShutdownBackend& backend,
                                   const WallClock& clock, EventLog& log, const FileTrust& trust)
    : settings_(settings), tasks_(tasks), backend_(backend), clock_(clock), log_(log), trust_(trust) {}

// The task runs first even when no method is set. Its outcome is moved in afterwards because
// runMethod builds the report from scratch.
ShutdownReport ShutdownSequence::run(const Settings& settings, const TaskChoice& task, RequestNoise noise,
                                     const BeforeRequest& beforeRequest) {
    TaskOutcome outcome = runTask(settings, task, noise);
    ShutdownReport report = runMethod(settings, noise, beforeRequest);
    report.task = std::move(outcome);
    return report;
}

bool ShutdownSequence::taskLeftRunning() const { return tasks_.taskLeftRunning(); }

Status ShutdownSequence::scheduledPowerOff(PowerOffSchedule& schedule) { return backend_.scheduledPowerOff(schedule); }

Status ShutdownSequence::withdrawNotice() { return backend_.withdrawNotice(); }

void ShutdownSequence::takeOverNotice(const std::string& notice) { backend_.takeOverNotice(notice); }

Status ShutdownSequence::scheduledShutdown(std::optional<ScheduledShutdown>& found) {
    return backend_.scheduledShutdown(found);
}

TaskOutcome ShutdownSequence::runTask(const Settings& settings, const TaskChoice& choice, RequestNoise noise) {
    // Run off returns the default outcome, NotRun with an empty detail.
    if (!settings.runTask) return {};
    // A skip reason counts only when a command line is set; with an empty one, the code falls
    // through to the "no command line" message.
    if (!choice.skipReason.empty() && !settings.taskCommandLine.empty()) {
        if (noise == RequestNoise::Full) log_.info("pre-shutdown task not run: " + choice.skipReason);
        return {TaskOutcome::Kind::NotRun, choice.skipReason};
    }
    // A command line cut short is another command: it is not run.
    if (settings.taskCommandLineTooLong()) {
        Reason tooLong = Reason::of(ReasonKind::TaskCommandLineTooLong);
        // number and number2 hold the actual length and the limit, for the message.
        tooLong.number = static_cast<long long>(settings.taskCommandLine.size());
        tooLong.number2 = static_cast<long long>(settings::kValueLimit);
        return refuseTask(std::move(tooLong));
    }
    if (settings.taskCommandLine.empty()) {
        log_.info("pre-shutdown task is on but no command line is set; nothing to run");
        return {};
    }
    // The file checked is the store's own file, the one that supplies the command, not the program
    // the command names. A refusal names trustedChangers().
    if (Status trusted = trust_.check(settings_.path()); !trusted) {
        Reason changeable = Reason::of(ReasonKind::TaskSettingsChangeable).because(trusted.reason());
        changeable.other = trustedChangers();
        return refuseTask(std::move(changeable));
    }
    log_.info("starting pre-shutdown task: " + settings.taskCommandLine);
    TaskWait wait;
    wait.limit = settings.taskTimeout;
    // An operator watching the log must see why the shutdown has not come yet.
    wait.stillRunning = [this](std::chrono::steady_clock::duration running) {
        // duration_cast truncates, so 90 s is reported as 1 min.
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(running).count();
        log_.info("pre-shutdown task still running after " + std::to_string(minutes) + " min");
    };
    return recordTaskResult(tasks_.runAndWait(settings.taskCommandLine, wait));
}

TaskOutcome ShutdownSequence::recordTaskResult(const TaskResult& result) {
    const std::string message = "pre-shutdown task " + describeTaskResult(result);
    // NotStarted and TimedOut return outcomes of their own, and Refused goes through refuseTask.
    // Every other kind becomes Ended, logged as info only for exit code 0.
    switch (result.kind) {
        case TaskResult::Kind::NotStarted: {
            log_.error(message + "; skipped");
            TaskOutcome outcome;
            outcome.kind = TaskOutcome::Kind::NotStarted;
            outcome.reason = result.reason;
            return outcome;
        }
        case TaskResult::Kind::Refused: return refuseTask(result.reason);
        case TaskResult::Kind::TimedOut:
            log_.error(message + "; the shutdown goes on");
            // For a timeout, result.code is taken as the limit in seconds.
            return {TaskOutcome::Kind::TimedOut, describeTaskResult(result), std::chrono::seconds(result.code)};
        case TaskResult::Kind::Exited:
        case TaskResult::Kind::KilledBySignal:
        case TaskResult::Kind::WaitFailed:
        case TaskResult::Kind::Ended: break;
    }
    if (result.kind == TaskResult::Kind::Exited && result.code == 0)
        log_.info(message);
    else
        log_.error(message);
    return {TaskOutcome::Kind::Ended, describeTaskResult(result)};
}

TaskOutcome ShutdownSequence::refuseTask(Reason reason) {
    log_.error("pre-shutdown task refused: " + reason.english() + "; skipped");
    TaskOutcome outcome;
    outcome.kind = TaskOutcome::Kind::Refused;
    outcome.reason = std::move(reason);
    return outcome;
}

ShutdownReport ShutdownSequence::runMethod(const Settings& settings, RequestNoise noise,
                                           const BeforeRequest& beforeRequest) {
    ShutdownReport report;
    // The method is empty when shutdownType named none, and then the backend is not called.
    report.method = settings.shutdownMethod;
    report.calls = backend_.shutdownCalls();
    if (report.method) {
        {
            // requestOut_ stays true for the whole backend call. Waiters are notified only after
            // it is cleared under the mutex.
            std::lock_guard lock(requestMutex_);
            requestOut_ = true;
        }
        report.status = requestShutdown(*report.method, report.dueIn, noise, beforeRequest);
        {
            std::lock_guard lock(requestMutex_);
            requestOut_ = false;
        }
        requestAnswered_.notify_all();
    } else {
        log_.error("shutdownType \"" + settings.texts.shutdownType +
                   "\" names no shutdown method; the machine stays up");
    }
    return report;
}

// Returns true once no request is out, at once if none ever was, or false when the limit passes
// first.
bool ShutdownSequence::waitForRequestAnswer(std::chrono::milliseconds limit) {
    std::unique_lock lock(requestMutex_);
    return requestAnswered_.wait_for(lock, limit, [this] { return !requestOut_; });
}

Status ShutdownSequence::requestShutdown(ShutdownMethod method, std::chrono::milliseconds& dueIn, RequestNoise noise,
                                         const BeforeRequest& beforeRequest) {
    const std::string number = std::to_string(static_cast<int>(method));
    const std::string description(describeMethod(method));
    // A dry run's stand-in logs what it would ask for, under an event of its
    // own: an alert on real shutdowns must never fire for a test.
    const bool dryRun = backend_.shutdownCalls() == ShutdownCalls::DryRun;
    // The last field is the method's enum value, the same number used in the other events below.
    const LogEvent requested{
        LogPriority::Alert, "shutting down by " + description, "shutdown-requested", "", "", number};
    // Full records the request before asking the backend. Retry records it only after acceptance,
    // so a failed retry adds nothing here.
    if (!dryRun && noise == RequestNoise::Full) log_.record(requested);
    // beforeRequest runs just before the backend call, and never on a dry run.
    if (!dryRun && beforeRequest) beforeRequest(method);
    Status status = Status::success();
    std::optional<std::chrono::system_clock::time_point> due;
    switch (method) {
        case ShutdownMethod::DelayedPowerOff: {
            const auto now = clock_.now();
            // dueIn is measured after the call: with a 15 s delay and a call that takes 200 ms, it
            // is 14800 ms. ceil rounds a partial millisecond up, and max clamps to zero when the
            // call outlasted the delay.
            due = now + kDelayedShutdownDelay;
            status = backend_.schedulePowerOff(shutdownNotice(now), *due);
            break;
        }
        case ShutdownMethod::OrderlyPowerOff: status = backend_.powerOff(); break;
        case ShutdownMethod::ForcedPowerOff: status = backend_.forcePowerOff(); break;
        case ShutdownMethod::ImmediatePowerOff: status = backend_.powerOffImmediately(); break;
    }
    // For the other methods dueIn stays zero: the system goes down at once.
    dueIn = std::chrono::milliseconds::zero();
    if (due)
        dueIn = std::max(std::chrono::ceil<std::chrono::milliseconds>(*due - clock_.now()),
                         std::chrono::milliseconds::zero());
    if (status) {
        if (!dryRun && noise == RequestNoise::Retry) log_.record(requested);
        if (!dryRun)
            log_.record({LogPriority::Notice, "shutdown request accepted (" + description + ")", "shutdown-accepted",
                         "", "", number});
    } else if (noise == RequestNoise::Full) {
        // A one-off report lets this path share logRequestFailure's wording.
        ShutdownReport failed;
        failed.method = method;
        failed.status = status;
        failed.calls = backend_.shutdownCalls();
        logRequestFailure(failed);
    }
    return status;
}

void ShutdownSequence::logRequestFailure(const ShutdownReport& report) {
    // Nothing is logged without a method or on success. A dry-run failure goes under its own
    // event, so it is never counted as a failed real shutdown.
    if (!report.method || report.status) return;
    const std::string number = std::to_string(static_cast<int>(*report.method));
    const std::string description(describeMethod(*report.method));
    if (report.calls == ShutdownCalls::DryRun)
        log_.record({LogPriority::Error, "dry run (" + description + ") failed: " + report.status.message(), "dry-run",
                     "", "", number});
    else
        log_.record({LogPriority::Error, "shutdown request failed (" + description + "): " + report.status.message(),
                     "shutdown-failed", "", "", number});
}

}  // namespace quorbel
