/*
 * Checks MonitorNews, which queues news and calls the wake-up function given to its constructor.
 * Each test counts the calls to that function. One wake-up covers all news queued before the next
 * take(). A wake-up whose function returned false is asked for again by the next news. After
 * detach(), news sent from another thread is dropped and wakes nothing.
 */
#include "presenter/monitor_news.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quorbel::presenter {
namespace {

// std::get throws if the news is not a ProbingImpossible, so a wrongly kinded item fails the test
// instead of giving a wrong reason.
std::string reasonOf(const News& news) { return std::get<ProbingImpossible>(news).reason.text; }

Reason saying(std::string text) {
    Reason reason = Reason::of(ReasonKind::Other);
    reason.text = std::move(text);
    return reason;
}

TEST(MonitorNewsTest, OneWakeUpForTheNewsWaitingAndTheNextNewsWakesAgain) {
    int wakes = 0;
    MonitorNews news([&] {
        ++wakes;
        return true;
    });
    news.probingImpossible(saying("a"));
    news.probingImpossible(saying("b"));
    // The second news finds a wake-up already asked for and not yet taken, so it adds none.
    EXPECT_EQ(wakes, 1);
    const std::deque<News> taken = news.take();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(reasonOf(taken[0]), "a");
    EXPECT_EQ(reasonOf(taken[1]), "b");
    // take() emptied the queue, so this news needs a new wake-up and asks for one.
    news.probingImpossible(saying("c"));
    EXPECT_EQ(wakes, 2);
}

TEST(MonitorNewsTest, AWakeUpThatCouldNotBeAskedIsAskedAgainByTheNextNews) {
    std::vector<bool> answers = {false, true};
    int wakes = 0;
    // The first news gets false and stays unwoken, so the second asks again and gets true. The
    // third finds that wake-up pending, so there are 2 calls, with all 3 news kept.
    MonitorNews news([&] { return answers[static_cast<std::size_t>(wakes++)]; });
    news.probingRestored();
    news.probingRestored();
    news.probingRestored();
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(news.take().size(), 3u);
}

TEST(MonitorNewsTest, AfterDetachNothingIsKeptAndNothingWakes) {
    int wakes = 0;
    MonitorNews news([&] {
        ++wakes;
        return true;
    });
    news.probingRestored();
    // The one news queued before detach() is dropped as well, so take() is empty and the count
    // stays at the single wake-up it caused.
    news.detach();
    std::thread late([&] { news.settingsProblem(saying("late")); });
    late.join();
    EXPECT_TRUE(news.take().empty());
    EXPECT_EQ(wakes, 1);
}

}  // namespace
}  // namespace quorbel::presenter
