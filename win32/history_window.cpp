/*
 * Runs the modeless history window of one host. create builds the window and its two static lines,
 * fills them with a first refresh and starts a timer. Each tick of that timer calls refresh again,
 * which pulls a new HostHistory from the source, sets the lines' text, keeps the outcomes and
 * invalidates only the chart box. paint then draws that box off screen through drawChart.
 * drawChart does no layout of its own: it draws only what presenter::historyChart computes.
 * procedure finds the object through the window's user data, which it clears at WM_DESTROY, and
 * handle then nulls window_ so the owner can tell the window is closed.
 */
#include "win32/history_window.h"

#include <cmath>

#include "common/wide_text.h"
#include "presenter/history_chart.h"
#include "win32/control_ids.h"
#include "win32/pictures.h"
#include "win32/secondary_window.h"
#include "win32/window_class.h"

namespace quorbel::win32 {
namespace {

constexpr const wchar_t* kClassName = L"QuorbelHistoryWindow";
constexpr UINT_PTR kRefreshTimerId = 1;
constexpr const presenter::HistoryWindowLayout& kLayout = presenter::kHistoryWindowLayout;

bool registerClass() {
    // The static means registration is tried once per process. A failure is remembered, so every
    // later create returns false.
    static const bool registered = registerWindowClass(kClassName, ClassIcon::ProgramShield);
    return registered;
}

RECT rectOf(presenter::PixelBox box) { return {box.left, box.top, box.left + box.width, box.top + box.height}; }

// The chart's doubles on the pixel grid, shifted to where the chart sits.
int pixel(double value, int offset) { return offset + static_cast<int>(std::lround(value)); }

RECT areaOf(const presenter::ChartArea& area, POINT origin) {
    return {pixel(area.left, origin.x), pixel(area.top, origin.y), pixel(area.right(), origin.x),
            pixel(area.bottom(), origin.y)};
}

COLORREF colourOf(presenter::ChartColour colour) {
    return RGB(static_cast<BYTE>(colour.red), static_cast<BYTE>(colour.green), static_cast<BYTE>(colour.blue));
}

void drawText(HDC context, const std::string& text, RECT area, UINT format) {
    const std::wstring wide = toWide(text);
    DrawTextW(context, wide.c_str(), static_cast<int>(wide.size()), &area, format | DT_SINGLELINE | DT_NOPREFIX);
}

// A GDI object selected into a context for a scope, then deleted.
class Selected {
public:
    // The destructor deletes the object, so only an object made for this scope belongs here; the
    // window's font or a stock object would be destroyed.
    Selected(HDC context, HGDIOBJ object) : context_(context), object_(object) {
        previous_ = SelectObject(context_, object_);
    }
    ~Selected() {
        // The previous object is selected back first, so the object is no longer in the context
        // when it is deleted.
        SelectObject(context_, previous_);
        DeleteObject(object_);
    }
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;

private:
    HDC context_;
    HGDIOBJ object_;
    HGDIOBJ previous_;
};

}  // namespace

HistoryWindow::HistoryWindow(std::string title, Source source, UINT interval)
    : title_(std::move(title)), source_(std::move(source)), interval_(interval) {}

HistoryWindow::~HistoryWindow() {
    if (window_) DestroyWindow(window_);
    if (font_) DeleteObject(font_);
}

bool HistoryWindow::create(HWND owner) {
    if (!registerClass()) return false;
    const SIZE size{kLayout.outerWidth, kLayout.outerHeight};
    const POINT corner = centredOnScreen(size);
    // No sizing border and no maximize box, so the window keeps the fixed size that the layout's
    // boxes assume.
    window_ = CreateWindowExW(0, kClassName, toWide(title_).c_str(), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                              corner.x, corner.y, size.cx, size.cy, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window_) return false;
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Messages sent during CreateWindowExW went to the class's procedure. From here on, procedure
    // finds this object through the user data set just above.
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HistoryWindow::procedure));
    font_ = pixelFont(kLayout.fontPixels);
    const auto addLine = [&](presenter::PixelBox box, int id) {
        // SS_CENTERIMAGE centres the single line of text vertically in its box. The control ID
        // lets the window tests find the line.
        HWND line = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX,
                                    box.left, box.top, box.width, box.height, window_,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                                    nullptr);
        // FALSE skips repainting now, because the window is not shown yet.
        if (line) SendMessageW(line, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        return line;
    };
    sharesLine_ = addLine(kLayout.sharesLine, kHistorySharesLineId);
    spanLine_ = addLine(kLayout.spanLine, kHistorySpanLineId);
    // Filled before the timer starts and the window is shown, so the window first appears with
    // data rather than empty for a whole interval.
    refresh();
    // interval_ is in milliseconds; the default is 1000.
    SetTimer(window_, kRefreshTimerId, interval_, nullptr);
    ShowWindow(window_, SW_SHOW);
    return true;
}

