#include "monitor/monitor.h"

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/local_time.h"
#include "common/utf8_path.h"
#include "hostdata/host_address.h"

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
    void probingImpossible(const Reason& reason) override {
        if (const auto state = state_.lock()) state->probingImpossible(reason);
    }
    void probingRestored() override {
        if (const auto state = state_.lock()) state->probingRestored();
    }
    void triggerFired(const FireReport&) override {}
    void monitoringResumed(const Reason&) override {}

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

// How long the answer changes of a burst wait for the rest of it: one
// line for one round's changes, however the outcomes trickle in.
constexpr std::chrono::milliseconds kBurstQuiet{300};
constexpr std::chrono::milliseconds kBurstPoll{50};
constexpr std::chrono::seconds kBurstLongest{5};

std::string describeFire(const FireReport& report) {
    return "host \"" + report.hostName + "\" (" + report.address + ") missed " + std::to_string(report.failureCount) +
           " time(s); rule \"" + ruleText(report.rule) + "\", limit " + std::to_string(report.limit);
}

}  // namespace

// Everything the probe round and the schedule touch. They hold it weakly
// or share it, so nothing is freed under them when the Monitor goes.
struct Monitor::State {
    explicit State(MonitorParts monitorParts) : parts(std::move(monitorParts)) {
        if (!parts.steadyNow) parts.steadyNow = [] { return std::chrono::steady_clock::now(); };
        graceStart = parts.steadyNow();
    }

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
    // When the start grace began: at the start, and again when monitoring
    // resumes after a cancelled shutdown; or the run before's, taken over.
    std::chrono::steady_clock::time_point graceStart;
    bool graceTakenOver = false;
    // The grace's hold on silent hosts has been said (once a grace).
    bool graceSaid = false;
    // One shutdown sequence at a time; misses of the round that fired (or
    // of an earlier one) cannot fire again once it ended, a later round may.
    bool sequenceRunning = false;
    bool anyFired = false;
    std::uint64_t lastFiredRound = 0;
    std::uint64_t lastMetAgainRound = 0;
    // From a fire until a cancel or until every counted host answers again.
    bool outageOpen = false;
    // The request failed in this outage: its fires are retries, said by the
    // coordinator; the reasons of the resumes said so far.
    bool retrying = false;
    std::unordered_set<std::string> retryReasonsSaid;
    std::uint64_t outage = 0;
    // The trigger has been said to be one miss from firing, and has not
    // been further away since.
    bool triggerNear = false;

    // Outcomes waiting for the decision thread.
    mutable std::mutex decisionMutex;
    mutable std::condition_variable decisionWanted;
    mutable std::condition_variable decisionsDone;
    std::vector<RecordedOutcome> pending;
    bool deciding = false;
    bool stopDeciding = false;
    // Hosts that met the rule in the round that fired, besides the one that
    // fired it: said once, when the round's burst is over.
    int alsoMet = 0;
    // Answer changes waiting for the rest of their burst: touched on the
    // decision thread only; `holding` (under decisionMutex) says there are some.
    struct HeldHost {
        std::uint64_t id = 0;
        std::string name;
        std::string address;
    };
    struct HeldAnswers {
        std::vector<HeldHost> silent, again, first, graceHeld;
        bool empty() const { return silent.empty() && again.empty() && first.empty() && graceHeld.empty(); }
    } held;
    bool holding = false;
    std::chrono::steady_clock::time_point heldSince;
    std::chrono::steady_clock::time_point lastBatchAt;
    std::thread decisionThread;

    // What is left of the start grace; zero once it is over.
    std::chrono::steady_clock::duration graceLeft(const Settings& settings) const {
        std::chrono::steady_clock::time_point since;
        {
            std::lock_guard lock(mutex);
            since = graceStart;
        }
        if (settings.startGrace.count() <= 0) return {};
        const auto left = since + settings.startGrace - parts.steadyNow();
        return left > std::chrono::steady_clock::duration::zero() ? left : std::chrono::steady_clock::duration::zero();
    }

