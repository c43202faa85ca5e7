#pragma once

#include <optional>
#include <string>

#include "common/file_descriptor.h"
#include "common/status.h"

namespace quorbel {

enum class ServiceSignal { Stop, Reload };

// What asks the service to stop or to reload, waited for in the main loop.
// On Linux: SIGTERM, SIGINT (stop) and SIGHUP (reload) read from a
// signalfd. The signals are blocked in the whole process, so this must be
// made before any thread starts: threads inherit the mask. The operator's
// task starts with no blocked signals. On Windows: the service control
// manager's stop, shutdown and parameter-change controls, or, run in a
// console, Ctrl+C, Ctrl+Break and the console's closing.
class ServiceSignals {
public:
    ServiceSignals() = default;

    Status open();
    // Waits for the next one; nothing when reading failed. `cause` says
    // what came, for the log: "received SIGTERM".
    std::optional<ServiceSignal> wait(std::string& cause);

private:
    FileDescriptor descriptor_;
};

}  // namespace quorbel
