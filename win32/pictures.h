#pragma once

// The system headers below need <windows.h> first.
#include <windows.h>

#include <commctrl.h>

#include "presenter/main_window_rules.h"
#include "presenter/tray_status.h"

namespace quorbel::win32 {

// The program's shield at `pixels` square, from the resources.
HICON programIcon(int pixels);
// The tray's picture for `state`: the shield with a small mark of the state.
HICON trayIcon(presenter::TrayState state);
// The list's state pictures, 12×12: answered green, missed grey, not yet probed amber.
HIMAGELIST statePictures();
// The toolbar's pictures, 32×32, one for each button but the separator, left to right.
HIMAGELIST toolbarPictures();

}  // namespace quorbel::win32
