#include "daemon/daemon_program.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/local_time.h"
#include "common/utf8_path.h"
#include "coordinator/protection.h"
#include "coordinator/system_protection.h"
#include "daemon/boot_identity.h"
#include "daemon/carry_over_file.h"
#include "daemon/journal_event_log.h"
#include "daemon/metrics_text.h"
#include "daemon/power_off_record.h"
#include "daemon/service_notifier.h"
#include "daemon/service_signals.h"
#include "daemon/service_status.h"
#include "daemon/state_publisher.h"
#include "daemon/this_process.h"
#include "hostdata/atomic_file.h"
#include "hostdata/data_directory_lock.h"
#include "hostdata/settings_store.h"
#include "shutdown/dry_run_shutdown_backend.h"
#include "shutdown/file_trust.h"

namespace quorbel {
namespace {

// Well inside systemd's stop timeout (90 s) and the service manager's wait.
constexpr std::chrono::seconds kRequestAnswerWait{10};

std::int64_t epochSeconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// The metrics file a textfile collector reads, replaced whole each time so
// that a scrape never sees half of it. Its temporary name does not end in
// ".prom", which the collector skips. A failure never stops monitoring:
// it is logged once, and again when the file is written after all.
class MetricsFile {
public:
    explicit MetricsFile(EventLog& log) : log_(log) {}

    // Empty, or why the file could not be written.
    std::string write(const std::filesystem::path& path, const std::string& text) {
        std::lock_guard lock(mutex_);
        const Status written = replaceFileAtomically(path, text);
        if (!written && written.message() != problem_)
            log_.error("cannot write the metrics file: " + written.message());
        if (written && !problem_.empty()) log_.info("the metrics are written again in \"" + pathText(path) + "\"");
        problem_ = written ? "" : written.message();
        return problem_;
    }
    // None asked for any more: a problem with the last one is gone with it.
    void off() {
        std::lock_guard lock(mutex_);
        problem_.clear();
    }

private:
    EventLog& log_;
    std::mutex mutex_;
    std::string problem_;
};

// What the service tells systemd, and quorbelctl through the state file: the
// hosts and the trigger while monitoring, or what took over from monitoring
// (a fire, a broken probe).
class ServiceState : public ProtectionEvents {
public:
    ServiceState(std::shared_ptr<SettingsStore> settings, std::filesystem::path hostListPath, ShutdownCalls calls,
                 const std::filesystem::path& stateDirectory, EventLog& log)
        : settings_(std::move(settings)),
          hostListPath_(std::move(hostListPath)),
          calls_(calls),
          publisher_(stateDirectory, log),
          metrics_(log) {}

    void watch(const std::shared_ptr<Protection>& protection) { protection_ = protection; }
    // The metrics file the command line names over the settings' own.
    void setMetricsFile(std::optional<std::filesystem::path> path) { metricsFile_ = std::move(path); }
    Status claimStateDirectory() { return publisher_.claim(); }

    std::string text() const {
        Reason note;
        {
            std::lock_guard lock(mutex_);
            note = note_;
        }
        const std::string prefix = calls_ == ShutdownCalls::DryRun ? "dry run; " : "";
        // Monitoring again: the hosts first, then why the machine is still up.
        if (!monitoringWith(note)) return prefix + note.english();
        const auto protection = protection_.lock();
        if (!protection) return prefix + "starting";
        const std::string hosts = describeMonitoring(protection->monitor().rows(), protection->monitor().settings());
        return prefix + hosts + graceText(protection->monitor().startGraceHold()) +
               (note == Reason{} ? "" : "; " + note.english());
    }

    // "; start grace until HH:MM:SS holds N silent host(s)" while it holds some.
    static std::string graceText(const std::optional<StartGraceHold>& hold) {
        if (!hold || hold->waitingHosts.empty()) return "";
        return "; start grace until " + clockText(hold->endsAt) + " holds " +
               std::to_string(hold->waitingHosts.size()) + " silent host(s)";
    }

    // After every tick of the monitor's schedule. The monitor does not say
    // when the next round is due: the time between two ticks tells.
    void beat() {
        notifier_.watchdog();
        notifier_.status(text());
        const auto now = std::chrono::steady_clock::now();
        // The schedule ticks on while the trigger has fired: such a tick
        // started no round, and the metrics must let the last round age.
        const auto protection = protection_.lock();
        const bool roundStarted = protection && protection->monitor().timedRoundsRunning();
        {
            std::lock_guard lock(mutex_);
            if (lastBeat_) period_ = now - *lastBeat_;
            lastBeat_ = now;
            if (roundStarted) lastRound_ = std::chrono::system_clock::now();
            nextRound_ = std::chrono::system_clock::now() +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(period_);
        }
        publish();
        // Steady counts change no row, yet the carry-over's time must stay
        // fresh: its writes are due by the clock too, and are made off the
        // schedule's thread.
        {
            std::lock_guard lock(changeMutex_);
            saveDue_ = true;
        }
        changed_.notify_one();
    }

