// What the tray icon tells, from the rows and what the monitor is doing.
#include "presenter/tray_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presenter/desktop_notices.h"

namespace quorbel::presenter {
namespace {

// Only Answered and Missed rows get a probe response, an answer in 4 or a miss; other states keep
// the default.
IdentifiedRow row(std::uint64_t id, const std::string& name, const std::string& address, RowState state,
                  int failures = 0) {
    HostRow values;
    values.name = name;
    values.address = address;
    values.state = state;
    values.failureCount = failures;
    if (state == RowState::Answered) values.response = ProbeResponse::answered(4);
    if (state == RowState::Missed) values.response = ProbeResponse::missed();
    return {RowId{id}, values};
}

// A not-yet-probed row counts as answering for the tray.
const std::vector<IdentifiedRow> kAnswering{row(1, "gw", "127.0.0.1", RowState::Answered),
                                            row(2, "db", "127.0.0.2", RowState::NotProbed)};
// A row whose address is never probed stays missed from the file: it is no missing host.
const std::vector<IdentifiedRow> kUnprobeableMissed{row(1, "gw", "127.0.0.1", RowState::Answered),
                                                    row(2, "typo", "127.0.0.", RowState::Missed)};
// db has missed twice, which is why the tool tips list it as not answering.
const std::vector<IdentifiedRow> kOneMissing{row(1, "gw", "127.0.0.1", RowState::Answered),
                                             row(2, "db", "127.0.0.2", RowState::Missed, 2)};

// what names the generated test; state is the picture expected for this phase and these rows.
struct StateCase {
    const char* what;
    MonitorPhase phase;
    std::vector<IdentifiedRow> rows;
    TrayState state;
};

class TrayStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(TrayStateTest, PicksThePicture) { EXPECT_EQ(trayStateFor(GetParam().phase, GetParam().rows), GetParam().state); }

// A missing host shows only while monitoring; impossible probing, a stop and an underway shutdown
// each outrank it. An empty list counts as all answering.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayStateTest,
    ::testing::Values(
        StateCase{"NoHosts", MonitorPhase::Monitoring, {}, TrayState::AllAnswering},
        StateCase{"AnsweringOrNotYetProbed", MonitorPhase::Monitoring, kAnswering, TrayState::AllAnswering},
        StateCase{"UnprobeableRowMissed", MonitorPhase::Monitoring, kUnprobeableMissed, TrayState::AllAnswering},
        StateCase{"OneMissing", MonitorPhase::Monitoring, kOneMissing, TrayState::SomeMissing},
        StateCase{"ProbingImpossibleOverMissing", MonitorPhase::ProbingImpossible, kOneMissing, TrayState::NotProbing},
        StateCase{"ProbingImpossible", MonitorPhase::ProbingImpossible, kAnswering, TrayState::NotProbing},
        StateCase{"Stopped", MonitorPhase::Stopped, kAnswering, TrayState::NotProbing},
        StateCase{"ShutdownOverMissing", MonitorPhase::ShutdownUnderway, kOneMissing, TrayState::ShutdownUnderway},
        StateCase{"ShutdownWithAllAnswering", MonitorPhase::ShutdownUnderway, kAnswering, TrayState::ShutdownUnderway}),
    [](const auto& instance) { return std::string(instance.param.what); });

// canFire is true by default; the cases that set it false expect no progress line in the tip.
TriggerProgress progress(TriggerRule rule, int reached, int limit, bool canFire = true) {
    return TriggerProgress{rule, reached, limit, canFire};
}

// unsteady holds hosts that missed lately, with the share each answered; empty unless a case gives
// one.
struct TipCase {
    const char* what;
    MonitorPhase phase;
    std::vector<IdentifiedRow> rows;
    TriggerProgress progress;
    const char* tip;
    std::vector<UnsteadyHost> unsteady{};
};

class TrayToolTipTest : public ::testing::TestWithParam<TipCase> {};

TEST_P(TrayToolTipTest, NamesMissingHostsAndTheTriggersProgress) {
    EXPECT_EQ(trayToolTip(GetParam().phase, GetParam().rows, GetParam().progress, GetParam().unsteady), GetParam().tip);
}

std::vector<IdentifiedRow> manyMissing(int count) {
    std::vector<IdentifiedRow> rows;
    for (int index = 1; index <= count; ++index)
        rows.push_back(row(static_cast<std::uint64_t>(index), "h" + std::to_string(index),
                           "127.0.0." + std::to_string(index), RowState::Missed, index));
    return rows;
}

// Each tip is built line by line: the title, a line for any phase other than monitoring, up to
// three missing names, and up to three unsteady hosts with their shares. Either list ends in "…"
// when it holds more than three. The rule's progress comes last, reached over limit. Shares round
// to whole percents (0.994 to 99%, 2/3 to 67%) and keep the order given: d at 90% is cut though
// higher than c. With canFire false the progress line goes, and a None rule shows the
// invalid-trigger line instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayToolTipTest,
    ::testing::Values(
        TipCase{"Answering", MonitorPhase::Monitoring, kAnswering, progress(TriggerRule::AnyHost, 0, 3),
                "Quorbel\n任意主机 0/3"},
        TipCase{"OneMissingAny", MonitorPhase::Monitoring, kOneMissing, progress(TriggerRule::AnyHost, 2, 3),
                "Quorbel\n无响应（1）：db\n任意主机 2/3"},
        TipCase{"AllRuleLowestCount", MonitorPhase::Monitoring, kOneMissing, progress(TriggerRule::AllHosts, 0, 3),
                "Quorbel\n无响应（1）：db\n所有主机 0/3"},
        TipCase{"AFewNamesThenMore", MonitorPhase::Monitoring, manyMissing(5), progress(TriggerRule::AnyHost, 5, 9),
                "Quorbel\n无响应（5）：h1、h2、h3…\n任意主机 5/9"},
        TipCase{"ExactlyAFewNames", MonitorPhase::Monitoring, manyMissing(3), progress(TriggerRule::AnyHost, 3, 9),
                "Quorbel\n无响应（3）：h1、h2、h3\n任意主机 3/9"},
        TipCase{"UnsteadyAfterMissing",
                MonitorPhase::Monitoring,
                kOneMissing,
                progress(TriggerRule::AnyHost, 2, 3),
                "Quorbel\n无响应（1）：db\n最近1小时有过无响应（1）：web 67%\n任意主机 2/3",
                {{"web", 2.0 / 3}}},
        TipCase{"AFewUnsteadyThenMore",
                MonitorPhase::Monitoring,
                kAnswering,
                progress(TriggerRule::AnyHost, 1, 3),
                "Quorbel\n最近1小时有过无响应（4）：a 99%、b 50%、c 0%…\n任意主机 1/3",
                {{"a", 0.994}, {"b", 0.5}, {"c", 0.0}, {"d", 0.9}}},
        TipCase{"NoProbedHost", MonitorPhase::Monitoring, {}, progress(TriggerRule::AnyHost, 0, 3, false), "Quorbel"},
        TipCase{"UnknownRule", MonitorPhase::Monitoring, kAnswering, progress(TriggerRule::None, 0, 3, false),
                "Quorbel\n触发条件无效，不会关机"},
        TipCase{"ProbingImpossible", MonitorPhase::ProbingImpossible, kAnswering, progress(TriggerRule::AnyHost, 0, 3),
                "Quorbel\n本机无法发送探测，计数已暂停\n任意主机 0/3"},
        TipCase{"Stopped", MonitorPhase::Stopped, kOneMissing, progress(TriggerRule::AnyHost, 2, 2),
                "Quorbel\n未在监测，本机不受保护\n无响应（1）：db\n任意主机 2/2"},
        TipCase{"ShuttingDown", MonitorPhase::ShutdownUnderway, kOneMissing, progress(TriggerRule::AnyHost, 2, 2),
                "Quorbel\n正在关机\n无响应（1）：db\n任意主机 2/2"}),
    [](const auto& instance) { return std::string(instance.param.what); });