void HistoryWindow::raise() const {
    if (!window_) return;
    if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
    SetForegroundWindow(window_);
}

void HistoryWindow::refresh() {
    // Called on every tick, on the window's thread, since WM_TIMER arrives through its message
    // queue.
    HostHistory history = source_();
    SetWindowTextW(sharesLine_,
                   toWide(presenter::historySharesLine(history.answeredLastHour, history.answeredLastDay)).c_str());
    SetWindowTextW(spanLine_, toWide(presenter::historySpanLine(history.recentRoundsOnly)).c_str());
    // Moved only after both lines were built from history. Invalidating with FALSE leaves the
    // background unerased; paint covers the whole chart box anyway.
    outcomes_ = std::move(history.outcomes);
    const RECT chart = rectOf(kLayout.chart);
    InvalidateRect(window_, &chart, FALSE);
}

LRESULT CALLBACK HistoryWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<HistoryWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    // Cleared before WM_DESTROY is handled, so any later message, such as WM_NCDESTROY, goes to
    // DefWindowProcW and never touches the object.
    if (message == WM_DESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    return self->handle(message, wParam, lParam);
}

LRESULT HistoryWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            // Other timer IDs fall through to DefWindowProcW.
            if (wParam != kRefreshTimerId) break;
            refresh();
            return 0;
        case WM_PAINT: paint(); return 0;
        case WM_KEYDOWN:
            if (wParam != VK_ESCAPE) break;
            DestroyWindow(window_);
            return 0;
        case WM_DESTROY:
            KillTimer(window_, kRefreshTimerId);
            // A null window_ is how window() reports the window closed, and it lets the destructor
            // skip DestroyWindow.
            window_ = nullptr;
            return 0;
        default: break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

// Drawn off screen and copied whole, so a refresh every second does not flicker.
void HistoryWindow::paint() {
    PAINTSTRUCT painting{};
    HDC context = BeginPaint(window_, &painting);
    if (!context) return;
    const RECT area = rectOf(kLayout.chart);
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    HDC memory = CreateCompatibleDC(context);
    // The bitmap's origin is the chart's top-left corner, so drawChart gets the box {0, 0, width,
    // height}. If the memory context or bitmap cannot be made, the chart is drawn straight onto
    // the screen at area.
    HBITMAP picture = memory ? CreateCompatibleBitmap(context, width, height) : nullptr;
    if (picture) {
        HGDIOBJ previous = SelectObject(memory, picture);
        drawChart(memory, {0, 0, width, height});
        BitBlt(context, area.left, area.top, width, height, memory, 0, 0, SRCCOPY);
        // The memory context's first bitmap is selected back before ours is deleted.
        SelectObject(memory, previous);
        DeleteObject(picture);
    } else {
        drawChart(context, area);
    }
    if (memory) DeleteDC(memory);
    EndPaint(window_, &painting);
}