    void publish() {
        PublishedState state;
        state.pid = thisProcessId();
        state.startedAt = epochSeconds(startedAt_);
        state.dryRun = calls_ == ShutdownCalls::DryRun;
        // The desktop program edits the files the service runs on.
        state.settingsPath = pathText(settings_->path());
        state.hostListPath = pathText(hostListPath_);
        const auto protection = protection_.lock();
        Settings settings;
        if (protection) {
            const Monitor& monitor = protection->monitor();
            settings = monitor.settings();
            state.settingsProblem = monitor.settingsProblemReason();
            const std::vector<IdentifiedRow> rows = monitor.rows();
            state.hosts =
                publishedHosts(rows, [&monitor](RowId row) { return monitor.historySummary(row, kRecentOutcomes); });
            state.trigger = publishedTrigger(rows, settings);
            if (const std::optional<StartGraceHold> hold = monitor.startGraceHold()) {
                state.startGrace = PublishedStartGrace{epochSeconds(hold->endsAt),
                                                       static_cast<std::int64_t>(hold->remaining.count()),
                                                       hold->waitingHosts};
            }
        }
        const bool roundsRunning = protection && protection->monitor().timedRoundsRunning();
        MetricsContext context{QUORBEL_VERSION, settings.texts.shutdownType, std::nullopt};
        {
            std::lock_guard lock(mutex_);
            if (roundsRunning && nextRound_) state.nextRound = epochSeconds(*nextRound_);
            state.shutdown = shutdown_;
            state.note = note_;
            state.monitoring = monitoringWith(note_);
            state.previousPowerOff = previousPowerOff_;
            if (lastRound_) context.lastRound = epochSeconds(*lastRound_);
        }
        const std::filesystem::path metricsFile = metricsFile_.value_or(pathFromUtf8(settings.metricsFile));
        if (protection && !metricsFile.empty())
            state.metricsProblem = metrics_.write(metricsFile, metricsText(state, context));
        else
            metrics_.off();
        publisher_.publish(state);
    }

    ~ServiceState() override { stopPublishing(); }

    // The answers of a round come after its tick: each change of the table
    // is published too, from a thread of its own, since the table's
    // observer may not read the table back.
    void startPublishing() {
        {
            // The first round comes one period after the start.
            std::lock_guard lock(mutex_);
            nextRound_ = std::chrono::system_clock::now() +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(period_);
        }
        publishing_ = std::thread([this] { publishChanges(); });
    }
    void rowsChanged() {
        {
            std::lock_guard lock(changeMutex_);
            rowsChanged_ = true;
        }
        changed_.notify_one();
    }
    void stopPublishing() {
        {
            std::lock_guard lock(changeMutex_);
            stopping_ = true;
        }
        changed_.notify_one();
        if (publishing_.joinable()) publishing_.join();
    }

    // The metrics file stays for the collector: it says last that the
    // machine is no longer protected, rather than aging until an alert on
    // the rounds notices.
    void withdraw() {
        stopPublishing();
        saveCounts(CarryOverFile::When::Always);
        {
            std::lock_guard lock(mutex_);
            note_ = Reason::of(ReasonKind::ServiceStopped);
            nextRound_.reset();
        }
        publish();
        publisher_.withdraw();
    }

    ServiceNotifier& notifier() { return notifier_; }

    // From the start of monitoring on: the counts are kept for a restart.
    void keepCounts(std::unique_ptr<CarryOverFile> carryOver) {
        std::lock_guard lock(carryMutex_);
        carryOver_ = std::move(carryOver);
    }
    void setPowerOffMemory(std::shared_ptr<PowerOffMemory> memory, std::string previousPowerOff) {
        std::lock_guard lock(mutex_);
        powerOffMemory_ = std::move(memory);
        previousPowerOff_ = std::move(previousPowerOff);
    }

