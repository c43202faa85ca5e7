#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hostdata/host_table.h"
#include "monitor/trigger.h"
#include "presenter/monitor_phase.h"

namespace quorbel::presenter {

// What the tray icon tells at a glance.
enum class TrayState {
    AllAnswering,      // no probed host is missing
    SomeMissing,       // one probed host or more missed its last echo
    NotProbing,        // probing is impossible on this machine, or monitoring has stopped
    ShutdownUnderway,  // the trigger fired: the task or the shutdown is running
};

// Hosts the tray names: probed rows whose last echo was missed.
std::vector<HostRow> missingHosts(const std::vector<IdentifiedRow>& rows);

// A host that answers now but missed within the last hour.
struct UnsteadyHost {
    std::string name;
    double answeredLastHour = 1.0;
};

// The tray's picture: a shutdown under way first, then a monitor that does
// not probe, then missing hosts.
TrayState trayStateFor(MonitorPhase phase, const std::vector<IdentifiedRow>& rows);

// "Quorbel", then what the monitor is doing when it is not probing, the
// first few missing hosts, the first few unsteady ones and how far the
// trigger is from firing, one line each.
std::string trayToolTip(MonitorPhase phase, const std::vector<IdentifiedRow>& rows, const TriggerProgress& progress,
                        const std::vector<UnsteadyHost>& unsteady = {});

// The first few hosts' names, "…" after them when there are more.
std::string someHostNames(const std::vector<HostRow>& hosts);

// "任意主机" or "所有主机", as the settings window names the rule.
std::string_view ruleName(TriggerRule rule);

}  // namespace quorbel::presenter