    // Read when a round starts: its outcomes count as these say.
    CountRules countRules() const {
        const Settings settings = parts.settings->current();
        const bool graceRuns = graceLeft(settings) > std::chrono::steady_clock::duration::zero();
        return {settings.countMode, graceRuns ? StartGrace::Running : StartGrace::Over};
    }

    std::optional<StartGraceHold> graceHold() const {
        const auto left = graceLeft(parts.settings->current());
        if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
        StartGraceHold hold;
        // Rounded up: "0 s left" while it still holds would mislead.
        hold.remaining = std::chrono::ceil<std::chrono::seconds>(left);
        hold.endsAt = history->now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(left);
        for (const IdentifiedRow& entry : table->snapshot())
            if (entry.row.waiting) hold.waitingHosts.push_back(entry.row.name);
        return hold;
    }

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

    void probingImpossible(const Reason& reason) {
        const std::string english = reason.english();
        {
            std::lock_guard lock(mutex);
            // Every probe of a round reports the same reason: logged once.
            if (english == lastImpossibleReason) return;
            lastImpossibleReason = english;
        }
        parts.log->record({LogPriority::Error, "Probing impossible on this machine: " + english, "probing-impossible"});
        if (auto listener = currentEvents()) listener->probingImpossible(reason);
    }

    void probingRestored() {
        {
            std::lock_guard lock(mutex);
            lastImpossibleReason.clear();
        }
        parts.log->record({LogPriority::Notice, "Probing works again on this machine", "probing-restored"});
        if (auto listener = currentEvents()) listener->probingRestored();
    }

    // On the prober's thread: only recorded, decided on elsewhere.
    void outcomeRecorded(const RecordedOutcome& outcome) {
        {
            std::lock_guard lock(decisionMutex);
            pending.push_back(outcome);
        }
        decisionWanted.notify_one();
    }

    void startDeciding(const std::weak_ptr<State>& self) {
        decisionThread = std::thread([self] {
            if (const auto state = self.lock()) state->decideUntilStopped();
        });
    }

    void stopDecidingAndWait() {
        {
            std::lock_guard lock(decisionMutex);
            stopDeciding = true;
        }
        decisionWanted.notify_all();
        if (decisionThread.joinable() && decisionThread.get_id() != std::this_thread::get_id()) decisionThread.join();
        if (decisionThread.joinable()) decisionThread.detach();
    }

    void decideUntilStopped() {
        std::unique_lock lock(decisionMutex);
        for (;;) {
            const auto wanted = [this] { return stopDeciding || !pending.empty(); };
            // A quiet spell after the round that fired: its other hosts are said once.
            bool quiet = false;
            if (holding)
                quiet = !decisionWanted.wait_for(lock, kBurstPoll, wanted);
            else if (alsoMet > 0)
                quiet = !decisionWanted.wait_for(lock, std::chrono::milliseconds(300), wanted);
            else
                decisionWanted.wait(lock, wanted);
            if (holding && (stopDeciding || (pending.empty() && burstOver()))) {
                lock.unlock();
                sayHeldAnswers();
                lock.lock();
                holding = false;
                if (pending.empty() && !deciding) decisionsDone.notify_all();
            }
            if ((quiet && !holding) || stopDeciding) {
                if (alsoMet > 0) sayAlsoMet();
                if (stopDeciding) return;
                continue;
            }
            if (pending.empty()) continue;
            std::vector<RecordedOutcome> batch;
            batch.swap(pending);
            deciding = true;
            lock.unlock();
            decide(batch);
            lock.lock();
            lastBatchAt = std::chrono::steady_clock::now();
            if (!held.empty() && !holding) {
                holding = true;
                heldSince = lastBatchAt;
            }
            deciding = false;
            if (pending.empty() && !holding) decisionsDone.notify_all();
        }
    }

    // The burst is over once no probe is out, or nothing came for a
    // moment, or it has lasted long enough to be said anyway.
    bool burstOver() const {
        const auto now = std::chrono::steady_clock::now();
        return round->probesOut() == 0 || now - lastBatchAt >= kBurstQuiet || now - heldSince >= kBurstLongest;
    }

    // Caller holds decisionMutex.
    void sayAlsoMet() {
        parts.log->info(std::to_string(alsoMet) + " other host(s) also met the rule in the round that fired");
        alsoMet = 0;
    }

