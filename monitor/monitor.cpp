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

#include "common/utf8_path.h"

#include "monitor/host_list_merge.h"
#include "monitor/monitor_log_texts.h"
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
    void burstEnded() override {
        if (const auto state = state_.lock()) state->probesAllIn();
    }
    void triggerFired(const FireReport&) override {}
    void monitoringResumed(const Reason&) override {}

private:
    std::weak_ptr<State> state_;
};

// How long the answer changes of a burst wait for the rest of it: one
// line for one round's changes, however the outcomes trickle in.
constexpr std::chrono::milliseconds kBurstQuiet{300};
constexpr std::chrono::milliseconds kBurstPoll{50};
constexpr std::chrono::seconds kBurstLongest{5};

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
    std::string lastImpossibleReason;
    bool stopped = false;
    // When the start grace began: at the start, and again when monitoring
    // resumes after a cancelled shutdown; or the run before's, taken over.
    std::chrono::steady_clock::time_point graceStart;
    bool graceTakenOver = false;
    // The grace's hold on silent hosts has been said (once a grace).
    bool graceSaid = false;
    // What the trigger keeps between decisions: the sequence, the rounds
    // that fired, the outage.
    TriggerMemory trigger;
    // The request failed in this outage: its fires are retries, said by the
    // coordinator; the reasons of the resumes said so far.
    bool retrying = false;
    std::unordered_set<std::string> retryReasonsSaid;

    // Outcomes and commands waiting for the decision thread, which owns
    // the rounds' starts as well as every decision: a hung decision holds
    // up the ticks, and so the watchdog fed from them.
    mutable std::mutex decisionMutex;
    mutable std::condition_variable decisionWanted;
    mutable std::condition_variable decisionsDone;
    std::vector<RecordedOutcome> pending;
    struct Command {
        enum class Kind { Tick, ProbeNow, ShutdownFinished } kind = Kind::Tick;
        AfterShutdown next = AfterShutdown::StayStopped;  // ShutdownFinished only
        Reason reason{};
    };
    std::vector<Command> commands;
    // Every echo out has come back: once its outcomes are decided, the burst ends.
    bool probesIn = false;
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

    // From any thread: the decision thread carries it out.
    void command(Command wanted) {
        {
            std::lock_guard lock(decisionMutex);
            if (stopDeciding) return;
            // A tick still waiting means the loop is behind: one round for
            // the ticks it missed, not a run of rounds back to back.
            const auto isTick = [](const Command& queued) { return queued.kind == Command::Kind::Tick; };
            if (isTick(wanted) && std::any_of(commands.begin(), commands.end(), isTick)) return;
            commands.push_back(std::move(wanted));
        }
        decisionWanted.notify_one();
    }

    // On the decision thread. A tick while the trigger has fired starts no
    // round, yet is told: the loop still runs.
    void carryOut(const Command& wanted) {
        if (wanted.kind == Command::Kind::ShutdownFinished) {
            finishShutdown(wanted.next, wanted.reason);
            return;
        }
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
        }
        if (wanted.kind == Command::Kind::ProbeNow) {
            round->startRound(countRules());
            return;
        }
        round->startTimedRound(countRules());
        if (auto listener = currentEvents()) listener->tick();
    }

    // On the decision thread, so that no decision sees half of it.
    void finishShutdown(AfterShutdown next, const Reason& reason) {
        std::shared_ptr<MonitorEvents> listener;
        bool said = false;
        {
            std::lock_guard lock(mutex);
            trigger.sequenceRunning = false;
            if (next == AfterShutdown::StayStopped || stopped) return;
            listener = events;
            retrying = next == AfterShutdown::RetryKeepingCounts;
            if (retrying) said = !retryReasonsSaid.insert(reason.english()).second;
        }
        if (next == AfterShutdown::ResumeAfterCancel) startCountingAgain();
        gate->open();
        if (!said)
            parts.log->record(
                {LogPriority::Warning, monitoringResumedText(reason.english(), next), "monitoring-resumed"});
        if (listener) listener->monitoringResumed(reason);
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
        parts.log->record({LogPriority::Error, probingImpossibleText(english), "probing-impossible"});
        if (auto listener = currentEvents()) listener->probingImpossible(reason);
    }

    void probingRestored() {
        {
            std::lock_guard lock(mutex);
            lastImpossibleReason.clear();
        }
        parts.log->record({LogPriority::Notice, probingRestoredText(), "probing-restored"});
        if (auto listener = currentEvents()) listener->probingRestored();
    }

    // On the prober's thread, after the last outcome of the echoes out was
    // recorded: the decision thread ends the burst once it has decided them.
    void probesAllIn() {
        {
            std::lock_guard lock(decisionMutex);
            probesIn = true;
        }
        decisionWanted.notify_one();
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
            const auto wanted = [this] { return stopDeciding || !pending.empty() || !commands.empty() || probesIn; };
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
            if (!commands.empty()) {
                std::vector<Command> due;
                due.swap(commands);
                deciding = true;
                lock.unlock();
                for (const Command& each : due) carryOut(each);
                lock.lock();
                deciding = false;
            }
            if (pending.empty()) {
                endBurstOnceProbesAreIn(lock);
                if (!holding) decisionsDone.notify_all();
                continue;
            }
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
            if (pending.empty()) endBurstOnceProbesAreIn(lock);
            if (pending.empty() && !holding) decisionsDone.notify_all();
        }
    }

    // Every echo out is in and decided on: what the burst held back is said
    // now, and the burst's end told. Caller holds decisionMutex (`lock`).
    void endBurstOnceProbesAreIn(std::unique_lock<std::mutex>& lock) {
        if (!probesIn) return;
        probesIn = false;
        deciding = true;
        lock.unlock();
        if (!held.empty()) sayHeldAnswers();
        lock.lock();
        holding = false;
        if (alsoMet > 0) sayAlsoMet();
        lock.unlock();
        if (auto listener = currentEvents()) listener->burstEnded();
        lock.lock();
        deciding = false;
    }

    // The burst is over once no probe is out, or nothing came for a
    // moment, or it has lasted long enough to be said anyway.
    bool burstOver() const {
        const auto now = std::chrono::steady_clock::now();
        return round->probesOut() == 0 || now - lastBatchAt >= kBurstQuiet || now - heldSince >= kBurstLongest;
    }

    // Caller holds decisionMutex.
    void sayAlsoMet() {
        parts.log->info(alsoMetText(alsoMet));
        alsoMet = 0;
    }

    bool waitForDecisions(std::chrono::steady_clock::time_point deadline) const {
        std::unique_lock lock(decisionMutex);
        return decisionsDone.wait_until(lock, deadline, [this] {
            return pending.empty() && commands.empty() && !probesIn && !deciding && !holding;
        });
    }

    // One decision for a burst of outcomes, on one snapshot of the table and
    // of the settings.
    void decide(const std::vector<RecordedOutcome>& batch) {
        const Settings settings = parts.settings->current();
        const std::vector<IdentifiedRow> rows = table->snapshot();
        std::unordered_map<std::uint64_t, const HostRow*> byId;
        byId.reserve(rows.size());
        for (const IdentifiedRow& entry : rows) byId.emplace(entry.id.value, &entry.row);
        logAnswerChanges(batch, byId);
        TriggerDecision decision;
        FireHandler handler;
        bool quietFire = false;
        {
            // Decided and kept under one lock: a shutdown that finishes
            // meanwhile is neither missed nor undone.
            std::lock_guard lock(mutex);
            decision = decideTrigger(batch, rows, settings, trigger, stopped ? Monitoring::Stopped : Monitoring::Running);
            trigger = decision.memory;
            if (decision.outageOver) {
                retrying = false;
                retryReasonsSaid.clear();
            }
            if (decision.fire) {
                quietFire = retrying;
                gate->close();
                handler = fireHandler;
            }
        }
        say(decision, quietFire);
        if (decision.fire) runShutdown(*decision.fire, settings, handler);
    }

    // What a decision led to, in the log, after the answers that led to it.
    void say(const TriggerDecision& decision, bool quietFire) {
        if (decision.outageOver) parts.log->info(outageOverText());
        if (decision.nearFiring) {
            sayHeldAnswersNow();
            parts.log->record({LogPriority::Warning, triggerNearText(*decision.nearFiring), "trigger-near",
                               decision.nearFiring->hostName, decision.nearFiring->address});
        }
        noteAlsoMet(decision.alsoMet);
        if (decision.metAgainDuringSequence) parts.log->info(metAgainDuringSequenceText());
        if (!decision.fire) return;
        sayHeldAnswersNow();
        if (!quietFire)
            parts.log->record({LogPriority::Warning, triggerFiredText(*decision.fire), "trigger-fired",
                               decision.fire->hostName, decision.fire->address});
    }

    void runShutdown(const FireReport& report, const Settings& settings, const FireHandler& handler) {
        if (auto listener = currentEvents()) listener->triggerFired(report);
        if (handler) {
            handler(report, settings);
        } else {
            parts.log->error(nothingToShutDownText());
        }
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
        logHosts(said.silent, hostsLineWhat(HostsLine::StoppedAnswering), "hosts-silent");
        logHosts(said.again, hostsLineWhat(HostsLine::AnsweringAgain), "hosts-answering");
        logHosts(said.first, hostsLineWhat(HostsLine::FirstAnswer), "hosts-answering");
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
        logHosts(hosts, graceHoldWhat(hold), "hosts-silent");
    }

    // One line for a burst, naming the first few hosts; the host's own
    // fields when there is one.
    void logHosts(const std::vector<HeldHost>& hosts, const std::string& what, const std::string& event) {
        if (hosts.empty()) return;
        const bool one = hosts.size() == 1;
        const LogEvent entry{LogPriority::Notice, hostsText(hosts, what), event,
                             one ? hosts.front().name : std::string(),
                             one ? hosts.front().address : std::string()};
        parts.log->record(entry);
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
        trigger.outageOpen = false;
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
    state_->parts.log->info(hostListReloadedText(merge));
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
        state_->trigger.outageOpen = carried.outageOpen;
        state_->trigger.outage = carried.outage;
    }
    const std::string text = takenOverText(result, state_->graceHold(),
                                           state_->parts.settings->current().startGrace.count() > 0);
    state_->parts.log->record({LogPriority::Notice, text, "counts-taken-over"});
    return result;
}

