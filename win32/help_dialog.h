/*
 * Declares the help window: a SecondaryWindow with a fixed outer size of 486 by 213 and no child
 * controls, which ignores commands and owns its two fonts and its icon.
 */
#pragma once

#include "win32/secondary_window.h"

namespace quorbel::win32 {

// "Help": the program's picture, name, version and usage notes.
class HelpDialog : public SecondaryWindow {
public:
    HelpDialog() = default;
    ~HelpDialog() override;

private:
    std::wstring_view title() const override;
    SIZE outerSize() const override { return {486, 213}; }
    void createControls() override;
    void command(int, int) override {}
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam) override;

    HFONT aboutFont_ = nullptr;
    HFONT usageFont_ = nullptr;
    HICON picture_ = nullptr;
};

}  // namespace quorbel::win32
