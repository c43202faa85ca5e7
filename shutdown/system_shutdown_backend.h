#pragma once

#include <memory>

#include "shutdown/shutdown_backend.h"

namespace quorbel {

// The backend that asks this system to shut down: logind and the systemd
// manager on Linux, the shutdown command, ExitWindowsEx and NtShutdownSystem
// on Windows. It owns whatever it needs.
std::shared_ptr<ShutdownBackend> makeSystemShutdownBackend();

}  // namespace quorbel
