#include "daemon/service_state_reporter.h"

#include <utility>

#include "common/local_time.h"
#include "common/utf8_path.h"
#include "daemon/metrics_text.h"
#include "daemon/service_status.h"
#include "daemon/this_process.h"

namespace quorbel {
namespace {

std::int64_t epochSeconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// "; start grace until HH:MM:SS holds N silent host(s)" while it holds some.
std::string graceText(const std::optional<StartGraceHold>& hold) {
    if (!hold || hold->waitingHosts.empty()) return "";
    return "; start grace until " + clockText(hold->endsAt) + " holds " + std::to_string(hold->waitingHosts.size()) +
           " silent host(s)";
}

}  // namespace

ServiceStateReporter::ServiceStateReporter(std::shared_ptr<SettingsStore> settings, std::filesystem::path hostListPath,
                                           ShutdownCalls calls, const std::filesystem::path& stateDirectory,
                                           EventLog& log)
    : settings_(std::move(settings)),
      hostListPath_(std::move(hostListPath)),
      calls_(calls),
      publisher_(stateDirectory, log),
      metrics_(log) {}

std::string ServiceStateReporter::text() const {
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

void ServiceStateReporter::tick() {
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
        nextRound_ =
            std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(period_);
    }
    publish();
    // Steady counts change no row, yet the carry-over's time must stay
    // fresh: its writes are due by the clock too.
    saveCounts(CarryOverFile::When::Due);
}

void ServiceStateReporter::burstEnded() {
    // The round's answers, not only its tick, reach systemd's status line:
    // a grace holding silent hosts shows from the first round.
    notifier_.status(text());
    publish();
    saveCounts(CarryOverFile::When::Due);
}

void ServiceStateReporter::publish() {
    // One at a time, each from what is true when it starts: a snapshot taken
    // earlier never lands over a later one, and nothing lands once withdrawn.
    // The same thread may come back in, from a settings problem found by a
    // look this publish makes; the outer one then writes after it.
    std::lock_guard publishing(publishMutex_);
    if (withdrawn_) return;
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
        const std::vector<IdentifiedRow> rows = monitor.rows();
        state.hosts =
            publishedHosts(rows, [&monitor](RowId row) { return monitor.historySummary(row, kRecentOutcomes); });
        state.trigger = publishedTrigger(rows, settings);
        if (const std::optional<StartGraceHold> hold = monitor.startGraceHold()) {
            state.startGrace = PublishedStartGrace{
                epochSeconds(hold->endsAt), static_cast<std::int64_t>(hold->remaining.count()), hold->waitingHosts};
        }
    }
    const bool roundsRunning = protection && protection->monitor().timedRoundsRunning();
    // Last of what the monitor is asked: each of the calls above may look at
    // the settings file, and a problem that look finds is the one to publish.
    if (protection) state.settingsProblem = protection->monitor().settingsProblemReason();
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

void ServiceStateReporter::monitoringStarted() {
    // The first round comes one period after the start.
    std::lock_guard lock(mutex_);
    nextRound_ =
        std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(period_);
}

void ServiceStateReporter::withdraw() {
    saveCounts(CarryOverFile::When::Always);
    {
        std::lock_guard lock(mutex_);
        note_ = Reason::of(ReasonKind::ServiceStopped);
        nextRound_.reset();
    }
    publish();
    std::lock_guard publishing(publishMutex_);
    withdrawn_ = true;
    publisher_.withdraw();
}

void ServiceStateReporter::keepCounts(std::unique_ptr<CarryOverFile> carryOver) {
    std::lock_guard lock(carryMutex_);
    carryOver_ = std::move(carryOver);
}
void ServiceStateReporter::setPowerOffMemory(std::shared_ptr<PowerOffMemory> memory, std::string previousPowerOff) {
    std::lock_guard lock(mutex_);
    powerOffMemory_ = std::move(memory);
    previousPowerOff_ = std::move(previousPowerOff);
}

void ServiceStateReporter::probingImpossible(const Reason& reason) {
    setNote(Reason::of(ReasonKind::ProbingImpossibleNote).because(reason));
}
void ServiceStateReporter::probingRestored() { setNote(Reason{}); }
void ServiceStateReporter::triggerFired(const FireReport& report) {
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
void ServiceStateReporter::shutdownFoundAtStart(const ScheduledShutdown& found) {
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
void ServiceStateReporter::monitoringResumed(const Reason& reason) {
    {
        std::lock_guard lock(mutex_);
        shutdown_.reset();
    }
    // The machine outlived the power-off it was asked for.
    if (const auto memory = powerOffMemory()) memory->forget();
    setNote(Reason::of(ReasonKind::MonitoringResumedNote).because(reason));
}
void ServiceStateReporter::settingsProblem(const Reason&) {
    notifier_.status(text());
    publish();
}
void ServiceStateReporter::shutdownFinished(const ShutdownReport& report) {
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
void ServiceStateReporter::shutdownRequesting(const FireReport& fire, ShutdownMethod method) {
    if (const auto memory = powerOffMemory()) memory->remember(fire, static_cast<int>(method));
}

void ServiceStateReporter::saveCounts(CarryOverFile::When when) {
    const auto protection = protection_.lock();
    std::lock_guard lock(carryMutex_);
    if (carryOver_ && protection) carryOver_->save(protection->monitor(), when);
}

std::shared_ptr<PowerOffMemory> ServiceStateReporter::powerOffMemory() const {
    std::lock_guard lock(mutex_);
    return powerOffMemory_;
}

void ServiceStateReporter::setNote(Reason note) {
    {
        std::lock_guard lock(mutex_);
        note_ = std::move(note);
    }
    notifier_.status(text());
    publish();
}

}  // namespace quorbel
