#pragma once

#include <QString>
#include <vector>

#include "hostdata/host_table.h"
#include "hostdata/settings.h"
#include "monitor/monitor_events.h"
#include "presenter/desktop_notices.h"
#include "shutdown/dry_run_shutdown_backend.h"

class QSystemTrayIcon;

namespace quorbel {

// One desktop notification.
struct Notice {
    using Kind = presenter::Notice::Kind;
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

// The turns and the notices are the presenter's; these give its notices as Qt text.
using presenter::hostTurns;
using presenter::HostTurns;
std::vector<Notice> turnNotices(const HostTurns& turns);
Notice fireNotice(const FireReport& report, const Settings& settings, ShutdownCalls calls);

}  // namespace quorbel
