// The whole job without any user interface: probes, counts, the fire, the
// operator's task and the power-off request, with fakes only where the
// machine or the network would be touched.

#include "coordinator/protection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostdata/host_list_file.h"
#include "hostdata/settings_store.h"
#include "shutdown/command_line_task_runner.h"
#include "shutdown/owned_shutdown_sequence.h"
#include "tests/support/fake_prober.h"
#include "tests/support/held_call.h"
#include "tests/support/host_list_fixture.h"
#include "tests/support/manual_probe_schedule.h"
#include "tests/support/shutdown_fakes.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using testing::FakeProber;
using testing::ManualProbeSchedule;
using testing::RecordingEventLog;
using testing::RecordingShutdownBackend;
using Call = RecordingShutdownBackend::Call;

// Collects the reports the protection gives, each under one mutex, because they can arrive on a
// thread other than the test's. Probing losses and restorations are ignored.
class RecordingProtectionEvents : public ProtectionEvents {
public:
    void probingImpossible(const Reason&) override {}
    void probingRestored() override {}
    void triggerFired(const FireReport& report) override {
        std::lock_guard lock(mutex_);
        fires_.push_back(report);
    }
    void monitoringResumed(const Reason& reason) override {
        std::lock_guard lock(mutex_);
        resumed_.push_back(reason.english());
    }
    void shutdownFinished(const ShutdownReport& report) override {
        std::lock_guard lock(mutex_);
        shutdowns_.push_back(report);
    }
    void tick() override {
        std::lock_guard lock(mutex_);
        ++ticks_;
    }
    int ticks() const {
        std::lock_guard lock(mutex_);
        return ticks_;
    }
    std::size_t fires() const {
        std::lock_guard lock(mutex_);
        return fires_.size();
    }
    std::vector<std::string> resumed() const {
        std::lock_guard lock(mutex_);
        return resumed_;
    }
    std::vector<ShutdownReport> shutdowns() const {
        std::lock_guard lock(mutex_);
        return shutdowns_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<FireReport> fires_;
    std::vector<std::string> resumed_;
    std::vector<ShutdownReport> shutdowns_;
    int ticks_ = 0;
};

// Tries up to 500 times, 10 ms apart, so about 5 s in all. It returns the result of a final check,
// so a condition that becomes true on the last sleep still counts.
bool waitUntil(const std::function<bool()>& condition) {
    for (int attempt = 0; attempt < 500 && !condition(); ++attempt) std::this_thread::sleep_for(10ms);
    return condition();
}

class ProtectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::writeHosts(directory_ / "db.kdb", {{"gateway", "127.0.0.1"}, {"upstream", "127.0.0.2"}});
        // The task leaves a mark, so the test can tell it ran before the power-off.
#ifdef _WIN32
        testing::writeFileBytes(taskPath(), "@echo off\r\ntype nul > \"%~1\"\r\n");
#else
        // The task touches the path it is given, here markPath(), so its effect can be checked
        // when the power-off is requested.
        testing::writeFileBytes(taskPath(), "#!/bin/sh\ntouch \"$1\"\n");
#endif
        std::filesystem::permissions(taskPath(), std::filesystem::perms::owner_all);
        testing::writeFileBytes(directory_ / "config.ini",
                                "[config]\nshutdownBy=any\ncount=2\nshutdownType=1\nstartGrace=0\nrun=on\npath=" +
                                    taskPath().string() + " " + markPath().string() + "\n");
        prober_->answer("127.0.0.1", 3);
        // This runs on the thread that asks for the power-off. It records under mutex_ whether the
        // task's mark already existed then, and which thread made the call.
        backend_->setOnCall([this](Call) {
            std::lock_guard lock(mutex_);
            markExistedAtPowerOff_ = std::filesystem::exists(markPath());
            powerOffThread_ = std::this_thread::get_id();
        });
    }

    // With a `notifyCommand`, the log passes its events to it.
    std::shared_ptr<Protection> makeProtection(const std::string& notifyCommand = {}) {
        auto settings = std::make_shared<SettingsStore>(directory_ / "config.ini");
        MonitorParts parts;
        parts.prober = prober_;
        parts.schedule = schedule_;
        parts.hostList = std::make_shared<HostListStore>(directory_ / "db.kdb");
        parts.settings = std::make_shared<SettingsInForce>(settings, log_);
        std::shared_ptr<EventLog> log = log_;
        std::shared_ptr<EventCommand> eventCommand;
        // With a notify command, NotifyingEventLog wraps the recording log. That log is also
        // handed to the shutdown sequence, so its events reach both the recorder and the command.
        if (!notifyCommand.empty()) {
            eventCommand = std::make_shared<EventCommand>([notifyCommand] { return notifyCommand; },
                                                          std::make_shared<CommandLineTaskRunner>(taskTrust()), log_);
            log = std::make_shared<NotifyingEventLog>(log_, eventCommand);
        }
        parts.log = log;
        auto sequence = makeShutdownSequence({settings, std::make_shared<CommandLineTaskRunner>(taskTrust()), backend_,
                                              std::make_shared<testing::FixedWallClock>(), log, taskTrustShared()});
        auto protection = std::make_shared<Protection>(std::move(parts), std::move(sequence), std::move(eventCommand));
        // The events sink and the host list are set up before start(), so the first round already
        // reports to the recorder and probes the written hosts.
        protection->setEvents(events_);
        protection->monitor().loadHostList();
        protection->monitor().start();
        return protection;
    }

    // One round is one manual tick followed by waiting, up to 5 s, for the monitor to go idle. The
    // tests count rounds, misses and ticks by calls to this helper.
    void round(Protection& protection) {
        ASSERT_TRUE(schedule_->tick());
        ASSERT_TRUE(protection.monitor().waitUntilIdle(5s));
    }

