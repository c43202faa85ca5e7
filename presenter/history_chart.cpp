/*
 * Lays out the history chart in its own pixels: a plot inside fixed margins and a millisecond
 * scale up to a rounded top. It also places time-of-day labels for the first and last rounds, and
 * answered rounds as lines broken at each miss, with miss ticks and optional dots.
 */
#include "presenter/history_chart.h"

#include <algorithm>
#include <cstdio>

#include "common/local_time.h"
#include "presenter/texts.h"

namespace quorbel::presenter {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Room around the plot for the axes' labels.
constexpr double kLeftMargin = 58;
constexpr double kRightMargin = 14;
constexpr double kTopMargin = 10;
constexpr double kBottomMargin = 24;
constexpr double kLabelGap = 6;
constexpr double kLabelHeight = 16;
// Few enough rounds for each to be seen as a dot.
constexpr std::size_t kMostDots = 120;
// The shortest time the axis spans, so one round is not a line of zero width.
constexpr auto kShortestSpan = 60s;
// Below this span the time labels carry seconds.
constexpr double kSecondsShownBelow = 600;

// The smallest of 1, 2 or 5 times a power of ten at or above `value`.
int niceCeiling(int value) {
    int power = 1;
    while (true) {
        // Example: 37 tries 1, 2 and 5, then 10 and 20, and returns 50; 10 returns 10 itself.
        for (const int step : {1, 2, 5})
            if (step * power >= value) return step * power;
        power *= 10;
    }
}

std::string timeOfDay(Clock::time_point at, bool withSeconds) {
    std::tm local{};
    if (!toLocalTime(at, local)) return "-";
    char text[16] = {};
    if (withSeconds)
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    else
        std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
    return text;
}

}  // namespace

std::string historySharesLine(std::optional<double> lastHour, std::optional<double> lastDay) {
    return texts::answeredShares(texts::answeredShare(lastHour), texts::answeredShare(lastDay));
}

std::string historySpanLine(std::optional<std::size_t> recentRoundsOnly) {
    return texts::historyNote(recentRoundsOnly ? texts::historyRecentOnly(*recentRoundsOnly)
                                               : std::string(texts::historyDay()));
}

HistoryChart historyChart(const std::vector<RoundOutcome>& outcomes, int width, int height) {
    HistoryChart chart;
    // Each plot side is at least one pixel, so a window smaller than its margins still gives xOf
    // and yOf nonzero sizes.
    chart.plot = {kLeftMargin, kTopMargin, std::max(1.0, width - kLeftMargin - kRightMargin),
                  std::max(1.0, height - kTopMargin - kBottomMargin)};
    const ChartArea& plot = chart.plot;
    if (outcomes.empty()) {
        chart.emptyText = texts::historyEmpty();
        return chart;
    }

    int slowest = 0;
    for (const RoundOutcome& outcome : outcomes)
        if (outcome.response.kind == ProbeResponse::Kind::Answered)
            slowest = std::max(slowest, outcome.response.elapsedMs);
    // The floor keeps the top at 10 ms or more. Example: a slowest answer of 130 ms gives a top of
    // 200, so the scale reads 0, 100 and 200.
    const int top = niceCeiling(std::max(slowest, 10));
    const Clock::time_point last = outcomes.back().at;
    // The span is at least 60 s. A single round at T spans T−60s to T and sits at the right edge.
    const Clock::time_point first = std::min(outcomes.front().at, last - Clock::duration(kShortestSpan));
    const double span = std::chrono::duration<double>(last - first).count();
    const auto xOf = [&](Clock::time_point at) {
        return plot.left + plot.width * std::chrono::duration<double>(at - first).count() / span;
    };
    const auto yOf = [&](int milliseconds) { return plot.bottom() - plot.height * milliseconds / top; };

    // The scale: 0, half and the top, in milliseconds.
    for (const int milliseconds : {0, top / 2, top}) {
        const double y = yOf(milliseconds);
        chart.scale.push_back({y, texts::historyMilliseconds(milliseconds),
                               {0, y - kLabelHeight / 2, kLeftMargin - kLabelGap, kLabelHeight}, milliseconds != 0});
    }
    // Because of the 60 s floor, any history under ten minutes shows seconds in both labels.
    const bool withSeconds = span < kSecondsShownBelow;
    chart.timeRow = {plot.left, plot.bottom() + 4, plot.width, kBottomMargin - 4};
    chart.firstTime = timeOfDay(first, withSeconds);
    chart.lastTime = timeOfDay(last, withSeconds);

    // Starting broken makes the first answer open a line. Each miss sets it again, so the next
    // answer starts a new line instead of joining across the gap.
    bool broken = true;
    for (const RoundOutcome& outcome : outcomes) {
        const double x = xOf(outcome.at);
        if (outcome.response.kind != ProbeResponse::Kind::Answered) {
            chart.missTicks.push_back(x);
            broken = true;
            continue;
        }
        const ChartPoint point{x, yOf(outcome.response.elapsedMs)};
        if (broken) chart.lines.emplace_back();
        chart.lines.back().push_back(point);
        broken = false;
        // The limit counts all rounds, misses included, so 121 rounds get no dots.
        if (outcomes.size() <= kMostDots) chart.dots.push_back(point);
    }
    return chart;
}

}  // namespace quorbel::presenter
