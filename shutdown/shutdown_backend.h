#pragma once

#include <chrono>
#include <optional>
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

// A shutdown the system holds for later, as it says of it.
struct ScheduledShutdown {
    std::string type;  // e.g. "poweroff", "reboot"
    std::chrono::system_clock::time_point when;
    // The text the system broadcasts for it; empty when it broadcasts none.
    std::string notice;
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
    // Puts the broadcast notice back as it was before schedulePowerOff()
    // set its own, for a power-off that did not happen (cancelled, not
    // carried out): a later shutdown by any means must not be announced
    // with it. Nothing to do when no notice of this backend's is set, or
    // when someone has set another since.
    virtual Status withdrawNotice() { return Status::success(); }
    // A notice an earlier run of this program set, for a power-off found
    // at the start: withdrawNotice() clears it (what it replaced is not known).
    virtual void takeOverNotice(const std::string& notice) { (void)notice; }
    // The shutdown the system holds for later, if any (found empty when
    // none); a failure when it cannot say.
    virtual Status scheduledShutdown(std::optional<ScheduledShutdown>& found) {
        found.reset();
        return Status::failure("this system does not tell whether a shutdown is scheduled");
    }
    // DryRun for a stand-in that only logs what it would ask for.
    virtual ShutdownCalls shutdownCalls() const { return ShutdownCalls::Made; }
};

}  // namespace quorbel
