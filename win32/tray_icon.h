#pragma once

// The system headers below need <windows.h> first.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "presenter/desktop_notices.h"
#include "presenter/tray_status.h"

namespace quorbel::win32 {

// The program's icon in the notification area, on the main window.
class TrayIcon {
public:
    explicit TrayIcon(HWND window) : window_(window) {}
    ~TrayIcon() { remove(); }
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Adds the icon once; false, with the system's reason kept, when the shell refused.
    bool add();
    bool shown() const { return shown_; }
    void remove();
    // The picture and the tip, both kept for an icon added later.
    void update(presenter::TrayState state, const std::string& tip);
    void showNotice(const presenter::Notice& notice);
    // The menu at the mouse, 3 pixels right and down.
    void showMenu();

private:
    NOTIFYICONDATAW data(UINT flags) const;

    HWND window_;
    bool shown_ = false;
    presenter::TrayState state_ = presenter::TrayState::NotProbing;
    HICON icon_ = nullptr;
    std::wstring tip_;
};

}  // namespace quorbel::win32
