#include <windows.h>

#include "common/windows_error.h"
#include "daemon/service_signals.h"
#include "daemon/windows_service.h"

namespace quorbel {
namespace {

// Runs on a thread the system makes for the event. The console is closed,
// and the process ended, once this returns for the closing and the shutdown
// events: they wait a little for the main loop to stop monitoring.
BOOL WINAPI consoleHandler(DWORD event) {
    const std::optional<ServiceControl> action = consoleEventAction(event);
    if (!action) return FALSE;
    postServiceControl(*action);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT) ::Sleep(4000);
    return TRUE;
}

}  // namespace

// Under the service control manager the controls come through the service's
// handler, registered before the service runs.
Status ServiceSignals::open() {
    if (runsAsWindowsService()) return Status::success();
    if (!::SetConsoleCtrlHandler(consoleHandler, TRUE))
        return Status::failure("cannot watch the console's Ctrl+C: " + lastWindowsErrorText());
    return Status::success();
}

std::optional<ServiceSignal> ServiceSignals::wait(std::string& cause) {
    ServiceControl control = waitServiceControl();
    cause = std::move(control.cause);
    return control.kind;
}

}  // namespace quorbel
