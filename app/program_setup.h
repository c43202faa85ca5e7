#pragma once

#include "app/program_options.h"

class QApplication;

namespace quorbel {

// Builds the program from the system's services, shows the main window and
// runs the event loop until the operator ends the program. Beside a
// running quorbeld the window shows the service instead of monitoring.
int runProgram(QApplication& application, const ProgramOptions& options);

}  // namespace quorbel
