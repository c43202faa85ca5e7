/*
 * Builds the systemd backend and the reboot power switch it borrows in one shared allocation, the
 * switch first since it is declared first.
 */
#include "shutdown/system_shutdown_backend.h"

#include "shutdown/power_switch.h"
#include "shutdown/systemd_shutdown_backend.h"

namespace quorbel {

std::shared_ptr<ShutdownBackend> makeSystemShutdownBackend() {
    struct Owner {
        RebootPowerSwitch powerSwitch;
        SystemdShutdownBackend backend{BusAddress::systemBus(), powerSwitch};
    };
    auto owner = std::make_shared<Owner>();
    // Aliasing pointer: it points at the backend but keeps all of Owner alive.
    return std::shared_ptr<ShutdownBackend>(owner, &owner->backend);
}

}  // namespace quorbel