// Turns between two looks at the rows, and the notices they make.
TEST(HostTurnsTest, OnlyAnsweredToMissedAndBackAreTurns) {
    // Five rows, paired with the next list: id 3 goes from NotProbed to Missed and id 4 stays
    // Missed, so neither is a turn. Id 5 is only before and id 6 only after.
    const std::vector<IdentifiedRow> before{
        row(1, "up-down", "127.0.0.1", RowState::Answered), row(2, "down-up", "127.0.0.2", RowState::Missed),
        row(3, "new-down", "127.0.0.3", RowState::NotProbed), row(4, "still-down", "127.0.0.4", RowState::Missed),
        row(5, "removed", "127.0.0.5", RowState::Answered)};
    const std::vector<IdentifiedRow> after{
        row(1, "up-down", "127.0.0.1", RowState::Missed, 1), row(2, "down-up", "127.0.0.2", RowState::Answered),
        row(3, "new-down", "127.0.0.3", RowState::Missed, 1), row(4, "still-down", "127.0.0.4", RowState::Missed, 2),
        row(6, "added", "127.0.0.6", RowState::Missed, 1)};
    // Only up-down (Answered to Missed) and down-up (Missed to Answered) count as turns.
    const HostTurns turns = hostTurns(before, after);
    ASSERT_EQ(turns.stoppedAnswering.size(), 1u);
    EXPECT_EQ(turns.stoppedAnswering[0].name, "up-down");
    ASSERT_EQ(turns.answeringAgain.size(), 1u);
    EXPECT_EQ(turns.answeringAgain[0].name, "down-up");

    // Stopped hosts give a warning first, then hosts answering again give information.
    const std::vector<Notice> notices = turnNotices(turns);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], (Notice{Notice::Kind::Warning, "主机无响应", "up-down（127.0.0.1）停止响应"}));
    EXPECT_EQ(notices[1], (Notice{Notice::Kind::Information, "主机恢复响应", "down-up（127.0.0.2）恢复响应"}));
}

