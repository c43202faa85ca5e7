#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "hostdata/host_table.h"
#include "monitor/echo_probe.h"
#include "monitor/monitor_events.h"
#include "monitor/probe_timing.h"

namespace quorbel {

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
// outcome in the table as it comes. A host whose echo from an earlier round
// is still out is skipped, so a host never has two echoes in flight. The
// echoes' callbacks share ownership of everything they touch, so nothing is
// freed under them when the round's owner goes.
class ProbeRound {
public:
    // Called on the prober's thread after a miss was recorded, with the
    // row's identity and the number of the round the echo belongs to.
    using MissHandler = std::function<void(RowId row, std::uint64_t round)>;

    ProbeRound(std::shared_ptr<HostTable> table, std::shared_ptr<EchoProber> prober, MissHandler onMiss,
               std::shared_ptr<MonitorEvents> events, std::shared_ptr<TimedRoundGate> gate, ProbeTiming timing = {});

    // Probes every row now. Returns the echoes started.
    int startRound();
    // A timer's round: starts nothing once the gate is closed.
    int startTimedRound();

    // Waits until no echo is out, or the timeout passes; true when idle.
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;
    int probesOut() const;

private:
    struct Shared;
    static void recordCompletion(const std::shared_ptr<Shared>& shared, RowId id, std::uint64_t round,
                                 const ProbeResult& result);

    std::shared_ptr<Shared> shared_;
};

}  // namespace quorbel
