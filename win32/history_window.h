#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitor/response_history.h"

namespace quorbel::win32 {

// What the history window shows of one host.
struct HostHistory {
    std::vector<RoundOutcome> outcomes;  // oldest first
    std::optional<double> answeredLastHour;
    std::optional<double> answeredLastDay;
    // A service publishes only its last few rounds: their number, or nothing for a whole day.
    std::optional<std::size_t> recentRoundsOnly;
};

// One host's responses, as the Qt program's history window shows them and
// from the same chart model: the response times of the last 24 hours, the
// shares of answered rounds over the last hour and day, and how much of the
// past the chart holds. Modeless, owned by the main window, so the operator
// can watch it beside the list; it asks `source` again every `interval`
// while open. Esc or the close box closes it.
class HistoryWindow {
public:
    using Source = std::function<HostHistory()>;

    HistoryWindow(std::string title, Source source, UINT interval = 1000);
    ~HistoryWindow();
    HistoryWindow(const HistoryWindow&) = delete;
    HistoryWindow& operator=(const HistoryWindow&) = delete;

    // Creates and shows the window; false when it could not be created.
    bool create(HWND owner);
    // Null once the window is closed.
    HWND window() const { return window_; }
    void raise() const;

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void refresh();
    void paint();
    void drawChart(HDC context, RECT area) const;

    std::string title_;
    Source source_;
    UINT interval_;
    HWND window_ = nullptr;
    HWND sharesLine_ = nullptr;
    HWND spanLine_ = nullptr;
    HFONT font_ = nullptr;
    std::vector<RoundOutcome> outcomes_;
};

}  // namespace quorbel::win32
