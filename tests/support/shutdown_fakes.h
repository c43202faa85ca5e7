/*
 * Each fake guards all its state with one mutex. Setters choose the answers, readers return
 * copies, and the overrides record each call before answering. The onCall and onRun callbacks are
 * copied out under the lock and called without it. A callback may therefore hold its caller, or
 * read the fake, without blocking other threads.
 */
#pragma once

// Recording stand-ins for the shutdown sequence's collaborators. Every
// fake may be called from several threads at once.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/event_log.h"
#include "common/status.h"
#include "shutdown/file_trust.h"
#include "shutdown/power_switch.h"
#include "shutdown/shutdown_backend.h"
#include "shutdown/shutdown_sequence.h"
#include "shutdown/task_runner.h"
#include "tests/support/fixed_wall_clock.h"
#include "tests/support/recording_event_log.h"

namespace quorbel::testing {

// Records the four power-off calls in order, the notice and time with schedulePowerOff, and
// answers each query with the value a test set.
class RecordingShutdownBackend : public ShutdownBackend {
public:
    enum class Call { SchedulePowerOff, PowerOff, ForcePowerOff, PowerOffImmediately };
    struct Record {
        Call call;
        std::string notice;                          // SchedulePowerOff only
        std::chrono::system_clock::time_point when;  // SchedulePowerOff only
    };

    // What every later call returns.
    void setResult(Status result) {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
    }
    // What scheduledPowerOff() answers, one a call, the last one repeated;
    // none: the system cannot tell.
    void setSchedules(std::vector<PowerOffSchedule> schedules) {
        std::lock_guard lock(mutex_);
        schedules_ = std::move(schedules);
    }
    int scheduleQueries() const {
        std::lock_guard lock(mutex_);
        return scheduleQueries_;
    }
    // Whether the backend stands in for a dry run.
    void setShutdownCalls(ShutdownCalls calls) {
        std::lock_guard lock(mutex_);
        shutdownCalls_ = calls;
    }
    // Runs inside each call, before it is recorded, e.g. to check what had
    // happened by then or to hold the caller.
    void setOnCall(std::function<void(Call)> onCall) {
        std::lock_guard lock(mutex_);
        onCall_ = std::move(onCall);
    }
    std::vector<Record> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::vector<Call> calls() const {
        std::vector<Call> result;
        for (const Record& record : records()) result.push_back(record.call);
        return result;
    }

    Status schedulePowerOff(const std::string& notice, std::chrono::system_clock::time_point when) override {
        return record({Call::SchedulePowerOff, notice, when});
    }
    Status powerOff() override { return record({Call::PowerOff, {}, {}}); }
    Status forcePowerOff() override { return record({Call::ForcePowerOff, {}, {}}); }
    Status powerOffImmediately() override { return record({Call::PowerOffImmediately, {}, {}}); }
    Status scheduledPowerOff(PowerOffSchedule& schedule) override {
        std::lock_guard lock(mutex_);
        // Every query is counted, failed ones too. E.g. schedules {A, B}: the first query gets A,
        // and the second and all later ones get B.
        const std::size_t index = static_cast<std::size_t>(scheduleQueries_++);
        if (schedules_.empty()) return Status::failure("the fake cannot tell");
        schedule = schedules_[std::min(index, schedules_.size() - 1)];
        return Status::success();
    }
    ShutdownCalls shutdownCalls() const override {
        std::lock_guard lock(mutex_);
        return shutdownCalls_;
    }
    Status withdrawNotice() override {
        std::lock_guard lock(mutex_);
        ++noticeWithdrawals_;
        return Status::success();
    }
    void takeOverNotice(const std::string& notice) override {
        std::lock_guard lock(mutex_);
        takenOverNotice_ = notice;
    }
    std::string takenOverNotice() const {
        std::lock_guard lock(mutex_);
        return takenOverNotice_;
    }
    int noticeWithdrawals() const {
        std::lock_guard lock(mutex_);
        return noticeWithdrawals_;
    }
    // What scheduledShutdown() finds.
    void setScheduledShutdown(std::optional<ScheduledShutdown> found) {
        std::lock_guard lock(mutex_);
        scheduledShutdown_ = std::move(found);
    }
    // Always succeeds; the test's value, or nothing, is copied out.
    Status scheduledShutdown(std::optional<ScheduledShutdown>& found) override {
        std::lock_guard lock(mutex_);
        found = scheduledShutdown_;
        return Status::success();
    }

private:
    // onCall runs before the call is recorded, so records() called inside it shows only earlier
    // calls. result_ is read afterwards, so a setResult made inside onCall already applies to this
    // call.
    Status record(Record entry) {
        std::function<void(Call)> onCall;
        {
            std::lock_guard lock(mutex_);
            onCall = onCall_;
        }
        if (onCall) onCall(entry.call);
        std::lock_guard lock(mutex_);
        records_.push_back(std::move(entry));
        return result_;
    }

