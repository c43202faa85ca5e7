#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "hostdata/host_table.h"
#include "hostdata/settings.h"
#include "monitor/echo_probe.h"
#include "monitor/monitor_events.h"
#include "monitor/probe_timing.h"
#include "monitor/response_history.h"

namespace quorbel {

// Whether the start grace still runs: until then a host that has not
// answered since the monitor started is not counted.
enum class StartGrace { Running, Over };

// How a round counts, fixed when it starts.
struct CountRules {
    CountMode mode = CountMode::Cumulative;
    StartGrace grace = StartGrace::Over;
};

// Writes one probe's outcome into its row: the response, the picture and,
// as `rules` say, the count. `response` is Answered or Missed.
void applyOutcome(HostRow& row, const ProbeResponse& response, CountRules rules);

// How an outcome changed whether its host answers. A host silent since
// the start that answers at last answers for the first time, not again.
enum class AnswerChange { None, StoppedAnswering, AnsweringAgain, FirstAnswer };

// One outcome as recorded in its row.
struct RecordedOutcome {
    RowId row;
    std::uint64_t round = 0;                                 // the number of the round its echo belongs to
    ProbeResponse::Kind kind = ProbeResponse::Kind::Missed;  // Answered or Missed
    AnswerChange change = AnswerChange::None;
};

// Closed when the trigger fires: while it is closed no timed round starts.
// Rounds the operator asks for still run.
class TimedRoundGate {
public:
    void close() { closed_.store(true); }
    void open() { closed_.store(false); }
    bool closed() const { return closed_.load(); }

private:
    std::atomic<bool> closed_{false};
};

// Sends one echo to every host at once through the prober and records each
// outcome in the table, and in the response history when there is one, as
// it comes. The count rules are taken when the round starts: one settings
// read per round rather than one per answer. A host whose echo from an
// earlier round is still out is skipped, so a host never has two echoes in
// flight. The echoes' callbacks share ownership of everything they touch,
// so nothing is freed under them when the round's owner goes.
class ProbeRound {
public:
    // Called on the prober's thread after each outcome was recorded; it only
    // records, since a round's answers come in a burst. The events' burstEnded()
    // follows the last outcome of the echoes out.
    using OutcomeHandler = std::function<void(const RecordedOutcome& outcome)>;

    ProbeRound(std::shared_ptr<HostTable> table, std::shared_ptr<EchoProber> prober, OutcomeHandler onOutcome,
               std::shared_ptr<MonitorEvents> events, std::shared_ptr<TimedRoundGate> gate, ProbeTiming timing = {},
               std::shared_ptr<ResponseHistory> history = nullptr);

    // Probes every row now, counting as `rules` say. Returns the echoes started.
    int startRound(CountRules rules = {});
    // A timer's round: starts nothing once the gate is closed.
    int startTimedRound(CountRules rules = {});

    // Waits until no echo is out, or the timeout passes; true when idle.
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;
    int probesOut() const;

private:
    struct Shared;
    static void recordCompletion(const std::shared_ptr<Shared>& shared, RowId id, std::uint64_t round, CountRules rules,
                                 const ProbeResult& result);

    std::shared_ptr<Shared> shared_;
};

}  // namespace quorbel
