#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/status.h"

namespace quorbel {

struct TaskResult {
    // WaitFailed: the task was started but its end could not be observed
    // (e.g. SIGCHLD ignored, so the system reaped it). Refused: it was not
    // started because someone other than root could have chosen it.
    // TimedOut: it was still running when the time limit passed and was left
    // running. Ended: it was still running at the limit, or when its caller
    // gave up on it, and was killed with every process of its group.
    enum class Kind { Exited, KilledBySignal, NotStarted, Refused, WaitFailed, TimedOut, Ended };
    Kind kind = Kind::NotStarted;
    // Exit status, signal number, errno (a Win32 error on Windows) when not
    // started or not waited for, or the time limit in seconds when timed out.
    int code = 0;
    // Why it was not started, refused, not waited for or ended.
    Reason reason{};
};

// One line for the log, e.g. "exited with status 0".
std::string describeTaskResult(const TaskResult& result);

// How often a long wait for the task is reported.
inline constexpr std::chrono::milliseconds kTaskReportPeriod = std::chrono::minutes(1);

// How long to wait for the task, and whom to tell while it runs.
struct TaskWait {
    // Zero: wait for the end, however long it takes.
    std::chrono::seconds limit{0};
    // Called once a report period while the task runs, with how long it has run.
    std::function<void(std::chrono::steady_clock::duration running)> stillRunning;
    // Set in the task's environment over this program's own, a variable of
    // the same name replaced.
    std::vector<std::pair<std::string, std::string>> environment{};
    // At the limit the task is killed with the processes it started (its
    // own process group; its job on Windows) instead of being left running.
    bool endAtLimit = false;
    // When another thread sets it, the task is ended as at the limit, within
    // kAbandonCheckPeriod.
    const std::atomic<bool>* abandon = nullptr;
};

// How often a wait that may be abandoned looks whether it is.
inline constexpr std::chrono::milliseconds kAbandonCheckPeriod{100};

// Starts the operator's pre-shutdown task from its command line and waits
// for it to end, or for the wait's limit to pass.
class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    virtual TaskResult runAndWait(const std::string& commandLine, const TaskWait& wait = {}) = 0;
    // Whether a task this runner left running at its time limit still runs.
    virtual bool taskLeftRunning() const { return false; }
};

}  // namespace quorbel
