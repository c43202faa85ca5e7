#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/event_log.h"
#include "common/status.h"
#include "hostdata/host_list_store.h"
#include "hostdata/host_table.h"
#include "hostdata/settings.h"
#include "monitor/echo_probe.h"
#include "monitor/monitor_events.h"
#include "monitor/probe_schedule.h"
#include "monitor/probe_timing.h"
#include "monitor/response_history.h"
#include "monitor/settings_in_force.h"

namespace quorbel {

// What the monitor is built from: the system's services in the program,
// fakes in tests.
struct MonitorParts {
    std::shared_ptr<EchoProber> prober;
    std::shared_ptr<ProbeSchedule> schedule;
    std::shared_ptr<HostListStore> hostList;
    // The settings the monitor acts on; a decision takes one snapshot.
    std::shared_ptr<SettingsInForce> settings;
    // Whether the host list file may be obeyed; empty: always.
    FileTrustCheck hostListTrust;
    std::shared_ptr<EventLog> log;
    std::chrono::milliseconds period{15000};
    ProbeTiming timing;
    // Stamps the response history; null means the system clock.
    std::shared_ptr<WallClock> clock;
    // Times the start grace; null means the steady clock.
    std::function<std::chrono::steady_clock::time_point()> steadyNow;
};

// What follows the end of a shutdown sequence.
enum class AfterShutdown {
    StayStopped,  // the machine is going down, or no method was set
    // The request failed, or the machine is still up long after the shutdown
    // was due: it must stay protected, and the counts stand.
    ResumeKeepingCounts,
    // The request failed: as ResumeKeepingCounts, and each later fire of
    // this outage asks again. Those fires are not logged, nor a resume for
    // a reason already said in the outage: the coordinator says how the
    // retries fare, so a failing power-off is not a page every round.
    RetryKeepingCounts,
    // An administrator cancelled the shutdown: the silent hosts have been
    // judged, so the counts start again at zero and the start grace applies
    // again. The outage is over.
    ResumeAfterCancel,
};

// The start grace while it runs: until it ends, hosts that have not
// answered since the start are shown waiting, not counted.
struct StartGraceHold {
    std::chrono::system_clock::time_point endsAt;  // on the monitor's wall clock
    std::chrono::seconds remaining{0};
    std::vector<std::string> waitingHosts;  // names of the hosts it holds now
};

// One host as a run of the monitor leaves it for the next run in the same
// boot, so that a restart of the service neither clears the counts nor
// grants a silent host a new start grace.
struct CarriedHost {
    std::string name;
    std::string address;
    int failureCount = 0;
    bool armed = false;
    bool waiting = false;
    RowState state = RowState::None;
    ProbeResponse response;
    std::vector<RoundOutcome> history;  // oldest first
};

struct CarriedMonitor {
    // When the start grace began, on the steady clock, which counts from the
    // boot and so means the same to every process of one boot.
    std::chrono::steady_clock::time_point graceStart;
    bool outageOpen = false;
    std::uint64_t outage = 0;
    std::vector<CarriedHost> hosts;
};

enum class CarriedParts { CountsOnly, WithHistory };

// What a take-over matched.
struct TakeOver {
    int hostsTaken = 0;   // hosts of the list found in the carried state
    int hostsNew = 0;     // hosts of the list it does not know
    int hostsGone = 0;    // carried hosts no longer listed
};

// The monitoring job, free of any user interface: it owns the host table
// and its file, probes every host on the schedule, counts misses and, when
// the trigger's rule is met, stops the timed rounds and hands the fire to
// whoever shuts the machine down. The prober's callbacks only record each
// outcome; the decisions (the trigger, the log of hosts that stop or start
// answering, the end of an outage) are made on a thread of the monitor's
// own, once for each burst of outcomes. That thread also starts every round
// (the schedule only times the ticks) and tells each tick, so a hung
// decision stops the ticks told. Commands may come from any thread.
class Monitor {
public:
    // Runs the shutdown for a fire, with the settings the fire was decided on.
    using FireHandler = std::function<void(const FireReport& report, const Settings& settings)>;

    explicit Monitor(MonitorParts parts);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    void setEvents(std::shared_ptr<MonitorEvents> events);
    void setFireHandler(FireHandler handler);

    // The first read of the settings: a missing file means the defaults; one
    // that cannot be read or obeyed is refused, and the caller does not
    // monitor. Once, before start().
    Status loadSettings();
    // Fills the table from the host list file; damage and unreadable files
    // are logged, and a file that may not be obeyed is not read. Once,
    // before start().
    HostListLoad loadHostList();
    const HostListLoad& hostListLoad() const;
    // Reads the host list file again while monitoring: hosts that stay (same
    // name and address) keep their response, count and state, new ones start
    // not probed, the others go. A file that is missing, unreadable or
    // damaged leaves the list as it is; the log and the result say why.
    Status reloadHostList();
    // The counts, the armed state, the history and the start grace of the
    // run before, for the hosts of the list that it knew by name and
    // address, and the outage it was in. Logged. Once, after loadHostList()
    // and before start().
    TakeOver takeOver(const CarriedMonitor& carried);
    // What the next run would take over; the history, the bulk of it, only
    // when asked for.
    CarriedMonitor carryOver(CarriedParts parts = CarriedParts::WithHistory) const;
    // Timed rounds from now on, one period apart.
    void start();
    // No more rounds; says why in the log.
    void stop(const std::string& reason);

    // A round now, whatever the schedule (hosts still waiting are skipped),
    // started by the decision thread.
    void probeNow();
    // Adds a host and saves the list; the host stays even when the save fails.
    HostAdded addHost(std::string name, std::string address);
    // Removes the host, if it is still there, and saves the list.
    Status removeHost(std::optional<RowId> host);
    // Reads the settings now (whatever their file's stamp) and logs what the
    // trigger will act on; a file that cannot be obeyed keeps the settings
    // in force.
    Settings reloadSettings();
    // The settings in force now.
    Settings settings() const;
    // Why "config.ini" is not obeyed now; empty while it is.
    std::string settingsProblem() const;
    // The same, as a value; kind Other with no text while it is obeyed.
    Reason settingsProblemReason() const;
    // Told by whoever ran the shutdown sequence for the last fire; carried
    // out by the decision thread, before any command asked for later.
    void shutdownFinished(AfterShutdown next, const Reason& reason);
    // A shutdown found under way at the start (a power-off scheduled before
    // a restart): no timed round and no fire until shutdownFinished().
    void shutdownFoundUnderway();

    // The rows now, and every change from here on, on the thread that made it
    // (see HostTable::setObserver). An empty observer detaches.
    std::vector<IdentifiedRow> observeRows(HostTable::Observer observer);
    std::vector<IdentifiedRow> rows() const;
    // The row's outcomes, oldest first, the last 24 hours; empty for an unknown row.
    std::vector<RoundOutcome> history(RowId row) const;
    // Its shares of the last hour and day and its last `recentCount` outcomes.
    HistorySummary historySummary(RowId row, std::size_t recentCount) const;
    // Its share of answered rounds within `window`, reading no further back.
    std::optional<double> answeredShare(RowId row, std::chrono::seconds window) const;
    // The start grace while it runs; nothing once it is over (or off).
    std::optional<StartGraceHold> startGraceHold() const;
    // The time the history is stamped with.
    std::chrono::system_clock::time_point now() const;
    bool timedRoundsRunning() const;
    // Until no probe is out and every outcome was decided on, or the
    // timeout passes; true when idle.
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quorbel
