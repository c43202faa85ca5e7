#pragma once

#include <windows.h>

#include <string_view>

namespace quorbel::win32 {

// A fixed-size window centred on the primary screen, with minimise and close
// buttons, opened modally over the main window: the main window is disabled
// and the opener waits in a nested message loop, where the main window's
// timer and tray still work. Esc closes it; Enter does nothing. It opens
// with the focus on its first control (in a group of options, the chosen
// one), and gets back the control that had it when it is active again.
class SecondaryWindow {
public:
    virtual ~SecondaryWindow();
    SecondaryWindow() = default;
    SecondaryWindow(const SecondaryWindow&) = delete;
    SecondaryWindow& operator=(const SecondaryWindow&) = delete;

    // Creates the window over `owner` and waits until it is closed; false
    // when it could not be created.
    bool runModal(HWND owner);
    HWND window() const { return window_; }
    // Brings the open window forward.
    void raise() const;

protected:
    virtual std::wstring_view title() const = 0;
    virtual SIZE outerSize() const = 0;
    // The size of the controls' type.
    virtual int fontPixels() const { return 14; }
    virtual void createControls() = 0;
    // A click or notification of control `id`.
    virtual void command(int id, int code) = 0;
    virtual LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

    // A child control at (x, y) of size (width, height) in `parent`'s client area.
    HWND addControl(const wchar_t* kind, std::string_view text, DWORD style, RECT place, int id, HWND parent = nullptr);
    void close();
    HFONT font() const { return font_; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void activated(WPARAM wParam);
    HWND firstControl() const;

    HWND window_ = nullptr;
    HWND focused_ = nullptr;  // the control that had the focus when the window was last left
    HFONT font_ = nullptr;
};

// The 14-pixel regular system font of the program's windows.
HFONT pixelFont(int pixels, int weight = FW_NORMAL);
// Top-left corner of a window of `size` centred on the primary screen.
POINT centredOnScreen(SIZE size);
// A window message box, owned by `owner`, in the program's texts.
int messageBox(HWND owner, std::string_view text, std::string_view caption, UINT type);

}  // namespace quorbel::win32
