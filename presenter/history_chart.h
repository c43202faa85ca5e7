#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <cstddef>
#include <optional>

#include "monitor/response_history.h"

namespace quorbel::presenter {

// The history window's two lines under the chart: the shares of answered
// rounds, and how much of the past the chart holds with its legend; a
// chart of a service holds only the `recentRoundsOnly` rounds it publishes.
std::string historySharesLine(std::optional<double> lastHour, std::optional<double> lastDay);
std::string historySpanLine(std::optional<std::size_t> recentRoundsOnly);

// The history window's layout, the same in both programs: its outer size,
// and where the chart and the two lines under it go in its client area.
struct PixelBox {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};
struct HistoryWindowLayout {
    int outerWidth = 568;
    int outerHeight = 338;
    PixelBox chart{8, 8, 544, 248};
    PixelBox sharesLine{12, 262, 536, 20};
    PixelBox spanLine{12, 284, 536, 20};
    int fontPixels = 12;
};
inline constexpr HistoryWindowLayout kHistoryWindowLayout{};

struct ChartPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

struct ChartArea {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    double right() const { return left + width; }
    double bottom() const { return top + height; }
};

struct ChartColour {
    int red = 0;
    int green = 0;
    int blue = 0;
};
inline constexpr ChartColour kChartLineColour{30, 110, 210};
inline constexpr ChartColour kChartMissColour{220, 30, 30};
inline constexpr ChartColour kChartGridColour{225, 225, 230};

// One mark of the response-time scale, left of the plot.
struct ChartScaleMark {
    double y = 0;
    std::string label;    // right-aligned in labelArea, centred on y
    ChartArea labelArea;  // left of the plot
    bool gridLine = false;  // across the plot at y
};

// Response times over time, as both programs draw it in a chart of
// `width` × `height` pixels: a line through the answered rounds, broken
// where a round was missed, a red tick on the time axis for each miss, and
// a dot on each answer while few enough to be told apart. Everything is in
// the chart's own pixels, (0, 0) its top-left corner.
struct HistoryChart {
    ChartArea plot;  // framed
    // No round at all: only this text, centred in the plot.
    std::string emptyText;
    std::vector<ChartScaleMark> scale;
    // The first and last round's time of day, under the plot at its left and right ends.
    ChartArea timeRow;
    std::string firstTime;
    std::string lastTime;
    // Runs of answered rounds, each drawn as one line.
    std::vector<std::vector<ChartPoint>> lines;
    // Misses: a red line from bottom up, kMissTickHeight high, at each x.
    std::vector<double> missTicks;
    double missTickHeight = 10;
    // Dots on the answers; none when there are too many to tell apart.
    std::vector<ChartPoint> dots;
    double dotRadius = 2;
};

// The chart of `outcomes` (oldest first). Times of day are local.
HistoryChart historyChart(const std::vector<RoundOutcome>& outcomes, int width, int height);

}  // namespace quorbel::presenter
