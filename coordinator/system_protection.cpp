/*
 * Assembles the running protection from this machine's parts: an ICMP echo prober, a steady probe
 * schedule, the host list store, the settings in force and a shutdown sequence. The sequence's
 * backend is the system's own or, in a dry run, one that only logs. One file trust check, set when
 * monitoredFileTrust() returns a rule, is shared by the settings and the host list. Events go
 * through a NotifyingEventLog that hands them to an EventCommand, which reads its command line
 * from the settings in force each time it is used. Test builds may take the probe period and
 * timeout from environment variables.
 */
#include "coordinator/system_protection.h"

#include <chrono>
#include <cstdlib>
#include <utility>

#include "coordinator/event_command.h"
#include "monitor/echo_probe.h"
#include "monitor/probe_schedule.h"
#include "shutdown/command_line_task_runner.h"
#include "shutdown/file_trust.h"
#include "shutdown/owned_shutdown_sequence.h"
#include "shutdown/system_shutdown_backend.h"

namespace quorbel {
namespace {

// The system's backend, or the dry run's stand-in.
std::shared_ptr<ShutdownBackend> shutdownBackend(ShutdownCalls calls, const std::shared_ptr<EventLog>& log) {
    // Only DryRun picks the logging backend; any other value gets the system's backend.
    if (calls == ShutdownCalls::DryRun) return std::make_shared<DryRunShutdownBackend>(log);
    return makeSystemShutdownBackend();
}

#ifdef QUORBEL_TEST_TIMING
// Test builds only: the end-to-end tests shorten the period and timeout.
int testTiming(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}
#endif

void applyTestTiming(MonitorParts& parts) {
#ifdef QUORBEL_TEST_TIMING
    // With the variable unset, the period stays 15000 ms. std::atoi turns any text that is not a
    // number into 0.
    parts.period = std::chrono::milliseconds(testTiming("QUORBEL_TEST_PERIOD_MS", 15000));
    parts.timing.timeoutMs = testTiming("QUORBEL_TEST_TIMEOUT_MS", 0);
#else
    (void)parts;
#endif
}

}  // namespace

std::shared_ptr<Protection> buildSystemProtection(const std::filesystem::path& hostListPath,
                                                  const std::shared_ptr<SettingsStore>& settings,
                                                  const std::shared_ptr<EventLog>& log, ShutdownCalls shutdownCalls) {
    MonitorParts parts;
    parts.prober = std::make_shared<SystemEchoProber>();
    parts.schedule = std::make_shared<SteadyProbeSchedule>();
    parts.hostList = std::make_shared<HostListStore>(hostListPath);
    FileTrustCheck trust;
    // With no rule, `trust` stays a default-constructed FileTrustCheck. The lambda keeps only the
    // pointer, so the rule must outlive every user of the check.
    if (const FileTrust* rule = monitoredFileTrust())
        trust = [rule](const std::filesystem::path& path) { return rule->check(path); };
    parts.settings = std::make_shared<SettingsInForce>(settings, log, trust);
    parts.hostListTrust = trust;
    // The notify command is the one in the settings in force, so a
    // "config.ini" that may not be obeyed names none of its own.
    std::weak_ptr<SettingsInForce> inForce = parts.settings;
    auto eventCommand = std::make_shared<EventCommand>(
        [inForce] {
            const auto current = inForce.lock();
            return current ? current->current().notifyCommand : std::string();
        },
        std::make_shared<CommandLineTaskRunner>(processFileTrust(), kTaskReportPeriod, std::string(kNotifyCommandRole)),
        log);
    // The shutdown backend and the sequence get this log too, so their events also reach the
    // notify command.
    auto notifyingLog = std::make_shared<NotifyingEventLog>(log, eventCommand);
    parts.log = notifyingLog;
    // Runs after every part is filled and before the parts are moved into the Protection.
    applyTestTiming(parts);
    // The sequence reads the raw settings store, not SettingsInForce. Its task runner is
    // default-built, unlike the notify command's runner, which is given the process trust rule, a
    // report period and a role.
    auto sequence = makeShutdownSequence({settings, std::make_shared<CommandLineTaskRunner>(),
                                          shutdownBackend(shutdownCalls, notifyingLog),
                                          std::make_shared<SystemWallClock>(), notifyingLog});
    return std::make_shared<Protection>(std::move(parts), std::move(sequence), std::move(eventCommand));
}

}  // namespace quorbel
