#include "app/desktop_notices.h"

#include <QStringList>
#include <QSystemTrayIcon>
#include <map>

#include "app/tray_status.h"
#include "ui/texts.h"

namespace quorbel {
namespace {

// Long enough to be read by someone who glanced away.
constexpr int kNoticeMilliseconds = 15000;

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

QSystemTrayIcon::MessageIcon messageIcon(Notice::Kind kind) {
    switch (kind) {
        case Notice::Kind::Warning: return QSystemTrayIcon::Warning;
        case Notice::Kind::Critical: return QSystemTrayIcon::Critical;
        case Notice::Kind::Information: break;
    }
    return QSystemTrayIcon::Information;
}

// As the settings window names the methods.
QString methodName(ShutdownMethod method) {
    switch (method) {
        case ShutdownMethod::DelayedPowerOff: return texts::modeNormal1Option();
        case ShutdownMethod::OrderlyPowerOff: return texts::modeNormal2Option();
        case ShutdownMethod::ForcedPowerOff: return texts::modeForce1Option();
        case ShutdownMethod::ImmediatePowerOff: return texts::modeForce2Option();
    }
    return {};
}

std::optional<Notice> turnNotice(const std::vector<HostRow>& hosts, Notice::Kind kind, const QString& title,
                                 QString (*one)(const QString&, const QString&),
                                 QString (*several)(qsizetype, const QString&)) {
    if (hosts.empty()) return std::nullopt;
    const QString text = hosts.size() == 1 ? one(fromUtf8(hosts.front().name), fromUtf8(hosts.front().address))
                                           : several(static_cast<qsizetype>(hosts.size()), someHostNames(hosts));
    return Notice{kind, title, text};
}

}  // namespace

void TrayNotices::show(const Notice& notice) {
    icon_.showMessage(notice.title, notice.text, messageIcon(notice.kind), kNoticeMilliseconds);
}

HostTurns hostTurns(const std::vector<IdentifiedRow>& before, const std::vector<IdentifiedRow>& after) {
    std::map<std::uint64_t, RowState> earlier;
    for (const IdentifiedRow& entry : before) earlier.emplace(entry.id.value, entry.row.state);
    HostTurns turns;
    for (const IdentifiedRow& entry : after) {
        const auto found = earlier.find(entry.id.value);
        if (found == earlier.end()) continue;
        if (found->second == RowState::Answered && entry.row.state == RowState::Missed)
            turns.stoppedAnswering.push_back(entry.row);
        else if (found->second == RowState::Missed && entry.row.state == RowState::Answered)
            turns.answeringAgain.push_back(entry.row);
    }
    return turns;
}

std::vector<Notice> turnNotices(const HostTurns& turns) {
    std::vector<Notice> notices;
    if (auto stopped = turnNotice(turns.stoppedAnswering, Notice::Kind::Warning, texts::hostStoppedTitle(),
                                  texts::hostStopped, texts::hostsStopped))
        notices.push_back(std::move(*stopped));
    if (auto answering = turnNotice(turns.answeringAgain, Notice::Kind::Information, texts::hostAnsweringTitle(),
                                    texts::hostAnswering, texts::hostsAnswering))
        notices.push_back(std::move(*answering));
    return notices;
}

Notice fireNotice(const FireReport& report, const Settings& settings, ShutdownCalls calls) {
    const QString rule = report.rule == TriggerRule::AllHosts ? texts::allHostsOption() : texts::anyHostOption();
    QStringList lines{texts::fireNoticeCause(fromUtf8(report.hostName), fromUtf8(report.address), report.failureCount,
                                             rule, report.limit)};
    const bool task = settings.runTask && !settings.taskCommandLine.empty();
    lines << (task ? texts::fireNoticeTask(fromUtf8(settings.taskCommandLine)) : texts::fireNoticeNoTask());
    lines << (settings.shutdownMethod ? texts::fireNoticeMethod(methodName(*settings.shutdownMethod))
                                      : texts::fireNoticeNoMethod());
    if (calls == ShutdownCalls::DryRun) lines << texts::fireNoticeDryRun();
    return Notice{Notice::Kind::Critical, texts::fireNoticeTitle(), lines.join(QLatin1Char('\n'))};
}

}  // namespace quorbel