    bool waitForDecisions(std::chrono::steady_clock::time_point deadline) const {
        std::unique_lock lock(decisionMutex);
        return decisionsDone.wait_until(lock, deadline, [this] { return pending.empty() && !deciding && !holding; });
    }

    // One decision for a burst of outcomes, on one snapshot of the table and
    // of the settings.
    void decide(const std::vector<RecordedOutcome>& batch) {
        const std::vector<IdentifiedRow> rows = table->snapshot();
        std::unordered_map<std::uint64_t, const HostRow*> byId;
        byId.reserve(rows.size());
        for (const IdentifiedRow& entry : rows) byId.emplace(entry.id.value, &entry.row);
        logAnswerChanges(batch, byId);
        endOutageWhenAllAnswer(rows);
        noteTriggerDistance(rows, parts.settings->current());
        const bool anyMissed = std::any_of(batch.begin(), batch.end(), [](const RecordedOutcome& outcome) {
            return outcome.kind == ProbeResponse::Kind::Missed;
        });
        if (anyMissed) checkTriggerFor(batch, rows, byId);
    }

    // Held until the burst is over (sayHeldAnswers), each host once.
    void logAnswerChanges(const std::vector<RecordedOutcome>& batch,
                          const std::unordered_map<std::uint64_t, const HostRow*>& byId) {
        for (const RecordedOutcome& outcome : batch) {
            const auto found = byId.find(outcome.row.value);
            if (found == byId.end()) continue;
            const HostRow& row = *found->second;
            const HeldHost host{outcome.row.value, row.name, row.address};
            switch (outcome.change) {
                case AnswerChange::StoppedAnswering: holdOnce(held.silent, host); break;
                case AnswerChange::AnsweringAgain: holdOnce(held.again, host); break;
                case AnswerChange::FirstAnswer: holdOnce(held.first, host); break;
                case AnswerChange::None:
                    // Silent since the start and not counted: the grace holds it.
                    if (outcome.kind == ProbeResponse::Kind::Missed && row.waiting && !graceAlreadySaid())
                        holdOnce(held.graceHeld, host);
                    break;
            }
        }
    }

    static void holdOnce(std::vector<HeldHost>& hosts, const HeldHost& host) {
        if (std::none_of(hosts.begin(), hosts.end(), [&host](const HeldHost& each) { return each.id == host.id; }))
            hosts.push_back(host);
    }

    bool graceAlreadySaid() const {
        std::lock_guard lock(mutex);
        return graceSaid;
    }

    // On the decision thread: the held changes of a burst, one line each kind.
    void sayHeldAnswers() {
        HeldAnswers said;
        std::swap(said, held);
        logHosts(said.silent, "stopped answering", "hosts-silent");
        logHosts(said.again, "answer again", "hosts-answering");
        logHosts(said.first, "answer for the first time since the start", "hosts-answering");
        sayGraceHold(said.graceHeld);
    }

    // Once a grace: which silent hosts it holds, and until when.
    void sayGraceHold(const std::vector<HeldHost>& hosts) {
        if (hosts.empty()) return;
        const std::optional<StartGraceHold> hold = graceHold();
        {
            std::lock_guard lock(mutex);
            if (graceSaid) return;
            graceSaid = true;
        }
        const std::string until =
            hold ? "until " + clockText(hold->endsAt) + " (" + std::to_string(hold->remaining.count()) + " s)"
                 : "until now";
        logHosts(hosts,
                 "silent since the start, not counted: the start grace holds them " + until +
                     "; their misses count from then unless they answer first",
                 "hosts-silent");
    }

    // One line for a burst, naming the first few hosts; the host's own
    // fields when there is one.
    void logHosts(const std::vector<HeldHost>& hosts, const std::string& what, const std::string& event) {
        if (hosts.empty()) return;
        constexpr std::size_t kNamed = 10;
        std::string named;
        for (std::size_t index = 0; index < hosts.size() && index < kNamed; ++index)
            named += (index ? ", " : "") + describeHost(hosts[index].name, hosts[index].address);
        if (hosts.size() > kNamed) named += " and " + std::to_string(hosts.size() - kNamed) + " more";
        const bool one = hosts.size() == 1;
        const LogEvent entry{LogPriority::Notice, std::to_string(hosts.size()) + " host(s) " + what + ": " + named,
                             event, one ? hosts.front().name : std::string(),
                             one ? hosts.front().address : std::string()};
        parts.log->record(entry);
    }

