// The sequence for a fire as the coordinator runs it: what the monitor is
// told once an accepted shutdown was cancelled or never happened, and the
// operator's task once an outage. The watch's clock is a fake that moves
// only when the watch pauses, so no test waits the minutes it stands for.

#include "coordinator/shutdown_coordinator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shutdown/owned_shutdown_sequence.h"
#include "tests/support/shutdown_fakes.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using testing::FakeFileTrust;
using testing::FakeTaskRunner;
using testing::FixedWallClock;
using testing::RecordingEventLog;
using testing::RecordingShutdownBackend;
using Level = RecordingEventLog::Level;
using Why = ShutdownNotDone::Why;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Time that passes only as the watch pauses.
class FakeWatchClock : public WatchClock {
public:
    std::chrono::steady_clock::time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    bool pause(std::chrono::steady_clock::duration duration) override {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
        now_ += duration;
        return true;
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    // How long the watch paused in all.
    std::chrono::steady_clock::duration waited() const { return now() - std::chrono::steady_clock::time_point{}; }

private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point now_{};
    bool stopped_ = false;
};

class RecordingShutdownEvents : public ShutdownEvents {
public:
    void shutdownRequesting(const FireReport& fire, ShutdownMethod method) override {
        std::lock_guard lock(mutex_);
        requesting_.emplace_back(fire.hostName, method);
    }
    std::vector<std::pair<std::string, ShutdownMethod>> requesting() const {
        std::lock_guard lock(mutex_);
        return requesting_;
    }
    void shutdownFinished(const ShutdownReport& report) override {
        std::lock_guard lock(mutex_);
        finished_.push_back(report);
    }
    void shutdownNotDone(const ShutdownNotDone& notDone) override {
        std::lock_guard lock(mutex_);
        notDone_.push_back(notDone.why);
    }
    std::size_t finished() const {
        std::lock_guard lock(mutex_);
        return finished_.size();
    }
    std::vector<Why> notDone() const {
        std::lock_guard lock(mutex_);
        return notDone_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ShutdownReport> finished_;
    std::vector<Why> notDone_;
    std::vector<std::pair<std::string, ShutdownMethod>> requesting_;
};

class ShutdownCoordinatorTest : public ::testing::Test {
protected:
    std::shared_ptr<ShutdownCoordinator> makeCoordinator(std::shared_ptr<WatchClock> clock) {
        auto sequence = makeShutdownSequence({settings_, tasks_, backend_, wallClock_, log_, trust_});
        auto coordinator = std::make_shared<ShutdownCoordinator>(std::move(sequence), log_, std::move(clock));
        coordinator->setEvents(events_);
        coordinator->setFinishHandler([this](AfterShutdown next, const Reason&) {
            std::lock_guard lock(mutex_);
            nextSteps_.push_back(next);
        });
        return coordinator;
    }

    static Settings settingsFor(std::optional<ShutdownMethod> method) {
        Settings settings;
        settings.runTask = true;
        settings.taskCommandLine = "backup";
        settings.shutdownMethod = method;
        return settings;
    }

    // A fire of `outage`; returns once the monitor was told what follows.
    void fire(ShutdownCoordinator& coordinator, std::uint64_t outage,
              std::optional<ShutdownMethod> method = ShutdownMethod::OrderlyPowerOff) {
        const std::size_t before = nextSteps().size();
        FireReport report;
        report.hostName = "gateway";
        report.address = "127.0.0.1";
        report.outage = outage;
        coordinator.begin(report, settingsFor(method));
        ASSERT_TRUE(eventually([&] { return nextSteps().size() > before; })) << "the monitor was never told";
    }

    std::vector<AfterShutdown> nextSteps() const {
        std::lock_guard lock(mutex_);
        return nextSteps_;
    }

    std::size_t taskRuns() const { return tasks_->commandLines().size(); }

