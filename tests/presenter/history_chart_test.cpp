// The history chart both programs draw: where its line, miss ticks, dots
// and labels go for a given history.
#include "presenter/history_chart.h"

#include <gtest/gtest.h>

namespace quorbel::presenter {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(1797152400));

RoundOutcome answered(Clock::duration before, int milliseconds) {
    return {kNow - before, ProbeResponse::answered(milliseconds)};
}
RoundOutcome missed(Clock::duration before) { return {kNow - before, ProbeResponse::missed()}; }

TEST(HistoryChartTest, NoRoundIsTheEmptyTextInAFramedPlot) {
    const HistoryChart chart = historyChart({}, 544, 248);
    EXPECT_EQ(chart.emptyText, "暂无记录");
    EXPECT_DOUBLE_EQ(chart.plot.left, 58);
    EXPECT_DOUBLE_EQ(chart.plot.right(), 544 - 14);
    EXPECT_DOUBLE_EQ(chart.plot.bottom(), 248 - 24);
    EXPECT_TRUE(chart.lines.empty());
    EXPECT_TRUE(chart.missTicks.empty());
    EXPECT_TRUE(chart.scale.empty());
}

// Answers 45 and 30 s ago, a miss 15 s ago, an answer now: two runs of
// line, one tick, and the scale up to the next 1-2-5 step over the slowest.
TEST(HistoryChartTest, AMissBreaksTheLineAndIsATickOnTheTimeAxis) {
    const HistoryChart chart =
        historyChart({answered(45s, 12), answered(30s, 24), missed(15s), answered(0s, 6)}, 544, 248);
    EXPECT_TRUE(chart.emptyText.empty());
    ASSERT_EQ(chart.lines.size(), 2u);
    ASSERT_EQ(chart.lines[0].size(), 2u);
    ASSERT_EQ(chart.lines[1].size(), 1u);
    ASSERT_EQ(chart.missTicks.size(), 1u);

    // The axis spans at least a minute, ending at the last round.
    const ChartArea& plot = chart.plot;
    EXPECT_DOUBLE_EQ(chart.lines[1][0].x, plot.right());
    EXPECT_DOUBLE_EQ(chart.missTicks[0], plot.left + plot.width * 45.0 / 60.0);
    EXPECT_DOUBLE_EQ(chart.lines[0][0].x, plot.left + plot.width * 15.0 / 60.0);
    // Slowest 24 ms: the scale's top is 50 ms.
    EXPECT_DOUBLE_EQ(chart.lines[0][1].y, plot.bottom() - plot.height * 24.0 / 50.0);
    ASSERT_EQ(chart.scale.size(), 3u);
    EXPECT_EQ(chart.scale[0].label, "0 ms");
    EXPECT_EQ(chart.scale[1].label, "25 ms");
    EXPECT_EQ(chart.scale[2].label, "50 ms");
    EXPECT_FALSE(chart.scale[0].gridLine);
    EXPECT_DOUBLE_EQ(chart.scale[2].y, plot.top);
    // Few rounds: each answer is a dot, and the times carry seconds.
    EXPECT_EQ(chart.dots.size(), 3u);
    EXPECT_EQ(chart.firstTime.size(), 8u) << chart.firstTime;
    EXPECT_EQ(chart.lastTime.size(), 8u) << chart.lastTime;
}

TEST(HistoryChartTest, ADayOfRoundsIsLinesWithoutDotsAndTimesWithoutSeconds) {
    std::vector<RoundOutcome> outcomes;
    for (int index = 5759; index >= 0; --index)
        outcomes.push_back(index % 3 == 2 ? missed(15s * index) : answered(15s * index, 20 + index % 19));
    const HistoryChart chart = historyChart(outcomes, 544, 248);
    EXPECT_EQ(chart.missTicks.size(), 1920u);
    EXPECT_EQ(chart.lines.size(), 1920u);
    EXPECT_TRUE(chart.dots.empty());
    EXPECT_EQ(chart.firstTime.size(), 5u) << chart.firstTime;
    for (const double x : chart.missTicks) {
        EXPECT_GE(x, chart.plot.left);
        EXPECT_LE(x, chart.plot.right());
    }
}

TEST(HistoryChartTest, TheLinesUnderTheChartSayTheSharesAndTheSpan) {
    EXPECT_EQ(historySharesLine(2.0 / 3.0, std::nullopt), "应答率：最近1小时 67%，最近24小时 -");
    EXPECT_EQ(historySpanLine(std::nullopt), "图中为最近24小时　红色刻度：无响应");
    EXPECT_EQ(historySpanLine(40), "图中只有 quorbeld 公布的最近 40 次　红色刻度：无响应");
}

}  // namespace
}  // namespace quorbel::presenter
