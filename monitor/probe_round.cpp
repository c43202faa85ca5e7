#include "monitor/probe_round.h"

#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "hostdata/host_address.h"

namespace quorbel {

struct ProbeRound::Shared {
    std::shared_ptr<HostTable> table;
    std::shared_ptr<EchoProber> prober;
    OutcomeHandler onOutcome;
    std::shared_ptr<MonitorEvents> events;
    std::shared_ptr<TimedRoundGate> gate;
    ProbeTiming timing;
    std::shared_ptr<ResponseHistory> history;

    std::atomic<std::uint64_t> lastRound{0};
    std::atomic<bool> probingImpossible{false};

    mutable std::mutex inFlightMutex;
    mutable std::condition_variable idle;
    // Rows with an echo on its way: a host never has two.
    std::unordered_set<std::uint64_t> inFlight;
};

namespace {

AnswerChange answerChange(RowState before, bool answeredBefore, RowState after) {
    if (before == RowState::Answered && after == RowState::Missed) return AnswerChange::StoppedAnswering;
    if (before == RowState::Missed && after == RowState::Answered)
        return answeredBefore ? AnswerChange::AnsweringAgain : AnswerChange::FirstAnswer;
    return AnswerChange::None;
}

// Writes one probe's outcome into its row as a single step under the
// table's lock, and into the history under the same lock, so a row deleted
// meanwhile leaves no history behind. Nothing when the row was deleted.
std::optional<AnswerChange> recordOutcome(HostTable& table, ResponseHistory* history, RowId id, CountRules rules,
                                          const ProbeResponse& response) {
    AnswerChange change = AnswerChange::None;
    const bool recorded = table.updateRow(id, [&](HostRow& row) {
        const RowState before = row.state;
        const bool answeredBefore = row.armed;
        applyOutcome(row, response, rules);
        change = answerChange(before, answeredBefore, row.state);
        if (history) history->record(id, response);
    });
    if (!recorded) return std::nullopt;
    return change;
}

}  // namespace

void applyOutcome(HostRow& row, const ProbeResponse& response, CountRules rules) {
    row.response = response;
    if (response.kind == ProbeResponse::Kind::Answered) {
        row.state = RowState::Answered;
        row.armed = true;
        row.waiting = false;
        // Consecutive counting: only an unbroken run of misses reaches the limit.
        if (rules.mode == CountMode::Consecutive) row.failureCount = 0;
        return;
    }
    row.state = RowState::Missed;
    // Silent since the start, within the grace: shown, not counted.
    row.waiting = !row.armed && rules.grace == StartGrace::Running;
    if (row.waiting) return;
    if (row.failureCount < std::numeric_limits<int>::max()) ++row.failureCount;
}

ProbeRound::ProbeRound(std::shared_ptr<HostTable> table, std::shared_ptr<EchoProber> prober, OutcomeHandler onOutcome,
                       std::shared_ptr<MonitorEvents> events, std::shared_ptr<TimedRoundGate> gate, ProbeTiming timing,
                       std::shared_ptr<ResponseHistory> history)
    : shared_(std::make_shared<Shared>()) {
    shared_->table = std::move(table);
    shared_->prober = std::move(prober);
    shared_->onOutcome = std::move(onOutcome);
    shared_->events = std::move(events);
    shared_->gate = std::move(gate);
    shared_->timing = timing;
    shared_->history = std::move(history);
}

int ProbeRound::startTimedRound(CountRules rules) {
    if (shared_->gate && shared_->gate->closed()) return 0;
    return startRound(rules);
}

int ProbeRound::startRound(CountRules rules) {
    const std::uint64_t round = ++shared_->lastRound;
    const std::vector<IdentifiedRow> rows = shared_->table->snapshot();
    std::vector<ProbeRequest> requests;
    requests.reserve(rows.size());
    {
        std::lock_guard lock(shared_->inFlightMutex);
        for (const IdentifiedRow& row : rows) {
            // A row whose address is not one the program probes takes no part.
            if (!isProbeableAddress(row.row.address)) continue;
            // Still waiting from an earlier round: that echo's answer counts.
            if (!shared_->inFlight.insert(row.id.value).second) continue;
            auto done = [shared = shared_, id = row.id, round, rules](const EchoCompletion& completion) {
                recordCompletion(shared, id, round, rules, completion.result);
            };
            requests.push_back(ProbeRequest{row.row.address, shared_->timing.timeoutMs, std::move(done)});
        }
    }
    const int started = static_cast<int>(requests.size());
    // Outside the lock: a completion may come before startProbes returns.
    if (!requests.empty()) shared_->prober->startProbes(std::move(requests));
    return started;
}

bool ProbeRound::waitUntilIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(shared_->inFlightMutex);
    return shared_->idle.wait_for(lock, timeout, [this] { return shared_->inFlight.empty(); });
}

int ProbeRound::probesOut() const {
    std::lock_guard lock(shared_->inFlightMutex);
    return static_cast<int>(shared_->inFlight.size());
}

void ProbeRound::recordCompletion(const std::shared_ptr<Shared>& shared, RowId id, std::uint64_t round,
                                  CountRules rules, const ProbeResult& result) {
    // The row's echo counts as out until its outcome is recorded and the
    // trigger asked, so an idle round has nothing left to do.
    // The last echo in ends the burst, told before anyone waiting for the
    // round to be idle wakes.
    struct Landed {
        Shared& shared;
        RowId id;
        ~Landed() {
            bool nowIdle = false;
            {
                std::lock_guard lock(shared.inFlightMutex);
                shared.inFlight.erase(id.value);
                nowIdle = shared.inFlight.empty();
            }
            if (!nowIdle) return;
            if (shared.events) shared.events->burstEnded();
            shared.idle.notify_all();
        }
    } landed{*shared, id};

    if (result.localFailure) {
        // This machine cannot probe; the host's silence is unknown, so its
        // count stays as it is and the trigger is not asked.
        shared->probingImpossible = true;
        if (shared->events) shared->events->probingImpossible(*result.localFailure);
        return;
    }
    if (shared->probingImpossible.exchange(false) && shared->events) shared->events->probingRestored();

    const bool answered = result.elapsedMs != -1 && result.elapsedMs < shared->timing.answeredBelowMs;
    const ProbeResponse response = answered ? ProbeResponse::answered(result.elapsedMs) : ProbeResponse::missed();
    const std::optional<AnswerChange> change =
        recordOutcome(*shared->table, shared->history.get(), id, rules, response);
    if (change && shared->onOutcome) shared->onOutcome(RecordedOutcome{id, round, response.kind, *change});
}

}  // namespace quorbel
