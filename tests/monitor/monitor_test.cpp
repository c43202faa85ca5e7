#include "monitor/monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hostdata/host_list_file.h"
#include "tests/support/fake_prober.h"
#include "tests/support/held_call.h"
#include "tests/support/fixed_wall_clock.h"
#include "tests/support/host_list_fixture.h"
#include "tests/support/manual_probe_schedule.h"
#include "tests/support/recording_event_log.h"
#include "tests/support/recording_monitor_events.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using testing::FakeProber;
using testing::ManualProbeSchedule;
using testing::RecordingEventLog;
using testing::RecordingMonitorEvents;

const std::chrono::system_clock::time_point kStart{std::chrono::seconds(1797110700)};

struct Fire {
    FireReport report;
    Settings settings;
};

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.failureLimit = 2;
        // Counted from the first round unless a test says otherwise.
        settings_.startGrace = 0s;
    }

    void writeHostList(const std::vector<std::pair<std::string, std::string>>& hosts) {
        testing::writeHosts(directory_ / "db.kdb", hosts);
    }

    std::unique_ptr<Monitor> makeMonitor(const std::vector<std::pair<std::string, std::string>>& hosts,
                                         const std::optional<CarriedMonitor>& carried = std::nullopt) {
        writeHostList(hosts);
        MonitorParts parts;
        parts.prober = prober_;
        parts.schedule = schedule_;
        parts.hostList = std::make_shared<HostListStore>(directory_ / "db.kdb");
        // Each monitor starts from the settings the test set, nothing older.
        std::filesystem::remove_all(settingsStore_->path());
        EXPECT_TRUE(settingsStore_->save(settings_).ok());
        parts.settings = std::make_shared<SettingsInForce>(settingsStore_, log_);
        EXPECT_TRUE(parts.settings->start().ok());
        parts.log = log_;
        parts.clock = clock_;
        parts.steadyNow = [this] {
            std::lock_guard lock(mutex_);
            return steadyNow_;
        };
        auto monitor = std::make_unique<Monitor>(std::move(parts));
        monitor->setEvents(events_);
        monitor->setFireHandler([this](const FireReport& report, const Settings& settings) {
            std::lock_guard lock(mutex_);
            fires_.push_back({report, settings});
        });
        monitor->loadHostList();
        if (carried) monitor->takeOver(*carried);
        monitor->start();
        return monitor;
    }

    void tickAndWait(Monitor& monitor) {
        ASSERT_TRUE(schedule_->tick());
        ASSERT_TRUE(monitor.waitUntilIdle(5s));
    }
    std::vector<Fire> fires() {
        std::lock_guard lock(mutex_);
        return fires_;
    }
    static std::string shown(const Monitor& monitor, int row, int column) {
        return cellText(monitor.rows().at(static_cast<std::size_t>(row)).row, column);
    }

    testing::TemporaryDirectory directory_;
    std::shared_ptr<FakeProber> prober_ = std::make_shared<FakeProber>();
    std::shared_ptr<ManualProbeSchedule> schedule_ = std::make_shared<ManualProbeSchedule>();
    std::shared_ptr<RecordingEventLog> log_ = std::make_shared<RecordingEventLog>();
    std::shared_ptr<RecordingMonitorEvents> events_ = std::make_shared<RecordingMonitorEvents>();
    std::shared_ptr<testing::FixedWallClock> clock_ = std::make_shared<testing::FixedWallClock>(kStart);
    void advanceSteadyClock(std::chrono::seconds by) {
        std::lock_guard lock(mutex_);
        steadyNow_ += by;
    }

    std::mutex mutex_;
    Settings settings_;
    std::shared_ptr<SettingsStore> settingsStore_ = std::make_shared<SettingsStore>(directory_ / "config.ini");
    std::chrono::steady_clock::time_point steadyNow_{std::chrono::hours(1)};
    std::vector<Fire> fires_;
};

TEST_F(MonitorTest, EachTickProbesEveryHostAndCountsOnlyMisses) {
    prober_->answer("127.0.0.1", 5);
    auto monitor = makeMonitor({{"up", "127.0.0.1"}, {"down", "127.0.0.2"}});
    EXPECT_EQ(schedule_->period(), 15000ms);
    EXPECT_EQ(shown(*monitor, 0, ResponseColumn), "");

    tickAndWait(*monitor);
    EXPECT_EQ(shown(*monitor, 0, ResponseColumn), "5ms");
    EXPECT_EQ(shown(*monitor, 0, FailureCountColumn), "");
    EXPECT_EQ(shown(*monitor, 1, ResponseColumn), "-");
    EXPECT_EQ(shown(*monitor, 1, FailureCountColumn), "1");
    EXPECT_TRUE(fires().empty());
}

std::vector<LogEvent> eventsNamed(const RecordingEventLog& log, const std::string& name) {
    std::vector<LogEvent> named;
    for (const LogEvent& event : log.events())
        if (event.event == name) named.push_back(event);
    return named;
}

