/*
 * Derives the tray icon's state and tooltip from the monitor phase, the host rows, the trigger
 * progress and the hosts that missed recently. missingHosts picks rows that missed at an address
 * the program probes; trayStateFor and trayToolTip both use it, so the icon and the tooltip agree
 * on who is missing. someNames caps each named list at kHostsNamed names, and ruleName maps a
 * trigger rule to the settings window's option text for other presenter files as well.
 */
#include "presenter/tray_status.h"

#include <algorithm>
#include <cmath>

#include "hostdata/host_address.h"
#include "presenter/texts.h"

namespace quorbel::presenter {
namespace {

// Enough to recognise a burst; the list has the rest.
constexpr std::size_t kHostsNamed = 3;

// The first few of `hosts` as `name` gives them, "…" after them when there are more.
template <typename Host, typename Name>
std::string someNames(const std::vector<Host>& hosts, Name name) {
    std::string joined;
    // The loop stops at whichever is smaller, so five hosts give "a、b、c…", three give "a、b、c" with
    // no mark, and none give an empty string; the separator goes only between names.
    for (std::size_t index = 0; index < std::min(hosts.size(), kHostsNamed); ++index) {
        if (index > 0) joined += texts::hostNameSeparator();
        joined += name(hosts[index]);
    }
    if (hosts.size() > kHostsNamed) joined += texts::moreHostsMark();
    return joined;
}

std::string unsteadyHostNames(const std::vector<UnsteadyHost>& hosts) {
    return someNames(hosts, [](const UnsteadyHost& host) {
        // The hour's share is scaled to percent and rounded: 0.666 gives 67, so the entry reads
        // "db 67%".
        return texts::hostWithShare(host.name, static_cast<int>(std::lround(host.answeredLastHour * 100)));
    });
}

}  // namespace

std::vector<HostRow> missingHosts(const std::vector<IdentifiedRow>& rows) {
    std::vector<HostRow> missing;
    for (const IdentifiedRow& entry : rows)
        if (entry.row.state == RowState::Missed && isProbeableAddress(entry.row.address)) missing.push_back(entry.row);
    return missing;
}

TrayState trayStateFor(MonitorPhase phase, const std::vector<IdentifiedRow>& rows) {
    // Every phase other than Monitoring decides the state without looking at the rows;
    // ProbingImpossible and Stopped both show as not probing.
    switch (phase) {
        case MonitorPhase::ShutdownUnderway: return TrayState::ShutdownUnderway;
        case MonitorPhase::ProbingImpossible:
        case MonitorPhase::Stopped: return TrayState::NotProbing;
        case MonitorPhase::Monitoring: break;
    }
    return missingHosts(rows).empty() ? TrayState::AllAnswering : TrayState::SomeMissing;
}

std::string someHostNames(const std::vector<HostRow>& hosts) {
    return someNames(hosts, [](const HostRow& host) { return host.name; });
}

// Any rule other than AllHosts, None included, is named with the any-host option text.
std::string_view ruleName(TriggerRule rule) {
    return rule == TriggerRule::AllHosts ? texts::allHostsOption() : texts::anyHostOption();
}

std::string trayToolTip(MonitorPhase phase, const std::vector<IdentifiedRow>& rows, const TriggerProgress& progress,
                        const std::vector<UnsteadyHost>& unsteady) {
    std::string tip{texts::trayTip()};
    const auto addLine = [&tip](std::string_view line) {
        tip += '\n';
        tip += line;
    };
    switch (phase) {
        case MonitorPhase::ProbingImpossible: addLine(texts::trayProbingImpossible()); break;
        case MonitorPhase::Stopped: addLine(texts::trayNotMonitoring()); break;
        case MonitorPhase::ShutdownUnderway: addLine(texts::trayShuttingDown()); break;
        case MonitorPhase::Monitoring: break;
    }
    const std::vector<HostRow> missing = missingHosts(rows);
    if (!missing.empty()) addLine(texts::trayMissingHosts(missing.size(), someHostNames(missing)));
    if (!unsteady.empty()) addLine(texts::trayUnsteadyHosts(unsteady.size(), unsteadyHostNames(unsteady)));
    // Lines come in order: phase, missing hosts, unsteady hosts, trigger. A None rule adds the
    // never-fires line; a known rule that cannot fire adds no trigger line.
    if (progress.rule == TriggerRule::None)
        addLine(texts::triggerNeverFires());
    else if (progress.canFire)
        addLine(texts::triggerProgress(ruleName(progress.rule), progress.reached, progress.limit));
    return tip;
}

}  // namespace quorbel::presenter
