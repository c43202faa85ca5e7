#pragma once

#include <ostream>

#include "ctl/ctl_command.h"

namespace quorbel {

// Carries out a command read from the command line; the exit status.
int runCtl(const CtlCommand& command, std::ostream& out, std::ostream& err);

}  // namespace quorbel
