#pragma once

#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "hostdata/settings_store.h"
#include "common/status.h"
#include "common/event_log.h"
#include "shutdown/file_trust.h"
#include "shutdown/shutdown_backend.h"
#include "shutdown/task_runner.h"

namespace quorbel {

// The value of "shutdownType".
enum class ShutdownMode {
    Normal1 = 1,  // delayed power-off with a broadcast notice, 15 s
    Normal2 = 2,  // orderly power-off
    Force1 = 3,   // forced power-off: processes killed, file systems unmounted
    Force2 = 4,   // immediate power-off
};

// The local wall clock, for the notice of the delayed shutdown.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
};

class SystemWallClock : public WallClock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

// What became of the operator's task before the shutdown.
struct TaskOutcome {
    // NotRun: "run" is not "on", or the command line is empty.
    enum class Kind { NotRun, Ended, NotStarted, Refused };
    Kind kind = Kind::NotRun;
    std::string detail;  // how it ended, or why it was not started
};

// What shutDown() did: the method it ran (none when "shutdownType" matched
// no method) and that method's result, with the outcome of the task run
// just before it.
struct ShutdownReport {
    std::optional<ShutdownMode> mode;
    Status status = Status::success();
    TaskOutcome task;
};

// The notice broadcast by the delayed shutdown, with the local time `at`.
std::string shutdownNotice(std::chrono::system_clock::time_point at);
// The same for a broken-down local time.
std::string shutdownNotice(const std::tm& localTime);

// How long the delayed shutdown (method 1) waits.
inline constexpr std::chrono::seconds kDelayedShutdownDelay{15};

// Runs the operator's task, then shuts the machine down by the configured
// method. Choices are read from the settings at the moment they are needed.
// The settings file must pass `trust` before its task runs.
class ShutdownSequence {
public:
    ShutdownSequence(const SettingsStore& settings, TaskRunner& tasks, ShutdownBackend& backend,
                     const WallClock& clock, EventLog& log, const FileTrust& trust = processFileTrust());

    // Runs "path" when "run" is exactly "on" and waits for it to end.
    // Always true: a task that cannot be started, or is refused, is skipped
    // (and logged).
    bool runPreShutdownTask();

    // Runs the method "shutdownType" names, if any, and reports its result
    // and the outcome of the last runPreShutdownTask().
    ShutdownReport shutDown();

private:
    const SettingsStore& settings_;
    TaskRunner& tasks_;
    ShutdownBackend& backend_;
    const WallClock& clock_;
    EventLog& log_;
    const FileTrust& trust_;

    // From runPreShutdownTask() to the shutDown() the trigger calls next.
    std::mutex taskMutex_;
    TaskOutcome lastTask_;

    TaskOutcome runTask();
    TaskOutcome recordTaskResult(const TaskResult& result);
    TaskOutcome refuseTask(const std::string& reason);
    Status runMethod(ShutdownMode mode);
};

}  // namespace quorbel