    static std::string describeHost(const std::string& name, const std::string& address) {
        return "\"" + name + "\" (" + address + ")";
    }
    static std::string describeHost(const HostRow& row) { return "\"" + row.name + "\" (" + row.address + ")"; }

    // Said once as the trigger comes within one miss of firing, and again
    // only after it has been further away: when counts are cleared, or the
    // limit raised. A limit of 1 is one miss away before anything happened,
    // so only once some miss is counted is the trigger near.
    void noteTriggerDistance(const std::vector<IdentifiedRow>& rows, const Settings& settings) {
        const TriggerProgress progress = triggerProgress(rows, settings);
        const bool anyCounted = std::any_of(rows.begin(), rows.end(), [](const IdentifiedRow& entry) {
            return isProbeableAddress(entry.row.address) && entry.row.failureCount > 0;
        });
        const bool near = progress.canFire && anyCounted && progress.limit - progress.reached == 1;
        {
            std::lock_guard lock(mutex);
            if (!near) {
                if (!progress.canFire || progress.limit - progress.reached > 1) triggerNear = false;
                return;
            }
            if (triggerNear || stopped) return;
            triggerNear = true;
        }
        // The host whose count sets the distance: the highest under "any", the lowest under "all".
        const HostRow* host = nullptr;
        for (const IdentifiedRow& entry : rows)
            if (isProbeableAddress(entry.row.address) && entry.row.failureCount == progress.reached) {
                host = &entry.row;
                break;
            }
        if (!host) return;
        // The answers that led here are said first.
        sayHeldAnswersNow();
        const std::string counts = std::to_string(progress.reached) + " of " + std::to_string(progress.limit);
        const std::string message =
            settings.triggerRule == TriggerRule::AllHosts
                ? "Trigger one miss from firing: every host has missed " + counts + " or more, " + describeHost(*host) +
                      " the fewest (rule all)"
                : "Trigger one miss from firing: " + describeHost(*host) + " has missed " + counts + " (rule any)";
        parts.log->record({LogPriority::Warning, message, "trigger-near", host->name, host->address});
    }

    void endOutageWhenAllAnswer(const std::vector<IdentifiedRow>& rows) {
        {
            std::lock_guard lock(mutex);
            if (!outageOpen || sequenceRunning) return;
        }
        bool anyCounted = false;
        for (const IdentifiedRow& entry : rows) {
            if (!isProbeableAddress(entry.row.address)) continue;
            anyCounted = true;
            if (entry.row.state != RowState::Answered) return;
        }
        if (!anyCounted) return;
        {
            std::lock_guard lock(mutex);
            outageOpen = false;
            retrying = false;
            retryReasonsSaid.clear();
        }
        parts.log->info("Every host answers again: the outage is over");
    }

