/*
 * Gives dialog-like windows a shared class, a nested modal loop and dialog-style focus, with
 * helpers for fonts, centring and message boxes. runModal() builds the window from the subclass's
 * title, size, font size and controls. It then disables the owner and pumps messages until
 * WM_DESTROY clears window_. The static procedure forwards each message to the object stored in
 * GWLP_USERDATA and cuts that link on WM_DESTROY, so later messages never reach the object.
 */
#include "win32/secondary_window.h"

#include "common/wide_text.h"
#include "win32/window_class.h"

namespace quorbel::win32 {
namespace {

constexpr const wchar_t* kClassName = L"QuorbelSecondaryWindow";

// The class is registered once, on the first call; a failure is remembered and not retried.
bool registerClass() {
    static const bool registered = registerWindowClass(kClassName, ClassIcon::None);
    return registered;
}

}  // namespace

// Starts from the system's message font and overrides only the height and weight; a negative
// lfHeight asks for character height in pixels. If the metrics cannot be read, the zeroed LOGFONT
// lets the font mapper pick a face.
HFONT pixelFont(int pixels, int weight) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    LOGFONTW font{};
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) font = metrics.lfMessageFont;
    font.lfHeight = -pixels;
    font.lfWeight = weight;
    return CreateFontIndirectW(&font);
}

// Example: a 526×318 window on a 1920×1080 screen gets its corner at (697, 381).
POINT centredOnScreen(SIZE size) {
    return {(GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2, (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2};
}

int messageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) {
    return MessageBoxW(owner, toWide(text).c_str(), toWide(caption).c_str(), type);
}

SecondaryWindow::~SecondaryWindow() {
    if (window_) DestroyWindow(window_);
    if (font_) DeleteObject(font_);
}

bool SecondaryWindow::runModal(HWND owner) {
    if (!registerClass()) return false;
    const SIZE size = outerSize();
    const POINT corner = centredOnScreen(size);
    // Made before createControls() because addControl() hands this font to each control.
    font_ = pixelFont(fontPixels());
    window_ = CreateWindowExW(WS_EX_DLGMODALFRAME, kClassName, std::wstring(title()).c_str(),
                              WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, corner.x, corner.y, size.cx, size.cy, owner,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window_) return false;
    // The link is stored before the procedure is swapped in, for the same reason as in the main
    // window.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SecondaryWindow::procedure));
    createControls();
    // A window opened over another modal one finds the owner disabled already
    // and must leave it so when it closes.
    const bool ownerWasDisabled = EnableWindow(owner, FALSE) != FALSE;
    ShowWindow(window_, SW_SHOW);
    MSG message{};
    // Ends when WM_DESTROY clears window_, or when GetMessage returns 0 for WM_QUIT or -1 for an
    // error.
    while (window_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Supplies Tab and arrow navigation and turns Esc into IDCANCEL.
        if (IsDialogMessageW(window_, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // Foregrounding the owner hands activation back to it rather than to another program.
    if (!ownerWasDisabled) {
        EnableWindow(owner, TRUE);
        SetForegroundWindow(owner);
    }
    // A WM_QUIT taken by this loop belongs to the main loop.
    if (message.message == WM_QUIT) PostQuitMessage(static_cast<int>(message.wParam));
    return true;
}

void SecondaryWindow::raise() const {
    if (!window_) return;
    if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
    SetForegroundWindow(window_);
}

HWND SecondaryWindow::addControl(const wchar_t* kind, std::string_view text, DWORD style, RECT place, int id,
                                 HWND parent) {
    // `place` is read as left, top, width, height: right and bottom are passed as the size.
    HWND control =
        CreateWindowExW(0, kind, toWide(text).c_str(), WS_CHILD | WS_VISIBLE | style, place.left, place.top,
                        place.right, place.bottom, parent ? parent : window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (control) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
}

void SecondaryWindow::close() {
    if (window_) DestroyWindow(window_);
}

LRESULT SecondaryWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            // Esc (IDCANCEL) closes; Enter (IDOK) does nothing.
            if (LOWORD(wParam) == IDCANCEL) {
                close();
                return 0;
            }
            // The control's notification code is in the high word.
            if (LOWORD(wParam) != IDOK) command(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_ACTIVATE: activated(wParam); return 0;
        case WM_CLOSE: close(); return 0;
        case WM_DESTROY:
            // Cleared first, so the modal loop's condition fails on its next check.
            window_ = nullptr;
            // Closed by a sent message, the window is gone while the modal loop
            // still waits for a posted one: this wakes it.
            PostMessageW(nullptr, WM_NULL, 0, 0);
            return 0;
        default: return DefWindowProcW(window_, message, wParam, lParam);
    }
}

// Left to the default, an activated window takes the focus itself, where no
// key reaches a control: what a dialog does instead.
void SecondaryWindow::activated(WPARAM wParam) {
    if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        // Only a control of this window is remembered.
        if (focus && IsChild(window_, focus)) focused_ = focus;
        return;
    }
    if (HIWORD(wParam)) return;  // minimised
    // A remembered control is reused only while it still exists and still belongs to this window.
    HWND focus = focused_ && IsWindow(focused_) && IsChild(window_, focused_) ? focused_ : firstControl();
    SetFocus(focus ? focus : window_);
}

HWND SecondaryWindow::firstControl() const {
    HWND first = GetNextDlgTabItem(window_, nullptr, FALSE);
    // When the first tab stop is no option button, or there is none, it is the answer.
    if (!first || !(SendMessageW(first, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)) return first;
    // A group of options is entered at its chosen one: focusing another would choose it.
    HWND option = first;
    do {
        if (SendMessageW(option, BM_GETCHECK, 0, 0) == BST_CHECKED) return option;
        option = GetNextDlgGroupItem(window_, option, FALSE);
    } while (option && option != first);
    return first;
}

LRESULT CALLBACK SecondaryWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<SecondaryWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    // Cut before dispatch, so WM_NCDESTROY and anything later go to the default procedure.
    if (message == WM_DESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    return self->handle(message, wParam, lParam);
}

}  // namespace quorbel::win32
