#include "monitor/monitor.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "monitor/probe_round.h"
#include "monitor/trigger.h"

namespace quorbel {
namespace {

// What the probe round reports reaches the state as long as it exists; a
// strong reference from the round's shared data would keep it alive forever.
template <typename State>
class WorkerReports : public MonitorEvents {
public:
    explicit WorkerReports(std::weak_ptr<State> state) : state_(std::move(state)) {}
    void probingImpossible(const std::string& reason) override {
        if (const auto state = state_.lock()) state->probingImpossible(reason);
    }
    void probingRestored() override {
        if (const auto state = state_.lock()) state->probingRestored();
    }
    void triggerFired(const FireReport&) override {}
    void monitoringResumed(const std::string&) override {}

private:
    std::weak_ptr<State> state_;
};

struct HostListMerge {
    int kept = 0;
    int added = 0;
    int removed = 0;
};

bool sameHost(const HostRow& left, const HostRow& right) {
    return left.name == right.name && left.address == right.address;
}

// Brings `table` to the hosts of `wanted` in place: a host that stays keeps
// its row (and so its id, its count and any probe still out for it), a new
// one starts not probed at the end, a host no longer listed goes.
HostListMerge mergeHostList(HostTable& table, ResponseHistory& history, const std::vector<IdentifiedRow>& wanted) {
    HostListMerge merge;
    std::vector<IdentifiedRow> unmatched = wanted;
    for (const IdentifiedRow& current : table.snapshot()) {
        const auto match = std::find_if(unmatched.begin(), unmatched.end(), [&current](const IdentifiedRow& entry) {
            return sameHost(entry.row, current.row);
        });
        if (match != unmatched.end()) {
            unmatched.erase(match);
            ++merge.kept;
        } else if (const std::optional<int> index = table.rowIndex(current.id)) {
            table.deleteRow(*index);
            history.forget(current.id);
            ++merge.removed;
        }
    }
    for (IdentifiedRow& entry : unmatched) {
        entry.row.state = RowState::NotProbed;
        entry.row.response = {};
        entry.row.failureCount = 0;
        table.appendRow(std::move(entry.row));
        ++merge.added;
    }
    return merge;
}

std::string describeFire(const FireReport& report) {
    return "host \"" + report.hostName + "\" (" + report.address + ") missed " + std::to_string(report.failureCount) +
           " time(s); rule \"" + ruleText(report.rule) + "\", limit " + std::to_string(report.limit);
}

}  // namespace

// Everything the probe round and the schedule touch. They hold it weakly
// or share it, so nothing is freed under them when the Monitor goes.
struct Monitor::State {
    explicit State(MonitorParts monitorParts) : parts(std::move(monitorParts)) {}

    MonitorParts parts;
    std::shared_ptr<HostTable> table = std::make_shared<HostTable>();
    std::shared_ptr<TimedRoundGate> gate = std::make_shared<TimedRoundGate>();
    std::shared_ptr<ResponseHistory> history = std::make_shared<ResponseHistory>(parts.clock);
    std::unique_ptr<ProbeRound> round;
    HostListLoad hostListLoad;

    mutable std::mutex mutex;
    std::shared_ptr<MonitorEvents> events;
    FireHandler fireHandler;
    std::function<void()> heartbeat;
    std::string lastImpossibleReason;
    bool stopped = false;
    // One shutdown sequence at a time; misses of the round that fired (or
    // of an earlier one) cannot fire again once it ended, a later round may.
    bool sequenceRunning = false;
    bool anyFired = false;
    std::uint64_t lastFiredRound = 0;

    // Read when a round starts: its answers count as it says.
    CountMode countMode() const { return parts.settings().countMode; }

    // After each tick of the schedule: the sign that the monitor's own loop still runs.
    void beat() const {
        std::function<void()> current;
        {
            std::lock_guard lock(mutex);
            current = heartbeat;
        }
        if (current) current();
    }