    void checkTriggerFor(const std::vector<RecordedOutcome>& batch, const std::vector<IdentifiedRow>& rows,
                         const std::unordered_map<std::uint64_t, const HostRow*>& byId) {
        const Settings settings = parts.settings->current();
        if (settings.triggerRule == TriggerRule::None) return;
        // The misses that meet the rule, each host once, in the order they came.
        std::vector<const RecordedOutcome*> meeting;
        std::unordered_set<std::uint64_t> seen;
        const bool allReached =
            settings.triggerRule == TriggerRule::AllHosts && allHostsReached(rows, settings.failureLimit);
        for (const RecordedOutcome& outcome : batch) {
            if (outcome.kind != ProbeResponse::Kind::Missed || !seen.insert(outcome.row.value).second) continue;
            const auto found = byId.find(outcome.row.value);
            // A row deleted meanwhile takes no part.
            if (found == byId.end() || !isProbeableAddress(found->second->address)) continue;
            const bool met = settings.triggerRule == TriggerRule::AnyHost
                                 ? found->second->failureCount >= settings.failureLimit
                                 : allReached;
            if (met) meeting.push_back(&outcome);
        }
        if (meeting.empty()) return;
        // "all": the last miss completed the rule.
        if (settings.triggerRule == TriggerRule::AllHosts) std::reverse(meeting.begin(), meeting.end());

        FireHandler handler;
        FireReport report;
        bool quietFire = false;
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
            const auto canFire = [this](const RecordedOutcome* outcome) {
                return !(anyFired && outcome->round <= lastFiredRound);
            };
            const auto firing = std::find_if(meeting.begin(), meeting.end(), canFire);
            if (sequenceRunning || firing == meeting.end()) {
                const std::size_t again = static_cast<std::size_t>(
                    std::count_if(meeting.begin(), meeting.end(),
                                  [this](const RecordedOutcome* outcome) { return outcome->round == lastFiredRound; }));
                noteAlsoMet(static_cast<int>(again));
                // Said once a round: a refresh during the sequence is a burst too.
                const auto latest = std::max_element(meeting.begin(), meeting.end(),
                                                     [](auto left, auto right) { return left->round < right->round; });
                if (sequenceRunning && firing != meeting.end() && (*latest)->round > lastMetAgainRound) {
                    lastMetAgainRound = (*latest)->round;
                    parts.log->info("Trigger met again in a later round; a shutdown sequence is running");
                }
                return;
            }
            const HostRow& row = *byId.at((*firing)->row.value);
            if (!outageOpen) {
                outageOpen = true;
                ++outage;
            }
            report = FireReport{row.name, row.address, row.failureCount, settings.triggerRule, settings.failureLimit,
                                outage};
            quietFire = retrying;
            sequenceRunning = true;
            anyFired = true;
            lastFiredRound = (*firing)->round;
            gate->close();
            handler = fireHandler;
            noteAlsoMet(static_cast<int>(meeting.size()) - 1);
        }
        sayHeldAnswersNow();
        if (!quietFire)
            parts.log->record({LogPriority::Warning,
                               "Trigger fired: " + describeFire(report) + "; timed rounds stopped", "trigger-fired",
                               report.hostName, report.address});
        if (auto listener = currentEvents()) listener->triggerFired(report);
        if (handler) {
            handler(report, settings);
        } else {
            parts.log->error("Trigger fired, but nothing is set up to shut the machine down");
        }
    }

    // On the decision thread, within a decision: the burst so far is said
    // before what it led to.
    void sayHeldAnswersNow() {
        if (held.empty()) return;
        sayHeldAnswers();
    }

    void noteAlsoMet(int count) {
        if (count <= 0) return;
        std::lock_guard lock(decisionMutex);
        alsoMet += count;
    }

    // After a cancelled shutdown: every host is judged anew.
    void startCountingAgain() {
        for (const IdentifiedRow& entry : table->snapshot()) {
            table->updateRow(entry.id, [](HostRow& row) {
                row.failureCount = 0;
                row.armed = false;
                row.waiting = false;
            });
        }
        std::lock_guard lock(mutex);
        graceStart = parts.steadyNow();
        graceSaid = false;
        outageOpen = false;
        retrying = false;
        retryReasonsSaid.clear();
    }
};

Monitor::Monitor(MonitorParts parts) : state_(std::make_shared<State>(std::move(parts))) {
    std::weak_ptr<State> weak = state_;
    state_->round = std::make_unique<ProbeRound>(
        state_->table, state_->parts.prober,
        [weak](const RecordedOutcome& outcome) {
            if (const auto state = weak.lock()) state->outcomeRecorded(outcome);
        },
        std::make_shared<WorkerReports<State>>(weak), state_->gate, state_->parts.timing, state_->history);
    state_->parts.settings->setProblemListener([weak](const Reason& problem) {
        // Told on the thread that looked, outside the settings. lock.
        if (const auto state = weak.lock())
            if (auto listener = state->currentEvents()) listener->settingsProblem(problem);
    });
    state_->startDeciding(weak);
}

