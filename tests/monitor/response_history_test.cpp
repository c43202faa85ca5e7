#include "monitor/response_history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "tests/support/fixed_wall_clock.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;

const std::chrono::system_clock::time_point kStart{std::chrono::seconds(1797110700)};

class ResponseHistoryTest : public ::testing::Test {
protected:
    std::shared_ptr<testing::FixedWallClock> clock_ = std::make_shared<testing::FixedWallClock>(kStart);
    ResponseHistory history_{clock_};
    const RowId host_{1};
};

TEST_F(ResponseHistoryTest, OutcomesOlderThanADayAreDropped) {
    history_.record(host_, ProbeResponse::missed());
    clock_->advance(1h);
    history_.record(host_, ProbeResponse::answered(3));
    clock_->advance(23h);
    EXPECT_EQ(history_.outcomes(host_), (std::vector<RoundOutcome>{{kStart + 1h, ProbeResponse::answered(3)}}));
    clock_->advance(1h);
    EXPECT_TRUE(history_.outcomes(host_).empty());
}

// The rounds the operator asks for come on top of the timed ones: once the
// ring is full the oldest goes, even when it is less than a day old.
TEST_F(ResponseHistoryTest, AFullRingLosesItsOldestOutcome) {
    const std::size_t recorded = ResponseHistory::kCapacity + 5;
    for (std::size_t index = 0; index < recorded; ++index) {
        history_.record(host_, ProbeResponse::answered(static_cast<int>(index % 1000)));
        clock_->advance(1s);
    }
    const std::vector<RoundOutcome> kept = history_.outcomes(host_);
    ASSERT_EQ(kept.size(), ResponseHistory::kCapacity);
    EXPECT_EQ(kept.front().at, kStart + 5s);
    EXPECT_EQ(kept.back().at, kStart + std::chrono::seconds(recorded - 1));
    EXPECT_EQ(history_.outcomes(RowId{2}), std::vector<RoundOutcome>());
}

// Two hours, a round a minute, every third missed: the summary of the ring
// is what the outcomes it returns sum up to.
TEST_F(ResponseHistoryTest, TheSummaryHoldsTheSharesAndTheLastOutcomesInOrder) {
    for (int minute = 0; minute < 120; ++minute) {
        history_.record(host_, minute % 3 == 2 ? ProbeResponse::missed() : ProbeResponse::answered(minute));
        clock_->advance(1min);
    }
    const HistorySummary summary = history_.summary(host_, 4);
    // The hour ends now and starts after minute 60: minutes 61 to 119, 20 of them missed.
    EXPECT_NEAR(summary.answeredLastHour.value_or(0), 39.0 / 59, 1e-9);
    EXPECT_NEAR(summary.answeredLastDay.value_or(0), 80.0 / 120, 1e-9);
    ASSERT_EQ(summary.recent.size(), 4u);
    EXPECT_EQ(summary.recent.front(), (RoundOutcome{kStart + 116min, ProbeResponse::missed()}));
    EXPECT_EQ(summary.recent[1], (RoundOutcome{kStart + 117min, ProbeResponse::answered(117)}));
    EXPECT_EQ(summary.recent.back(), (RoundOutcome{kStart + 119min, ProbeResponse::missed()}));

    const HistorySummary fromCopy = summarizeHistory(history_.outcomes(host_), clock_->now(), 4);
    EXPECT_EQ(fromCopy.answeredLastHour, summary.answeredLastHour);
    EXPECT_EQ(fromCopy.answeredLastDay, summary.answeredLastDay);
    EXPECT_EQ(fromCopy.recent, summary.recent);
    EXPECT_EQ(history_.summary(RowId{2}, 4).answeredLastDay, std::nullopt);
    // The hour alone, read back from the newest.
    EXPECT_EQ(history_.answeredShare(host_, 1h), summary.answeredLastHour);
    EXPECT_EQ(history_.answeredShare(host_, 24h), summary.answeredLastDay);
    EXPECT_EQ(history_.answeredShare(RowId{2}, 1h), std::nullopt);
}

struct ShareCase {
    const char* name;
    std::vector<RoundOutcome> outcomes;
    std::optional<double> share;
};

TEST(AnsweredShareTest, CountsOnlyTheOutcomesInsideTheWindow) {
    const RoundOutcome answered{kStart - 10min, ProbeResponse::answered(1)};
    const RoundOutcome missed{kStart - 20min, ProbeResponse::missed()};
    const std::vector<ShareCase> cases = {
        {"none", {}, std::nullopt},
        {"one of two", {missed, answered}, 0.5},
        {"all missed", {missed}, 0.0},
        // The window's start is outside it, its end inside.
        {"an hour old", {{kStart - 1h, ProbeResponse::missed()}, answered}, 1.0},
        {"just now", {{kStart, ProbeResponse::missed()}, answered}, 0.5},
        // After now only when the clock was set back.
        {"in the future", {{kStart + 1s, ProbeResponse::missed()}}, std::nullopt},
    };
    for (const ShareCase& share : cases) {
        SCOPED_TRACE(share.name);
        EXPECT_EQ(answeredShare(share.outcomes, std::chrono::hours(1), kStart), share.share);
    }
}

}  // namespace
}  // namespace quorbel