// Said as the trigger comes within one miss of firing, not again while it stays there.
TEST_F(MonitorTest, TheTriggerOneMissFromFiringIsSaidOnce) {
    settings_.triggerRule = TriggerRule::AllHosts;
    auto monitor = makeMonitor({{"db", "127.0.0.2"}, {"web", "127.0.0.3"}});
    prober_->answer("127.0.0.3", 1);
    tickAndWait(*monitor);
    EXPECT_TRUE(eventsNamed(*log_, "trigger-near").empty()) << "web has not missed yet";
    prober_->setResult("127.0.0.3", ProbeResult{});
    tickAndWait(*monitor);
    prober_->answer("127.0.0.3", 1);
    tickAndWait(*monitor);
    tickAndWait(*monitor);

    const std::vector<LogEvent> near = eventsNamed(*log_, "trigger-near");
    ASSERT_EQ(near.size(), 1u);
    EXPECT_EQ(near[0].message,
              "Trigger one miss from firing: every host has missed 1 of 2 or more, \"web\" (127.0.0.3) the fewest "
              "(rule all)");
    EXPECT_EQ(near[0].host, "web");
    EXPECT_EQ(near[0].address, "127.0.0.3");
    EXPECT_TRUE(fires().empty());
}

// Once further away again (an answer under consecutive counting), the next
// approach is said too; a host changing its answer is named in the fields.
TEST_F(MonitorTest, TheTriggerNearIsSaidAgainAfterItMovedAway) {
    settings_.failureLimit = 3;
    settings_.countMode = CountMode::Consecutive;
    auto monitor = makeMonitor({{"db", "127.0.0.2"}});
    tickAndWait(*monitor);
    EXPECT_TRUE(eventsNamed(*log_, "trigger-near").empty()) << "two misses from firing";
    tickAndWait(*monitor);
    ASSERT_EQ(eventsNamed(*log_, "trigger-near").size(), 1u);
    EXPECT_EQ(eventsNamed(*log_, "trigger-near")[0].message,
              "Trigger one miss from firing: \"db\" (127.0.0.2) has missed 2 of 3 (rule any)");

    prober_->answer("127.0.0.2", 1);
    tickAndWait(*monitor);
    prober_->setResult("127.0.0.2", ProbeResult{});
    tickAndWait(*monitor);
    tickAndWait(*monitor);
    EXPECT_EQ(eventsNamed(*log_, "trigger-near").size(), 2u);
    EXPECT_TRUE(fires().empty());
    const std::vector<LogEvent> silent = eventsNamed(*log_, "hosts-silent");
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_EQ(silent[0].host, "db");
    EXPECT_EQ(silent[0].address, "127.0.0.2");
}

TEST_F(MonitorTest, AFireStopsTimedRoundsAndHandsOverTheSettingsItWasDecidedOn) {
    auto monitor = makeMonitor({{"db", "127.0.0.2"}});
    tickAndWait(*monitor);
    EXPECT_TRUE(fires().empty());
    tickAndWait(*monitor);

    const std::vector<Fire> fired = fires();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].report.hostName, "db");
    EXPECT_EQ(fired[0].report.failureCount, 2);
    EXPECT_EQ(fired[0].report.limit, 2);
    EXPECT_EQ(fired[0].settings.failureLimit, 2);
    ASSERT_EQ(events_->fires().size(), 1u);
    EXPECT_FALSE(monitor->timedRoundsRunning());
    EXPECT_TRUE(log_->contains(RecordingEventLog::Level::Info, "Trigger fired: host \"db\""));

    // No timed round while the sequence runs; the operator's round still probes.
    const int probes = prober_->probesOf("127.0.0.2");
    tickAndWait(*monitor);
    EXPECT_EQ(prober_->probesOf("127.0.0.2"), probes);
    monitor->probeNow();
    ASSERT_TRUE(monitor->waitUntilIdle(5s));
    EXPECT_EQ(prober_->probesOf("127.0.0.2"), probes + 1);
    EXPECT_EQ(fires().size(), 1u);
}

TEST_F(MonitorTest, AFailedShutdownResumesMonitoringAndTheNextMissFiresAgain) {
    settings_.failureLimit = 1;
    auto monitor = makeMonitor({{"db", "127.0.0.2"}});
    tickAndWait(*monitor);
    ASSERT_EQ(fires().size(), 1u);

    monitor->shutdownFinished(AfterShutdown::ResumeKeepingCounts,
                              Reason::englishOnly("the shutdown request failed: no bus"));

    ASSERT_TRUE(monitor->waitUntilIdle(5s));
    EXPECT_TRUE(monitor->timedRoundsRunning());
    EXPECT_EQ(events_->resumeReasons(), std::vector<std::string>{"the shutdown request failed: no bus"});
    EXPECT_TRUE(log_->contains(RecordingEventLog::Level::Info,
                               "Monitoring resumed: the shutdown request failed: no bus; the counts stand"));
    tickAndWait(*monitor);
    EXPECT_EQ(fires().size(), 2u);
}

// A request that keeps failing is made again at every fire of the outage;
// those fires, and resumes for a reason already said, are left to the
// coordinator to say, so a failing power-off is not four lines a round.
TEST_F(MonitorTest, RetriesOfAFailedRequestAreNotSaidByTheMonitor) {
    settings_.failureLimit = 1;
    auto monitor = makeMonitor({{"db", "127.0.0.2"}});
    tickAndWait(*monitor);
    const Reason masked = Reason::englishOnly("the shutdown request failed: poweroff.target is masked");
    for (int round = 0; round < 3; ++round) {
        monitor->shutdownFinished(AfterShutdown::RetryKeepingCounts, masked);
        tickAndWait(*monitor);
    }
    monitor->shutdownFinished(AfterShutdown::RetryKeepingCounts,
                              Reason::englishOnly("the shutdown request failed: access denied"));
    tickAndWait(*monitor);

    EXPECT_EQ(fires().size(), 5u);
    EXPECT_EQ(fires()[4].report.outage, fires()[0].report.outage);
    EXPECT_EQ(eventsNamed(*log_, "trigger-fired").size(), 1u);
    const std::vector<LogEvent> resumed = eventsNamed(*log_, "monitoring-resumed");
    ASSERT_EQ(resumed.size(), 2u);
    EXPECT_EQ(resumed[0].message,
              "Monitoring resumed: the shutdown request failed: poweroff.target is masked; the counts stand, and "
              "the request is made again at each round that meets the rule");
    // Every resume still reaches the faces.
    EXPECT_EQ(events_->resumeReasons().size(), 4u);

    // A new outage is said from its first fire on.
    monitor->shutdownFinished(AfterShutdown::RetryKeepingCounts, masked);
    prober_->answer("127.0.0.2", 3);
    tickAndWait(*monitor);
    prober_->setResult("127.0.0.2", ProbeResult{-1, {}});
    tickAndWait(*monitor);
    EXPECT_EQ(eventsNamed(*log_, "trigger-fired").size(), 2u);
}

