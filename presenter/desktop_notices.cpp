/*
 * Builds the desktop notifications. hostTurns compares two snapshots of rows by id to find hosts
 * whose answer flipped. turnNotices folds each direction into at most one notice. fireNotice
 * spells out a fire, with the task, method and dry-run line taken from the settings passed in.
 */
#include "presenter/desktop_notices.h"

#include <map>
#include <optional>

#include "presenter/texts.h"
#include "presenter/tray_status.h"

namespace quorbel::presenter {
namespace {

// An empty list gives nothing. One host is named with its address, and several get a count and
// someHostNames' summary.
std::optional<Notice> turnNotice(const std::vector<HostRow>& hosts, Notice::Kind kind, std::string_view title,
                                 std::string (*one)(std::string_view, std::string_view),
                                 std::string (*several)(std::size_t, std::string_view)) {
    if (hosts.empty()) return std::nullopt;
    std::string text = hosts.size() == 1 ? one(hosts.front().name, hosts.front().address)
                                         : several(hosts.size(), someHostNames(hosts));
    return Notice{kind, std::string(title), std::move(text)};
}

}  // namespace

std::string_view methodName(ShutdownMethod method) {
    switch (method) {
        case ShutdownMethod::DelayedPowerOff: return texts::modeNormal1Option();
        case ShutdownMethod::OrderlyPowerOff: return texts::modeNormal2Option();
        case ShutdownMethod::ForcedPowerOff: return texts::modeForce1Option();
        case ShutdownMethod::ImmediatePowerOff: return texts::modeForce2Option();
    }
    // Only a value outside the four named methods reaches here, and it gets an empty name.
    return {};
}

HostTurns hostTurns(const std::vector<IdentifiedRow>& before, const std::vector<IdentifiedRow>& after) {
    std::map<std::uint64_t, RowState> earlier;
    // For a duplicated id, emplace keeps the first state.
    for (const IdentifiedRow& entry : before) earlier.emplace(entry.id.value, entry.row.state);
    HostTurns turns;
    for (const IdentifiedRow& entry : after) {
        const auto found = earlier.find(entry.id.value);
        // Rows new since the earlier look are skipped. Rows gone since then are never visited,
        // because only `after` is walked.
        if (found == earlier.end()) continue;
        // Only Answered to Missed or back counts. A move to or from any other state turns nothing.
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
    std::string text = texts::fireNoticeCause(report.hostName, report.address, report.failureCount,
                                              ruleName(report.rule), report.limit);
    const auto addLine = [&text](std::string_view line) {
        text += '\n';
        text += line;
    };
    // An empty command line reads as no task even when the task is switched on.
    const bool task = settings.runTask && !settings.taskCommandLine.empty();
    addLine(task ? texts::fireNoticeTask(settings.taskCommandLine) : std::string(texts::fireNoticeNoTask()));
    addLine(settings.shutdownMethod ? texts::fireNoticeMethod(methodName(*settings.shutdownMethod))
                                    : std::string(texts::fireNoticeNoMethod()));
    if (calls == ShutdownCalls::DryRun) addLine(texts::fireNoticeDryRun());
    return Notice{Notice::Kind::Critical, std::string(texts::fireNoticeTitle()), std::move(text)};
}

}  // namespace quorbel::presenter
