#pragma once

#include <chrono>
#include <string>

#include "common/wall_clock.h"
#include "shutdown/shutdown_backend.h"
#include "shutdown/windows_shutdown_calls.h"

namespace quorbel {

// How long the system's "shutdown" command may take to accept a request.
inline constexpr std::chrono::seconds kShutdownCommandLimit{10};

// The four methods as Windows gives them: the "shutdown" command from the
// system folder, ExitWindowsEx (orderly, then forced) after enabling the
// shutdown privilege, and NtShutdownSystem after RtlAdjustPrivilege. A
// step that fails is reported with its reason; one that enables the
// privilege does not stop the call after it, which judges the privilege
// itself, and whose failure then carries both reasons.
class WindowsShutdownBackend : public ShutdownBackend {
public:
    WindowsShutdownBackend(WindowsShutdownCalls& calls, const WallClock& clock);

    Status schedulePowerOff(const std::string& notice, std::chrono::system_clock::time_point when) override;
    Status powerOff() override;
    Status forcePowerOff() override;
    Status powerOffImmediately() override;

private:
    Status exitWindows(unsigned int flags, const std::string& what);
    Status enableShutdownPrivilege();
    Status adjustShutdownPrivilege();

    WindowsShutdownCalls& calls_;
    const WallClock& clock_;
};

// The system's calls, for the program's one backend.
WindowsShutdownCalls& systemWindowsShutdownCalls();

}  // namespace quorbel