Monitor::~Monitor() {
    state_->parts.schedule->stop();
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        state_->events.reset();
        state_->fireHandler = nullptr;
    }
    state_->parts.settings->setProblemListener(nullptr);
    state_->stopDecidingAndWait();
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

namespace {

// Why the host list file may not be obeyed; nothing when it may (or is missing).
std::optional<Reason> hostListRefusal(const MonitorParts& parts) {
    if (!parts.hostListTrust) return std::nullopt;
    std::error_code error;
    if (!std::filesystem::exists(parts.hostList->path(), error)) return std::nullopt;
    const Status trusted = parts.hostListTrust(parts.hostList->path());
    if (trusted) return std::nullopt;
    return Reason::at(ReasonKind::NotObeyed, pathText(parts.hostList->path())).because(trusted.reason());
}

}  // namespace

Status Monitor::loadSettings() { return state_->parts.settings->start(); }

HostListLoad Monitor::loadHostList() {
    if (const std::optional<Reason> refusal = hostListRefusal(state_->parts)) {
        state_->hostListLoad = HostListLoad{HostListLoad::State::Unreadable, *refusal};
        state_->parts.log->error(refusal->english());
        return state_->hostListLoad;
    }
    state_->hostListLoad = state_->parts.hostList->load(*state_->table);
    if (state_->hostListLoad.failed()) state_->parts.log->error(state_->hostListLoad.reason.english());
    return state_->hostListLoad;
}

const HostListLoad& Monitor::hostListLoad() const { return state_->hostListLoad; }