// A power-off scheduled before a restart is the shutdown under way: no
// timed round fires a second one until it ends.
TEST_F(MonitorTest, AShutdownFoundUnderwayAtTheStartHoldsTheRoundsUntilItEnds) {
    settings_.failureLimit = 1;
    auto monitor = makeMonitor({{"db", "127.0.0.2"}});
    monitor->shutdownFoundUnderway();
    EXPECT_FALSE(monitor->timedRoundsRunning());
    tickAndWait(*monitor);
    EXPECT_TRUE(fires().empty());
    monitor->shutdownFinished(AfterShutdown::ResumeAfterCancel, Reason::of(ReasonKind::ShutdownCancelled));
    ASSERT_TRUE(monitor->waitUntilIdle(5s));
    EXPECT_TRUE(monitor->timedRoundsRunning());
}

TEST_F(MonitorTest, AnAcceptedShutdownKeepsTimedRoundsStopped) {
    settings_.failureLimit = 1;
    auto monitor = makeMonitor({{"db", "127.0.0.2"}});
    tickAndWait(*monitor);
    monitor->shutdownFinished(AfterShutdown::StayStopped, Reason::englishOnly("the shutdown was accepted"));
    ASSERT_TRUE(monitor->waitUntilIdle(5s));
    EXPECT_FALSE(monitor->timedRoundsRunning());
    EXPECT_TRUE(events_->resumeReasons().empty());
    // A round the operator asks for later may fire again.
    monitor->probeNow();
    ASSERT_TRUE(monitor->waitUntilIdle(5s));
    EXPECT_EQ(fires().size(), 2u);
}

// Their misses come as a burst on the prober's thread; one decision fires
// once, and the others are said in one line when the burst is over.
TEST_F(MonitorTest, HostsMissingTogetherFireOnce) {
    settings_.failureLimit = 1;
    std::vector<std::pair<std::string, std::string>> hosts;
    for (int index = 1; index <= 200; ++index)
        hosts.emplace_back("h" + std::to_string(index), "127.0.1." + std::to_string(index));
    auto monitor = makeMonitor(hosts);
    tickAndWait(*monitor);
    monitor->probeNow();
    ASSERT_TRUE(monitor->waitUntilIdle(5s));
    monitor.reset();
    EXPECT_EQ(fires().size(), 1u);
    int fireLines = 0, summaryLines = 0;
    for (const auto& entry : log_->entries()) {
        fireLines += entry.message.starts_with("Trigger fired");
        summaryLines += entry.message.find("also met the rule") != std::string::npos;
    }
    EXPECT_EQ(fireLines, 1);
    EXPECT_EQ(summaryLines, 1);
    EXPECT_TRUE(log_->contains(RecordingEventLog::Level::Info, "199 other host(s) also met the rule"));
}

TEST_F(MonitorTest, AHostNeverHasTwoProbesInFlight) {
    prober_->hold("127.0.0.2");
    auto monitor = makeMonitor({{"slow", "127.0.0.2"}});
    ASSERT_TRUE(schedule_->tick());
    prober_->waitForProbes("127.0.0.2", 1);
    // A refresh and the next tick while the first probe still waits.
    monitor->probeNow();
    ASSERT_TRUE(schedule_->tick());
    ASSERT_TRUE(events_->waitForTicks(2, 5s));
    EXPECT_EQ(prober_->probesOf("127.0.0.2"), 1);
    prober_->release("127.0.0.2");
    ASSERT_TRUE(monitor->waitUntilIdle(5s));
    EXPECT_EQ(shown(*monitor, 0, FailureCountColumn), "1");

    tickAndWait(*monitor);
    EXPECT_EQ(prober_->probesOf("127.0.0.2"), 2);
    EXPECT_EQ(shown(*monitor, 0, FailureCountColumn), "2");
}

TEST_F(MonitorTest, ProbingImpossibleIsLoggedOncePerReasonAndCountsNothing) {
    for (const char* address : {"127.0.0.1", "127.0.0.2"})
        prober_->setResult(address, ProbeResult{-1, Reason::englishOnly("ICMP sockets refused")});
    auto monitor = makeMonitor({{"a", "127.0.0.1"}, {"b", "127.0.0.2"}});
    tickAndWait(*monitor);
    tickAndWait(*monitor);
    EXPECT_EQ(events_->impossibleReasons(), std::vector<std::string>{"ICMP sockets refused"});
    int logged = 0;
    for (const auto& entry : log_->entries()) logged += entry.message.find("ICMP sockets refused") != std::string::npos;
    EXPECT_EQ(logged, 1);
    EXPECT_EQ(shown(*monitor, 0, FailureCountColumn), "");
    EXPECT_TRUE(fires().empty());

    prober_->answer("127.0.0.1", 1);
    prober_->answer("127.0.0.2", 1);
    tickAndWait(*monitor);
    EXPECT_GE(events_->restored(), 1);
}

