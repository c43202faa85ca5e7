#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hostdata/host_table.h"
#include "hostdata/settings.h"
#include "monitor/monitor_events.h"
#include "shutdown/dry_run_shutdown_backend.h"

namespace quorbel::presenter {

// One desktop notification.
struct Notice {
    enum class Kind { Information, Warning, Critical };
    Kind kind = Kind::Information;
    std::string title;
    std::string text;
    friend bool operator==(const Notice&, const Notice&) = default;
};

// Hosts whose probe result turned between two looks at the rows: answered
// to missed, and missed to answered. Rows added or removed in between, and
// rows not yet probed, change nothing.
struct HostTurns {
    std::vector<HostRow> stoppedAnswering;
    std::vector<HostRow> answeringAgain;
};
HostTurns hostTurns(const std::vector<IdentifiedRow>& before, const std::vector<IdentifiedRow>& after);

// At most one notice for the hosts that stopped answering and one for those
// answering again: a burst of fifty names a few and gives the count.
std::vector<Notice> turnNotices(const HostTurns& turns);

// The fire: the host and the rule that fired, then the task and the method
// about to run, as `settings` (read at the fire) name them.
Notice fireNotice(const FireReport& report, const Settings& settings, ShutdownCalls calls);

// As the settings window names the methods, "普通1" to "强制2".
std::string_view methodName(ShutdownMethod method);

}  // namespace quorbel::presenter