    testing::TemporaryDirectory directory_;
    std::shared_ptr<SettingsStore> settings_ = std::make_shared<SettingsStore>(directory_ / "config.ini");
    std::shared_ptr<FakeTaskRunner> tasks_ = std::make_shared<FakeTaskRunner>();
    std::shared_ptr<RecordingShutdownBackend> backend_ = std::make_shared<RecordingShutdownBackend>();
    std::shared_ptr<FixedWallClock> wallClock_ = std::make_shared<FixedWallClock>();
    std::shared_ptr<RecordingEventLog> log_ = std::make_shared<RecordingEventLog>();
    std::shared_ptr<FakeFileTrust> trust_ = std::make_shared<FakeFileTrust>();
    std::shared_ptr<RecordingShutdownEvents> events_ = std::make_shared<RecordingShutdownEvents>();
    mutable std::mutex mutex_;
    std::vector<AfterShutdown> nextSteps_;
};

struct WatchCase {
    const char* name;
    ShutdownMethod method;
    std::vector<PowerOffSchedule> schedules;  // what logind says, a second apart; none: it cannot say
    Status request;
    ShutdownCalls calls;
    AfterShutdown next;
    std::optional<Why> notDone;
    const char* event;  // the outcome's QUORBEL_EVENT, if any
    LogPriority priority;
    std::chrono::seconds waited;  // until the monitor was told
    friend void PrintTo(const WatchCase& value, std::ostream* out) { *out << value.name; }
};

using Schedules = std::vector<PowerOffSchedule>;
constexpr PowerOffSchedule kPending = PowerOffSchedule::Pending;
constexpr PowerOffSchedule kNone = PowerOffSchedule::None;
const Status kAccepted = Status::success();

const WatchCase kWatchCases[] = {
    // `shutdown -c` two seconds after the request: the 15 s had not passed.
    {"CancelledBeforeDue", ShutdownMethod::DelayedPowerOff, Schedules{kPending, kPending, kNone}, kAccepted,
     ShutdownCalls::Made, AfterShutdown::ResumeAfterCancel, Why::Cancelled, "shutdown-cancelled", LogPriority::Warning,
     2s},
    // Due at 15 s, still up 120 s later.
    {"ScheduledButStillUp", ShutdownMethod::DelayedPowerOff, Schedules{kPending}, kAccepted, ShutdownCalls::Made,
     AfterShutdown::ResumeKeepingCounts, Why::NotCarriedOut, "shutdown-not-carried-out", LogPriority::Error, 135s},
    {"ScheduleUnknown", ShutdownMethod::DelayedPowerOff, Schedules{}, kAccepted, ShutdownCalls::Made,
     AfterShutdown::ResumeKeepingCounts, Why::NotCarriedOut, "shutdown-not-carried-out", LogPriority::Error, 135s},
    // Due at once.
    {"OrderlyButStillUp", ShutdownMethod::OrderlyPowerOff, Schedules{}, kAccepted, ShutdownCalls::Made,
     AfterShutdown::ResumeKeepingCounts, Why::NotCarriedOut, "shutdown-not-carried-out", LogPriority::Error, 120s},
    {"ImmediateButStillUp", ShutdownMethod::ImmediatePowerOff, Schedules{}, kAccepted, ShutdownCalls::Made,
     AfterShutdown::ResumeKeepingCounts, Why::NotCarriedOut, "shutdown-not-carried-out", LogPriority::Error, 120s},
    // Nothing to watch.
    {"Refused", ShutdownMethod::OrderlyPowerOff, Schedules{}, Status::failure("AccessDenied"), ShutdownCalls::Made,
     AfterShutdown::RetryKeepingCounts, std::nullopt, nullptr, LogPriority::Info, 0s},
    {"DryRun", ShutdownMethod::DelayedPowerOff, Schedules{kPending}, kAccepted, ShutdownCalls::DryRun,
     AfterShutdown::StayStopped, std::nullopt, nullptr, LogPriority::Info, 0s},
};

// A power-off by method 3 or 4 may end the program inside its request:
// whoever keeps a record for the next boot hears of the request before it
// is made, with the fire and the method; a dry run makes none.
TEST_F(ShutdownCoordinatorTest, TheEventsHearOfEachRequestBeforeItIsMade) {
    auto coordinator = makeCoordinator(std::make_shared<FakeWatchClock>());
    std::vector<std::size_t> heardAtTheCall;
    backend_->setOnCall([&](RecordingShutdownBackend::Call) { heardAtTheCall.push_back(events_->requesting().size()); });
    const ShutdownMethod methods[] = {ShutdownMethod::DelayedPowerOff, ShutdownMethod::OrderlyPowerOff,
                                      ShutdownMethod::ForcedPowerOff, ShutdownMethod::ImmediatePowerOff};
    std::uint64_t outage = 1;
    for (const ShutdownMethod method : methods) {
        SCOPED_TRACE(describeMethod(method));
        // Refused, so that no watch follows: the next fire comes at once.
        backend_->setResult(Status::failure("AccessDenied"));
        const std::size_t before = events_->requesting().size();
        ASSERT_NO_FATAL_FAILURE(fire(*coordinator, outage++, method));
        const auto requesting = events_->requesting();
        ASSERT_EQ(requesting.size(), before + 1);
        EXPECT_EQ(requesting.back(), std::make_pair(std::string("gateway"), method));
        ASSERT_EQ(heardAtTheCall.size(), before + 1);
        EXPECT_EQ(heardAtTheCall.back(), before + 1) << "the request was made before the events heard of it";
    }

    backend_->setShutdownCalls(ShutdownCalls::DryRun);
    const std::size_t before = events_->requesting().size();
    ASSERT_NO_FATAL_FAILURE(fire(*coordinator, outage, ShutdownMethod::ImmediatePowerOff));
    EXPECT_EQ(events_->requesting().size(), before);
}

// How many entries of the log carry each event.
std::map<std::string, int> eventCounts(const RecordingEventLog& log) {
    std::map<std::string, int> counts;
    for (const LogEvent& event : log.events())
        if (!event.event.empty()) ++counts[event.event];
    return counts;
}

class WatchTest : public ShutdownCoordinatorTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(WatchTest, TheMonitorHearsWhatBecameOfTheShutdown) {
    const WatchCase& watch = GetParam();
    backend_->setSchedules(watch.schedules);
    backend_->setResult(watch.request);
    backend_->setShutdownCalls(watch.calls);
    auto clock = std::make_shared<FakeWatchClock>();
    auto coordinator = makeCoordinator(clock);

