#pragma once

#include <array>
#include <string>

#include "hostdata/settings_store.h"
#include "presenter/settings_form.h"
#include "shutdown/file_trust.h"
#include "win32/secondary_window.h"

namespace quorbel::win32 {

// "设置": the trigger's rule and limit, the shutdown method, the task; saved
// only by the save button, in one replacement of the file.
class SettingsDialog : public SecondaryWindow, private presenter::FormView {
public:
    explicit SettingsDialog(SettingsStore& settings) : form_(settings, processFileTrust()) {}

private:
    std::wstring_view title() const override;
    SIZE outerSize() const override { return {379, 313}; }
    int fontPixels() const override { return 12; }
    void createControls() override;
    void command(int id, int code) override;

    void load();
    // What the controls hold now.
    presenter::SettingsChoices choices() const;
    void save();
    void browse();
    void normaliseFailLimit();

    void warn(std::string_view caption, const std::string& text) override;
    void inform(std::string_view caption, std::string_view text) override;

    presenter::SettingsForm form_;
    HWND failLimitEdit_ = nullptr;
    HWND taskPathEdit_ = nullptr;
    HWND consecutiveCountCheck_ = nullptr;
    HWND startGraceEdit_ = nullptr;
    // The open-file dialog's file name, the next time's initial one.
    std::wstring chosenTaskFile_;
};

}  // namespace quorbel::win32
