#pragma once

// Identifiers of the program's resources, controls and private messages; the
// window tests drive the program through them.
#define QUORBEL_PROGRAM_ICON 1
// The pictures, drawn by the Qt program's code (ui/write_windows_pictures):
// the toolbar's left to right, the list's states in their order, the tray's
// in the order of its states.
#define QUORBEL_TOOLBAR_REFRESH_ICON 10
#define QUORBEL_TOOLBAR_ADD_ICON 11
#define QUORBEL_TOOLBAR_DELETE_ICON 12
#define QUORBEL_TOOLBAR_SETTINGS_ICON 13
#define QUORBEL_TOOLBAR_HELP_ICON 14
#define QUORBEL_TOOLBAR_HIDE_ICON 15
#define QUORBEL_STATE_ANSWERED_ICON 20
#define QUORBEL_STATE_MISSED_ICON 21
#define QUORBEL_STATE_NOT_PROBED_ICON 22
#define QUORBEL_TRAY_ALL_ANSWERING_ICON 30
#define QUORBEL_TRAY_SOME_MISSING_ICON 31
#define QUORBEL_TRAY_NOT_PROBING_ICON 32
#define QUORBEL_TRAY_SHUTDOWN_UNDERWAY_ICON 33

#ifndef RC_INVOKED
#include <windows.h>

namespace quorbel::win32 {

// Toolbar commands: kToolbarCommandBase plus the button's position.
inline constexpr int kToolbarCommandBase = 100;
inline constexpr int kTrayMenuSettings = 200;
inline constexpr int kTrayMenuHelp = 201;
inline constexpr int kTrayMenuExit = 202;

inline constexpr int kToolbarId = 1;
inline constexpr int kListViewId = 2;
inline constexpr int kStatusBarId = 3;

// Add-host window.
inline constexpr int kHostNameEditId = 10;
inline constexpr int kHostAddressEditId = 11;
inline constexpr int kConfirmButtonId = 12;
inline constexpr int kIpv6CheckId = 13;
inline constexpr int kHostIpv6AddressEditId = 14;

// Settings window.
inline constexpr int kAnyHostOptionId = 20;
inline constexpr int kAllHostsOptionId = 21;
inline constexpr int kFailLimitEditId = 22;
inline constexpr int kModeNormal1OptionId = 23;
inline constexpr int kModeNormal2OptionId = 24;
inline constexpr int kModeForce1OptionId = 25;
inline constexpr int kModeForce2OptionId = 26;
inline constexpr int kRunTaskCheckId = 27;
inline constexpr int kTaskPathEditId = 28;
inline constexpr int kBrowseButtonId = 29;
inline constexpr int kSaveButtonId = 30;

// History window: its two lines under the chart.
inline constexpr int kHistorySharesLineId = 40;
inline constexpr int kHistorySpanLineId = 41;

// The monitor's news is waiting in the window's queue.
inline constexpr UINT kNewsMessage = WM_APP + 1;
// Changes of the list's rows are waiting in the window's queue.
inline constexpr UINT kRowsMessage = WM_APP + 3;
// The tray's update the presenter asked for, behind the list's changes queued before it.
inline constexpr UINT kTrayUpdateMessage = WM_APP + 4;
// The timer that reads the news of a monitor that cannot wake the window.
inline constexpr UINT_PTR kNewsTimerId = 1;
// The tray icon's mouse messages.
inline constexpr UINT kTrayMessage = WM_APP + 2;
inline constexpr UINT kTrayIconId = 100;

// A property of the main window, set while its tray icon is in the
// notification area.
inline constexpr const wchar_t* kTrayShownProperty = L"QuorbelTrayShown";
// A property of the main window: the tooltip that shows the status bar's
// whole text, which a long message overruns.
inline constexpr const wchar_t* kStatusTipProperty = L"QuorbelStatusTip";

}  // namespace quorbel::win32
#endif
