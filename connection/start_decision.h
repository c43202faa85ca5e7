#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/reason.h"
#include "hostdata/data_directory_lock.h"
#include "service_client/service_state_read.h"

namespace quorbel {

// What trying to take the data directory's lock found.
struct DataDirectoryClaim {
    enum class Kind {
        Taken,
        HeldByService,  // quorbeld monitors these files
        HeldByAnother,  // another desktop program does
        // The lock file is another user's and nobody holds it now: their
        // program monitors these files when it runs, so none is started here.
        OfOtherUser,
        Failed,         // the system refused the lock file
    };
    Kind kind = Kind::Taken;
    long servicePid = 0;  // HeldByService
    Reason reason{};      // why it was not taken
    // Taken: the lock file held, when it is not beside the files (the
    // runtime folder's).
    std::filesystem::path lockElsewhere{};
};

// Tries the lock of the desktop program's files in `directory`, held in
// `lock` while the program runs. One monitor per set of files: a second
// would lose the first one's edits and, at a fire, run the task and ask for
// the power-off twice.
DataDirectoryClaim claimDataDirectory(DataDirectoryLock& lock, const std::filesystem::path& directory);

enum class StartMode {
    OwnMonitor,  // monitors its own files
    // Monitors its own files without their lock, which cannot be had at all
    // (a folder it cannot write, and no runtime folder): the operator is
    // warned, but a machine left unprotected would be worse.
    OwnMonitorUnlocked,
    ServiceView,         // shows a running quorbeld
    AnotherMonitorRuns,  // refused: another program monitors the files, or another user's does when it runs
};

struct StartDecision {
    StartMode mode = StartMode::OwnMonitor;
    long servicePid = 0;  // ServiceView
    Reason reason{};      // AnotherMonitorRuns, OwnMonitorUnlocked: why, for the operator
    // Why its state file shows no running quorbeld; none when it shows one.
    std::optional<Reason> noService{};
    // OwnMonitor: the lock file held, when it is not beside the files.
    std::filesystem::path lockElsewhere{};
};

// Which, and why, in one English line for the log and standard error.
std::string startLine(const StartDecision& decision);

// How the desktop program starts: never as a second monitor beside
// quorbeld. A running quorbeld seen in its state file settles it before
// the lock is asked for, so a service starting at that moment never finds
// the lock taken; otherwise `claimDataDirectory` tries the lock.
// The pid of the quorbeld whose holder line the lock of `directory` shows,
// while that process still runs: it monitors the files there, wherever it
// publishes its state.
std::optional<long> quorbeldHoldingFiles(const std::filesystem::path& directory);

StartDecision decideStart(const ServiceStateRead& service,
                          const std::function<DataDirectoryClaim()>& claimDataDirectory);

}  // namespace quorbel