void HistoryWindow::drawChart(HDC context, RECT area) const {
    // The model is laid out for this width and height from its own origin. origin then shifts each
    // of its coordinates onto area.
    const presenter::HistoryChart chart =
        presenter::historyChart(outcomes_, area.right - area.left, area.bottom - area.top);
    const POINT origin{area.left, area.top};
    FillRect(context, &area, GetSysColorBrush(COLOR_WINDOW));
    const RECT plot = areaOf(chart.plot, origin);
    FrameRect(context, &plot, GetSysColorBrush(COLOR_BTNSHADOW));
    HGDIOBJ previousFont = SelectObject(context, font_);
    SetBkMode(context, TRANSPARENT);
    SetTextColor(context, GetSysColor(COLOR_WINDOWTEXT));
    // When the model carries an empty-chart text, only the background, the frame and that text are
    // drawn, and the font is restored before returning.
    if (!chart.emptyText.empty()) {
        drawText(context, chart.emptyText, plot, DT_CENTER | DT_VCENTER);
        SelectObject(context, previousFont);
        return;
    }

    {
        // The block scope deletes this pen and restores the previous one before the next pen is
        // made. Grid lines stop one pixel inside the frame on both sides.
        const Selected gridPen(context, CreatePen(PS_SOLID, 1, colourOf(presenter::kChartGridColour)));
        for (const presenter::ChartScaleMark& mark : chart.scale) {
            if (mark.gridLine) {
                const int y = pixel(mark.y, origin.y);
                MoveToEx(context, plot.left + 1, y, nullptr);
                LineTo(context, plot.right - 1, y);
            }
            drawText(context, mark.label, areaOf(mark.labelArea, origin), DT_RIGHT | DT_VCENTER);
        }
    }
    const RECT timeRow = areaOf(chart.timeRow, origin);
    // Both times share one row: the first is aligned left and the last right.
    drawText(context, chart.firstTime, timeRow, DT_LEFT | DT_TOP);
    drawText(context, chart.lastTime, timeRow, DT_RIGHT | DT_TOP);
    // No text follows, so the window's font is put back here.
    SelectObject(context, previousFont);

    {
        const Selected missPen(context, CreatePen(PS_SOLID, 2, colourOf(presenter::kChartMissColour)));
        const int bottom = pixel(chart.plot.bottom(), origin.y);
        // A tick rises from one pixel above the plot's bottom edge. With a bottom at 200 and
        // missTickHeight 6, it runs from 199 up to 194.
        const int tickTop = pixel(chart.plot.bottom() - chart.missTickHeight, origin.y);
        for (const double x : chart.missTicks) {
            MoveToEx(context, pixel(x, origin.x), bottom - 1, nullptr);
            LineTo(context, pixel(x, origin.x), tickTop);
        }
    }
    {
        const Selected linePen(context, CreatePen(PS_SOLID, 1, colourOf(presenter::kChartLineColour)));
        std::vector<POINT> points;
        for (const std::vector<presenter::ChartPoint>& run : chart.lines) {
            // Polyline needs two points; a run of a single point draws no line and is skipped.
            if (run.size() < 2) continue;
            // One buffer is reused for every run.
            points.clear();
            for (const presenter::ChartPoint& point : run)
                points.push_back({pixel(point.x, origin.x), pixel(point.y, origin.y)});
            Polyline(context, points.data(), static_cast<int>(points.size()));
        }
    }
    if (!chart.dots.empty()) {
        const Selected dotBrush(context, CreateSolidBrush(colourOf(presenter::kChartLineColour)));
        // With the null pen the dots have no outline. The stock pen is selected by hand because
        // Selected would delete it.
        HGDIOBJ previousPen = SelectObject(context, GetStockObject(NULL_PEN));
        const int radius = static_cast<int>(std::lround(chart.dotRadius));
        for (const presenter::ChartPoint& dot : chart.dots) {
            const int x = pixel(dot.x, origin.x);
            const int y = pixel(dot.y, origin.y);
            // With radius 2 at (50, 50), the box runs from 48 to 54 on both axes.
            Ellipse(context, x - radius, y - radius, x + radius + 2, y + radius + 2);
        }
        SelectObject(context, previousPen);
    }
}

}  // namespace quorbel::win32