    mutable std::mutex mutex_;
    Status result_ = Status::success();
    std::function<void(Call)> onCall_;
    std::vector<Record> records_;
    std::vector<PowerOffSchedule> schedules_;
    int scheduleQueries_ = 0;
    ShutdownCalls shutdownCalls_ = ShutdownCalls::Made;
    int noticeWithdrawals_ = 0;
    std::string takenOverNotice_;
    std::optional<ScheduledShutdown> scheduledShutdown_;
};

// Runs no command; it records each command line and wait limit and answers with the result set, by
// default an exit with code 0.
class FakeTaskRunner : public TaskRunner {
public:
    void setResult(TaskResult result) {
        std::lock_guard lock(mutex_);
        result_ = result;
    }
    // Runs inside each call, before it returns, e.g. to hold the caller.
    void setOnRun(std::function<void(const std::string&)> onRun) {
        std::lock_guard lock(mutex_);
        onRun_ = std::move(onRun);
    }
    // What taskLeftRunning() answers from now on.
    void setLeftRunning(bool leftRunning) {
        std::lock_guard lock(mutex_);
        leftRunning_ = leftRunning;
    }
    // Told to the wait's stillRunning, in order, inside each call.
    void setRunningReports(std::vector<std::chrono::steady_clock::duration> reports) {
        std::lock_guard lock(mutex_);
        runningReports_ = std::move(reports);
    }
    std::vector<std::string> commandLines() const {
        std::lock_guard lock(mutex_);
        return commandLines_;
    }
    // The time limit of each call's wait.
    std::vector<std::chrono::seconds> limits() const {
        std::lock_guard lock(mutex_);
        return limits_;
    }

    TaskResult runAndWait(const std::string& commandLine, const TaskWait& wait = {}) override {
        std::function<void(const std::string&)> onRun;
        std::vector<std::chrono::steady_clock::duration> reports;
        {
            std::lock_guard lock(mutex_);
            commandLines_.push_back(commandLine);
            limits_.push_back(wait.limit);
            onRun = onRun_;
            // The reports are copied under the lock and replayed to stillRunning without it. Each
            // call replays the whole list before it returns.
            reports = runningReports_;
        }
        if (onRun) onRun(commandLine);
        if (wait.stillRunning)
            for (const auto running : reports) wait.stillRunning(running);
        std::lock_guard lock(mutex_);
        // Read after onRun, so a result set inside the callback applies to this very call.
        return result_;
    }
    bool taskLeftRunning() const override {
        std::lock_guard lock(mutex_);
        return leftRunning_;
    }

private:
    mutable std::mutex mutex_;
    TaskResult result_{TaskResult::Kind::Exited, 0};
    std::function<void(const std::string&)> onRun_;
    std::vector<std::chrono::steady_clock::duration> runningReports_;
    std::vector<std::string> commandLines_;
    std::vector<std::chrono::seconds> limits_;
    bool leftRunning_ = false;
};

// Fails by default, so a test must choose success with setResult.
class RecordingPowerSwitch : public PowerSwitch {
public:
    void setResult(Status result) {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    Status powerOff() override {
        std::lock_guard lock(mutex_);
        ++calls_;
        return result_;
    }

private:
    mutable std::mutex mutex_;
    Status result_ = Status::failure("power switch fake");
    int calls_ = 0;
};

// Trusts every file but those it is told to refuse.
class FakeFileTrust : public FileTrust {
public:
    // Several refusals may be added; for the same path, the first one added gives the reason.
    void refuse(const std::filesystem::path& path, std::string reason) {
        std::lock_guard lock(mutex_);
        refused_.emplace_back(path, std::move(reason));
    }
    std::vector<std::filesystem::path> checked() const {
        std::lock_guard lock(mutex_);
        return checked_;
    }

    // Every path is recorded, refused ones too. Paths are compared as written, so "/a/../b" does
    // not match "/b".
    Status check(const std::filesystem::path& path) const override {
        std::lock_guard lock(mutex_);
        checked_.push_back(path);
        for (const auto& [refusedPath, reason] : refused_)
            if (refusedPath == path) return Status::failure(reason);
        return Status::success();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::filesystem::path, std::string>> refused_;
    // Mutable because check() is const but still records each path.
    mutable std::vector<std::filesystem::path> checked_;
};

}  // namespace quorbel::testing
