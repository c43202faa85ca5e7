#pragma once

// The system headers below need <windows.h> first.
#include <windows.h>

#include <commctrl.h>

#include "presenter/main_window_rules.h"
#include "presenter/tray_status.h"

namespace quorbel::win32 {

// The program's shield at `pixels` square, from the resources.
HICON programIcon(int pixels);
// Every picture is the Qt program's drawing, kept in the resources.
// The tray's 24×24 picture for `state`: the shield, with a badge of the state
// unless every host answers.
HICON trayIcon(presenter::TrayState state);
// The list's state pictures, 12×12 squares: answered green, missed grey, not yet probed amber.
HIMAGELIST statePictures();
// The toolbar's pictures, 32×32, one for each button but the separator, left to right.
HIMAGELIST toolbarPictures();

}  // namespace quorbel::win32
