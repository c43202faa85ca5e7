/*
 * Derives the tray's picture and tooltip from the monitor's phase, the host rows, the trigger's
 * progress and the unsteady hosts. Only rows that missed and whose address can be probed count as
 * missing. The phase decides the picture first, and only while monitoring do missing hosts choose
 * between the two monitoring pictures. Names in the tooltip are cut to the first few, with a mark
 * when more follow.
 */
#include "app/tray_status.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "hostdata/host_address.h"
#include "ui/texts.h"

namespace quorbel {
namespace {

// Enough to recognise a burst; the list has the rest.
constexpr std::size_t kHostsNamed = 3;

QString ruleName(TriggerRule rule) {
    return rule == TriggerRule::AllHosts ? texts::allHostsOption() : texts::anyHostOption();
}

}  // namespace

std::vector<HostRow> missingHosts(const std::vector<IdentifiedRow>& rows) {
    std::vector<HostRow> missing;
    for (const IdentifiedRow& entry : rows)
        if (entry.row.state == RowState::Missed && isProbeableAddress(entry.row.address)) missing.push_back(entry.row);
    return missing;
}

pictures::TrayState trayStateFor(MonitorPhase phase, const std::vector<IdentifiedRow>& rows) {
    switch (phase) {
        case MonitorPhase::ShutdownUnderway: return pictures::TrayState::ShutdownUnderway;
        case MonitorPhase::ProbingImpossible:
        case MonitorPhase::Stopped: return pictures::TrayState::NotProbing;
        case MonitorPhase::Monitoring: break;
    }
    return missingHosts(rows).empty() ? pictures::TrayState::AllAnswering : pictures::TrayState::SomeMissing;
}

QString someHostNames(const std::vector<HostRow>& hosts) {
    QStringList names;
    for (std::size_t index = 0; index < std::min(hosts.size(), kHostsNamed); ++index)
        names << QString::fromStdString(hosts[index].name);
    QString joined = names.join(texts::hostNameSeparator());
    // Example: five hosts give the first three names joined, followed by the more-hosts mark;
    // exactly three hosts give no mark.
    if (hosts.size() > kHostsNamed) joined += texts::moreHostsMark();
    return joined;
}

QString unsteadyHostNames(const std::vector<UnsteadyHost>& hosts) {
    QStringList names;
    for (std::size_t index = 0; index < std::min(hosts.size(), kHostsNamed); ++index) {
        // Example: a share of 0.874 becomes 87.
        const int percent = static_cast<int>(std::lround(hosts[index].answeredLastHour * 100));
        names << texts::hostWithShare(QString::fromStdString(hosts[index].name), percent);
    }
    QString joined = names.join(texts::hostNameSeparator());
    if (hosts.size() > kHostsNamed) joined += texts::moreHostsMark();
    return joined;
}

QString trayToolTip(MonitorPhase phase, const std::vector<IdentifiedRow>& rows, const TriggerProgress& progress,
                    const std::vector<UnsteadyHost>& unsteady) {
    QStringList lines{texts::trayTip()};
    switch (phase) {
        case MonitorPhase::ProbingImpossible: lines << texts::trayProbingImpossible(); break;
        case MonitorPhase::Stopped: lines << texts::trayNotMonitoring(); break;
        case MonitorPhase::ShutdownUnderway: lines << texts::trayShuttingDown(); break;
        case MonitorPhase::Monitoring: break;
    }
    const std::vector<HostRow> missing = missingHosts(rows);
    if (!missing.empty())
        lines << texts::trayMissingHosts(static_cast<qsizetype>(missing.size()), someHostNames(missing));
    if (!unsteady.empty())
        lines << texts::trayUnsteadyHosts(static_cast<qsizetype>(unsteady.size()), unsteadyHostNames(unsteady));
    // With no rule the tip says the trigger never fires. With a rule it shows reached against
    // limit only while canFire is set, and otherwise adds no trigger line.
    if (progress.rule == TriggerRule::None)
        lines << texts::triggerNeverFires();
    else if (progress.canFire)
        lines << texts::triggerProgress(ruleName(progress.rule), progress.reached, progress.limit);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace quorbel
