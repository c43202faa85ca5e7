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
#include "tests/support/host_list_fixture.h"
#include "tests/support/manual_probe_schedule.h"
#include "tests/support/recording_event_log.h"
#include "tests/support/shutdown_fakes.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;

// The datagram socket systemd would listen on ($NOTIFY_SOCKET).
class NotifySocket {
public:
    explicit NotifySocket(const std::filesystem::path& path) {
        descriptor_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ =
            descriptor_ >= 0 && ::bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;
    bool bound() const { return bound_; }

    // The watchdog feeds among the messages sent so far.
    int feeds() {
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::recv(descriptor_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (count <= 0) break;
            if (std::string(buffer, static_cast<std::size_t>(count)).find("WATCHDOG=1") != std::string::npos) ++feeds_;
        }
        return feeds_;
    }

private:
    int descriptor_ = -1;
    bool bound_ = false;
    int feeds_ = 0;
};

// A log whose "Trigger fired" line never returns until released: the
// decision that fired hangs in it.
class HangingOnFireLog : public EventLog {
public:
    void info(const std::string& message) override { recorded_.info(message); }
    void error(const std::string& message) override { recorded_.error(message); }
    void record(const LogEvent& event) override {
        if (event.event == "trigger-fired") {
            std::unique_lock lock(mutex_);
            hanging_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
        recorded_.record(event);
    }
    bool waitUntilHanging() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [this] { return hanging_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    testing::RecordingEventLog recorded_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hanging_ = false;
    bool released_ = false;
};

TEST(ServiceStateReporterTest, AHungDecisionStopsTheWatchdogFeed) {
    testing::TemporaryDirectory directory;
    NotifySocket notify(directory / "notify");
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
                                                                             [log](void*) { log->release(); });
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
    ASSERT_TRUE(log->waitUntilHanging());
    const int fedBeforeTheHang = notify.feeds();
    EXPECT_EQ(fedBeforeTheHang, 1);

    // Two periods pass: systemd hears nothing, and would restart the service.
    ASSERT_TRUE(schedule->tick());
    ASSERT_TRUE(schedule->tick());
    EXPECT_EQ(notify.feeds(), fedBeforeTheHang);

    // The loop goes on once the decision returns, through the fire; the
    // ticks it missed make one, not a run of rounds back to back.
    log->release();
    ASSERT_TRUE(protection->monitor().waitUntilIdle(5s));
    EXPECT_EQ(notify.feeds(), fedBeforeTheHang + 1);

    protection->setEvents(nullptr);
    protection->stop("end of test");
    reporter->withdraw();
}

}  // namespace
}  // namespace quorbel
