#include "daemon/daemon_program.h"

#include <string.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "coordinator/protection.h"
#include "coordinator/system_protection.h"
#include "daemon/journal_event_log.h"
#include "daemon/service_notifier.h"
#include "daemon/service_signals.h"
#include "daemon/service_status.h"
#include "hostdata/data_directory_lock.h"
#include "hostdata/settings_store.h"
#include "shutdown/dry_run_shutdown_backend.h"

namespace quorbel {
namespace {

// What the service tells systemd: the hosts and the trigger while
// monitoring, or what took over from monitoring (a fire, a broken probe).
class ServiceState : public ProtectionEvents {
public:
    ServiceState(std::shared_ptr<SettingsStore> settings, ShutdownCalls calls)
        : settings_(std::move(settings)), calls_(calls) {}

    void watch(const std::shared_ptr<Protection>& protection) { protection_ = protection; }

    std::string text() const {
        std::string note;
        {
            std::lock_guard lock(mutex_);
            note = note_;
        }
        const std::string prefix = calls_ == ShutdownCalls::DryRun ? "dry run; " : "";
        if (!note.empty()) return prefix + note;
        const auto protection = protection_.lock();
        if (!protection) return prefix + "starting";
        return prefix + describeMonitoring(protection->monitor().rows(), settings_->load());
    }

    // After every tick of the monitor's schedule.
    void beat() {
        notifier_.watchdog();
        notifier_.status(text());
    }

    ServiceNotifier& notifier() { return notifier_; }

    void probingImpossible(const std::string& reason) override { setNote("probing impossible: " + reason); }
    void probingRestored() override { setNote(""); }
    void triggerFired(const FireReport& report) override {
        setNote("trigger fired by host \"" + report.hostName + "\" (" + report.address +
                "); running the shutdown sequence");
    }
    void monitoringResumed(const std::string&) override { setNote(""); }
    void shutdownFinished(const ShutdownReport& report) override {
        if (!report.method)
            setNote("trigger fired; no shutdown method is set, monitoring stopped");
        else if (report.status)
            setNote("trigger fired; shutdown by method " + std::to_string(static_cast<int>(*report.method)) +
                    " accepted");
    }

private:
    void setNote(std::string note) {
        {
            std::lock_guard lock(mutex_);
            note_ = std::move(note);
        }
        notifier_.status(text());
    }

    std::shared_ptr<SettingsStore> settings_;
    ShutdownCalls calls_;
    std::weak_ptr<Protection> protection_;
    ServiceNotifier notifier_;
    mutable std::mutex mutex_;
    std::string note_;
};

std::string signalName(int number) {
    const char* name = ::sigabbrev_np(number);
    return name ? std::string("SIG") + name : "signal " + std::to_string(number);
}

void logStartFiles(const DaemonOptions& options, EventLog& log) {
    if (!std::filesystem::exists(options.settingsPath))
        log.error("\"" + options.settingsPath.string() + "\" does not exist; the default settings apply");
    if (options.shutdownCalls == ShutdownCalls::DryRun) log.info("dry run: the shutdown request is logged, never made");
}

void reload(Monitor& monitor, ServiceState& state, EventLog& log) {
    state.notifier().reloading();
    log.info("received SIGHUP: reading the settings and the host list again");
    monitor.reloadHostList();
    monitor.reloadSettings();
    state.notifier().ready(state.text());
}

// Relative paths are taken from the directory quorbeld was started in, so
// the host list's directory (the one locked) is never empty.
DaemonOptions withAbsolutePaths(DaemonOptions options) {
    for (std::filesystem::path* path : {&options.settingsPath, &options.hostListPath}) {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(*path, error);
        if (!error) *path = std::move(absolute);
    }
    return options;
}

}  // namespace

int runDaemon(const DaemonOptions& givenOptions) {
    const DaemonOptions options = withAbsolutePaths(givenOptions);
    auto log = std::make_shared<JournalEventLog>(standardErrorCopyForThisProcess());
    // Before any thread starts: every thread inherits the blocked signals.
    ServiceSignals signals;
    if (Status opened = signals.open(); !opened) {
        log->error(opened.message());
        return EXIT_FAILURE;
    }
    DataDirectoryLock lock;
    if (Status locked = lock.acquire(options.hostListPath.parent_path(), "quorbeld"); !locked) {
        log->error("Not monitoring: " + locked.message());
        return EXIT_FAILURE;
    }
    logStartFiles(options, *log);

    auto settings = std::make_shared<SettingsStore>(options.settingsPath);
    auto state = std::make_shared<ServiceState>(settings, options.shutdownCalls);
    auto protection = buildSystemProtection(options.hostListPath, settings, log, options.shutdownCalls);
    state->watch(protection);
    protection->setEvents(state);
    Monitor& monitor = protection->monitor();
    monitor.setHeartbeat([state] { state->beat(); });
    monitor.loadHostList();
    monitor.start();
    state->notifier().ready(state->text());

    for (;;) {
        int number = 0;
        const std::optional<ServiceSignal> received = signals.wait(number);
        if (received == ServiceSignal::Reload) {
            reload(monitor, *state, *log);
            continue;
        }
        const std::string reason = received ? "received " + signalName(number) : "cannot read the service's signals";
        state->notifier().stopping("stopping: " + reason);
        monitor.stop(reason);
        monitor.setHeartbeat(nullptr);
        protection->setEvents(nullptr);
        return received ? EXIT_SUCCESS : EXIT_FAILURE;
    }
}

}  // namespace quorbel