#ifdef _WIN32
    std::filesystem::path taskPath() const { return directory_ / "task.cmd"; }
    // Wine shows an elevated process every file as writable by others, so
    // the system's rule would refuse any task there; the rule has tests of its own.
    const FileTrust& taskTrust() const { return *trust_; }
    std::shared_ptr<const FileTrust> taskTrustShared() const { return trust_; }
    std::shared_ptr<const FileTrust> trust_ = std::make_shared<testing::FakeFileTrust>();
#else
    std::filesystem::path taskPath() const { return directory_ / "task.sh"; }
    // Outside Windows the task is checked against the process's real trust rule, which the
    // owner-only permissions set in SetUp are meant to meet.
    const FileTrust& taskTrust() const { return processFileTrust(); }
    std::shared_ptr<const FileTrust> taskTrustShared() const { return nullptr; }
#endif
    std::filesystem::path markPath() const { return directory_ / "task-ran"; }

    testing::TemporaryDirectory directory_;
    std::shared_ptr<FakeProber> prober_ = std::make_shared<FakeProber>();
    std::shared_ptr<ManualProbeSchedule> schedule_ = std::make_shared<ManualProbeSchedule>();
    std::shared_ptr<RecordingShutdownBackend> backend_ = std::make_shared<RecordingShutdownBackend>();
    std::shared_ptr<RecordingEventLog> log_ = std::make_shared<RecordingEventLog>();
    std::shared_ptr<RecordingProtectionEvents> events_ = std::make_shared<RecordingProtectionEvents>();
    std::mutex mutex_;
    // Written from the power-off thread in the backend callback and read by the test, both under
    // mutex_.
    bool markExistedAtPowerOff_ = false;
    std::thread::id powerOffThread_;
};

// The ticks quorbeld feeds systemd's watchdog from go on while the trigger
// has fired and its shutdown sequence runs (here held in its power-off
// request): the sequence has a thread of its own, the deciding loop is free.
TEST_F(ProtectionTest, TicksAreToldThroughAFireAndTheSequenceItRuns) {
    testing::HeldCall request;
    // The held call keeps the shutdown sequence blocked inside its power-off request until
    // release().
    backend_->setOnCall([&](Call) { request.hold(); });
    auto protection = makeProtection();
    round(*protection);
    round(*protection);
    ASSERT_TRUE(request.waitUntilHeld(5s));
    ASSERT_EQ(events_->fires(), 1u);

    round(*protection);
    round(*protection);
    // Four rounds give four ticks, including the two run while the sequence was still blocked.
    EXPECT_EQ(events_->ticks(), 4);
    EXPECT_TRUE(events_->shutdowns().empty()) << "the sequence was to be still running";

    request.release();
    EXPECT_TRUE(waitUntil([&] { return !events_->shutdowns().empty(); }));
    round(*protection);
    // The round after the shutdown still ticks once, and the fire count stays at 1, so the trigger
    // has not fired again.
    EXPECT_EQ(events_->ticks(), 5);
    EXPECT_EQ(events_->fires(), 1u);
}

