#pragma once

#include <string>

#include "common/status.h"

namespace quorbel {

struct TaskResult {
    // WaitFailed: the task was started but its end could not be observed
    // (e.g. SIGCHLD ignored, so the system reaped it). Refused: it was not
    // started because someone other than root could have chosen it.
    enum class Kind { Exited, KilledBySignal, NotStarted, Refused, WaitFailed };
    Kind kind = Kind::NotStarted;
    int code = 0;        // exit status, signal number, or errno when not started or not waited for
    std::string reason;  // why it was not started or refused, when an errno does not say it
};

// One line for the log, e.g. "exited with status 0".
std::string describeTaskResult(const TaskResult& result);

// Starts the operator's pre-shutdown task from its command line and waits
// for it to end.
class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    virtual TaskResult runAndWait(const std::string& commandLine) = 0;
};

}  // namespace quorbel
