#pragma once

#include <optional>

#include "common/file_descriptor.h"
#include "common/status.h"

namespace quorbel {

enum class ServiceSignal { Stop, Reload };

// SIGTERM, SIGINT (stop) and SIGHUP (reload) read from a signalfd in the
// main loop. The signals are blocked in the whole process, so this must be
// made before any thread starts: threads inherit the mask. The operator's
// task starts with no blocked signals.
class ServiceSignals {
public:
    ServiceSignals() = default;

    Status open();
    // Waits for the next one; nothing when reading failed.
    std::optional<ServiceSignal> wait(int& signalNumber);

private:
    FileDescriptor descriptor_;
};

}  // namespace quorbel
