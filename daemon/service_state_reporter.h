#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_log.h"
#include "common/reason.h"
#include "common/status.h"
#include "coordinator/protection.h"
#include "daemon/carry_over_file.h"
#include "daemon/metrics_file.h"
#include "daemon/power_off_record.h"
#include "daemon/service_notifier.h"
#include "daemon/state_publisher.h"
#include "hostdata/settings_store.h"
#include "service_state/service_state.h"

namespace quorbel {

// What the service tells systemd, and quorbelctl through the state file and
// a collector through the metrics file: the hosts and the trigger while
// monitoring, or what took over from monitoring (a fire, a broken probe).
// It also keeps the counts for a restart (the carry-over) and the record of
// a power-off asked for.
class ServiceStateReporter : public ProtectionEvents {
public:
    ServiceStateReporter(std::shared_ptr<SettingsStore> settings, std::filesystem::path hostListPath,
                         ShutdownCalls calls, const std::filesystem::path& stateDirectory, EventLog& log);

    void watch(const std::shared_ptr<Protection>& protection) { protection_ = protection; }
    // The metrics file the command line names over the settings' own.
    void setMetricsFile(std::optional<std::filesystem::path> path) { metricsFile_ = std::move(path); }
    Status claimStateDirectory() { return publisher_.claim(); }

    // The line systemd's status shows.
    std::string text() const;

    // Each tick, from the monitor's deciding loop: systemd's watchdog is fed
    // here, so a decision that hangs is a service that hangs. The monitor
    // does not say when the next round is due: the time between two ticks tells.
    void tick() override;
    // The answers of a round come after its tick: published once the
    // monitor has decided on the last of them, from its deciding loop.
    void burstEnded() override;
    void publish();

    // Timed rounds have started: the next one is due one period from now.
    void monitoringStarted();

    // Once the monitor tells no more. The metrics file stays for the
    // collector: it says last that the machine is no longer protected,
    // rather than aging until an alert on the rounds notices.
    void withdraw();

    ServiceNotifier& notifier() { return notifier_; }

    // From the start of monitoring on: the counts are kept for a restart.
    void keepCounts(std::unique_ptr<CarryOverFile> carryOver);
    void setPowerOffMemory(std::shared_ptr<PowerOffMemory> memory, std::string previousPowerOff);

    void probingImpossible(const Reason& reason) override;
    void probingRestored() override;
    void triggerFired(const FireReport& report) override;
    void shutdownFoundAtStart(const ScheduledShutdown& found) override;
    // The operator sees why the machine is still up, until the next event.
    void monitoringResumed(const Reason& reason) override;
    void settingsProblem(const Reason&) override;
    void shutdownFinished(const ShutdownReport& report) override;
    // Kept before the request, durably: method 4 never returns from it and
    // method 3 may end this process before its answer comes.
    void shutdownRequesting(const FireReport& fire, ShutdownMethod method) override;

private:
    void saveCounts(CarryOverFile::When when);
    std::shared_ptr<PowerOffMemory> powerOffMemory() const;
    // Reason{} for none.
    void setNote(Reason note);

    std::shared_ptr<SettingsStore> settings_;
    const std::filesystem::path hostListPath_;
    ShutdownCalls calls_;
    std::weak_ptr<Protection> protection_;
    ServiceNotifier notifier_;
    std::recursive_mutex publishMutex_;
    bool withdrawn_ = false;  // by publishMutex_
    StatePublisher publisher_;
    MetricsFile metrics_;
    std::optional<std::filesystem::path> metricsFile_;
    const std::chrono::system_clock::time_point startedAt_ = std::chrono::system_clock::now();
    mutable std::mutex mutex_;
    Reason note_{};
    std::optional<PublishedShutdown> shutdown_;
    std::shared_ptr<PowerOffMemory> powerOffMemory_;
    std::string previousPowerOff_;
    std::mutex carryMutex_;
    std::unique_ptr<CarryOverFile> carryOver_;
    std::optional<std::chrono::steady_clock::time_point> lastBeat_;
    std::chrono::steady_clock::duration period_ = std::chrono::seconds(15);
    std::optional<std::chrono::system_clock::time_point> nextRound_;
    std::optional<std::chrono::system_clock::time_point> lastRound_;
};

}  // namespace quorbel