CarriedMonitor Monitor::carryOver(CarriedParts parts) const {
    CarriedMonitor carried;
    {
        std::lock_guard lock(state_->mutex);
        carried.graceStart = state_->graceStart;
        carried.outageOpen = state_->trigger.outageOpen;
        carried.outage = state_->trigger.outage;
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
    // The schedule only times the ticks; the decision thread starts the rounds.
    state_->parts.schedule->start(state_->parts.period, [weak] {
        if (const auto state = weak.lock()) state->command({State::Command::Kind::Tick});
    });
    state_->parts.log->info(monitoringStartedText(state_->table->rowCount(), state_->parts.period));
}

void Monitor::stop(const std::string& reason) {
    state_->parts.schedule->stop();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return;
        state_->stopped = true;
        state_->gate->close();
    }
    state_->parts.log->record({LogPriority::Info, monitoringStoppedText(reason), "monitoring-stopped"});
}

void Monitor::probeNow() { state_->command({State::Command::Kind::ProbeNow}); }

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
    state_->command({State::Command::Kind::ShutdownFinished, next, reason});
}

void Monitor::shutdownFoundUnderway() {
    std::lock_guard lock(state_->mutex);
    state_->trigger.sequenceRunning = true;
    if (!state_->trigger.outageOpen) {
        state_->trigger.outageOpen = true;
        ++state_->trigger.outage;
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
    // A command still waiting may start a round.
    if (!state_->waitForDecisions(deadline)) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!state_->round->waitUntilIdle(std::max(left, std::chrono::milliseconds::zero()))) return false;
    return state_->waitForDecisions(deadline);
}

}  // namespace quorbel