TEST_F(MonitorTest, AddedAndRemovedHostsAreSavedAtOnce) {
    auto monitor = makeMonitor({{"a", "127.0.0.1"}});
    ASSERT_TRUE(monitor->addHost("b", "127.0.0.2").saved.ok());
    HostTable reloaded;
    applyHostList(reloaded, decodeHostList(testing::readFileBytes(directory_ / "db.kdb")));
    ASSERT_EQ(reloaded.rowCount(), 2);
    EXPECT_EQ(reloaded.cellText(1, AddressColumn), "127.0.0.2");

    ASSERT_TRUE(monitor->removeHost(monitor->rows().at(0).id).ok());
    applyHostList(reloaded, decodeHostList(testing::readFileBytes(directory_ / "db.kdb")));
    ASSERT_EQ(reloaded.rowCount(), 1);
    EXPECT_EQ(reloaded.cellText(0, NameColumn), "b");
}

TEST_F(MonitorTest, TheHistoryHoldsEveryRoundsOutcomeOldestFirst) {
    prober_->answer("127.0.0.1", 7);
    auto monitor = makeMonitor({{"flaky", "127.0.0.1"}, {"other", "127.0.0.2"}});
    const RowId flaky = monitor->rows().at(0).id;
    const RowId other = monitor->rows().at(1).id;
    clock_->advance(15s);
    tickAndWait(*monitor);
    prober_->setResult("127.0.0.1", ProbeResult{-1, {}});
    clock_->advance(15s);
    tickAndWait(*monitor);
    // A round the operator asks for counts as one.
    prober_->answer("127.0.0.1", 12);
    clock_->advance(4s);
    monitor->probeNow();
    ASSERT_TRUE(monitor->waitUntilIdle(5s));

    EXPECT_EQ(monitor->history(flaky), (std::vector<RoundOutcome>{{kStart + 15s, ProbeResponse::answered(7)},
                                                                  {kStart + 30s, ProbeResponse::missed()},
                                                                  {kStart + 34s, ProbeResponse::answered(12)}}));
    EXPECT_EQ(monitor->history(other).size(), 3u);

    // Gone with its host; an unknown row has none.
    ASSERT_TRUE(monitor->removeHost(other).ok());
    EXPECT_TRUE(monitor->history(other).empty());
    EXPECT_TRUE(monitor->history(RowId{9999}).empty());
}

// An hour of rounds against a host that drops every third echo: two thirds
// answered. Counted consecutively, its misses never follow each other, so
// even limit 2 never fires; counted cumulatively the same host fires at its
// second miss.
TEST_F(MonitorTest, AHostDroppingEveryThirdEchoAnswersTwoThirdsOfTheHour) {
    for (const CountMode mode : {CountMode::Consecutive, CountMode::Cumulative}) {
        SCOPED_TRACE(std::string(countModeName(mode)));
        settings_.countMode = mode;
        clock_->set(kStart);
        auto monitor = makeMonitor({{"lossy", "127.0.0.1"}});
        const RowId lossy = monitor->rows().at(0).id;
        int firedAtRound = 0;
        for (int round = 1; round <= 240 && monitor->timedRoundsRunning(); ++round) {
            if (round % 3 == 0)
                prober_->setResult("127.0.0.1", ProbeResult{-1, {}});
            else
                prober_->answer("127.0.0.1", 20);
            clock_->advance(15s);
            tickAndWait(*monitor);
            if (firedAtRound == 0 && !fires().empty()) firedAtRound = round;
        }
        if (mode == CountMode::Cumulative) {
            EXPECT_EQ(firedAtRound, 6);
            continue;
        }
        EXPECT_EQ(firedAtRound, 0);
        EXPECT_EQ(shown(*monitor, 0, FailureCountColumn), "1");
        const std::vector<RoundOutcome> history = monitor->history(lossy);
        ASSERT_EQ(history.size(), 240u);
        const std::optional<double> hour = answeredShare(history, std::chrono::hours(1), clock_->now());
        ASSERT_TRUE(hour);
        EXPECT_NEAR(*hour, 0.67, 0.005);
        EXPECT_EQ(answeredShare(history, std::chrono::hours(24), clock_->now()), hour);
    }
}

TEST_F(MonitorTest, StopSaysWhyAndEndsTheRounds) {
    auto monitor = makeMonitor({{"a", "127.0.0.2"}});
    monitor->stop("received SIGTERM");
    EXPECT_TRUE(log_->contains(RecordingEventLog::Level::Info, "Monitoring stopped: received SIGTERM"));
    EXPECT_FALSE(schedule_->tick());
    monitor->probeNow();
    EXPECT_EQ(prober_->probesOf("127.0.0.2"), 0);
    // Said once, whatever stops it next.
    monitor->stop("the operator closed the program");
    EXPECT_FALSE(log_->contains(RecordingEventLog::Level::Info, "the operator closed the program"));
}

// Name, address, response and count of every row, in order.
std::vector<std::string> describedRows(const Monitor& monitor) {
    std::vector<std::string> described;
    for (const IdentifiedRow& entry : monitor.rows())
        described.push_back(entry.row.name + " " + entry.row.address + " " + responseText(entry.row.response) + " " +
                            failureCountText(entry.row.failureCount));
    return described;
}

