#include "win32/pictures.h"

#include <array>
#include <cstdint>
#include <vector>

#include "win32/control_ids.h"

namespace quorbel::win32 {
namespace {

using Pixels = std::vector<std::uint32_t>;  // 0xAARRGGBB, top row first

constexpr std::uint32_t kAnswered = 0xFF2EA043;
constexpr std::uint32_t kMissed = 0xFF8C8C8C;
constexpr std::uint32_t kNotProbed = 0xFFF0A020;
constexpr std::uint32_t kShuttingDown = 0xFFD03030;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;

BITMAPINFO topDownInfo(int pixels) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = pixels;
    info.bmiHeader.biHeight = -pixels;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// A disc of `colour` centred at (x, y) with radius `radius`, written over `pixels`.
void drawDisc(Pixels& pixels, int size, double x, double y, double radius, std::uint32_t colour) {
    for (int row = 0; row < size; ++row)
        for (int column = 0; column < size; ++column) {
            const double dx = column + 0.5 - x;
            const double dy = row + 0.5 - y;
            if (dx * dx + dy * dy <= radius * radius) pixels[static_cast<std::size_t>(row * size + column)] = colour;
        }
}

void drawBar(Pixels& pixels, int size, int left, int top, int right, int bottom, std::uint32_t colour) {
    for (int row = top; row < bottom; ++row)
        for (int column = left; column < right; ++column)
            if (row >= 0 && row < size && column >= 0 && column < size)
                pixels[static_cast<std::size_t>(row * size + column)] = colour;
}

HBITMAP bitmapOf(const Pixels& pixels, int size) {
    BITMAPINFO info = topDownInfo(size);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) return nullptr;
    std::copy(pixels.begin(), pixels.end(), static_cast<std::uint32_t*>(bits));
    return bitmap;
}

HICON iconOf(const Pixels& pixels, int size) {
    HBITMAP colour = bitmapOf(pixels, size);
    // The alpha channel decides; the mask only has to exist.
    HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, colour};
    HICON icon = colour && mask ? CreateIconIndirect(&info) : nullptr;
    if (colour) DeleteObject(colour);
    if (mask) DeleteObject(mask);
    return icon;
}

// The shield's own pixels, or none when the resource cannot be read.
Pixels shieldPixels(int size) {
    Pixels pixels(static_cast<std::size_t>(size * size), 0);
    HICON icon = programIcon(size);
    if (!icon) return pixels;
    ICONINFO info{};
    if (GetIconInfo(icon, &info)) {
        BITMAPINFO format = topDownInfo(size);
        HDC screen = GetDC(nullptr);
        if (screen) {
            GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(size), pixels.data(), &format, DIB_RGB_COLORS);
            ReleaseDC(nullptr, screen);
        }
        if (info.hbmColor) DeleteObject(info.hbmColor);
        if (info.hbmMask) DeleteObject(info.hbmMask);
    }
    DestroyIcon(icon);
    return pixels;
}

// The pictures of the toolbar: a disc of the action's colour with a white sign.
Pixels toolbarPicture(presenter::ToolbarAction action) {
    constexpr int size = 32;
    Pixels pixels(size * size, 0);
    switch (action) {
        case presenter::ToolbarAction::Refresh:
            drawDisc(pixels, size, 16, 16, 14, kAnswered);
            drawDisc(pixels, size, 16, 16, 9, kWhite);
            drawDisc(pixels, size, 16, 16, 5, kAnswered);
            drawBar(pixels, size, 16, 2, 30, 16, kAnswered);
            break;
        case presenter::ToolbarAction::Add:
            drawDisc(pixels, size, 16, 16, 14, 0xFF2F6FD0);
            drawBar(pixels, size, 14, 7, 18, 25, kWhite);
            drawBar(pixels, size, 7, 14, 25, 18, kWhite);
            break;
        case presenter::ToolbarAction::Delete:
            drawDisc(pixels, size, 16, 16, 14, kShuttingDown);
            drawDisc(pixels, size, 16, 16, 10, kWhite);
            for (int step = 0; step < 20; ++step)
                drawBar(pixels, size, 6 + step, 5 + step, 9 + step, 8 + step, kShuttingDown);
            break;
        case presenter::ToolbarAction::Settings:
            for (int step = 0; step < 24; ++step) {
                drawBar(pixels, size, 4 + step, 4 + step, 8 + step, 8 + step, 0xFF606060);
                drawBar(pixels, size, 24 - step, 4 + step, 28 - step, 8 + step, 0xFFA0A0A0);
            }
            break;
        case presenter::ToolbarAction::Help:
            drawDisc(pixels, size, 16, 16, 14, 0xFF2F6FD0);
            drawDisc(pixels, size, 16, 9, 2.5, kWhite);
            drawBar(pixels, size, 14, 13, 18, 25, kWhite);
            break;
        case presenter::ToolbarAction::Hide:
            drawDisc(pixels, size, 16, 16, 14, 0xFF2F6FD0);
            drawBar(pixels, size, 14, 7, 18, 19, kWhite);
            for (int step = 0; step < 7; ++step)
                drawBar(pixels, size, 9 + step, 17 + step, 23 - step, 18 + step, kWhite);
            break;
        case presenter::ToolbarAction::Separator: break;
    }
    return pixels;
}

}  // namespace

HICON programIcon(int pixels) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(QUORBEL_PROGRAM_ICON), IMAGE_ICON,
                                         pixels, pixels, LR_DEFAULTCOLOR));
}

HICON trayIcon(presenter::TrayState state) {
    constexpr int size = 24;
    Pixels pixels = shieldPixels(size);
    const std::array<std::uint32_t, 4> marks{kAnswered, kMissed, kNotProbed, kShuttingDown};
    const auto mark = marks[static_cast<std::size_t>(state)];
    drawDisc(pixels, size, 18, 18, 6, kWhite);
    drawDisc(pixels, size, 18, 18, 4.5, mark);
    return iconOf(pixels, size);
}

HIMAGELIST statePictures() {
    constexpr int size = 12;
    HIMAGELIST list = ImageList_Create(size, size, ILC_COLOR32, 3, 0);
    if (!list) return nullptr;
    for (const std::uint32_t colour : {kAnswered, kMissed, kNotProbed}) {
        Pixels pixels(size * size, 0);
        drawDisc(pixels, size, 6, 6, 5.5, colour);
        HBITMAP bitmap = bitmapOf(pixels, size);
        ImageList_Add(list, bitmap, nullptr);
        if (bitmap) DeleteObject(bitmap);
    }
    return list;
}

HIMAGELIST toolbarPictures() {
    constexpr int size = 32;
    HIMAGELIST list = ImageList_Create(size, size, ILC_COLOR32, 6, 0);
    if (!list) return nullptr;
    for (const presenter::ToolbarButton& button : presenter::toolbarButtons()) {
        if (button.action == presenter::ToolbarAction::Separator) continue;
        HBITMAP bitmap = bitmapOf(toolbarPicture(button.action), size);
        ImageList_Add(list, bitmap, nullptr);
        if (bitmap) DeleteObject(bitmap);
    }
    return list;
}

}  // namespace quorbel::win32
