#include "win32/window_class.h"

#include "win32/pictures.h"

namespace quorbel::win32 {

// Registering an existing class counts as success. A shield icon is set in both system sizes only
// when asked for.
bool registerWindowClass(const wchar_t* className, ClassIcon icon) {
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof(kind);
    kind.lpfnWndProc = DefWindowProcW;
    kind.hInstance = GetModuleHandleW(nullptr);
    if (icon == ClassIcon::ProgramShield) {
        kind.hIcon = programIcon(GetSystemMetrics(SM_CXICON));
        kind.hIconSm = programIcon(GetSystemMetrics(SM_CXSMICON));
    }
    kind.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    // System colour brushes are named by index plus one.
    kind.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    kind.lpszClassName = className;
    return RegisterClassExW(&kind) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace quorbel::win32