TEST(HostTurnsTest, ABurstMakesOneNoticeNamingAFewAndTheCount) {
    // All 50 rows go from answered to missed, so one notice names the first three and the count.
    std::vector<IdentifiedRow> before = manyMissing(50);
    for (IdentifiedRow& entry : before) entry.row.state = RowState::Answered;
    const std::vector<Notice> notices = turnNotices(hostTurns(before, manyMissing(50)));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "50 台主机停止响应：h1、h2、h3…");
    // The same rows on both sides have no turn, so no notice is made.
    EXPECT_TRUE(turnNotices(hostTurns(manyMissing(50), manyMissing(50))).empty());
}

TEST(FireNoticeTest, NamesTheHostTheRuleTheTaskAndTheMethod) {
    // 3 misses against a limit of 3 under AnyHost; the notice repeats these as the settings file
    // words the rule.
    const FireReport report{"db", "127.0.0.2", 3, TriggerRule::AnyHost, 3};
    Settings settings;
    settings.runTask = true;
    settings.taskCommandLine = "/opt/备份.sh --now";
    settings.shutdownMethod = ShutdownMethod::ForcedPowerOff;
    // The text has a line for the cause, a line for the task, and a line for the method;
    // ForcedPowerOff reads "强制1".
    Notice notice = fireNotice(report, settings, ShutdownCalls::Made);
    EXPECT_EQ(notice.kind, Notice::Kind::Critical);
    EXPECT_EQ(notice.title, "已触发关机");
    EXPECT_EQ(
        notice.text,
        "db（127.0.0.2）无响应3次，触发条件：任意主机，无响应计数 3\n关机前执行：/opt/备份.sh --now\n关机方式：强制1");

    // A path without "run" on is not run; a method not set shuts nothing down; a dry run says so.
    settings.runTask = false;
    // With no method and a dry run, the notice adds a line for each, after the line saying the
    // task is not run.
    settings.shutdownMethod.reset();
    notice = fireNotice({"db", "127.0.0.2", 2, TriggerRule::AllHosts, 2}, settings, ShutdownCalls::DryRun);
    EXPECT_EQ(
        notice.text,
        "db（127.0.0.2）无响应2次，触发条件：所有主机，无响应计数 2\n不执行关机前任务\n关机方式设置无效，不会关机\n"
        "演练：不会向系统发出关机请求");
}

}  // namespace
}  // namespace quorbel::presenter
