#pragma once

#include <optional>
#include <string>

#include "hostdata/settings.h"
#include "hostdata/settings_store.h"
#include "presenter/form_view.h"
#include "shutdown/file_trust.h"

namespace quorbel::presenter {

// What the settings window's controls hold.
struct SettingsChoices {
    TriggerRule rule = TriggerRule::None;  // None: neither option checked
    std::string failLimit;
    std::optional<ShutdownMethod> method;  // none: no option checked
    bool runTask = false;
    std::string taskCommandLine;
    bool consecutiveCount = false;
    std::string startGrace;
    friend bool operator==(const SettingsChoices&, const SettingsChoices&) = default;
};

// The settings window without its controls: what it shows when it opens,
// and its save. A setting whose options are all unchecked keeps the text it
// was loaded with; a task the trigger would not start, `trust` deciding as
// it does then, is named once the settings are saved.
class SettingsForm {
public:
    SettingsForm(SettingsStore& store, const FileTrust& trust) : store_(store), trust_(trust) {}

    // Reads the file: what the controls show as the window opens.
    SettingsChoices load();
    // The save button: the choices in one replacement of the file, and the
    // outcome told. True when the window closes; false keeps it open with
    // the operator's edits.
    bool save(const SettingsChoices& choices, FormView& view);

private:
    Settings edited(const SettingsChoices& choices) const;

    SettingsStore& store_;
    const FileTrust& trust_;
    Settings loaded_;
};

}  // namespace quorbel::presenter