TEST_F(ProtectionTest, TheJobRunsFromProbeToPowerOffWithoutAWindow) {
    auto protection = makeProtection();
    round(*protection);
    // One miss of upstream does not reach count=2, so nothing fires yet.
    EXPECT_EQ(events_->fires(), 0u);
    round(*protection);

    ASSERT_TRUE(waitUntil([&] { return !events_->shutdowns().empty(); }));
    EXPECT_EQ(events_->fires(), 1u);
    EXPECT_EQ(backend_->calls(), std::vector<Call>{Call::SchedulePowerOff});
    {
        std::lock_guard lock(mutex_);
        EXPECT_TRUE(markExistedAtPowerOff_) << "the power-off was asked for before the task ended";
        // The power-off request came from the sequence's own thread, not from the test's thread
        // that drove the round.
        EXPECT_NE(powerOffThread_, std::this_thread::get_id());
    }
    const ShutdownReport report = events_->shutdowns()[0];
    EXPECT_EQ(report.method, ShutdownMethod::DelayedPowerOff);
    EXPECT_TRUE(report.status.ok());
    // After a successful power-off request, timed rounds are not running again and monitoring is
    // not reported as resumed.
    EXPECT_FALSE(protection->monitor().timedRoundsRunning());
    EXPECT_TRUE(events_->resumed().empty());
}

TEST_F(ProtectionTest, AFailedRequestCostsOneRoundNotTheProtection) {
    // Every power-off request fails until the result is changed further down.
    backend_->setResult(Status::failure("org.freedesktop.DBus.Error.NoReply: timed out"));
    auto protection = makeProtection();
    round(*protection);
    round(*protection);
    ASSERT_TRUE(waitUntil([&] { return !events_->resumed().empty(); }));
    // The failed request left the protection running: timed rounds are back on, and the backend's
    // error text appears in the resumed reason.
    EXPECT_TRUE(protection->monitor().timedRoundsRunning());
    EXPECT_NE(events_->resumed()[0].find("NoReply"), std::string::npos) << events_->resumed()[0];
    EXPECT_TRUE(log_->contains(RecordingEventLog::Level::Info, "Monitoring resumed"));

    // The next miss meets the rule again and asks again; this time it works.
    backend_->setResult(Status::success());
    round(*protection);
    ASSERT_TRUE(waitUntil([&] { return events_->shutdowns().size() == 2u; }));
    // There are two shutdown reports and two requests, one failed and one succeeded. The single
    // third round was enough to fire again.
    EXPECT_EQ(backend_->calls(), (std::vector<Call>{Call::SchedulePowerOff, Call::SchedulePowerOff}));
    EXPECT_FALSE(protection->monitor().timedRoundsRunning());
}

#ifndef _WIN32
// The notify command hears of the approach first; while it hangs, the fire,
// the task and the power-off go on as without it, and the job still ends
// promptly.
TEST_F(ProtectionTest, AHangingNotifyCommandDelaysNeitherTheShutdownNorTheEnd) {
    const std::filesystem::path heard = directory_ / "heard";
    const std::filesystem::path notify = directory_ / "notify.sh";
    // The command records the event name and host, then hangs in sleep 60, so it handles only the
    // first event it gets.
    testing::writeFileBytes(notify, "#!/bin/sh\necho \"$QUORBEL_EVENT $QUORBEL_HOST\" >> '" + heard.string() +
                                        "'\nexec sleep 60\n");
    std::filesystem::permissions(notify, std::filesystem::perms::owner_all);
    auto protection = makeProtection(notify.string());
    round(*protection);
    // After one miss of upstream the command has already heard of it, before the round that fires.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(heard); }));
    round(*protection);

    ASSERT_TRUE(waitUntil([&] { return !events_->shutdowns().empty(); }));
    EXPECT_EQ(backend_->calls(), std::vector<Call>{Call::SchedulePowerOff});
    const auto start = std::chrono::steady_clock::now();
    // Destroying the protection stops it; the 5 s bound shows that the hanging command was killed
    // rather than waited out.
    protection.reset();

    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Only the first event reached the command. The hanging run held the rest in the queue until
    // the stop dropped them, as the log lines below count.
    EXPECT_EQ(testing::readFileBytes(heard), "trigger-near upstream\n");
    EXPECT_TRUE(log_->contains(RecordingEventLog::Level::Error, "the notify command for trigger-near was killed"));
    EXPECT_TRUE(log_->contains(RecordingEventLog::Level::Error,
                               "2 event(s) not passed to the notify command: the program is stopping"));
}
#endif

}  // namespace
}  // namespace quorbel