Status Monitor::reloadHostList() {
    if (const std::optional<Reason> refusal = hostListRefusal(state_->parts)) {
        const Status refused =
            Status::failure("Host list not reloaded: " + refusal->english() + "; still monitoring the " +
                            std::to_string(state_->table->rowCount()) + " host(s) it had");
        state_->parts.log->error(refused.message());
        return refused;
    }
    HostTable read;
    const HostListLoad load = state_->parts.hostList->load(read);
    if (load.state != HostListLoad::State::Loaded) {
        const std::string why = load.state == HostListLoad::State::Missing
                                    ? "\"" + pathText(state_->parts.hostList->path()) + "\" does not exist"
                                    : load.reason.english();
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

TakeOver Monitor::takeOver(const CarriedMonitor& carried) {
    TakeOver result;
    std::vector<bool> used(carried.hosts.size(), false);
    for (const IdentifiedRow& entry : state_->table->snapshot()) {
        std::size_t index = 0;
        while (index < carried.hosts.size() &&
               (used[index] || carried.hosts[index].name != entry.row.name ||
                carried.hosts[index].address != entry.row.address))
            ++index;
        if (index == carried.hosts.size()) {
            ++result.hostsNew;
            continue;
        }
        used[index] = true;
        ++result.hostsTaken;
        const CarriedHost& host = carried.hosts[index];
        state_->table->updateRow(entry.id, [&host](HostRow& row) {
            row.failureCount = std::max(host.failureCount, 0);
            row.armed = host.armed;
            row.waiting = host.waiting;
            row.state = host.state;
            row.response = host.response;
        });
        state_->history->restore(entry.id, host.history);
    }
    result.hostsGone = static_cast<int>(std::count(used.begin(), used.end(), false));
    {
        std::lock_guard lock(state_->mutex);
        // A grace that began later than now is no grace of this boot.
        if (carried.graceStart <= state_->parts.steadyNow()) {
            state_->graceStart = carried.graceStart;
            state_->graceTakenOver = true;
        }
        state_->outageOpen = carried.outageOpen;
        state_->outage = carried.outage;
    }
    std::string text = "Taken over from the run before: the counts, the armed state and the history of " +
                       std::to_string(result.hostsTaken) + " host(s)";
    if (result.hostsNew > 0) text += "; " + std::to_string(result.hostsNew) + " host(s) it did not know start afresh";
    if (result.hostsGone > 0) text += "; " + std::to_string(result.hostsGone) + " of its host(s) are no longer listed";
    if (const std::optional<StartGraceHold> hold = state_->graceHold())
        text += "; its start grace runs until " + clockText(hold->endsAt);
    else if (state_->parts.settings->current().startGrace.count() > 0)
        text += "; its start grace is over";
    state_->parts.log->record({LogPriority::Notice, text, "counts-taken-over"});
    return result;
}

CarriedMonitor Monitor::carryOver(CarriedParts parts) const {
    CarriedMonitor carried;
    {
        std::lock_guard lock(state_->mutex);
        carried.graceStart = state_->graceStart;
        carried.outageOpen = state_->outageOpen;
        carried.outage = state_->outage;
    }
    for (const IdentifiedRow& entry : state_->table->snapshot()) {
        CarriedHost host;
        host.name = entry.row.name;
        host.address = entry.row.address;
        host.failureCount = entry.row.failureCount;
        host.armed = entry.row.armed;
        host.waiting = entry.row.waiting;
        host.state = entry.row.state;
        host.response = entry.row.response;
        if (parts == CarriedParts::WithHistory) host.history = state_->history->outcomes(entry.id);
        carried.hosts.push_back(std::move(host));
    }
    return carried;
}

std::optional<StartGraceHold> Monitor::startGraceHold() const { return state_->graceHold(); }

void Monitor::start() {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->graceTakenOver) state_->graceStart = state_->parts.steadyNow();
    }
    std::weak_ptr<State> weak = state_;
    state_->parts.schedule->start(state_->parts.period, [weak] {
        if (const auto state = weak.lock()) {
            state->round->startTimedRound(state->countRules());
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
    state_->parts.log->record({LogPriority::Info, "Monitoring stopped: " + reason, "monitoring-stopped"});
}

void Monitor::probeNow() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return;
    }
    state_->round->startRound(state_->countRules());
}

HostAdded Monitor::addHost(std::string name, std::string address) {
    HostRow row;
    row.name = std::move(name);
    row.address = std::move(address);
    row.state = RowState::NotProbed;
    const RowId added = state_->table->appendIdentifiedRow(std::move(row));
    return {added, state_->parts.hostList->save(*state_->table)};
}

Status Monitor::removeHost(std::optional<RowId> host) {
    if (host) {
        if (const std::optional<int> index = state_->table->rowIndex(*host)) state_->table->deleteRow(*index);
        state_->history->forget(*host);
    }
    return state_->parts.hostList->save(*state_->table);
}

Settings Monitor::reloadSettings() { return state_->parts.settings->reload(); }

Settings Monitor::settings() const { return state_->parts.settings->current(); }

std::string Monitor::settingsProblem() const { return state_->parts.settings->problemReason().english(); }

Reason Monitor::settingsProblemReason() const { return state_->parts.settings->problemReason(); }

void Monitor::shutdownFinished(AfterShutdown next, const Reason& reason) {
    std::shared_ptr<MonitorEvents> listener;
    bool said = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->sequenceRunning = false;
        if (next == AfterShutdown::StayStopped || state_->stopped) return;
        listener = state_->events;
        state_->retrying = next == AfterShutdown::RetryKeepingCounts;
        if (state_->retrying) said = !state_->retryReasonsSaid.insert(reason.english()).second;
    }
    if (next == AfterShutdown::ResumeAfterCancel) state_->startCountingAgain();
    state_->gate->open();
    const std::string counts =
        next == AfterShutdown::ResumeAfterCancel ? "; every count starts again at zero, with the start grace"
        : next == AfterShutdown::RetryKeepingCounts
            ? "; the counts stand, and the request is made again at each round that meets the rule"
            : "; the counts stand";
    if (!said)
        state_->parts.log->record(
            {LogPriority::Warning, "Monitoring resumed: " + reason.english() + counts, "monitoring-resumed"});
    if (listener) listener->monitoringResumed(reason);
}

void Monitor::shutdownFoundUnderway() {
    std::lock_guard lock(state_->mutex);
    state_->sequenceRunning = true;
    if (!state_->outageOpen) {
        state_->outageOpen = true;
        ++state_->outage;
    }
    state_->gate->close();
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

bool Monitor::waitUntilIdle(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!state_->round->waitUntilIdle(timeout)) return false;
    return state_->waitForDecisions(deadline);
}

}  // namespace quorbel
