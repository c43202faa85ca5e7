#include "daemon/daemon_program.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "common/utf8_path.h"
#include "coordinator/protection.h"
#include "coordinator/system_protection.h"
#include "daemon/boot_identity.h"
#include "daemon/carry_over_file.h"
#include "daemon/journal_event_log.h"
#include "daemon/power_off_record.h"
#include "daemon/service_signals.h"
#include "daemon/service_state_reporter.h"
#include "hostdata/data_directory_lock.h"
#include "hostdata/settings_store.h"
#include "shutdown/dry_run_shutdown_backend.h"
#include "shutdown/file_trust.h"

namespace quorbel {
namespace {

// Well inside systemd's stop timeout (90 s) and the service manager's wait.
constexpr std::chrono::seconds kRequestAnswerWait{10};

void logStartFiles(const DaemonOptions& options, EventLog& log) {
    if (options.shutdownCalls == ShutdownCalls::DryRun) log.info("dry run: the shutdown request is logged, never made");
}

void reload(Monitor& monitor, ServiceStateReporter& state, EventLog& log, const std::string& cause) {
    state.notifier().reloading();
    log.info(cause + ": reading the settings and the host list again");
    monitor.reloadHostList();
    monitor.reloadSettings();
    state.notifier().ready(state.text());
    state.publish();
}

// Relative paths are taken from the directory quorbeld was started in, so
// the host list's directory (the one locked) is never empty.
DaemonOptions withAbsolutePaths(DaemonOptions options) {
    std::vector<std::filesystem::path*> paths{&options.settingsPath, &options.hostListPath, &options.stateDirectory};
    if (options.metricsFile) paths.push_back(&*options.metricsFile);
    for (std::filesystem::path* path : paths) {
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
        log->errorBeforeExit(opened.message());
        return EXIT_FAILURE;
    }
    DataDirectoryLock lock;
    if (Status locked = lock.acquire(options.hostListPath.parent_path(), "quorbeld"); !locked) {
        log->errorBeforeExit("Not monitoring: " + locked.message());
        return EXIT_FAILURE;
    }
    logStartFiles(options, *log);

    auto settings = std::make_shared<SettingsStore>(options.settingsPath);
    auto state = std::make_shared<ServiceStateReporter>(settings, options.hostListPath, options.shutdownCalls,
                                                        options.stateDirectory, *log);
    if (Status claimed = state->claimStateDirectory(); !claimed) {
        log->errorBeforeExit("Not monitoring: " + claimed.message());
        return EXIT_FAILURE;
    }
    auto protection = buildSystemProtection(options.hostListPath, settings, log, options.shutdownCalls);
    state->watch(protection);
    state->setMetricsFile(options.metricsFile);
    protection->setEvents(state);
    Monitor& monitor = protection->monitor();
    // As root (an elevated service on Windows), files others can change are
    // not obeyed: refused at the start as sshd refuses its own, and named.
    // Both files are checked here: on Windows the monitor applies no rule of
    // its own to what it reads.
    Status obeyed = monitor.loadSettings();
    for (const std::filesystem::path& path : {options.settingsPath, options.hostListPath}) {
        if (!obeyed) break;
        if (std::optional<Status> refusal = whyNotObeyed(path, processFileTrust())) obeyed = *refusal;
    }
    if (!obeyed) {
        log->errorBeforeExit("Not monitoring: " + obeyed.message());
        protection->setEvents(nullptr);
        state->withdraw();
        return EXIT_FAILURE;
    }
    monitor.loadHostList();
    // A restart within the boot goes on from the counts of the run before;
    // the run directory is emptied by a boot, so a power cut starts afresh.
    const std::optional<std::string> bootId = thisBootId();
    std::unique_ptr<CarryOverFile> carryOver;
    if (bootId) {
        carryOver = std::make_unique<CarryOverFile>(options.stateDirectory,
                                                    CarryOverOwner{*bootId, pathText(options.hostListPath)}, *log);
        if (const std::optional<CarriedMonitor> carried = carryOver->load()) monitor.takeOver(*carried);
    }
    auto powerOffMemory =
        std::make_shared<PowerOffMemory>(options.hostListPath.parent_path() / kPowerOffRecordName, bootId, *log);
    state->setPowerOffMemory(powerOffMemory, powerOffMemory->reportAtStart().value_or(""));
    // A restart within method 1's 15 s leaves its power-off with logind.
    if (options.shutdownCalls == ShutdownCalls::Made) protection->takeOverScheduledPowerOff();
    monitor.start();
    state->monitoringStarted();
    if (carryOver) state->keepCounts(std::move(carryOver));
    state->notifier().ready(state->text());
    state->publish();

    for (;;) {
        std::string cause;
        const std::optional<ServiceSignal> received = signals.wait(cause);
        if (received == ServiceSignal::Reload) {
            reload(monitor, *state, *log, cause);
            continue;
        }
        const std::string reason = received ? cause : "cannot read the service's signals";
        state->notifier().stopping("stopping: " + reason);
        // The watch over an accepted shutdown ends with the monitor.
        protection->stop(reason);
        // Stopped by the very shutdown it asked for: the answer still goes
        // to the journal, within the stop's own time.
        if (!protection->waitForShutdownRequest(kRequestAnswerWait))
            log->record({LogPriority::Warning, "Stopping before the shutdown request was answered"});
        protection->setEvents(nullptr);
        state->withdraw();
        return received ? EXIT_SUCCESS : EXIT_FAILURE;
    }
}

}  // namespace quorbel
