#pragma once

#include <string>
#include <vector>

#include "hostdata/host_table.h"
#include "hostdata/settings.h"

namespace quorbel {

// The one line `systemctl status` shows while monitoring, e.g.
// "1/2 hosts answering; rule any, limit 2; highest count 1, 1 miss from firing".
std::string describeMonitoring(const std::vector<IdentifiedRow>& rows, const Settings& settings);

}  // namespace quorbel
