#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "daemon/daemon_options.h"
#include "daemon/service_signals.h"
#include "service_client/service_directory.h"

namespace quorbel {

// A stop or a reload, and what asked for it, for the log.
struct ServiceControl {
    ServiceSignal kind = ServiceSignal::Stop;
    std::string cause;
};

// What a control of the service control manager asks of the main loop;
// nothing for one it does not take (interrogate is answered by the handler).
std::optional<ServiceControl> serviceControlAction(unsigned long control);
// What a console event (Ctrl+C, the console closing) asks; nothing for a
// logoff, which ends a session but not the service started in it.
std::optional<ServiceControl> consoleEventAction(unsigned long event);

// The controls, from the handler's thread to the main loop.
void postServiceControl(ServiceControl control);
ServiceControl waitServiceControl();

// Whether quorbeld runs under the service control manager (rather than in
// a console), and what it tells the manager then: the state, and how long
// the next step may take before the manager gives up on it.
bool runsAsWindowsService();
void reportServiceState(unsigned long state, unsigned long waitHintMs = 0);

// Runs quorbeld under the service control manager; fails at once when the
// process was not started by it (as by hand: use --console then).
int runAsWindowsService(const DaemonOptions& options);

// Creates `directory` when missing and gives it, and what it holds, the
// service's access list: read by users, changed by the system account and
// the administrators alone.
Status secureServiceDirectory(const std::filesystem::path& directory);

// Registers quorbeld as the "Quorbel" service started automatically with
// the system (after the first services), running with `arguments`, and
// starts it; a registered one is changed to the new command line and
// restarted. Then removes it, stopped first.
Status installWindowsService(const std::vector<std::string>& arguments, std::string& warnings);
Status uninstallWindowsService();

}  // namespace quorbel