TEST_F(MonitorTest, ReloadingTheHostListKeepsTheCountsOfHostsThatStay) {
    settings_.failureLimit = 5;
    prober_->answer("127.0.0.1", 5);
    auto monitor = makeMonitor({{"up", "127.0.0.1"}, {"down", "127.0.0.2"}, {"gone", "127.0.0.3"}});
    tickAndWait(*monitor);
    const RowId down = monitor->rows().at(1).id;
    const RowId gone = monitor->rows().at(2).id;

    // "down" under a new name is another host; "down" itself stays.
    writeHostList({{"down", "127.0.0.2"}, {"new", "127.0.0.4"}, {"up", "127.0.0.1"}, {"renamed", "127.0.0.2"}});
    ASSERT_TRUE(monitor->reloadHostList().ok());
    EXPECT_EQ(describedRows(*monitor), (std::vector<std::string>{"up 127.0.0.1 5ms ", "down 127.0.0.2 - 1",
                                                                 "new 127.0.0.4  ", "renamed 127.0.0.2  "}));
    EXPECT_EQ(monitor->rows().at(1).id, down);
    EXPECT_EQ(monitor->rows().at(2).row.state, RowState::NotProbed);
    EXPECT_TRUE(log_->contains(RecordingEventLog::Level::Info, "2 host(s) kept, 2 added, 1 removed"));
    EXPECT_EQ(monitor->history(down), (std::vector<RoundOutcome>{{kStart, ProbeResponse::missed()}}));
    EXPECT_TRUE(monitor->history(gone).empty());

    tickAndWait(*monitor);
    EXPECT_EQ(describedRows(*monitor), (std::vector<std::string>{"up 127.0.0.1 5ms ", "down 127.0.0.2 - 2",
                                                                 "new 127.0.0.4 - 1", "renamed 127.0.0.2 - 1"}));
    EXPECT_EQ(prober_->probesOf("127.0.0.3"), 1);
}

TEST_F(MonitorTest, AHostListThatCannotBeReloadedLeavesTheListAsItIs) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> spoil;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"damaged", [](const auto& path) { testing::writeFileBytes(path, std::string(64, '\0')); }, "at byte 0"},
        {"missing", [](const auto& path) { std::filesystem::remove(path); }, "does not exist"},
        {"unreadable",
         [](const auto& path) {
             std::filesystem::remove(path);
             std::filesystem::create_directory(path);
         },
         "Cannot read"},
    };
    for (const Case& spoilt : cases) {
        SCOPED_TRACE(spoilt.name);
        auto monitor = makeMonitor({{"down", "127.0.0.2"}});
        tickAndWait(*monitor);
        std::filesystem::remove_all(directory_ / "db.kdb");
        writeHostList({{"down", "127.0.0.2"}});
        spoilt.spoil(directory_ / "db.kdb");

        const Status reloaded = monitor->reloadHostList();
        EXPECT_FALSE(reloaded.ok());
        EXPECT_NE(reloaded.message().find(spoilt.reason), std::string::npos) << reloaded.message();
        EXPECT_TRUE(log_->contains(RecordingEventLog::Level::Error, "Host list not reloaded"));
        EXPECT_EQ(describedRows(*monitor), std::vector<std::string>{"down 127.0.0.2 - 1"});
        std::filesystem::remove_all(directory_ / "db.kdb");
    }
}

TEST_F(MonitorTest, EachTickIsToldAndTheTellingEndsWithTheSchedule) {
    auto monitor = makeMonitor({{"down", "127.0.0.2"}});
    prober_->hold("127.0.0.2");
    ASSERT_TRUE(schedule_->tick());
    prober_->waitForProbes("127.0.0.2", 1);
    prober_->release("127.0.0.2");
    ASSERT_TRUE(monitor->waitUntilIdle(5s));
    EXPECT_EQ(events_->ticks(), 1);
    tickAndWait(*monitor);
    EXPECT_EQ(events_->ticks(), 2);

    monitor->stop("received SIGTERM");
    EXPECT_FALSE(schedule_->tick());
    ASSERT_TRUE(monitor->waitUntilIdle(5s));
    EXPECT_EQ(events_->ticks(), 2);
}

// What a round changed is shown once, when its last echo is in and
// decided on, with the lines it led to: not while an echo is still out.
TEST_F(MonitorTest, ABurstEndsOnceEveryEchoOutIsIn) {
    prober_->answer("127.0.0.1", 2);
    auto monitor = makeMonitor({{"up", "127.0.0.1"}, {"slow", "127.0.0.2"}});
    tickAndWait(*monitor);
    ASSERT_EQ(events_->bursts(), 1);

    prober_->hold("127.0.0.2");
    prober_->setResult("127.0.0.1", ProbeResult{});
    ASSERT_TRUE(schedule_->tick());
    prober_->waitForProbes("127.0.0.2", 2);
    // The miss of "up" decided (it brings the trigger one miss from firing)
    // while the echo to "slow" is still out: no burst has ended yet.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!log_->contains(RecordingEventLog::Level::Info, "Trigger one miss from firing") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(log_->contains(RecordingEventLog::Level::Info, "Trigger one miss from firing"));
    EXPECT_EQ(events_->bursts(), 1) << "an echo is still out";
    prober_->release("127.0.0.2");
    ASSERT_TRUE(monitor->waitUntilIdle(5s));
    EXPECT_EQ(events_->bursts(), 2);
    EXPECT_TRUE(log_->contains(RecordingEventLog::Level::Info, "1 host(s) stopped answering"));
}

