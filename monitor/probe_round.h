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

// Writes one probe's outcome into its row: the response, the picture and,
// as `mode` says, the count. `response` is Answered or Missed.
void applyOutcome(HostRow& row, const ProbeResponse& response, CountMode mode);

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
// it comes. The count mode is taken when the round starts: one settings
// read per round rather than one per answer. A host whose echo from an
// earlier round is still out is skipped, so a host never has two echoes in
// flight. The echoes' callbacks share ownership of everything they touch,
// so nothing is freed under them when the round's owner goes.
class ProbeRound {
public:
    // Called on the prober's thread after a miss was recorded, with the
    // row's identity and the number of the round the echo belongs to.
    using MissHandler = std::function<void(RowId row, std::uint64_t round)>;

    ProbeRound(std::shared_ptr<HostTable> table, std::shared_ptr<EchoProber> prober, MissHandler onMiss,
               std::shared_ptr<MonitorEvents> events, std::shared_ptr<TimedRoundGate> gate, ProbeTiming timing = {},
               std::shared_ptr<ResponseHistory> history = nullptr);

    // Probes every row now, counting as `mode` says. Returns the echoes started.
    int startRound(CountMode mode = CountMode::Cumulative);
    // A timer's round: starts nothing once the gate is closed.
    int startTimedRound(CountMode mode = CountMode::Cumulative);

    // Waits until no echo is out, or the timeout passes; true when idle.
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;
    int probesOut() const;

private:
    struct Shared;
    static void recordCompletion(const std::shared_ptr<Shared>& shared, RowId id, std::uint64_t round, CountMode mode,
                                 const ProbeResult& result);

    std::shared_ptr<Shared> shared_;
};

}  // namespace quorbel
