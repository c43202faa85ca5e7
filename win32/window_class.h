#pragma once

#include <windows.h>

namespace quorbel::win32 {

// Whether a window of the class shows the program's shield in its caption
// and on the taskbar.
enum class ClassIcon { None, ProgramShield };

// Registers one of the program's window classes: the system's arrow, the
// dialog colour behind, messages to DefWindowProcW until the window takes
// them over. True when the class can be used, also when it was already
// registered.
bool registerWindowClass(const wchar_t* className, ClassIcon icon);

}  // namespace quorbel::win32