// The ticks told are what quorbeld feeds systemd's watchdog from: they come
// from the thread that decides, so a decision that never returns stops
// them, and the service is seen to hang. Released, the loop goes on.
TEST_F(MonitorTest, ADecisionThatHangsStopsTheTicksTold) {
    settings_.failureLimit = 1;
    auto monitor = makeMonitor({{"down", "127.0.0.2"}});
    // Released however the test ends, so the monitor can be destroyed.
    testing::HeldCall fire;
    monitor->setFireHandler([&](const FireReport&, const Settings&) { fire.hold(); });
    ASSERT_TRUE(schedule_->tick());
    ASSERT_TRUE(fire.waitUntilHeld(5s));
    const int toldBeforeTheHang = events_->ticks();

    // Two periods pass while the decision hangs.
    ASSERT_TRUE(schedule_->tick());
    ASSERT_TRUE(schedule_->tick());
    EXPECT_EQ(events_->ticks(), toldBeforeTheHang);

    fire.release();
    ASSERT_TRUE(monitor->waitUntilIdle(5s));
    // The ticks missed meanwhile make one, not a run of rounds back to back.
    EXPECT_EQ(events_->ticks(), toldBeforeTheHang + 1);
    ASSERT_TRUE(schedule_->tick());
    ASSERT_TRUE(monitor->waitUntilIdle(5s));
    EXPECT_EQ(events_->ticks(), toldBeforeTheHang + 2);
}

// After a power cut the hosts watched often come back later than the
// machine: a host silent since the start is shown, not counted, until it
// first answers or the grace has passed.
TEST_F(MonitorTest, AHostSilentFromTheStartCountsOnlyAfterTheGrace) {
    struct Case {
        std::chrono::seconds grace;
        int roundsWithoutFire;  // rounds 15 s apart that count nothing
    };
    for (const Case& test : {Case{180s, 12}, Case{0s, 0}}) {
        SCOPED_TRACE(test.grace.count());
        settings_.failureLimit = 1;
        settings_.startGrace = test.grace;
        fires_.clear();
        auto monitor = makeMonitor({{"switch", "127.0.0.2"}});
        for (int round = 0; round < test.roundsWithoutFire; ++round) {
            tickAndWait(*monitor);
            const HostRow row = monitor->rows().at(0).row;
            EXPECT_EQ(row.failureCount, 0);
            EXPECT_TRUE(row.waiting);
            EXPECT_EQ(row.state, RowState::Missed);
            advanceSteadyClock(15s);
        }
        EXPECT_TRUE(fires().empty());
        // 180 s after the start every host counts, answered or not.
        tickAndWait(*monitor);
        ASSERT_EQ(fires().size(), 1u);
        EXPECT_FALSE(monitor->rows().at(0).row.waiting);
        EXPECT_EQ(monitor->rows().at(0).row.failureCount, 1);
    }
}

TEST_F(MonitorTest, AHostThatAnsweredOnceCountsWithinTheGrace) {
    settings_.failureLimit = 1;
    settings_.startGrace = 180s;
    prober_->answer("127.0.0.1", 4);
    auto monitor = makeMonitor({{"router", "127.0.0.1"}});
    tickAndWait(*monitor);
    EXPECT_TRUE(monitor->rows().at(0).row.armed);
    prober_->setResult("127.0.0.1", ProbeResult{-1, {}});
    tickAndWait(*monitor);
    ASSERT_EQ(fires().size(), 1u);
    EXPECT_EQ(fires()[0].report.hostName, "router");
}

// The operator cancelled because the machine must stay up: the silent
// hosts have been judged, so every count starts again with the grace. A
// failed request keeps the counts.
TEST_F(MonitorTest, ResumingAfterACancelStartsTheCountsAgainWithTheGrace) {
    settings_.failureLimit = 2;
    settings_.startGrace = 60s;
    prober_->answer("127.0.0.1", 4);
    auto monitor = makeMonitor({{"router", "127.0.0.1"}, {"switch", "127.0.0.3"}});
    tickAndWait(*monitor);
    prober_->setResult("127.0.0.1", ProbeResult{-1, {}});
    tickAndWait(*monitor);
    tickAndWait(*monitor);
    ASSERT_EQ(fires().size(), 1u);

    monitor->shutdownFinished(AfterShutdown::ResumeAfterCancel,
                              Reason::englishOnly("an administrator cancelled the shutdown"));

    ASSERT_TRUE(monitor->waitUntilIdle(5s));
    EXPECT_TRUE(monitor->timedRoundsRunning());
    for (const IdentifiedRow& entry : monitor->rows()) {
        EXPECT_EQ(entry.row.failureCount, 0);
        EXPECT_FALSE(entry.row.armed);
    }
    EXPECT_TRUE(log_->contains(RecordingEventLog::Level::Info, "every count starts again at zero"));
    // Within the new grace neither silent host counts.
    for (int round = 0; round < 4; ++round) {
        tickAndWait(*monitor);
        advanceSteadyClock(15s);
    }
    EXPECT_EQ(fires().size(), 1u);
    tickAndWait(*monitor);
    tickAndWait(*monitor);
    EXPECT_EQ(fires().size(), 2u);
    // A new outage: the task may run again.
    EXPECT_EQ(fires()[1].report.outage, fires()[0].report.outage + 1);
}

