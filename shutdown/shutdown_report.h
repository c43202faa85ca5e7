#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/status.h"
#include "hostdata/settings.h"
#include "shutdown/shutdown_backend.h"

namespace quorbel {

// What became of the operator's task before the shutdown.
struct TaskOutcome {
    // NotRun: "run" is not "on", the command line is empty, or whoever ran
    // the sequence chose not to run it this time (the detail says why).
    // TimedOut: it was still running at the time limit, and was left running.
    enum class Kind { NotRun, Ended, NotStarted, Refused, TimedOut };
    Kind kind = Kind::NotRun;
    std::string detail;                 // NotRun, Ended, TimedOut: why it was not run, or how it ended
    std::chrono::seconds timeLimit{0};  // TimedOut: the limit that passed
    Reason reason{};                    // NotStarted, Refused: why
};

// What a sequence did: the method it ran (none when "shutdownType" named no
// method) and that method's result, with the outcome of the task run just
// before it.
struct ShutdownReport {
    std::optional<ShutdownMethod> method;
    Status status = Status::success();
    TaskOutcome task;
    // Accepted: how long after the acceptance the system is due to go down
    // (method 1: what is left of its delay; the others: at once).
    std::chrono::milliseconds dueIn{0};
    // DryRun: nothing was asked of the system.
    ShutdownCalls calls = ShutdownCalls::Made;
};

}  // namespace quorbel
