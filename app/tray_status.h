#pragma once

#include <QString>
#include <vector>

#include "app/monitor_connection.h"
#include "hostdata/host_table.h"
#include "monitor/trigger.h"
#include "ui/pictures.h"

namespace quorbel {

// Hosts the tray names: probed rows whose last echo was missed.
std::vector<HostRow> missingHosts(const std::vector<IdentifiedRow>& rows);

// A host that answers now but missed within the last hour.
struct UnsteadyHost {
    std::string name;
    double answeredLastHour = 1.0;
};

// The tray's picture: a shutdown under way first, then a monitor that does
// not probe, then missing hosts.
pictures::TrayState trayStateFor(MonitorPhase phase, const std::vector<IdentifiedRow>& rows);

// "Quorbel", then what the monitor is doing when it is not probing, the
// first few missing hosts, the first few unsteady ones and how far the
// trigger is from firing, one line each.
QString trayToolTip(MonitorPhase phase, const std::vector<IdentifiedRow>& rows, const TriggerProgress& progress,
                    const std::vector<UnsteadyHost>& unsteady = {});

// The first few hosts' names, "…" after them when there are more.
QString someHostNames(const std::vector<HostRow>& hosts);

}  // namespace quorbel