    std::shared_ptr<MonitorEvents> currentEvents() const {
        std::lock_guard lock(mutex);
        return events;
    }

    void probingImpossible(const std::string& reason) {
        {
            std::lock_guard lock(mutex);
            // Every probe of a round reports the same reason: logged once.
            if (reason == lastImpossibleReason) return;
            lastImpossibleReason = reason;
        }
        parts.log->record({LogPriority::Error, "Probing impossible on this machine: " + reason, "probing-impossible"});
        if (auto listener = currentEvents()) listener->probingImpossible(reason);
    }

    void probingRestored() {
        {
            std::lock_guard lock(mutex);
            lastImpossibleReason.clear();
        }
        parts.log->record({LogPriority::Info, "Probing works again on this machine", "probing-restored"});
        if (auto listener = currentEvents()) listener->probingRestored();
    }

    // After a miss was recorded, on the prober's thread: one settings
    // snapshot for the whole decision and the sequence that follows it.
    void checkAfterMiss(RowId row, std::uint64_t roundNumber) {
        const Settings settings = parts.settings();
        const std::optional<FireReport> report = checkTrigger(table->snapshot(), row, settings);
        if (!report) return;
        FireHandler handler;
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
            if (sequenceRunning || (anyFired && roundNumber <= lastFiredRound)) {
                parts.log->info("Trigger met again, " + describeFire(*report) +
                                "; a shutdown sequence already ran for this round or is running");
                return;
            }
            sequenceRunning = true;
            anyFired = true;
            lastFiredRound = roundNumber;
            gate->close();
            handler = fireHandler;
        }
        parts.log->record({LogPriority::Info, "Trigger fired: " + describeFire(*report) + "; timed rounds stopped",
                           "trigger-fired", report->hostName, report->address});
        if (auto listener = currentEvents()) listener->triggerFired(*report);
        if (handler) {
            handler(*report, settings);
        } else {
            parts.log->error("Trigger fired, but nothing is set up to shut the machine down");
        }
    }
};

Monitor::Monitor(MonitorParts parts) : state_(std::make_shared<State>(std::move(parts))) {
    std::weak_ptr<State> weak = state_;
    state_->round = std::make_unique<ProbeRound>(
        state_->table, state_->parts.prober,
        [weak](RowId row, std::uint64_t roundNumber) {
            if (const auto state = weak.lock()) state->checkAfterMiss(row, roundNumber);
        },
        std::make_shared<WorkerReports<State>>(weak), state_->gate, state_->parts.timing, state_->history);
}

Monitor::~Monitor() {
    state_->parts.schedule->stop();
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    state_->events.reset();
    state_->fireHandler = nullptr;
}

void Monitor::setEvents(std::shared_ptr<MonitorEvents> events) {
    std::lock_guard lock(state_->mutex);
    state_->events = std::move(events);
}

void Monitor::setFireHandler(FireHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->fireHandler = std::move(handler);
}

void Monitor::setHeartbeat(std::function<void()> heartbeat) {
    std::lock_guard lock(state_->mutex);
    state_->heartbeat = std::move(heartbeat);
}

HostListLoad Monitor::loadHostList() {
    state_->hostListLoad = state_->parts.hostList->load(*state_->table);
    if (!state_->hostListLoad.message.empty()) state_->parts.log->error(state_->hostListLoad.message);
    return state_->hostListLoad;
}

const HostListLoad& Monitor::hostListLoad() const { return state_->hostListLoad; }

