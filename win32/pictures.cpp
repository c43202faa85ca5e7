#include "win32/pictures.h"

#include <array>

#include "win32/control_ids.h"

namespace quorbel::win32 {
namespace {

// An icon of the resources at `pixels` square; each holds its pictures at the
// sizes they are shown, so none is scaled.
HICON resourceIcon(int id, int pixels) {
    return static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, pixels, pixels, LR_DEFAULTCOLOR));
}

HIMAGELIST imageListOf(const int* ids, int count, int pixels) {
    HIMAGELIST list = ImageList_Create(pixels, pixels, ILC_COLOR32 | ILC_MASK, count, 0);
    if (!list) return nullptr;
    for (int index = 0; index < count; ++index) {
        HICON icon = resourceIcon(ids[index], pixels);
        // A picture that cannot be read leaves its place empty, so that the
        // others keep their places.
        if (!icon || ImageList_AddIcon(list, icon) < 0) ImageList_SetImageCount(list, static_cast<UINT>(index + 1));
        if (icon) DestroyIcon(icon);
    }
    return list;
}

}  // namespace

HICON programIcon(int pixels) { return resourceIcon(QUORBEL_PROGRAM_ICON, pixels); }

HICON trayIcon(presenter::TrayState state) {
    constexpr std::array<int, 4> ids{QUORBEL_TRAY_ALL_ANSWERING_ICON, QUORBEL_TRAY_SOME_MISSING_ICON,
                                     QUORBEL_TRAY_NOT_PROBING_ICON, QUORBEL_TRAY_SHUTDOWN_UNDERWAY_ICON};
    return resourceIcon(ids[static_cast<std::size_t>(state)], 24);
}

HIMAGELIST statePictures() {
    constexpr std::array<int, 3> ids{QUORBEL_STATE_ANSWERED_ICON, QUORBEL_STATE_MISSED_ICON,
                                     QUORBEL_STATE_NOT_PROBED_ICON};
    return imageListOf(ids.data(), static_cast<int>(ids.size()), 12);
}

HIMAGELIST toolbarPictures() {
    constexpr std::array<int, 6> ids{QUORBEL_TOOLBAR_REFRESH_ICON, QUORBEL_TOOLBAR_ADD_ICON,
                                     QUORBEL_TOOLBAR_DELETE_ICON,  QUORBEL_TOOLBAR_SETTINGS_ICON,
                                     QUORBEL_TOOLBAR_HELP_ICON,    QUORBEL_TOOLBAR_HIDE_ICON};
    return imageListOf(ids.data(), static_cast<int>(ids.size()), 32);
}

}  // namespace quorbel::win32
