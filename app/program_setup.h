#pragma once

#include "shutdown/dry_run_shutdown_backend.h"

class QApplication;

namespace quorbel {

// Builds the program from the system's services, shows the main window and
// runs the event loop until the operator ends the program. A dry run logs
// the shutdown request instead of making it.
int runProgram(QApplication& application, ShutdownCalls shutdownCalls = ShutdownCalls::Made);

}  // namespace quorbel
