#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "hostdata/host_table.h"
#include "hostdata/settings.h"
#include "monitor/monitor_events.h"
#include "shutdown/dry_run_shutdown_backend.h"

class QSystemTrayIcon;

namespace quorbel {

// One desktop notification.
struct Notice {
    enum class Kind { Information, Warning, Critical };
    Kind kind = Kind::Information;
    QString title;
    QString text;
    friend bool operator==(const Notice&, const Notice&) = default;
};

// Where the main window's notices go: the desktop's notifications through
// the tray icon in the program, a recorder in tests.
class Notices {
public:
    virtual ~Notices() = default;
    virtual void show(const Notice& notice) = 0;
};

// Shows each notice as a message of the tray icon, which outlives this.
class TrayNotices : public Notices {
public:
    explicit TrayNotices(QSystemTrayIcon& icon) : icon_(icon) {}
    void show(const Notice& notice) override;

private:
    QSystemTrayIcon& icon_;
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

}  // namespace quorbel