    ASSERT_NO_FATAL_FAILURE(fire(*coordinator, 1, watch.method));

    EXPECT_EQ(nextSteps(), std::vector<AfterShutdown>{watch.next});
    EXPECT_EQ(clock->waited(), watch.waited);
    EXPECT_EQ(events_->notDone(), watch.notDone ? std::vector<Why>{*watch.notDone} : std::vector<Why>{});
    std::vector<std::pair<std::string, LogPriority>> outcomes;
    for (const LogEvent& event : log_->events())
        if (event.event == "shutdown-cancelled" || event.event == "shutdown-not-carried-out")
            outcomes.emplace_back(event.event, event.priority);
    decltype(outcomes) expected;
    if (watch.event) expected.emplace_back(watch.event, watch.priority);
    EXPECT_EQ(outcomes, expected);
    // A power-off that did not come takes its notice with it.
    EXPECT_EQ(backend_->noticeWithdrawals(), watch.notDone ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, WatchTest, ::testing::ValuesIn(kWatchCases),
                         [](const ::testing::TestParamInfo<WatchCase>& instance) { return instance.param.name; });

TEST_F(ShutdownCoordinatorTest, ALogindThatCannotSayIsLoggedOnce) {
    auto coordinator = makeCoordinator(std::make_shared<FakeWatchClock>());
    ASSERT_NO_FATAL_FAILURE(fire(*coordinator, 1, ShutdownMethod::DelayedPowerOff));
    int logged = 0;
    for (const auto& entry : log_->entries())
        if (entry.message.find("cannot tell whether the scheduled power-off is still pending (the fake cannot tell)") !=
            std::string::npos)
            ++logged;
    EXPECT_EQ(logged, 1);
    EXPECT_GT(backend_->scheduleQueries(), 1);
}

// A power-off that keeps failing for one reason: asked again at every fire
// of the outage, said in full once, once more as a repeat, then at 4, 8, 16
// ... failed attempts with their count.
TEST_F(ShutdownCoordinatorTest, ARepeatedFailureIsSaidOnceThenAtGrowingIntervals) {
    backend_->setResult(Status::failure("org.freedesktop.systemd1.UnitMasked: Unit poweroff.target is masked."));
    auto coordinator = makeCoordinator(std::make_shared<FakeWatchClock>());

    for (int attempt = 0; attempt < 20; ++attempt) ASSERT_NO_FATAL_FAILURE(fire(*coordinator, 3));

    EXPECT_EQ(backend_->calls().size(), 20u);
    const std::map<std::string, int> counts = eventCounts(*log_);
    EXPECT_EQ(counts,
              (std::map<std::string, int>{{"shutdown-requested", 1}, {"shutdown-failed", 1}, {"shutdown-retried", 4}}));
    std::vector<std::string> retried;
    for (const LogEvent& event : log_->events())
        if (event.event == "shutdown-retried") {
            retried.push_back(event.message.substr(0, event.message.find(" (")));
            EXPECT_EQ(event.priority, LogPriority::Error);
        }
    EXPECT_EQ(retried, (std::vector<std::string>{"shutdown request failed again for the same reason",
                                                 "shutdown request still failing after 4 attempts in this outage",
                                                 "shutdown request still failing after 8 attempts in this outage",
                                                 "shutdown request still failing after 16 attempts in this outage"}));
    // Every one goes back to the monitor as a retry.
    EXPECT_EQ(nextSteps(), std::vector<AfterShutdown>(20, AfterShutdown::RetryKeepingCounts));
}

// A failure of another reason is news, said in full; a new outage starts
// the account again; an acceptance after failures is said as any.
TEST_F(ShutdownCoordinatorTest, ANewReasonOrANewOutageIsSaidInFull) {
    auto coordinator = makeCoordinator(std::make_shared<FakeWatchClock>());
    backend_->setResult(Status::failure("org.freedesktop.login1.Error: A"));
    ASSERT_NO_FATAL_FAILURE(fire(*coordinator, 1));
    ASSERT_NO_FATAL_FAILURE(fire(*coordinator, 1));
    backend_->setResult(Status::failure("org.freedesktop.login1.Error: B"));
    ASSERT_NO_FATAL_FAILURE(fire(*coordinator, 1));
    EXPECT_EQ(eventCounts(*log_),
              (std::map<std::string, int>{{"shutdown-requested", 1}, {"shutdown-failed", 2}, {"shutdown-retried", 1}}));

    ASSERT_NO_FATAL_FAILURE(fire(*coordinator, 2));
    EXPECT_EQ(eventCounts(*log_)["shutdown-requested"], 2);
    EXPECT_EQ(eventCounts(*log_)["shutdown-failed"], 3);

    log_->clear();
    backend_->setResult(Status::success());
    backend_->setSchedules({kPending});
    ASSERT_NO_FATAL_FAILURE(fire(*coordinator, 2));
    EXPECT_EQ(eventCounts(*log_),
              (std::map<std::string, int>{
                  {"shutdown-requested", 1}, {"shutdown-accepted", 1}, {"shutdown-not-carried-out", 1}}));
}

ScheduledShutdown scheduledIn(std::chrono::seconds delay, std::string type, std::string notice) {
    return {std::move(type), std::chrono::system_clock::now() + delay, std::move(notice)};
}

class RecordingFoundEvents : public RecordingShutdownEvents {
public:
    void shutdownFoundAtStart(const ScheduledShutdown& found) override { found_ = found.type; }
    std::string found_;
};

// Restarted within method 1's 15 s: the power-off it scheduled is the
// shutdown under way, watched until it is cancelled.
TEST_F(ShutdownCoordinatorTest, APowerOffOfMethodOneFromBeforeIsWatchedAsTheShutdownUnderWay) {
    auto events = std::make_shared<RecordingFoundEvents>();
    auto coordinator = makeCoordinator(std::make_shared<FakeWatchClock>());
    coordinator->setEvents(events);
    backend_->setScheduledShutdown(scheduledIn(12s, "poweroff", shutdownNotice(std::chrono::system_clock::now())));
    backend_->setSchedules({kPending, kPending, kNone});

    const std::optional<ScheduledShutdown> found = coordinator->scheduledPowerOffFromBefore();
    ASSERT_TRUE(found);
    EXPECT_EQ(eventCounts(*log_), (std::map<std::string, int>{{"shutdown-pending", 1}}));
    coordinator->watchFromBefore(*found);

    ASSERT_TRUE(eventually([&] { return !nextSteps().empty(); }));
    EXPECT_EQ(nextSteps(), std::vector<AfterShutdown>{AfterShutdown::ResumeAfterCancel});
    EXPECT_EQ(events->found_, "poweroff");
    EXPECT_EQ(events->notDone(), std::vector<Why>{Why::Cancelled});
    EXPECT_EQ(backend_->noticeWithdrawals(), 1);
    EXPECT_EQ(backend_->takenOverNotice(), found->notice);
}

// Someone else's shutdown is said, and monitoring goes on.
TEST_F(ShutdownCoordinatorTest, AShutdownScheduledByOthersIsOnlyLogged) {
    auto coordinator = makeCoordinator(std::make_shared<FakeWatchClock>());
    for (const ScheduledShutdown& other :
         {scheduledIn(600s, "poweroff", "maintenance at noon"), scheduledIn(600s, "reboot", ""),
          scheduledIn(10s, "reboot", shutdownNotice(std::chrono::system_clock::now()))}) {
        backend_->setScheduledShutdown(other);
        EXPECT_FALSE(coordinator->scheduledPowerOffFromBefore()) << other.type << " " << other.notice;
    }
    EXPECT_EQ(eventCounts(*log_), (std::map<std::string, int>{{"shutdown-scheduled", 3}}));
    backend_->setScheduledShutdown(std::nullopt);
    EXPECT_FALSE(coordinator->scheduledPowerOffFromBefore());
    EXPECT_EQ(eventCounts(*log_).size(), 1u);
}

// The program stops while the machine is given its two minutes: the watch
// ends at once, tells the monitor nothing, and lets go of the coordinator.
TEST_F(ShutdownCoordinatorTest, StopEndsTheWatchAtOnce) {
    auto coordinator = makeCoordinator(std::make_shared<SteadyWatchClock>());
    const std::weak_ptr<ShutdownCoordinator> watching = coordinator;
    FireReport report;
    report.outage = 1;
    coordinator->begin(report, settingsFor(ShutdownMethod::OrderlyPowerOff));
    ASSERT_TRUE(eventually([&] { return events_->finished() == 1; }));

    coordinator->stop();
    coordinator.reset();

    EXPECT_TRUE(eventually([&] { return watching.expired(); }, 5s)) << "the watch still holds the coordinator";
    EXPECT_TRUE(nextSteps().empty());
    EXPECT_TRUE(events_->notDone().empty());
}

// Every failed request is retried at the next fire of the same outage: the
// task is not.
TEST_F(ShutdownCoordinatorTest, TheTaskRunsOnceAnOutage) {
    backend_->setResult(Status::failure("org.freedesktop.DBus.Error.NoReply: timed out"));
    auto coordinator = makeCoordinator(std::make_shared<FakeWatchClock>());

    ASSERT_NO_FATAL_FAILURE(fire(*coordinator, 7));
    ASSERT_NO_FATAL_FAILURE(fire(*coordinator, 7));
    EXPECT_EQ(taskRuns(), 1u);
    // A retry of the request says nothing of the task it leaves out.
    EXPECT_FALSE(
        log_->contains(Level::Info, "pre-shutdown task not run: it ran already for an earlier fire of this outage"));

    ASSERT_NO_FATAL_FAILURE(fire(*coordinator, 8));
    EXPECT_EQ(taskRuns(), 2u);
    EXPECT_EQ(backend_->calls().size(), 3u);
}

TEST_F(ShutdownCoordinatorTest, ATaskStillRunningFromAnEarlierFireIsNotStartedAgain) {
    backend_->setResult(Status::failure("org.freedesktop.DBus.Error.NoReply: timed out"));
    tasks_->setResult({TaskResult::Kind::TimedOut, 60});
    auto coordinator = makeCoordinator(std::make_shared<FakeWatchClock>());

    ASSERT_NO_FATAL_FAILURE(fire(*coordinator, 1));
    tasks_->setLeftRunning(true);
    ASSERT_NO_FATAL_FAILURE(fire(*coordinator, 2));
    EXPECT_EQ(taskRuns(), 1u);
    EXPECT_TRUE(log_->contains(Level::Info,
                               "pre-shutdown task not run: the copy started for an earlier fire is "
                               "still running"));

    tasks_->setLeftRunning(false);
    ASSERT_NO_FATAL_FAILURE(fire(*coordinator, 3));
    EXPECT_EQ(taskRuns(), 2u);
}

// A task that never started did not run: the next fire tries it again.
TEST_F(ShutdownCoordinatorTest, ATaskThatCouldNotStartIsTriedAgainInTheSameOutage) {
    backend_->setResult(Status::failure("org.freedesktop.DBus.Error.NoReply: timed out"));
    tasks_->setResult({TaskResult::Kind::NotStarted, 0, Reason::englishOnly("program \"backup\" not found in PATH")});
    auto coordinator = makeCoordinator(std::make_shared<FakeWatchClock>());

    ASSERT_NO_FATAL_FAILURE(fire(*coordinator, 4));
    ASSERT_NO_FATAL_FAILURE(fire(*coordinator, 4));
    EXPECT_EQ(taskRuns(), 2u);
}

}  // namespace
}  // namespace quorbel
