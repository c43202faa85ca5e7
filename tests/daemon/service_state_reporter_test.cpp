// What quorbeld tells systemd, with the whole job built from fakes: the
// watchdog is fed from the monitor's deciding loop, so a decision that never
// returns stops the feed.

#include "daemon/service_state_reporter.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "coordinator/protection.h"
#include "shutdown/command_line_task_runner.h"
#include "shutdown/owned_shutdown_sequence.h"
#include "tests/support/fake_prober.h"
#include "tests/support/fixed_wall_clock.h"
#include "tests/support/held_call.h"
#include "tests/support/notify_socket.h"
#include "tests/support/host_list_fixture.h"
#include "tests/support/manual_probe_schedule.h"
#include "tests/support/recording_event_log.h"
#include "tests/support/shutdown_fakes.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;

// A log whose "Trigger fired" line never returns until released: the
// decision that fired hangs in it.
class HangingOnFireLog : public EventLog {
public:
    void info(const std::string& message) override { recorded_.info(message); }
    void error(const std::string& message) override { recorded_.error(message); }
    void record(const LogEvent& event) override {
        if (event.event == "trigger-fired") fired.hold();
        recorded_.record(event);
    }
    testing::HeldCall fired;

private:
    testing::RecordingEventLog recorded_;
};

TEST(ServiceStateReporterTest, AHungDecisionStopsTheWatchdogFeed) {
    testing::TemporaryDirectory directory;
    testing::NotifySocket notify(directory / "notify");
    ASSERT_TRUE(notify.bound()) << std::strerror(errno);
    ::setenv("NOTIFY_SOCKET", (directory / "notify").c_str(), 1);
    ::setenv("WATCHDOG_USEC", "60000000", 1);
    ::unsetenv("WATCHDOG_PID");
    // The next test of this program finds no socket of this one's.
    const std::unique_ptr<void, void (*)(void*)> environmentRestored(&directory, [](void*) {
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("WATCHDOG_USEC");
    });

    testing::writeHosts(directory / "db.kdb", {{"upstream", "127.0.0.2"}});
    testing::writeFileBytes(directory / "config.ini",
                            "[config]\nshutdownBy=any\ncount=1\nshutdownType=1\nstartGrace=0\n");
    auto settings = std::make_shared<SettingsStore>(directory / "config.ini");
    auto log = std::make_shared<HangingOnFireLog>();
    const std::unique_ptr<void, std::function<void(void*)>> releasedAtTheEnd(log.get(),
                                                                             [log](void*) { log->fired.release(); });
    auto schedule = std::make_shared<testing::ManualProbeSchedule>();
    MonitorParts parts;
    parts.prober = std::make_shared<testing::FakeProber>();
    parts.schedule = schedule;
    parts.hostList = std::make_shared<HostListStore>(directory / "db.kdb");
    parts.settings = std::make_shared<SettingsInForce>(settings, log);
    parts.log = log;
    auto sequence = makeShutdownSequence({settings, std::make_shared<CommandLineTaskRunner>(processFileTrust()),
                                          std::make_shared<testing::RecordingShutdownBackend>(),
                                          std::make_shared<testing::FixedWallClock>(), log, nullptr});
    auto protection = std::make_shared<Protection>(std::move(parts), std::move(sequence));
    auto reporter = std::make_shared<ServiceStateReporter>(settings, directory / "db.kdb", ShutdownCalls::DryRun,
                                                           directory / "state", *log);
    ASSERT_TRUE(reporter->claimStateDirectory().ok());
    reporter->watch(protection);
    protection->setEvents(reporter);
    ASSERT_TRUE(protection->monitor().loadSettings().ok());
    protection->monitor().loadHostList();
    protection->monitor().start();

    // The first round fires, and its decision hangs in the log.
    ASSERT_TRUE(schedule->tick());
    ASSERT_TRUE(log->fired.waitUntilHeld(5s));
    const int fedBeforeTheHang = notify.countHolding("WATCHDOG=1");
    EXPECT_EQ(fedBeforeTheHang, 1);

    // Two periods pass: systemd hears nothing, and would restart the service.
    ASSERT_TRUE(schedule->tick());
    ASSERT_TRUE(schedule->tick());
    EXPECT_EQ(notify.countHolding("WATCHDOG=1"), fedBeforeTheHang);

    // The loop goes on once the decision returns, through the fire; the
    // ticks it missed make one, not a run of rounds back to back.
    log->fired.release();
    ASSERT_TRUE(protection->monitor().waitUntilIdle(5s));
    EXPECT_EQ(notify.countHolding("WATCHDOG=1"), fedBeforeTheHang + 1);

    protection->setEvents(nullptr);
    protection->stop("end of test");
    reporter->withdraw();
}

}  // namespace
}  // namespace quorbel
