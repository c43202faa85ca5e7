// The response history window over a history handed to it: the shares it
// states, the chart it paints, and its reading of the source while open.
#include "app/history_window.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QTest>

#include <chrono>
#include <cstdlib>

#include "tests/ui/support/qt_application.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// 2026-12-13 09:00:00 UTC: the window takes the time from the history, never the clock.
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(1797152400));

// `count` rounds 15 s apart up to kNow, every third one missed, the others
// answered in 20 to 38 ms.
std::vector<RoundOutcome> everyThirdMissed(int count) {
    std::vector<RoundOutcome> outcomes;
    for (int index = 0; index < count; ++index) {
        const auto at = kNow - 15s * (count - 1 - index);
        outcomes.push_back({at, index % 3 == 2 ? ProbeResponse::missed() : ProbeResponse::answered(20 + index % 19)});
    }
    return outcomes;
}

HostHistory historyOf(std::vector<RoundOutcome> outcomes, HistorySpan span = HistorySpan::LastDay) {
    HostHistory history;
    history.shares = {answeredShare(outcomes, 1h, kNow), answeredShare(outcomes, 24h, kNow)};
    history.outcomes = std::move(outcomes);
    history.span = span;
    return history;
}

bool isMissRed(QColor colour) { return colour.red() > 180 && colour.green() < 90 && colour.blue() < 90; }
bool isLineBlue(QColor colour) { return colour.blue() > 160 && colour.red() < 90; }

int pixelsWhere(const QImage& image, bool (*test)(QColor)) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += test(image.pixelColor(x, y));
    return count;
}

class HistoryWindowTest : public testing::QtTest {};

TEST_F(HistoryWindowTest, AnHourWithEveryThirdEchoMissedReadsSixtySevenPercent) {
    // 240 rounds: one hour at the 15 s period.
    HistoryWindow window("网关", "192.0.2.1", [] { return historyOf(everyThirdMissed(240)); });
    EXPECT_EQ(window.windowTitle(), "网关（192.0.2.1）响应历史");
    EXPECT_EQ(window.sharesText(), "应答率：最近1小时 67%，最近24小时 67%");
    EXPECT_EQ(window.spanText(), "图中为最近24小时　红色刻度：无响应");
}

TEST_F(HistoryWindowTest, NoRoundsReadAsADashAndTheServicesFewRoundsAreSaidToBeFew) {
    HistoryWindow empty("db", "127.0.0.2", [] { return historyOf({}); });
    EXPECT_EQ(empty.sharesText(), "应答率：最近1小时 -，最近24小时 -");

    // The service's own shares stand, whatever the few rounds shown say.
    HistoryWindow service("db", "127.0.0.2", [] {
        HostHistory history = historyOf(everyThirdMissed(40), HistorySpan::RecentRounds);
        history.shares = {0.5, 0.995};
        return history;
    });
    EXPECT_EQ(service.sharesText(), "应答率：最近1小时 50%，最近24小时 100%");
    EXPECT_EQ(service.spanText(), "图中只有 quorbeld 公布的最近 40 次　红色刻度：无响应");
}

TEST_F(HistoryWindowTest, PaintsMissesAsRedTicksAndAnswersAsALine) {
    struct Case {
        const char* what;
        std::vector<RoundOutcome> outcomes;
        bool red;
        bool blue;
    };
    const Case cases[] = {
        {"none", {}, false, false},
        {"one answered", {{kNow, ProbeResponse::answered(12)}}, false, true},
        {"one missed", {{kNow, ProbeResponse::missed()}}, true, false},
        {"a day", everyThirdMissed(5760), true, true},
    };
    for (const Case& item : cases) {
        HistoryWindow window("db", "127.0.0.2", [&] { return historyOf(item.outcomes); });
        const QImage chart = window.findChild<ResponseChart*>("responseChart")->grab().toImage();
        EXPECT_EQ(pixelsWhere(chart, isMissRed) > 0, item.red) << item.what;
        EXPECT_EQ(pixelsWhere(chart, isLineBlue) > 0, item.blue) << item.what;
    }

    // The picture the operator sees, for a look by eye.
    if (const char* path = std::getenv("QUORBEL_HISTORY_PICTURE")) {
        HistoryWindow window("网关", "192.0.2.1", [] { return historyOf(everyThirdMissed(240)); });
        ASSERT_TRUE(testing::showActive(window));
        EXPECT_TRUE(window.grab().save(QString::fromLocal8Bit(path)));
    }
}

TEST_F(HistoryWindowTest, ReadsTheSourceAgainWhileOpen) {
    int rounds = 3;
    HistoryWindow window(
        "db", "127.0.0.2", [&] { return historyOf(everyThirdMissed(rounds)); }, nullptr, 10ms);
    EXPECT_EQ(window.sharesText(), "应答率：最近1小时 67%，最近24小时 67%");
    rounds = 2;
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.sharesText() == "应答率：最近1小时 100%，最近24小时 100%"; }))
        << window.sharesText().toStdString();
}

}  // namespace
}  // namespace quorbel