TEST_F(MonitorTest, FiresOfOneOutageShareItsNumberUntilEveryHostAnswersAgain) {
    settings_.failureLimit = 1;
    auto monitor = makeMonitor({{"db", "127.0.0.2"}});
    tickAndWait(*monitor);
    monitor->shutdownFinished(AfterShutdown::ResumeKeepingCounts,
                              Reason::englishOnly("the shutdown request failed: no bus"));
    tickAndWait(*monitor);
    ASSERT_EQ(fires().size(), 2u);
    EXPECT_EQ(fires()[1].report.outage, fires()[0].report.outage);

    monitor->shutdownFinished(AfterShutdown::ResumeKeepingCounts,
                              Reason::englishOnly("the shutdown request failed: no bus"));
    prober_->answer("127.0.0.2", 3);
    tickAndWait(*monitor);
    EXPECT_TRUE(log_->contains(RecordingEventLog::Level::Info, "the outage is over"));
    prober_->setResult("127.0.0.2", ProbeResult{-1, {}});
    tickAndWait(*monitor);
    ASSERT_EQ(fires().size(), 3u);
    EXPECT_EQ(fires()[2].report.outage, fires()[0].report.outage + 1);
}

// "all", limit 1000, never shut down: whatever becomes of the file while
// monitoring runs, the next miss must not fire on settings nobody wrote
// (the defaults: any host, limit 1).
TEST_F(MonitorTest, AConfigFileThatGoesAwayKeepsTheSettingsInForce) {
    const std::filesystem::path config = directory_ / "config.ini";
    const std::vector<std::pair<std::string, std::function<void()>>> spoilers{
        {"removed", [&] { std::filesystem::remove(config); }},
        {"emptied", [&] { testing::writeFileBytes(config, ""); }},
        {"a directory in its place",
         [&] {
             std::filesystem::remove(config);
             std::filesystem::create_directory(config);
         }},
        {"its keys gone", [&] { testing::writeFileBytes(config, "[other]\nkey=1\n"); }},
    };
    for (const auto& [name, spoil] : spoilers) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(config);
        log_->clear();
        fires_.clear();
        settings_.triggerRule = TriggerRule::AllHosts;
        settings_.failureLimit = 1000;
        settings_.shutdownMethod.reset();
        auto monitor = makeMonitor({{"down", "127.0.0.2"}});
        auto events = std::make_shared<RecordingMonitorEvents>();
        monitor->setEvents(events);
        spoil();
        tickAndWait(*monitor);
        tickAndWait(*monitor);
        EXPECT_TRUE(fires().empty());
        EXPECT_EQ(monitor->settings().failureLimit, 1000);
        EXPECT_FALSE(monitor->settingsProblem().empty());
        int logged = 0;
        for (const auto& entry : log_->entries())
            logged += entry.message.find("the settings in force stay as they were") != std::string::npos;
        EXPECT_EQ(logged, 1);
        EXPECT_EQ(events->settingsProblems().size(), 1u);

        // Mended: read again and said so.
        std::filesystem::remove_all(config);
        settings_.failureLimit = 3;
        ASSERT_TRUE(settingsStore_->save(settings_).ok());
        tickAndWait(*monitor);
        EXPECT_EQ(monitor->settings().failureLimit, 3);
        EXPECT_TRUE(monitor->settingsProblem().empty());
        EXPECT_TRUE(log_->contains(RecordingEventLog::Level::Info, "is read and obeyed again"));
        EXPECT_EQ(events->settingsProblems().back(), "");
    }
}

// A save takes effect at the next round without a reload; the file is not
// read again while it stays as it was.
TEST_F(MonitorTest, ASavedChangeIsReadAtTheNextDecision) {
    settings_.failureLimit = 5;
    auto monitor = makeMonitor({{"down", "127.0.0.2"}});
    tickAndWait(*monitor);
    EXPECT_TRUE(fires().empty());
    settings_.failureLimit = 2;
    ASSERT_TRUE(settingsStore_->save(settings_).ok());
    tickAndWait(*monitor);
    ASSERT_EQ(fires().size(), 1u);
    EXPECT_EQ(fires()[0].settings.failureLimit, 2);
}

// A boot into an outage: the grace that holds a host silent since the
// start is said once, as a hosts-silent event with its end, and its end is
// there to show until it is over.
TEST_F(MonitorTest, AStartGraceHoldingSilentHostsIsSaidOnceWithItsEnd) {
    settings_.startGrace = 180s;
    prober_->answer("127.0.0.1", 2);
    auto monitor = makeMonitor({{"router", "127.0.0.1"}, {"switch", "127.0.0.2"}});
    tickAndWait(*monitor);
    advanceSteadyClock(15s);
    tickAndWait(*monitor);

    const std::vector<LogEvent> silent = eventsNamed(*log_, "hosts-silent");
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_EQ(silent[0].priority, LogPriority::Notice);
    EXPECT_EQ(silent[0].host, "switch");
    EXPECT_NE(
        silent[0].message.find("1 host(s) silent since the start, not counted: the start grace holds them until "),
        std::string::npos)
        << silent[0].message;
    EXPECT_NE(silent[0].message.find("(180 s)"), std::string::npos) << silent[0].message;
    const std::optional<StartGraceHold> hold = monitor->startGraceHold();
    ASSERT_TRUE(hold);
    EXPECT_EQ(hold->remaining, 165s);
    EXPECT_EQ(hold->endsAt, clock_->now() + 165s);
    EXPECT_EQ(hold->waitingHosts, std::vector<std::string>{"switch"});

    advanceSteadyClock(165s);
    EXPECT_FALSE(monitor->startGraceHold());
}

