/*
 * Keeps one notification-area icon for the main window and holds its picture, tip and visibility
 * in fields, so update can run before add and the icon still appears correctly. Each shell call
 * goes through data, which fills in the same window and id so the shell can tell which icon is
 * meant. add and remove also set and clear a property on the window that marks the icon as shown.
 * showMenu builds its popup from the presenter's entry list each time, and the chosen command
 * reaches the window as a message.
 */
#include "win32/tray_icon.h"

#include <shellapi.h>

#include <algorithm>

#include "common/wide_text.h"
#include "presenter/main_window_rules.h"
#include "win32/control_ids.h"
#include "win32/pictures.h"

namespace quorbel::win32 {
namespace {

// Copies text into a fixed array, cutting it off if needed, and always ends it with a null. A
// 200-character tip in the 128-slot szTip keeps 127 characters.
template <std::size_t Size>
void copyText(wchar_t (&target)[Size], const std::wstring& text) {
    const std::size_t length = std::min(text.size(), Size - 1);
    std::copy_n(text.begin(), length, target);
    target[length] = L'\0';
}

// Separator maps to 0, but showMenu never asks for it.
int trayMenuCommand(presenter::TrayMenuAction action) {
    switch (action) {
        case presenter::TrayMenuAction::Settings: return kTrayMenuSettings;
        case presenter::TrayMenuAction::Help: return kTrayMenuHelp;
        case presenter::TrayMenuAction::Exit: return kTrayMenuExit;
        case presenter::TrayMenuAction::Separator: break;
    }
    return 0;
}

}  // namespace

NOTIFYICONDATAW TrayIcon::data(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_;
    data.uID = kTrayIconId;
    data.uFlags = flags;
    data.uCallbackMessage = kTrayMessage;
    data.hIcon = icon_;
    copyText(data.szTip, tip_);
    return data;
}

bool TrayIcon::add() {
    if (shown_) return true;
    // The picture matches the last state given to update, or NotProbing if update has not run yet.
    if (!icon_) icon_ = trayIcon(state_);
    NOTIFYICONDATAW icon = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    shown_ = Shell_NotifyIconW(NIM_ADD, &icon) != FALSE;
    if (shown_) SetPropW(window_, kTrayShownProperty, reinterpret_cast<HANDLE>(1));
    return shown_;
}

void TrayIcon::remove() {
    if (shown_) {
        NOTIFYICONDATAW icon = data(0);
        Shell_NotifyIconW(NIM_DELETE, &icon);
        RemovePropW(window_, kTrayShownProperty);
        shown_ = false;
    }
    // The picture is freed even when the icon was never shown, so the destructor never leaks it.
    if (icon_) DestroyIcon(icon_);
    icon_ = nullptr;
}

void TrayIcon::update(presenter::TrayState state, const std::string& tip) {
    // A new picture is made only when the state changes or none exists yet, and the old handle is
    // destroyed first.
    if (!icon_ || state != state_) {
        if (icon_) DestroyIcon(icon_);
        state_ = state;
        icon_ = trayIcon(state);
    }
    tip_ = toWide(tip);
    if (!shown_) return;
    NOTIFYICONDATAW icon = data(NIF_ICON | NIF_TIP);
    Shell_NotifyIconW(NIM_MODIFY, &icon);
}

void TrayIcon::showNotice(const presenter::Notice& notice) {
    // With no icon in the tray, a notice has nowhere to appear and is dropped.
    if (!shown_) return;
    NOTIFYICONDATAW icon = data(NIF_INFO);
    copyText(icon.szInfoTitle, toWide(notice.title));
    copyText(icon.szInfo, toWide(notice.text));
    switch (notice.kind) {
        case presenter::Notice::Kind::Information: icon.dwInfoFlags = NIIF_INFO; break;
        case presenter::Notice::Kind::Warning: icon.dwInfoFlags = NIIF_WARNING; break;
        case presenter::Notice::Kind::Critical: icon.dwInfoFlags = NIIF_ERROR; break;
    }
    Shell_NotifyIconW(NIM_MODIFY, &icon);
}

void TrayIcon::showMenu() {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    for (const presenter::TrayMenuEntry& entry : presenter::trayMenuEntries()) {
        if (entry.action == presenter::TrayMenuAction::Separator) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(trayMenuCommand(entry.action)),
                    toWide(entry.caption).c_str());
    }
    POINT at{};
    GetCursorPos(&at);
    // Without TPM_RETURNCMD, the choice goes to window_ as a command message. The call returns
    // once the menu closes, so the menu can be destroyed right after.
    TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, at.x + 3, at.y + 3, 0, window_, nullptr);
    DestroyMenu(menu);
}

}  // namespace quorbel::win32
