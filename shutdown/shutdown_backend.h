#pragma once

#include <chrono>
#include <string>

#include "common/status.h"

namespace quorbel {

// Whether a shutdown request reaches the system.
enum class ShutdownCalls { Made, DryRun };

// What the system says of the power-off schedulePowerOff() asked for.
enum class PowerOffSchedule {
    Pending,  // still to come
    None,     // nothing is scheduled: an administrator cancelled it, or it has begun
};

// The system's ways of shutting down, one per method. Each returns whether
// the system accepted the request, with the reason when it did not.
class ShutdownBackend {
public:
    virtual ~ShutdownBackend() = default;
    // Broadcasts `notice` and powers off at `when`, unless an administrator cancels it.
    virtual Status schedulePowerOff(const std::string& notice, std::chrono::system_clock::time_point when) = 0;
    // Orderly power-off; inhibitor locks are honoured as the system applies them.
    virtual Status powerOff() = 0;
    // Processes are killed rather than stopped unit by unit; file systems are unmounted.
    virtual Status forcePowerOff() = 0;
    // Syncs and powers off at once.
    virtual Status powerOffImmediately() = 0;

    // Whether the power-off scheduled by schedulePowerOff() is still to come;
    // a failure when the system cannot say (by default: it offers no way to ask).
    virtual Status scheduledPowerOff(PowerOffSchedule& schedule) {
        (void)schedule;
        return Status::failure("this system does not tell whether a scheduled power-off is pending");
    }
    // DryRun for a stand-in that only logs what it would ask for.
    virtual ShutdownCalls shutdownCalls() const { return ShutdownCalls::Made; }
};

}  // namespace quorbel
