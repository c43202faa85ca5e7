/*
 * Paints the help window by hand. createControls makes a bold 16-pixel font, a 12-pixel font and
 * the 48-pixel program icon, and the destructor frees them. On WM_PAINT, handle draws the icon,
 * then the about text twice: first in white, one pixel right and down, then in blue on top. It
 * then draws the usage text in black below. Every other message goes to SecondaryWindow::handle.
 */
#include "win32/help_dialog.h"

#include <string>

#include "common/wide_text.h"
#include "presenter/texts.h"
#include "win32/pictures.h"

namespace quorbel::win32 {
namespace {

// Client coordinates. The about box spans x 81 to 353 and y 25 to 89, just right of the icon,
// which is drawn from x 16 to 64.
constexpr COLORREF kAboutColour = RGB(0, 136, 255);
constexpr RECT kAboutPlace{81, 25, 81 + 272, 25 + 64};
constexpr RECT kUsagePlace{80, 112, 80 + 392, 112 + 80};

// The labels' "\n" as the system's line breaks.
std::wstring withLineBreaks(std::string_view text) {
    // Puts a carriage return before each line feed, so "a\nb" becomes "a\r\nb".
    std::wstring wide;
    for (const wchar_t character : toWide(text)) {
        if (character == L'\n') wide += L'\r';
        wide += character;
    }
    return wide;
}

// DT_WORDBREAK wraps the text at place's right edge, and DT_NOPREFIX prints '&' as it is instead
// of underlining the next character.
void drawText(HDC context, const std::wstring& text, RECT place, COLORREF colour) {
    SetTextColor(context, colour);
    DrawTextW(context, text.c_str(), static_cast<int>(text.size()), &place, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
}

}  // namespace

// Frees only what createControls made; a null member means it was never made and is skipped.
HelpDialog::~HelpDialog() {
    if (aboutFont_) DeleteObject(aboutFont_);
    if (usageFont_) DeleteObject(usageFont_);
    if (picture_) DestroyIcon(picture_);
}

std::wstring_view HelpDialog::title() const {
    // Converted once, on the first call, and kept for the rest of the program, so the returned
    // view stays valid.
    static const std::wstring text = toWide(presenter::texts::helpTitle());
    return text;
}

void HelpDialog::createControls() {
    aboutFont_ = pixelFont(16, FW_BOLD);
    usageFont_ = pixelFont(12);
    picture_ = programIcon(48);
}

// Drawn rather than made of labels: the about text sits over a white copy
// of itself, one pixel right and down.
LRESULT HelpDialog::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return SecondaryWindow::handle(message, wParam, lParam);
    PAINTSTRUCT paint{};
    HDC context = BeginPaint(window(), &paint);
    if (!context) return 0;
    if (picture_) DrawIconEx(context, 16, 24, picture_, 48, 48, 0, nullptr, DI_NORMAL);
    // Without a transparent background, the blue pass would paint a box over the white copy drawn
    // just before it.
    SetBkMode(context, TRANSPARENT);
    const std::wstring about = withLineBreaks(presenter::texts::aboutText());
    // The context's own font is kept so it can be selected back before EndPaint.
    HGDIOBJ previous = SelectObject(context, aboutFont_);
    drawText(context, about, {kAboutPlace.left + 1, kAboutPlace.top + 1, kAboutPlace.right + 1, kAboutPlace.bottom + 1},
             RGB(255, 255, 255));
    drawText(context, about, kAboutPlace, kAboutColour);
    SelectObject(context, usageFont_);
    drawText(context, withLineBreaks(presenter::texts::usageText()), kUsagePlace, RGB(0, 0, 0));
    SelectObject(context, previous);
    EndPaint(window(), &paint);
    return 0;
}

}  // namespace quorbel::win32
