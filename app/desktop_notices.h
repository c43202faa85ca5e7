#pragma once

#include "presenter/desktop_notices.h"

class QSystemTrayIcon;

namespace quorbel {

using presenter::Notice;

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

}  // namespace quorbel
