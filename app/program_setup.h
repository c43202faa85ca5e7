#pragma once

#include <filesystem>

#include "service_state/service_state.h"
#include "shutdown/dry_run_shutdown_backend.h"

class QApplication;

namespace quorbel {

// The command line's choices.
struct ProgramOptions {
    // A dry run logs the shutdown request instead of making it.
    ShutdownCalls shutdownCalls = ShutdownCalls::Made;
    // Where a running quorbeld publishes its state.
    std::filesystem::path stateDirectory = kDefaultStateDirectory;
};

// Builds the program from the system's services, shows the main window and
// runs the event loop until the operator ends the program. Beside a
// running quorbeld the window shows the service instead of monitoring.
int runProgram(QApplication& application, const ProgramOptions& options);

}  // namespace quorbel