    void probingImpossible(const Reason& reason) override {
        setNote(Reason::of(ReasonKind::ProbingImpossibleNote).because(reason));
    }
    void probingRestored() override { setNote(Reason{}); }
    void triggerFired(const FireReport& report) override {
        const auto protection = protection_.lock();
        const Settings settings = protection ? protection->monitor().settings() : Settings{};
        {
            std::lock_guard lock(mutex_);
            const bool task = settings.runTask && !settings.taskCommandLine.empty();
            shutdown_ = PublishedShutdown{epochSeconds(std::chrono::system_clock::now()), report.hostName,
                                          task ? settings.taskCommandLine : std::string()};
            nextRound_.reset();
        }
        Reason fired = Reason::of(ReasonKind::FiredRunningSequence);
        fired.text = report.hostName;
        fired.other = report.address;
        setNote(std::move(fired));
    }
    void shutdownFoundAtStart(const ScheduledShutdown& found) override {
        {
            std::lock_guard lock(mutex_);
            PublishedShutdown shutdown;
            shutdown.since = epochSeconds(startedAt_);
            shutdown.powerOffDue = epochSeconds(found.when);
            shutdown.foundAtStart = true;
            shutdown_ = shutdown;
            nextRound_.reset();
        }
        setNote(Reason::englishOnly("a power-off scheduled before this start is pending"));
    }
    // The operator sees why the machine is still up, until the next event.
    void monitoringResumed(const Reason& reason) override {
        {
            std::lock_guard lock(mutex_);
            shutdown_.reset();
        }
        // The machine outlived the power-off it was asked for.
        if (const auto memory = powerOffMemory()) memory->forget();
        setNote(Reason::of(ReasonKind::MonitoringResumedNote).because(reason));
    }
    void settingsProblem(const Reason&) override {
        notifier_.status(text());
        publish();
    }
    void shutdownFinished(const ShutdownReport& report) override {
        {
            // An accepted power-off is under way until the machine goes
            // down or monitoring resumes: the countdown, the wait after it.
            std::lock_guard lock(mutex_);
            const bool accepted = report.method && report.status && report.calls == ShutdownCalls::Made;
            if (accepted && shutdown_) {
                shutdown_->task.clear();
                shutdown_->powerOffDue =
                    epochSeconds(std::chrono::system_clock::now() +
                                 std::chrono::duration_cast<std::chrono::system_clock::duration>(report.dueIn));
            } else {
                shutdown_.reset();
            }
        }
        if (!report.method) {
            setNote(Reason::of(ReasonKind::FiredNoShutdownMethod));
        } else if (report.status) {
            // A dry run's backend "accepts" what it only logged.
            Reason accepted = Reason::of(calls_ == ShutdownCalls::DryRun ? ReasonKind::FiredDryRunLogged
                                                                         : ReasonKind::FiredShutdownAccepted);
            accepted.number = static_cast<int>(*report.method);
            setNote(std::move(accepted));
        } else {
            // Refused: the machine stays up, and the record kept for the
            // request must not tell the next boot otherwise.
            if (const auto memory = powerOffMemory(); memory && report.calls == ShutdownCalls::Made) memory->forget();
            publish();
        }
    }
    // Kept before the request, durably: method 4 never returns from it and
    // method 3 may end this process before its answer comes.
    void shutdownRequesting(const FireReport& fire, ShutdownMethod method) override {
        if (const auto memory = powerOffMemory()) memory->remember(fire, static_cast<int>(method));
    }

private:
    void publishChanges() {
        std::unique_lock lock(changeMutex_);
        for (;;) {
            changed_.wait(lock, [this] { return rowsChanged_ || saveDue_ || stopping_; });
            if (stopping_) return;
            const bool rowsChanged = std::exchange(rowsChanged_, false);
            saveDue_ = false;
            lock.unlock();
            // The round's answers, not only its tick, reach systemd's status
            // line: a grace holding silent hosts shows from the first round.
            if (rowsChanged) {
                notifier_.status(text());
                publish();
            }
            saveCounts(CarryOverFile::When::Due);
            lock.lock();
            // A round's answers come in a burst: one file for the burst.
            changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; });
        }
    }

    void saveCounts(CarryOverFile::When when) {
        const auto protection = protection_.lock();
        std::lock_guard lock(carryMutex_);
        if (carryOver_ && protection) carryOver_->save(protection->monitor(), when);
    }

    std::shared_ptr<PowerOffMemory> powerOffMemory() const {
        std::lock_guard lock(mutex_);
        return powerOffMemory_;
    }

    // Reason{} for none.
    void setNote(Reason note) {
        {
            std::lock_guard lock(mutex_);
            note_ = std::move(note);
        }
        notifier_.status(text());
        publish();
    }

    std::shared_ptr<SettingsStore> settings_;
    const std::filesystem::path hostListPath_;
    ShutdownCalls calls_;
    std::weak_ptr<Protection> protection_;
    ServiceNotifier notifier_;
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
    std::mutex changeMutex_;
    std::condition_variable changed_;
    bool rowsChanged_ = false;
    bool saveDue_ = false;
    bool stopping_ = false;
    std::thread publishing_;
};

void logStartFiles(const DaemonOptions& options, EventLog& log) {
    if (options.shutdownCalls == ShutdownCalls::DryRun) log.info("dry run: the shutdown request is logged, never made");
}

void reload(Monitor& monitor, ServiceState& state, EventLog& log, const std::string& cause) {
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
    auto state = std::make_shared<ServiceState>(settings, options.hostListPath, options.shutdownCalls,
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
    monitor.setHeartbeat([state] { state->beat(); });
    state->startPublishing();
    monitor.observeRows([state](const TableChange&) { state->rowsChanged(); });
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
        monitor.observeRows(nullptr);
        monitor.setHeartbeat(nullptr);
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
        monitor.setHeartbeat(nullptr);
        monitor.observeRows(nullptr);
        protection->setEvents(nullptr);
        state->withdraw();
        return received ? EXIT_SUCCESS : EXIT_FAILURE;
    }
}

}  // namespace quorbel
