#pragma once

#include "daemon/daemon_options.h"

namespace quorbel {

// Monitors until SIGTERM or SIGINT; the process's exit status.
int runDaemon(const DaemonOptions& options);

}  // namespace quorbel