Status Monitor::reloadHostList() {
    HostTable read;
    const HostListLoad load = state_->parts.hostList->load(read);
    if (load.state != HostListLoad::State::Loaded) {
        const std::string why = load.state == HostListLoad::State::Missing
                                    ? "\"" + state_->parts.hostList->path().string() + "\" does not exist"
                                    : load.message;
        const Status refused = Status::failure("Host list not reloaded: " + why + "; still monitoring the " +
                                               std::to_string(state_->table->rowCount()) + " host(s) it had");
        state_->parts.log->error(refused.message());
        return refused;
    }
    const HostListMerge merge = mergeHostList(*state_->table, *state_->history, read.snapshot());
    state_->hostListLoad = load;
    state_->parts.log->info("Host list reloaded: " + std::to_string(merge.kept) + " host(s) kept, " +
                            std::to_string(merge.added) + " added, " + std::to_string(merge.removed) + " removed");
    return Status::success();
}

void Monitor::start() {
    reloadSettings();
    std::weak_ptr<State> weak = state_;
    state_->parts.schedule->start(state_->parts.period, [weak] {
        if (const auto state = weak.lock()) {
            state->round->startTimedRound(state->countMode());
            state->beat();
        }
    });
    state_->parts.log->info("Monitoring " + std::to_string(state_->table->rowCount()) + " host(s), a round every " +
                            std::to_string(state_->parts.period.count() / 1000) + " s");
}

void Monitor::stop(const std::string& reason) {
    state_->parts.schedule->stop();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return;
        state_->stopped = true;
        state_->gate->close();
    }
    state_->parts.log->info("Monitoring stopped: " + reason);
}

void Monitor::probeNow() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return;
    }
    state_->round->startRound(state_->countMode());
}

Status Monitor::addHost(std::string name, std::string address) {
    HostRow row;
    row.name = std::move(name);
    row.address = std::move(address);
    row.state = RowState::NotProbed;
    state_->table->appendRow(std::move(row));
    return state_->parts.hostList->save(*state_->table);
}

Status Monitor::removeHost(std::optional<RowId> host) {
    if (host) {
        if (const std::optional<int> index = state_->table->rowIndex(*host)) state_->table->deleteRow(*index);
        state_->history->forget(*host);
    }
    return state_->parts.hostList->save(*state_->table);
}

Settings Monitor::reloadSettings() {
    const Settings settings = state_->parts.settings();
    state_->parts.log->info("Settings: rule \"" + ruleText(settings.triggerRule) + "\", limit " +
                            std::to_string(settings.failureLimit) + ", " +
                            std::string(countModeName(settings.countMode)) + " counting");
    return settings;
}

void Monitor::shutdownFinished(AfterShutdown next, const std::string& reason) {
    std::shared_ptr<MonitorEvents> listener;
    {
        std::lock_guard lock(state_->mutex);
        state_->sequenceRunning = false;
        if (next == AfterShutdown::StayStopped || state_->stopped) return;
        // TODO(lead): ResumeAfterCancel resets the counts and the grace.
        state_->gate->open();
        listener = state_->events;
    }
    state_->parts.log->record({LogPriority::Error, "Monitoring resumed: " + reason, "monitoring-resumed"});
    if (listener) listener->monitoringResumed(reason);
}

std::vector<IdentifiedRow> Monitor::observeRows(HostTable::Observer observer) {
    return state_->table->setObserver(std::move(observer));
}

std::vector<IdentifiedRow> Monitor::rows() const { return state_->table->snapshot(); }

std::vector<RoundOutcome> Monitor::history(RowId row) const { return state_->history->outcomes(row); }

HistorySummary Monitor::historySummary(RowId row, std::size_t recentCount) const {
    return state_->history->summary(row, recentCount);
}

std::optional<double> Monitor::answeredShare(RowId row, std::chrono::seconds window) const {
    return state_->history->answeredShare(row, window);
}

std::chrono::system_clock::time_point Monitor::now() const { return state_->history->now(); }

bool Monitor::timedRoundsRunning() const {
    std::lock_guard lock(state_->mutex);
    return !state_->stopped && !state_->gate->closed();
}

bool Monitor::waitUntilIdle(std::chrono::milliseconds timeout) const { return state_->round->waitUntilIdle(timeout); }

}  // namespace quorbel
