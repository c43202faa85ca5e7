#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quorbel::presenter {

// Toolbar positions as the click reports them, the separator included.
enum class ToolbarAction : int {
    Refresh = 0,
    Add = 1,
    Delete = 2,
    Separator = 3,
    Settings = 4,
    Help = 5,
    Hide = 6,
};

// One place on the toolbar, left to right; the separator has no caption.
struct ToolbarButton {
    ToolbarAction action;
    std::string_view caption;
};
inline constexpr std::size_t kToolbarPlaces = 7;
const std::array<ToolbarButton, kToolbarPlaces>& toolbarButtons();

// The caption of the toolbar button at `position` (the separator and any
// other position have none).
std::string_view toolbarCaption(int position);

// The tray menu's entries, top to bottom; the separator has no caption.
enum class TrayMenuAction { Settings, Help, Separator, Exit };
struct TrayMenuEntry {
    TrayMenuAction action;
    std::string_view caption;
};
inline constexpr std::size_t kTrayMenuEntries = 4;
const std::array<TrayMenuEntry, kTrayMenuEntries>& trayMenuEntries();

// What closing the window does to the machine's protection.
enum class ClosingEffect {
    StopsMonitoring,  // the window's own monitor ends with it: ask first
    StopsNothing,     // the window only shows a service that goes on
};

// Whether a shutdown this program asked for was accepted.
enum class OwnShutdown { NotAccepted, Accepted };

// What closing the main window (its close box, Escape, the tray's exit, the
// session's end) does before it closes.
enum class CloseStep { CloseAtOnce, AskFirst };
// Only a close that ends this window's own monitoring asks; once its own
// shutdown was accepted, nothing may hold that shutdown up.
CloseStep closeStep(ClosingEffect effect, OwnShutdown shutdown);

// What a click that opens a modal window (settings, add host, help) does:
// each is open once at most, a second click brings the open one forward.
enum class ModalOpening { Open, RaiseOpenOne };
enum class ModalWindow { Closed, Shown };
constexpr ModalOpening modalOpening(ModalWindow window) {
    return window == ModalWindow::Shown ? ModalOpening::RaiseOpenOne : ModalOpening::Open;
}

}  // namespace quorbel::presenter
