/*
 * Keeps the toolbar's and the tray menu's fixed entries as static tables, finds a toolbar caption
 * by the position a click reports, and decides whether closing the window must ask first.
 */
#include "presenter/main_window_rules.h"

#include "presenter/texts.h"

namespace quorbel::presenter {

const std::array<ToolbarButton, kToolbarPlaces>& toolbarButtons() {
    // Built once on first call; the separator's empty caption is what toolbarCaption returns for
    // position 3.
    static constexpr std::array<ToolbarButton, kToolbarPlaces> kButtons{{
        {ToolbarAction::Refresh, texts::refreshCaption()},
        {ToolbarAction::Add, texts::addCaption()},
        {ToolbarAction::Delete, texts::deleteCaption()},
        {ToolbarAction::Separator, {}},
        {ToolbarAction::Settings, texts::settingsCaption()},
        {ToolbarAction::Help, texts::helpCaption()},
        {ToolbarAction::Hide, texts::minimiseCaption()},
    }};
    return kButtons;
}

std::string_view toolbarCaption(int position) {
    // Compares each entry's enum value with the position, so table order does not matter here; for
    // example position 4 yields the settings caption.
    for (const ToolbarButton& button : toolbarButtons())
        if (static_cast<int>(button.action) == position) return button.caption;
    // Positions outside 0 to 6, such as -1 or 7, match no entry and get an empty caption.
    return {};
}

const std::array<TrayMenuEntry, kTrayMenuEntries>& trayMenuEntries() {
    static constexpr std::array<TrayMenuEntry, kTrayMenuEntries> kEntries{{
        {TrayMenuAction::Settings, texts::trayMenuSettings()},
        {TrayMenuAction::Help, texts::trayMenuHelp()},
        {TrayMenuAction::Separator, {}},
        {TrayMenuAction::Exit, texts::trayMenuExit()},
    }};
    return kEntries;
}

CloseStep closeStep(ClosingEffect effect, OwnShutdown shutdown) {
    // An accepted own shutdown wins: with StopsMonitoring and Accepted the window still closes at
    // once, so no question holds that shutdown up.
    if (shutdown == OwnShutdown::Accepted || effect == ClosingEffect::StopsNothing) return CloseStep::CloseAtOnce;
    return CloseStep::AskFirst;
}

}  // namespace quorbel::presenter
