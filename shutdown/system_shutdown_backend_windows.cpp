/*
 * Builds the Windows shutdown backend and the wall clock it borrows in one shared allocation.
 */
#include "shutdown/system_shutdown_backend.h"

#include "common/wall_clock.h"
#include "shutdown/windows_shutdown_backend.h"

namespace quorbel {

std::shared_ptr<ShutdownBackend> makeSystemShutdownBackend() {
    struct Owner {
        SystemWallClock clock;
        // The clock is declared first, so it exists before the backend takes a reference to it;
        // the aliasing pointer below keeps both alive.
        WindowsShutdownBackend backend{systemWindowsShutdownCalls(), clock};
    };
    auto owner = std::make_shared<Owner>();
    return std::shared_ptr<ShutdownBackend>(owner, &owner->backend);
}

}  // namespace quorbel