// "answer again" is said only of a host that answered before; one silent
// since the start answers for the first time.
TEST_F(MonitorTest, AHostSilentSinceTheStartAnswersForTheFirstTimeNotAgain) {
    settings_.startGrace = 180s;
    auto monitor = makeMonitor({{"switch", "127.0.0.2"}});
    tickAndWait(*monitor);
    prober_->answer("127.0.0.2", 3);
    tickAndWait(*monitor);
    prober_->setResult("127.0.0.2", ProbeResult{-1, {}});
    tickAndWait(*monitor);
    prober_->answer("127.0.0.2", 3);
    tickAndWait(*monitor);

    const std::vector<LogEvent> answering = eventsNamed(*log_, "hosts-answering");
    ASSERT_EQ(answering.size(), 2u);
    EXPECT_NE(answering[0].message.find("1 host(s) answer for the first time since the start"), std::string::npos)
        << answering[0].message;
    EXPECT_EQ(answering[1].message, "1 host(s) answer again: \"switch\" (127.0.0.2)");
}

// The outcomes of a round trickle in; the hosts that stopped answering in
// it are said in one line, one event for the notify command.
TEST_F(MonitorTest, HostsGoingSilentInOneRoundAreOneLineHoweverTheirOutcomesTrickleIn) {
    settings_.failureLimit = 5;
    std::vector<std::pair<std::string, std::string>> hosts;
    for (int index = 1; index <= 20; ++index) {
        const std::string address = "127.0.1." + std::to_string(index);
        hosts.emplace_back("host" + std::to_string(index), address);
        prober_->answer(address, 1);
    }
    auto monitor = makeMonitor(hosts);
    tickAndWait(*monitor);
    for (const auto& [name, address] : hosts) {
        prober_->setResult(address, ProbeResult{-1, {}});
        prober_->hold(address);
    }
    ASSERT_TRUE(schedule_->tick());
    // Further apart than the decision thread's own waits, closer than the quiet spell that ends a burst.
    for (const auto& [name, address] : hosts) {
        prober_->release(address);
        std::this_thread::sleep_for(80ms);
    }
    ASSERT_TRUE(monitor->waitUntilIdle(5s));

    const std::vector<LogEvent> silent = eventsNamed(*log_, "hosts-silent");
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_TRUE(silent[0].message.starts_with("20 host(s) stopped answering: ")) << silent[0].message;
    EXPECT_NE(silent[0].message.find(" and 10 more"), std::string::npos) << silent[0].message;
}

// A restart within the boot takes over what the run before had counted:
// the counts, which host had answered, the history and the grace's start.
// Hosts are matched by name and address; a host it did not know starts afresh.
TEST_F(MonitorTest, ARestartTakesOverTheCountsTheHistoryAndTheGraceOfTheRunBefore) {
    settings_.failureLimit = 5;
    settings_.startGrace = 180s;
    prober_->answer("127.0.0.1", 4);
    CarriedMonitor carried;
    {
        auto before = makeMonitor({{"router", "127.0.0.1"}, {"switch", "127.0.0.2"}});
        tickAndWait(*before);
        prober_->setResult("127.0.0.1", ProbeResult{-1, {}});
        for (int round = 0; round < 3; ++round) {
            clock_->advance(15s);
            advanceSteadyClock(15s);
            tickAndWait(*before);
        }
        carried = before->carryOver();
    }
    ASSERT_EQ(carried.hosts.size(), 2u);
    EXPECT_EQ(carried.hosts[0].failureCount, 3);
    EXPECT_TRUE(carried.hosts[0].armed);
    EXPECT_TRUE(carried.hosts[1].waiting);
    log_->clear();

    // Ten seconds later, with the switch renamed and a new host listed.
    advanceSteadyClock(10s);
    auto after = makeMonitor({{"router", "127.0.0.1"}, {"core switch", "127.0.0.2"}, {"switch", "127.0.0.2"}}, carried);
    const std::vector<IdentifiedRow> rows = after->rows();
    EXPECT_EQ(rows[0].row.failureCount, 3);
    EXPECT_TRUE(rows[0].row.armed);
    EXPECT_EQ(rows[1].row.failureCount, 0);
    EXPECT_EQ(rows[1].row.state, RowState::NotProbed);
    EXPECT_TRUE(rows[2].row.waiting);
    EXPECT_EQ(after->history(rows[0].id), carried.hosts[0].history);
    EXPECT_EQ(after->history(rows[0].id).size(), 4u);
    const std::optional<StartGraceHold> hold = after->startGraceHold();
    ASSERT_TRUE(hold);
    EXPECT_EQ(hold->remaining, 180s - 45s - 10s) << "the grace of the run before goes on, not a new one";
    const std::vector<LogEvent> taken = eventsNamed(*log_, "counts-taken-over");
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_NE(taken[0].message.find("of 2 host(s); 1 host(s) it did not know start afresh"), std::string::npos)
        << taken[0].message;

    // The router's next two misses fire, as they would have without the restart.
    tickAndWait(*after);
    EXPECT_TRUE(fires().empty());
    tickAndWait(*after);
    ASSERT_EQ(fires().size(), 1u);
    EXPECT_EQ(fires()[0].report.hostName, "router");
    EXPECT_EQ(fires()[0].report.failureCount, 5);
}

}  // namespace
}  // namespace quorbel
